// Operations that still wait for their codec, scaler and conversion libraries: they fail cleanly.
#include "image_internal.h"

KIV_API BOOL LoadImageFile(HIMAGE, const WCHAR*) { return FALSE; }
KIV_API BOOL SaveImageFile(HIMAGE, const WCHAR*, int, int) { return FALSE; }
KIV_API HIMAGE CreateImageFromHeader(const BITMAPINFO*, const void*) { return nullptr; }
KIV_API BOOL ResizeImage(HIMAGE, HIMAGE, int) { return FALSE; }
KIV_API int OverlayImage(HIMAGE, HIMAGE, int, int) { return 0; }
KIV_API BOOL YUVToImage(HIMAGE, const BYTE*, int, const BYTE*, int, const BYTE*, int) { return FALSE; }
KIV_API int ImageToYUV(BYTE*, int, BYTE*, int, BYTE*, int, HIMAGE) { return 0; }
KIV_API BOOL YUVToImage2(HIMAGE, const BYTE*, int, const BYTE*, int, const BYTE*, int) { return FALSE; }

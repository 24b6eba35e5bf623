// What every transition resource class shares: the interface identifiers it answers, reference
// counting, CreateMediaStream, the stream over the resource, and picture checks and copies.
#pragma once

#include "BaseObject.h"
#include "Text.h"
#include "kiv/transition.h"

class CTransResourceBase : public CComObject<IVideoTransResource> {
 public:
  // IUnknown, IKIVResource and IVideoTransResource all answer the object itself.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  // The object's own CreateMediaStreamWithResource with the default pictures.
  HRESULT CreateMediaStream(IMediaStream** out, void* unused = nullptr) override;
  // A 25 fps frame stream over this resource between the two pictures.
  HRESULT CreateMediaStreamWithResource(const WCHAR* fromPath, const WCHAR* toPath, IMediaStream** out) override;
};

namespace pictures {

// Rows of a chroma plane of a 4:2:0 picture.
inline int32_t ChromaRows(int32_t height) { return (height + 1) / 2; }
inline int32_t ChromaWidth(int32_t width) { return (width + 1) / 2; }

// A planar picture with planes, a positive size and strides that hold its rows.
bool IsValidPlanar(const YUVImage* p);
// Out, from and to are valid planar pictures of one size.
bool SamePlanarSize(const YUVImage* out, const YUVImage* from, const YUVImage* to);
// Out, from and to are packed pictures with pixels, of one size and pitch.
bool SamePackedSize(HIMAGE out, HIMAGE from, HIMAGE to);

// Copies the source picture into out plane by plane (whole planes when the strides agree, row by
// row otherwise); never touches a byte past the last row of either picture.
void CopyPlanar(YUVImage* out, const YUVImage* source);
// Copies the source's pixels into out (both of one size).
void CopyPacked(HIMAGE out, HIMAGE source);

}  // namespace pictures

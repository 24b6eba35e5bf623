// What every transition resource class shares: the interface identifiers it answers, reference
// counting, CreateMediaStream, the stream over the resource, the name, tag, identifier, file and
// thumbnail slots, and picture checks and copies.
#pragma once

#include "BaseObject.h"
#include "Ref.h"
#include "Text.h"
#include "kiv/transition.h"

// What a slot answers where the kinds differ; every other answer is the same for all of them.
struct ResourceSlotStatus {
  HRESULT nullNameOut;       // GetName with a null out pointer
  HRESULT nullTypeOut;       // GetType with a null out pointer
  HRESULT nullThumbnailOut;  // GetThumbnail with a null out pointer
  HRESULT noThumbnail;       // GetThumbnail while none is held (S_OK: hands out null)
  bool idIsName;             // GetID answers the current name instead of the identifier
};

class CTransResourceBase : public CComObject<IVideoTransResource> {
 public:
  // IUnknown, IKIVResource and IVideoTransResource all answer the object itself.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  // The object's own CreateMediaStreamWithResource with the default pictures.
  HRESULT CreateMediaStream(IMediaStream** out, void* unused = nullptr) override;
  // A 25 fps frame stream over this resource between the two pictures.
  HRESULT CreateMediaStreamWithResource(const WCHAR* fromPath, const WCHAR* toPath, IMediaStream** out) override;

  // The slots every kind shares. A null argument to SetName or SetResourceTag: E_INVALIDARG; a null
  // out pointer to GetResourceTag or GetID: E_POINTER, to GetFilePath: E_FAIL; the others answer
  // their kind's status. GetType answers 3 for every kind.
  HRESULT SetName(const WCHAR* name) override;
  HRESULT GetName(BSTR* out) override;
  HRESULT GetType(int32_t* out) override;
  HRESULT GetThumbnail(IThumbnail** out) override;
  HRESULT SetResourceTag(const WCHAR* tag) override;
  HRESULT GetResourceTag(BSTR* out) override;
  HRESULT GetFilePath(BSTR* out) override;
  HRESULT GetID(BSTR* out) override;

 protected:
  CTransResourceBase(const ResourceSlotStatus& status, int32_t thumbWidth, int32_t thumbHeight)
      : m_thumbWidth(thumbWidth), m_thumbHeight(thumbHeight), m_status(status) {}

  // Drops the thumbnail held and makes a new one at the thumbnail size, without a file; false
  // when it cannot be allocated.
  bool MakeThumbnail();
  // Sets the file of the thumbnail just made; when the path is refused (a null path is) the
  // thumbnail is dropped and the answer is false.
  bool SetThumbnailFile(const WCHAR* path);

  WString m_name;
  WString m_resourceTag;
  WString m_id;        // what GetID answers (unless the kind answers its name)
  WString m_filePath;  // what GetFilePath answers
  Ref<IThumbnail> m_thumbnail;
  int32_t m_thumbWidth;
  int32_t m_thumbHeight;

 private:
  const ResourceSlotStatus& m_status;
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

// The arguments of a rendering slot: from, to and the record given, and out, from and to valid
// pictures of one size (every kind answers E_FAIL otherwise).
inline bool PackedCallValid(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  return from && to && param && SamePackedSize(out, from, to);
}
inline bool PlanarCallValid(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) {
  return from && to && param && SamePlanarSize(out, from, to);
}

// Copies the source picture into out plane by plane, over the picture's width on every row: no
// byte of either picture's row padding, or past its last sample, is read or written.
void CopyPlanar(YUVImage* out, const YUVImage* source);
// Copies the source's pixels into out (both of one size).
void CopyPacked(HIMAGE out, HIMAGE source);

}  // namespace pictures

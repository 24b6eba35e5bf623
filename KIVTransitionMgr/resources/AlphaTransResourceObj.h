// Alpha-matte transitions: the to picture is revealed over the from picture in the order of a
// greyscale matte image (low values first), with a soft band around a threshold that sweeps
// upward as the transition advances. The matte is read from its file and scaled to the frame size
// on the first frame, kept until the frame size changes or ReleaseCache drops it.
//
// An entry with Softness or Invert sweeps from end to end (kiv::MatteSweep): progress 0 is
// exactly the from picture and 1 exactly the to picture. An entry without them keeps the classic
// threshold arithmetic, frame for frame.
//
// Defined frames where the matte cannot serve: a matte file that is missing or cannot be decoded
// leaves the scaled matte as allocated, all 0 (the whole picture behaves as matte value 0), and
// is logged with its path and the reason once (again after ReleaseCache; a clone logs on its
// own); a totalLen of 0 or below gives the to picture.
#pragma once

#include <memory>
#include <optional>

#include "AlphaMatteKernels.h"
#include "KIVLock.h"
#include "ResourceBase.h"
#include "seams/components.h"

class CAlphaTransResourceObj : public CTransResourceBase {
 public:
  CAlphaTransResourceObj() : CAlphaTransResourceObj(80, 60) {}
  CAlphaTransResourceObj(int32_t thumbWidth, int32_t thumbHeight);

  // Stores the catalogue data, settles availability (whether the matte file exists) and creates
  // the thumbnail on thumbPath. False (with a log line) when the thumbnail's path cannot be set;
  // the matte itself is not read here.
  bool InitAlphaTransRes(const WCHAR* imagePath, const WCHAR* thumbPath, const WCHAR* name, const WCHAR* tag);

  // The sweep controls of a catalogue entry from its Softness and Invert texts (null: absent),
  // read the same in every locale: [blanks][+ or -]digits, with '.' or ',' as the decimal mark and
  // digits on at least one side of it, [blanks]; no exponent. Softness is clamped to 0..1; Invert
  // is on for any value but 0; Invert alone keeps the classic band (kiv::kDefaultSoftness). A text
  // that is not such a number counts as absent. Nothing when neither is present and readable.
  // Every value not taken as written is described in *notes ("" when all were).
  static std::optional<kiv::MatteSweep> ReadMatteSweep(const WCHAR* softness, const WCHAR* invert, WString* notes);
  // Renders by the sweep from the next frame on; nothing: the classic arithmetic.
  void SetMatteSweep(const std::optional<kiv::MatteSweep>& sweep);

  // The shared slots answer E_INVALIDARG for a null out pointer of GetName, GetType and
  // GetThumbnail, and for GetThumbnail without a thumbnail; GetID answers the name; GetFilePath the
  // matte image.

  HRESULT SetFrameRate(double) override { return E_NOTIMPL; }
  // check 0: what is known. Otherwise tests the matte file until it has been found once; a file
  // once found stays available.
  int32_t IsAvailable(int32_t check) override;
  HRESULT GetDuration(int32_t* milliseconds) override;        // 2000; null: E_INVALIDARG
  // Both rendering slots: E_FAIL when from, to or the record is missing, when the three pictures
  // are not valid pictures of one size, or when the matte cannot be allocated; S_OK otherwise.
  HRESULT DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) override;
  HRESULT DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) override;
  HRESULT ReleaseCache() override;                            // drops the matte
  // A new object on the same catalogue data (name and tag as they are now, the sweep controls),
  // thumbnail 80 x 60, empty matte cache. Null out: E_POINTER.
  HRESULT Clone(IVideoTransResource** out) override;

 private:
  // The matte at width x height, read and scaled again only when the size changes; false when it
  // cannot be allocated.
  bool UpdateMatte(int32_t width, int32_t height);

  WString m_thumbPath;
  kiv::OwnedImage m_matte;
  // The matte's values (its first byte per pixel) beside it, built with it: a frame reads a
  // quarter of the bytes. Null when they could not be allocated (the frame then reads the matte).
  std::unique_ptr<uint8_t[]> m_matteValues;
  std::optional<kiv::MatteSweep> m_sweep;  // guarded by m_lock
  bool m_matteFaultLogged = false;         // the matte file's failure is logged; guarded by m_lock
  uint8_t m_available = 0;
  CKIVSection m_lock;
};

/*
 * Renders each frame by passing the picture buffers and one cached matte to the pixel kernels.
 * Both rendering methods take m_lock, check the pictures, let UpdateMatte bring the matte to the
 * frame size, then choose one of four kernel calls: compact values or whole matte, sweep or
 * classic threshold. The lock stays held through the kernel, so ReleaseCache and SetMatteSweep
 * wait for a running frame. InitAlphaTransRes stores the matte path without that lock and has to
 * run before the first frame.
 */
#include "AlphaTransResourceObj.h"

#include <new>

#include "AlphaMatteKernels.h"
#include "FileProblem.h"
#include "seams/components.h"

using kiv::ImageProc;

namespace {
constexpr ResourceSlotStatus kSlotStatus{E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, true};

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// A decimal number as catalogues write it, whatever the locale: see ReadMatteSweep.
bool ReadDecimal(const WCHAR* text, double* value) {
  const WCHAR* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  // One sign at most is consumed, so "--1" stops at the second sign with no digits and is refused.
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  // "12,50" gives whole 12, fraction 50 and scale 100, hence 12.5. Collecting the fraction as an
  // integer leaves a single division at the end.
  double whole = 0.0, fraction = 0.0, scale = 1.0;
  int digits = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p, ++digits) whole = whole * 10.0 + (*p - u'0');
  if (*p == u'.' || *p == u',') {
    ++p;
    // Seventeen fraction digits hold every double; later ones are read but not counted.
    for (int kept = 0; *p >= u'0' && *p <= u'9'; ++p, ++digits)
      if (kept++ < 17) fraction = fraction * 10.0 + (*p - u'0'), scale *= 10.0;
  }
  while (IsBlank(*p)) ++p;
  // Digits of both sides are counted together: ".5" and "5." pass, "." does not. Leftover text
  // such as the "e3" of "1e3" refuses the whole number.
  if (digits == 0 || *p != 0) return false;
  const double magnitude = whole + fraction / scale;
  *value = negative ? -magnitude : magnitude;
  return true;
}

void AddNote(WString* notes, const WString& note) {
  if (!notes) return;
  if (!notes->empty()) *notes += u"; ";
  *notes += note;
}
}  // namespace

std::optional<kiv::MatteSweep> CAlphaTransResourceObj::ReadMatteSweep(const WCHAR* softness, const WCHAR* invert,
                                                                      WString* notes) {
  // Emptied first, so that text from an earlier call cannot pass for a note on this one.
  if (notes) notes->clear();
  bool present = false;
  kiv::MatteSweep sweep;
  double value = 0.0;
  if (softness) {
    // An unreadable text leaves the default in place without setting present: Softness "abc" with
    // Invert "1" still gives a sweep, inverted, with softness 0.25.
    if (!ReadDecimal(softness, &value)) {
      AddNote(notes, u"Softness [" + WString(softness) + u"] is not a number: left out");
    } else {
      present = true;
      sweep.softness = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
      // A difference means the clamp took effect: "1.5" is stored as 1 and noted, "0.5" passes
      // without a note.
      if (sweep.softness != value)
        AddNote(notes, u"Softness [" + WString(softness) + u"] is outside 0 to 1: read as " +
                           (sweep.softness == 0.0 ? u"0" : u"1"));
    }
  }
  if (invert) {
    if (!ReadDecimal(invert, &value)) {
      AddNote(notes, u"Invert [" + WString(invert) + u"] is not a number: left out");
    } else {
      present = true;
      sweep.invert = value != 0.0;
    }
  }
  // Nothing is not the same as a default MatteSweep: even with default values a sweep selects the
  // ramp kernels, which compute other frames than the classic threshold.
  if (!present) return std::nullopt;
  return sweep;
}

void CAlphaTransResourceObj::SetMatteSweep(const std::optional<kiv::MatteSweep>& sweep) {
  CKIVLock hold(m_lock.get());
  m_sweep = sweep;
}

CAlphaTransResourceObj::CAlphaTransResourceObj(int32_t thumbWidth, int32_t thumbHeight)
    : CTransResourceBase(kSlotStatus, thumbWidth, thumbHeight) {}

// A missing matte file does not fail this method; only the thumbnail decides the result. Null
// texts are stored as empty strings.
bool CAlphaTransResourceObj::InitAlphaTransRes(const WCHAR* imagePath, const WCHAR* thumbPath, const WCHAR* name,
                                               const WCHAR* tag) {
  m_filePath = imagePath ? imagePath : u"";
  m_thumbPath = thumbPath ? thumbPath : u"";
  m_name = name ? name : u"";
  m_resourceTag = tag ? tag : u"";
  // Needs m_filePath, so it follows the assignments above.
  IsAvailable(1);
  if (!MakeThumbnail()) return false;
  if (SetThumbnailFile(m_thumbPath.c_str())) return true;
  KIV_LOG(u"CAlphaTransResourceObj::InitAlphaTransRes", u"CreateThumbnail [%s] failed", m_thumbPath.c_str());
  return false;
}

int32_t CAlphaTransResourceObj::IsAvailable(int32_t check) {
  // Only 1 is final. A stored 0 is tested again on each call with a non-zero check, so a file that
  // appears later is still found.
  if (check == 0 || m_available == 1) return m_available;
  m_available = GetFileAttributesW(m_filePath.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  return m_available;
}

HRESULT CAlphaTransResourceObj::GetDuration(int32_t* milliseconds) {
  if (!milliseconds) return E_INVALIDARG;
  *milliseconds = 2000;
  return S_OK;
}

// The caller holds m_lock. True means that a matte of this size exists, not that its file could be
// read.
bool CAlphaTransResourceObj::UpdateMatte(int32_t width, int32_t height) {
  const auto& img = ImageProc();
  // An all-0 matte left by an unreadable file also matches here, so the file is not tried again on
  // every frame, only after a change of size or ReleaseCache.
  if (m_matte && img.GetImageWidth(m_matte) == width && img.GetImageHeight(m_matte) == height) return true;
  if (!m_matte.Allocate(width, height)) return false;
  // A file that cannot be read or scaled leaves the matte as allocated: all 0. What is no regular
  // file is not handed to the decoder (a FIFO would hold the frame until someone wrote to it).
  WString problem = FileProblem(m_filePath);
  // With a problem already known no image is created; decoding is skipped and that reason goes to
  // the log below.
  kiv::OwnedImage file(problem.empty() ? img.CreateImage() : nullptr);
  if (file) {
    // Allocated at the frame size first: a drawn format (SVG) is drawn at the size it is scaled to.
    if (img.AllocImage(file, width, height, 32) && img.LoadImageFile(file, m_filePath.c_str()) &&
        img.GetImageBits(file)) {
      img.ResizeImage(file, m_matte, 0);
    } else {
      // The image library may lack this entry or give no reason; the fixed text then keeps problem
      // non-empty, which the log condition depends on.
      const WCHAR* reason = img.GetImageLoadProblem ? img.GetImageLoadProblem(file) : nullptr;
      problem = reason ? reason : u"cannot be decoded";
    }
  }
  // Once until ReleaseCache: the matte is read again on every change of size.
  if (!problem.empty() && !m_matteFaultLogged) {
    m_matteFaultLogged = true;
    KIV_LOG(u"CAlphaTransResourceObj::UpdateMatte", u"cannot read matte [%ls]: %ls", m_filePath.c_str(),
            problem.c_str());
  }
  // The old values have the old frame's dimensions. Dropping them before the allocation makes a
  // failure leave null, which sends the renderers to m_matte instead of a buffer of the wrong
  // size.
  m_matteValues.reset();
  if (const BYTE* bits = img.GetImageBits(m_matte)) {
    // Both factors are widened before multiplying, so the product is not formed in 32-bit int. A
    // failed allocation costs only the compact copy, hence nothrow and no error return.
    m_matteValues.reset(new (std::nothrow) uint8_t[size_t(width) * size_t(height)]);
    if (m_matteValues) kiv::MatteValuesOf(bits, img.GetImagePitch(m_matte), width, height, m_matteValues.get());
  }
  return true;
}

HRESULT CAlphaTransResourceObj::DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  CKIVLock hold(m_lock.get());
  // Comes before any size or buffer is read: from here on out's width, height and pitch stand for
  // all three pictures.
  if (!pictures::PackedCallValid(out, from, to, param)) return E_FAIL;
  const auto& img = ImageProc();
  const int32_t width = img.GetImageWidth(out), height = img.GetImageHeight(out);
  if (!UpdateMatte(width, height)) return E_FAIL;
  BYTE* outBits = img.GetImageBits(out);
  const BYTE *fromBits = img.GetImageBits(from), *toBits = img.GetImageBits(to);
  const ptrdiff_t pitch = img.GetImagePitch(out);
  const double pos = param->currentPos, len = param->totalLen;
  if (m_matteValues) {
    // MatteValuesOf packs the rows without padding, so the pitch is the width itself.
    const kiv::MatteValues values{m_matteValues.get(), width};
    if (m_sweep)
      kiv::BlendImageByMatte(outBits, fromBits, toBits, pitch, width, height, values, *m_sweep, pos, len);
    else
      kiv::BlendImageByMatte(outBits, fromBits, toBits, pitch, width, height, values, pos, len);
  } else {
    // Fallback without the compact values: the kernel picks the first byte out of each 4-byte
    // matte pixel, with the matte's own pitch.
    const BYTE* matte = img.GetImageBits(m_matte);
    const ptrdiff_t mattePitch = img.GetImagePitch(m_matte);
    if (m_sweep)
      kiv::BlendImageByMatte(outBits, fromBits, toBits, pitch, width, height, matte, mattePitch, *m_sweep, pos, len);
    else
      kiv::BlendImageByMatte(outBits, fromBits, toBits, pitch, width, height, matte, mattePitch, pos, len);
  }
  return S_OK;
}

HRESULT CAlphaTransResourceObj::DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to,
                                              const TransParam* param) {
  CKIVLock hold(m_lock.get());
  if (!pictures::PlanarCallValid(out, from, to, param)) return E_FAIL;
  // The same cached matte serves packed and planar frames, so switching between them at one size
  // does not read the file again.
  if (!UpdateMatte(out->width, out->height)) return E_FAIL;
  const auto& img = ImageProc();
  const double pos = param->currentPos, len = param->totalLen;
  if (m_matteValues) {
    const kiv::MatteValues values{m_matteValues.get(), out->width};
    if (m_sweep)
      kiv::BlendYUVByMatte(*out, *from, *to, values, *m_sweep, pos, len);
    else
      kiv::BlendYUVByMatte(*out, *from, *to, values, pos, len);
  } else {
    const BYTE* matte = img.GetImageBits(m_matte);
    const ptrdiff_t mattePitch = img.GetImagePitch(m_matte);
    if (m_sweep)
      kiv::BlendYUVByMatte(*out, *from, *to, matte, mattePitch, *m_sweep, pos, len);
    else
      kiv::BlendYUVByMatte(*out, *from, *to, matte, mattePitch, pos, len);
  }
  return S_OK;
}

// With m_matte gone the size test in UpdateMatte cannot match, so the next frame reads the file
// anew and may log a failure again.
HRESULT CAlphaTransResourceObj::ReleaseCache() {
  CKIVLock hold(m_lock.get());
  m_matte.reset();
  m_matteValues.reset();
  m_matteFaultLogged = false;
  return S_OK;
}

HRESULT CAlphaTransResourceObj::Clone(IVideoTransResource** out) {
  if (!out) return E_POINTER;
  auto copy = NewObject<CAlphaTransResourceObj>();
  if (!copy) return E_OUTOFMEMORY;
  // The result is not examined: a copy whose thumbnail could not be set is still handed out.
  copy->InitAlphaTransRes(m_filePath.c_str(), m_thumbPath.c_str(), m_name.c_str(), m_resourceTag.c_str());
  {
    // Only the sweep needs the lock, since SetMatteSweep may run meanwhile; the copy is not yet
    // known to anyone else.
    CKIVLock hold(m_lock.get());
    copy->m_sweep = m_sweep;
  }
  return copy.release()->QueryInterface(IID_IVideoTransResource, reinterpret_cast<void**>(out));
}

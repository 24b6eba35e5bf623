// Reference-counted helpers shared by the streams of the media platform component.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media_internal.h"

namespace kiv::media {

// Supplies the building blocks that the component's streams and filters share: picture memory,
// time-to-frame arithmetic, an opacity test and stream information. A filter's GetStreamInfo reads
// its source's record through ReadStreamInfo, changes some fields and wraps the result through
// MakeStreamInfo. PlanarPicture owns one block that its plane pointers and its record point into,
// so a successful Allocate invalidates pointers taken earlier. StreamBase::QueryInterface answers
// for the stream's identity and asks the derived class about other interfaces.
std::string PathToUtf8(const WCHAR* path) {
  if (!path || !*path) return {};
  // The length -1 makes the count include the terminating null, so the buffer can be read as a C
  // string below.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(CP_UTF8, 0, path, -1, buffer.data(), bytes, nullptr, nullptr) <= 0) return {};
  std::string text(buffer.data());
  // Bytes of multi-byte UTF-8 characters are 0x80 or above, so a match is a real backslash.
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

namespace {

constexpr int kAlign = 64;
constexpr int Align(int n) { return (n + kAlign - 1) / kAlign * kAlign; }

}  // namespace

PlanarPicture::~PlanarPicture() { kiv_aligned_free(m_block); }

bool PlanarPicture::Allocate(int width, int height) {
  if (!ValidSize(width, height)) return false;
  int cw = (width + 1) / 2, ch = (height + 1) / 2;
  // A 5 x 3 picture has 3 x 2 chroma planes; the strides become 64 and the sizes 192, 128, 128 and
  // 192, which with the spare 64 gives 704 bytes.
  int strides[4] = {Align(width), Align(cw), Align(cw), Align(width)};
  size_t sizes[4] = {size_t(strides[0]) * height, size_t(strides[1]) * ch, size_t(strides[2]) * ch,
                     size_t(strides[3]) * height};
  size_t total = sizes[0] + sizes[1] + sizes[2] + sizes[3] + kAlign;  // spare bytes behind the last plane
  // Through the platform layer: Windows' C runtime has no aligned_alloc.
  auto* block = static_cast<uint8_t*>(kiv_aligned_alloc(kAlign, total));
  if (!block) return false;
  // The old block goes only once the new one exists, so a failed call leaves the previous picture
  // intact.
  kiv_aligned_free(m_block);
  m_block = block;
  uint8_t* p = block;
  for (int i = 0; i < 4; ++i) {
    m_planes[i] = p;
    m_strides[i] = strides[i];
    p += sizes[i];
  }
  std::memset(m_planes[0], 16, sizes[0]);
  // U and V lie back to back, so one fill covers both; luma 16 with chroma 128 is black in
  // limited-range video.
  std::memset(m_planes[1], 128, sizes[1] + sizes[2]);
  std::memset(m_planes[3], 255, sizes[3]);
  m_record = MediaFrame{};
  StampCodes(m_record);
  m_record.planeY = m_planes[0];
  m_record.planeU = m_planes[1];
  m_record.planeV = m_planes[2];
  m_record.planeA = m_planes[3];
  m_record.width = width;
  m_record.height = height;
  m_record.strideY = strides[0];
  m_record.strideU = strides[1];
  m_record.strideV = strides[2];
  m_record.strideA = strides[3];
  m_record.startTime = m_record.sampleTime = -1;
  return true;
}

void StampCodes(MediaFrame& record) {
  record.code1 = 2;
  record.code2 = 1;
  record.code3 = 2;
}

bool PlaneOpaque(const uint8_t* plane, int stride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = plane + size_t(y) * stride;
    uint64_t all = ~uint64_t{0};
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      uint64_t word;
      std::memcpy(&word, row + x, 8);
      all &= word;
    }
    // Setting the upper 56 bits keeps a single byte from clearing them; a tail byte of 254 clears
    // just bit 0, and the row fails.
    for (; x < width; ++x) all &= row[x] | ~uint64_t{0xFF};
    if (all != ~uint64_t{0}) return false;
  }
  return true;
}

int64_t FrameIndexAt(double seconds, double rate) {
  double value = seconds * rate;
  // Written as a negation so that NaN, which fails ordered comparisons, also gives 0.
  if (!(value > 0)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  // The small addend absorbs rounding: 0.29 x 100 comes out just below 29 and would otherwise give
  // frame 28.
  return static_cast<int64_t>(std::floor(value + 1e-6));
}

namespace {

// The information object of the platform's streams: one record, written once at creation.
class CMediaStreamInfo final : public IStreamInfo, public IStreamInfoSrc, public CBaseObject {
 public:
  explicit CMediaStreamInfo(const StreamInfoRecord& record) : m_record(record) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IStreamInfo) {
      *out = static_cast<IStreamInfo*>(this);
    } else if (iid == IID_IStreamInfoSrc) {
      *out = static_cast<IStreamInfoSrc*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    BaseAddRef();
    return S_OK;
  }
  ULONG AddRef() override { return BaseAddRef(); }
  ULONG Release() override { return BaseRelease(); }

  uint32_t GetValue0() override { return m_record.value0; }
  uint32_t GetValue1() override { return m_record.value1; }
  uint32_t GetValue2() override { return m_record.value2; }
  int32_t GetValue3() override { return m_record.value3; }
  HRESULT GetText1(BSTR* out) override { return CopyText(m_record.text1, 64, out); }
  HRESULT GetText2(BSTR* out) override { return CopyText(m_record.text2, 128, out); }
  double GetLength() override { return m_record.length; }
  uint32_t GetValue4() override { return m_record.value4; }
  const BYTE* GetExtraFormat() override { return m_record.extra; }
  const VideoFormat* GetVideoFormat() override { return &m_record.video; }
  uint64_t GetValue5() override { return m_record.value5; }
  uint64_t GetValue6() override { return m_record.value6; }

  const BYTE* GetSourceInfo() override { return m_record.source; }
  int32_t GetValue7() override { return m_record.value7; }
  int32_t GetValue8() override { return m_record.value8; }
  int32_t GetValue9() override { return m_record.value9; }

 private:
  // The scan stops at the field's width, so a text that fills it needs no terminator.
  static HRESULT CopyText(const WCHAR* field, size_t units, BSTR* out) {
    if (!out) return E_POINTER;
    size_t n = 0;
    while (n < units && field[n]) ++n;
    *out = SysAllocStringLen(field, static_cast<UINT>(n));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  StreamInfoRecord m_record;
};

}  // namespace

HRESULT MakeStreamInfo(const StreamInfoRecord& record, IStreamInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* info = new (std::nothrow) CMediaStreamInfo(record);
  if (!info) return E_OUTOFMEMORY;
  return info->QueryInterface(IID_IStreamInfo, reinterpret_cast<void**>(out));
}

bool ReadStreamInfo(IMediaStream* stream, StreamInfoRecord* record) {
  // Cleared first, so a failed read and the fields not copied below, such as the texts, come out
  // as zero.
  std::memset(record, 0, sizeof(*record));
  IStreamInfo* info = nullptr;
  if (!stream || FAILED(stream->GetStreamInfo(&info)) || !info) return false;
  record->length = info->GetLength();
  // Copied by value because the pointer may lead into the information object, which is released
  // below.
  if (const VideoFormat* video = info->GetVideoFormat()) record->video = *video;
  if (const BYTE* extra = info->GetExtraFormat()) std::memcpy(record->extra, extra, sizeof(record->extra));
  info->Release();
  return true;
}

HRESULT StreamBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // ExtraInterface must return a pointer already cast to the requested interface, since a void
  // pointer cannot be adjusted for multiple inheritance afterwards.
  void* extra = nullptr;
  if (iid == IID_IUnknown || iid == IID_IMediaStream) {
    *out = static_cast<IMediaStream*>(this);
  } else if ((extra = ExtraInterface(iid)) != nullptr) {
    *out = extra;
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  BaseAddRef();
  return S_OK;
}

}  // namespace kiv::media

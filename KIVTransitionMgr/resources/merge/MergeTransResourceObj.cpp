#include "MergeTransResourceObj.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Numbers.h"
#include "TransStreamObj.h"

namespace {

constexpr ResourceSlotStatus kSlotStatus{E_POINTER, E_INVALIDARG, E_FAIL, S_OK, false};

// The range of rates the media platform's frame-rate converter accepts (components/media).
constexpr double kLowestFrameRate = 0.01;
constexpr double kHighestFrameRate = 1000.0;

// The low 8 bits of a decimal number truncated toward zero; false for a value that is no finite
// number (which then changes nothing).
bool LowByteOfTruncated(double value, double* out) {
  if (!std::isfinite(value)) return false;
  double r = std::fmod(std::trunc(value), 256.0);
  if (r < 0) r += 256.0;
  *out = r;
  return true;
}

// The layer file beside a video: the path up to the last '.' of its file name, then ".ml".
WString LayerFilePath(const WString& videoPath) {
  size_t dot = videoPath.rfind(u'.');
  size_t separator = videoPath.find_last_of(u"/\\");
  if (dot == WString::npos || (separator != WString::npos && dot < separator)) return videoPath + u".ml";
  return videoPath.substr(0, dot) + u".ml";
}

bool PathExists(const WString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Without a media platform (a build without one, such as the Windows build today) no overlay video
// can be opened, so no merge transition is usable.
bool MediaPlatformPresent() {
  Ref<IMediaStreamFactory> factory;
  return SUCCEEDED(kiv::Media().CreateMediaStreamFactoryInstance(factory.out())) && factory;
}

}  // namespace

CMergeTransResourceObj::CMergeTransResourceObj(int32_t mergeType, int32_t thumbWidth, int32_t thumbHeight,
                                               const WCHAR* transId)
    : CTransResourceBase(kSlotStatus, thumbWidth, thumbHeight), m_mergeType(mergeType) {
  m_id = transId ? transId : u"";
}

bool CMergeTransResourceObj::Initialize(const WCHAR* videoPath, const WCHAR* thumbPath, const WCHAR* name) {
  m_filePath = videoPath ? videoPath : u"";
  const WString layerFile = LayerFilePath(m_filePath);
  if (PathExists(layerFile)) m_layers = InitMixLayerVectorFromXmlFile(layerFile);
  m_thumbPath = thumbPath ? thumbPath : u"";
  m_name = name ? name : u"";
  m_frameCount = 100;
  if (!MakeThumbnail()) return false;
  if (!SetThumbnailFile(thumbPath)) {  // a null path is refused
    KIV_LOG(u"CMergeTransResourceObj::Initialize", u"CreateThumbnail [%s] failed", m_thumbPath.c_str());
    return false;
  }
  IsAvailable(1);
  return true;
}

void CMergeTransResourceObj::ReadMergeParams(IXmlDocument* entry) {
  if (!entry) return;
  auto readSide = [entry](uint8_t* color, double* erase, double* blend) {
    // Blue, green, red in memory; read in the order R, G, B.
    const WCHAR* names[3] = {u"R", u"G", u"B"};
    const int bytes[3] = {2, 1, 0};
    for (int i = 0; i < 3; ++i) {
      const WCHAR* value = entry->GetChildAttribute(names[i]);
      if (value && *value) color[bytes[i]] = static_cast<uint8_t>(static_cast<uint32_t>(_wtoi(value)) & 0xFFu);
    }
    const WCHAR* value = entry->GetChildAttribute(u"eraseThreshold");
    if (value && *value) LowByteOfTruncated(_wtof(value), erase);
    value = entry->GetChildAttribute(u"blendThreshold");
    if (value && *value) LowByteOfTruncated(_wtof(value), blend);
  };
  if (entry->FindChildElementByName(u"FromParam"))
    readSide(m_fromKeyColor, &m_fromEraseThreshold, &m_fromBlendThreshold);
  if (entry->FindChildElementByName(u"ToParam")) readSide(m_toKeyColor, &m_toEraseThreshold, &m_toBlendThreshold);
  m_splitTime = _wtof(entry->GetAttribute(u"SplitTime"));
}

// --- slots ---------------------------------------------------------------------------------------

HRESULT CMergeTransResourceObj::SetFrameRate(double framesPerSecond) {
  // The video (and every layer) is opened through the media platform's frame-rate converter, which
  // takes 0.01 to 1000 frames per second: a rate outside would leave the video unopenable and fail
  // every frame, so it is refused here and the previous rate stays. (The rate also divides frame
  // indices into times and frame counts into durations.)
  if (!(framesPerSecond >= kLowestFrameRate && framesPerSecond <= kHighestFrameRate)) return E_INVALIDARG;
  // An open converter has the last word: what it refuses is refused too.
  if (m_rateConverter && FAILED(m_rateConverter->SetOutputFrameRate(framesPerSecond))) return E_INVALIDARG;
  m_frameRate = framesPerSecond;
  SetLayersFrameRate(m_layers, framesPerSecond);
  return S_OK;
}

int32_t CMergeTransResourceObj::IsAvailable(int32_t check) {
  if (check != 0 && !m_available)
    m_available = (PathExists(m_filePath) || AspectVariantsExist(m_filePath)) && MediaPlatformPresent();
  return m_available ? 1 : 0;
}

HRESULT CMergeTransResourceObj::GetDuration(int32_t* milliseconds) {
  if (!milliseconds) return E_INVALIDARG;
  const double ms = std::trunc(static_cast<double>(m_frameCount) * 1000.0 / m_frameRate);
  *milliseconds = SaturatingInt32(ms);
  return S_OK;
}

HRESULT CMergeTransResourceObj::ReleaseCache() {
  CKIVLock hold(m_lock.get());
  ReleaseWorkImages();
  m_cornerPicture.reset();
  ReleaseMergeVideo();
  m_videoFaultLogged = false;
  m_effectFailed = false;
  return S_OK;
}

HRESULT CMergeTransResourceObj::CreateMediaStreamWithResource(const WCHAR* fromPath, const WCHAR* toPath,
                                                              IMediaStream** out) {
  if (!out) return E_POINTER;
  auto stream = NewObject<CTransStreamObj>();
  if (!stream) return E_OUTOFMEMORY;
  Ref<IVideoTransResource> clone;
  Clone(clone.out());
  if (clone && stream->AttachResource(clone.get(), fromPath, toPath))
    return stream.release()->QueryInterface(IID_IMediaStream, reinterpret_cast<void**>(out));
  KIV_LOG(u"CMergeTransResourceObj::CreateMediaStreamWithResource", u"Create Trans Stream By Res Failed!");
  return E_FAIL;
}

HRESULT CMergeTransResourceObj::Clone(IVideoTransResource** out) {
  if (!out) return E_POINTER;
  CKIVLock hold(m_lock.get());  // the frame size and the parameters change under the lock as frames render
  auto copy = NewObject<CMergeTransResourceObj>(m_mergeType, m_thumbWidth, m_thumbHeight, m_id.c_str());
  if (!copy) return E_OUTOFMEMORY;
  copy->m_width = m_width;
  copy->m_height = m_height;
  copy->m_currentFrame = 0;
  copy->Initialize(m_filePath.c_str(), m_thumbPath.c_str(), m_name.c_str());
  std::memcpy(copy->m_fromKeyColor, m_fromKeyColor, 3);
  std::memcpy(copy->m_toKeyColor, m_toKeyColor, 3);
  copy->m_fromEraseThreshold = m_fromEraseThreshold;
  copy->m_fromBlendThreshold = m_fromBlendThreshold;
  copy->m_toEraseThreshold = m_toEraseThreshold;
  copy->m_toBlendThreshold = m_toBlendThreshold;
  copy->m_splitTime = m_splitTime;
  copy->m_available = m_available;
  return copy.release()->QueryInterface(IID_IVideoTransResource, reinterpret_cast<void**>(out));
}


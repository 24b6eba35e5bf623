#include "MergeTransResourceObj.h"

#include <cmath>
#include <cstring>
#include <new>

#include "BlendModes.h"
#include "Numbers.h"
#include "Ref.h"
#include "ThumbnailObj.h"
#include "TransStreamObj.h"
#include "seams/components.h"

using kiv::ImageProc;

namespace {

// Below this length (one frame at 25 fps) there is no transition: the output is the to picture.
constexpr double kMinTotalLen = 0.04;

// Luma = (59 green + 30 red + 11 blue) / 100, truncated. The keys compare the undivided sum:
// luma < 25 is sum < 2500 and luma > 230 is sum >= 23100.
constexpr uint32_t kDarkSum = 2500;
constexpr uint32_t kBrightSum = 23100;

inline uint32_t Load(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t LumaSum(uint32_t bgra) {
  return 11 * (bgra & 0xFF) + 59 * ((bgra >> 8) & 0xFF) + 30 * ((bgra >> 16) & 0xFF);
}

// Three-way luma key of one row: dark merge pixels show from, bright ones to, the rest the merge
// pixel itself. Whole pixels, alpha included.
void LumaKeyRow(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const size_t at = static_cast<size_t>(x) * 4;
    const uint32_t m = Load(merge + at);
    const uint32_t sum = LumaSum(m);
    Store(out + at, sum < kDarkSum ? Load(from + at) : sum >= kBrightSum ? Load(to + at) : m);
  }
}

// Luma matte of one row: dark merge pixels show from, all others to.
void LumaMatteRow(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const size_t at = static_cast<size_t>(x) * 4;
    Store(out + at, LumaSum(Load(merge + at)) < kDarkSum ? Load(from + at) : Load(to + at));
  }
}

using KeyRow = void (*)(BYTE*, const BYTE*, const BYTE*, const BYTE*, int32_t);

// Runs a key row function over the rows of four pictures of one size (each with its own pitch).
void KeyPictures(KeyRow row, HIMAGE out, HIMAGE merge, HIMAGE from, HIMAGE to, int32_t width, int32_t height) {
  const auto& img = ImageProc();
  BYTE* o = img.GetImageBits(out);
  const BYTE* m = img.GetImageBits(merge);
  const BYTE* f = img.GetImageBits(from);
  const BYTE* t = img.GetImageBits(to);
  if (!o || !m || !f || !t) return;
  const size_t po = img.GetImagePitch(out), pm = img.GetImagePitch(merge), pf = img.GetImagePitch(from),
               pt = img.GetImagePitch(to);
  for (int32_t y = 0; y < height; ++y) row(o + y * po, m + y * pm, f + y * pf, t + y * pt, width);
}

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
  IMediaStreamFactory* factory = nullptr;
  if (FAILED(kiv::Media().CreateMediaStreamFactoryInstance(&factory)) || !factory) return false;
  factory->Release();
  return true;
}

// A picture of the resource's own; null when it cannot be allocated.
HIMAGE OwnPicture(int32_t width, int32_t height) {
  const auto& img = ImageProc();
  HIMAGE picture = img.CreateImage();
  if (picture && !img.AllocImage(picture, width, height, 32)) {
    img.DestroyImage(picture);
    picture = nullptr;
  }
  return picture;
}

}  // namespace

int32_t MergeTypeFromText(WStringView text) {
  static constexpr struct {
    const char16_t* name;
    MergeType type;
  } kNames[] = {{u"MergeVideoGray", kMergeVideoGray},
                {u"MergeVideoElement", kMergeVideoElement},
                {u"MergeVideoTransparent", kMergeVideoTransparent},
                {u"MergeVideoAlpha", kMergeVideoAlpha},
                {u"MergeVideoShader", kMergeVideoShader}};
  for (const auto& entry : kNames)
    if (text == entry.name) return entry.type;
  return kMergeVideoElement;
}

CMergeTransResourceObj::CMergeTransResourceObj(int32_t mergeType, int32_t thumbWidth, int32_t thumbHeight,
                                               const WCHAR* transId)
    : m_mergeType(mergeType), m_thumbWidth(thumbWidth), m_thumbHeight(thumbHeight), m_transId(transId ? transId : u"") {}

CMergeTransResourceObj::~CMergeTransResourceObj() {
  ReleaseWorkImages();
  ReleaseMergeVideo();
  if (m_thumbnail) m_thumbnail->Release();
  m_thumbnail = nullptr;
  if (m_shaderEffect) m_shaderEffect->Release();
  m_shaderEffect = nullptr;
  DeleteLayers(m_layers);
}

// --- set-up --------------------------------------------------------------------------------------

bool CMergeTransResourceObj::Initialize(const WCHAR* videoPath, const WCHAR* thumbPath, const WCHAR* name) {
  m_videoPath = videoPath ? videoPath : u"";
  const WString layerFile = LayerFilePath(m_videoPath);
  if (PathExists(layerFile)) {
    DeleteLayers(m_layers);
    m_layers = InitMixLayerVectorFromXmlFile(layerFile);
  }
  m_thumbPath = thumbPath ? thumbPath : u"";
  m_name = name ? name : u"";
  m_frameCount = 100;
  if (m_thumbnail) m_thumbnail->Release();
  m_thumbnail = nullptr;
  auto* thumb = new (std::nothrow) CThumbnailObj(m_thumbWidth, m_thumbHeight);
  if (!thumb) return false;
  thumb->AddRef();
  m_thumbnail = thumb;
  if (FAILED(m_thumbnail->SetFilePath(thumbPath))) {  // a null path is refused
    KIV_LOG(u"CMergeTransResourceObj::Initialize", u"CreateThumbnail [%s] failed", m_thumbPath.c_str());
    m_thumbnail->Release();
    m_thumbnail = nullptr;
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

HRESULT CMergeTransResourceObj::SetName(const WCHAR* name) {
  if (!name) return E_INVALIDARG;
  m_name = name;
  return S_OK;
}

HRESULT CMergeTransResourceObj::GetName(BSTR* out) { return out ? ReturnBstr(m_name, out) : E_POINTER; }

HRESULT CMergeTransResourceObj::GetType(int32_t* out) {
  if (!out) return E_INVALIDARG;
  *out = 3;
  return S_OK;
}

HRESULT CMergeTransResourceObj::GetThumbnail(IThumbnail** out) {
  if (!out) return E_FAIL;
  if (m_thumbnail) m_thumbnail->AddRef();
  *out = m_thumbnail;
  return S_OK;
}

HRESULT CMergeTransResourceObj::SetResourceTag(const WCHAR* tag) {
  if (!tag) return E_INVALIDARG;
  m_resourceTag = tag;
  return S_OK;
}

HRESULT CMergeTransResourceObj::GetResourceTag(BSTR* out) { return out ? ReturnBstr(m_resourceTag, out) : E_POINTER; }

HRESULT CMergeTransResourceObj::SetFrameRate(double framesPerSecond) {
  // The rate divides frame indices into times and frame counts into durations.
  if (!(std::isfinite(framesPerSecond) && framesPerSecond > 0.0)) return E_INVALIDARG;
  m_frameRate = framesPerSecond;
  if (m_rateConverter) m_rateConverter->SetOutputFrameRate(framesPerSecond);
  SetLayersFrameRate(m_layers, framesPerSecond);
  return S_OK;
}

int32_t CMergeTransResourceObj::IsAvailable(int32_t check) {
  if (check != 0 && !m_available)
    m_available = (PathExists(m_videoPath) || AspectVariantsExist(m_videoPath)) && MediaPlatformPresent();
  return m_available ? 1 : 0;
}

HRESULT CMergeTransResourceObj::GetFilePath(BSTR* out) { return out ? ReturnBstr(m_videoPath, out) : E_FAIL; }

HRESULT CMergeTransResourceObj::GetDuration(int32_t* milliseconds) {
  if (!milliseconds) return E_INVALIDARG;
  const double ms = std::trunc(static_cast<double>(m_frameCount) * 1000.0 / m_frameRate);
  *milliseconds = SaturatingInt32(ms);
  return S_OK;
}

HRESULT CMergeTransResourceObj::GetID(BSTR* out) { return out ? ReturnBstr(m_transId, out) : E_POINTER; }

HRESULT CMergeTransResourceObj::ReleaseCache() {
  CKIVLock hold(m_lock.get());
  ReleaseWorkImages();
  ReleaseMergeVideo();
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
  auto* copy = new (std::nothrow) CMergeTransResourceObj(m_mergeType, m_thumbWidth, m_thumbHeight, m_transId.c_str());
  if (!copy) return E_OUTOFMEMORY;
  copy->m_width = m_width;
  copy->m_height = m_height;
  copy->m_currentFrame = 0;
  copy->Initialize(m_videoPath.c_str(), m_thumbPath.c_str(), m_name.c_str());
  std::memcpy(copy->m_fromKeyColor, m_fromKeyColor, 3);
  std::memcpy(copy->m_toKeyColor, m_toKeyColor, 3);
  copy->m_fromEraseThreshold = m_fromEraseThreshold;
  copy->m_fromBlendThreshold = m_fromBlendThreshold;
  copy->m_toEraseThreshold = m_toEraseThreshold;
  copy->m_toBlendThreshold = m_toBlendThreshold;
  copy->m_splitTime = m_splitTime;
  copy->m_available = m_available;
  return copy->QueryInterface(IID_IVideoTransResource, reinterpret_cast<void**>(out));
}

// --- the video and the work pictures -------------------------------------------------------------

void CMergeTransResourceObj::OpenMergeVideo() {
  IMediaStream* stream = nullptr;
  IFrameRateConverter* converter = nullptr;
  int32_t frames = 0;
  if (!OpenScaledMediaStream(m_videoPath, m_width, m_height, m_frameRate, &stream, &frames, &converter)) return;
  if (m_stream) m_stream->Release();
  m_stream = stream;
  if (m_rateConverter) m_rateConverter->Release();
  m_rateConverter = converter;
  m_frameCount = frames;
  SetLayersFrameRate(m_layers, m_frameRate);
  SetLayersSize(m_layers, m_width, m_height);
}

void CMergeTransResourceObj::ReleaseMergeVideo() {
  if (m_stream) m_stream->Release();
  m_stream = nullptr;
  if (m_rateConverter) m_rateConverter->Release();
  m_rateConverter = nullptr;
  ReleaseLayersMedia(m_layers);
}

void CMergeTransResourceObj::CreateWorkImages() {
  const auto& media = kiv::Media();
  m_sharedPictures = true;
  HIMAGE* fields[4] = {&m_fromPicture, &m_mergePicture, &m_outPicture, &m_toPicture};
  const char* labels[4] = {"CMergeTransResourceObj, Image From ", "CMergeTransResourceObj, Image Merge ",
                           "CMergeTransResourceObj, Image Out ", "CMergeTransResourceObj, Image To"};
  HIMAGE granted[4] = {};
  int count = 0;
  for (; count < 4; ++count) {
    granted[count] = media.GetSampleFromShareMemAllocator(m_width, m_height, 1, labels[count]);
    if (!granted[count]) break;
  }
  if (count == 4) {
    for (int i = 0; i < 4; ++i) *fields[i] = granted[i];
  } else {
    m_sharedPictures = false;
    for (int i = 0; i < count; ++i) media.ReturnSampleToShareMemAllocator(&granted[i]);
  }
  for (HIMAGE* field : fields)
    if (!*field) *field = OwnPicture(m_width, m_height);
}

bool CMergeTransResourceObj::CreateMergeImage() {
  m_mergePicture =
      kiv::Media().GetSampleFromShareMemAllocator(m_width, m_height, 1, "CMergeTransResourceObj, CreateMergeImage ");
  if (m_mergePicture) return true;
  m_mergePicture = OwnPicture(m_width, m_height);
  return false;
}

void CMergeTransResourceObj::GiveBackMergeImage(bool shared) {
  if (shared)
    kiv::Media().ReturnSampleToShareMemAllocator(&m_mergePicture);
  else if (m_mergePicture)
    ImageProc().DestroyImage(m_mergePicture);
  m_mergePicture = nullptr;
}

void CMergeTransResourceObj::ReleaseWorkImages() {
  HIMAGE* fields[4] = {&m_fromPicture, &m_mergePicture, &m_outPicture, &m_toPicture};
  for (HIMAGE* field : fields) {
    if (m_sharedPictures)
      kiv::Media().ReturnSampleToShareMemAllocator(field);
    else if (*field)
      ImageProc().DestroyImage(*field);
    *field = nullptr;
  }
  m_sharedPictures = false;
}

bool CMergeTransResourceObj::EnsureVideo(int32_t width, int32_t height) {
  if (m_stream && width == m_width && height == m_height) return true;
  m_width = width;
  m_height = height;
  ReleaseMergeVideo();
  OpenMergeVideo();
  // The shader effects are made for one size: both slots drop them when the size may have changed,
  // so that no effect ever reads pictures of another size.
  if (m_shaderEffect) m_shaderEffect->Release();
  m_shaderEffect = nullptr;
  m_effectDirty = true;
  m_currentFrame = 0;
  return m_stream != nullptr;
}

const MediaFrame* CMergeTransResourceObj::ChooseFrame(double progress) {
  // progress x frame count, truncated; a negative or undefined progress stands at the first frame.
  const double wanted = progress * static_cast<double>(m_frameCount);
  int32_t target = SaturatingInt32(wanted);
  if (target < m_currentFrame) {
    m_stream->Seek(target / m_frameRate, 1);
    m_currentFrame = target;
  } else {
    while (m_currentFrame < target) {
      m_stream->NextFrame();
      ++m_currentFrame;
    }
  }
  const MediaFrame* frame = m_stream->ReadFrame();
  // The planes are read at the rendering size: a frame of another size is not taken.
  if (!frame || frame->width != m_width || frame->height != m_height || !frame->planeY || !frame->planeU ||
      !frame->planeV)
    return nullptr;
  return frame;
}

// --- packed frames -------------------------------------------------------------------------------

HRESULT CMergeTransResourceObj::DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  CKIVLock hold(m_lock.get());
  if (!from || !to || !param) return E_FAIL;
  if (!pictures::SamePackedSize(out, from, to)) return E_FAIL;
  if (!(param->totalLen >= kMinTotalLen)) {
    pictures::CopyPacked(out, to);
    return S_OK;
  }
  if (param->currentPos >= param->totalLen) {
    pictures::CopyPacked(out, to);
    ReleaseWorkImages();
    ReleaseMergeVideo();
    return S_OK;
  }
  const auto& img = ImageProc();
  if (!EnsureVideo(img.GetImageWidth(out), img.GetImageHeight(out))) return E_FAIL;
  const bool shared = CreateMergeImage();
  if (!m_mergePicture) return E_OUTOFMEMORY;

  const double progress = param->currentPos / param->totalLen;
  const MediaFrame* frame = ChooseFrame(progress);
  if (!frame) {
    pictures::CopyPacked(out, to);
    GiveBackMergeImage(shared);
    return S_OK;
  }
  img.YUVToImage(m_mergePicture, frame->planeY, frame->strideY, frame->planeU, frame->strideU, frame->planeV,
                 frame->strideV);
  switch (m_mergeType) {
    case kMergeVideoGray:
      break;
    case kMergeVideoElement:
      if (!m_layers.empty())
        ComposeLayers(out, from, to);
      else
        RenderKeyShader(out, from, to);
      break;
    case kMergeVideoTransparent:
      KeyPictures(LumaMatteRow, out, m_mergePicture, from, to, m_width, m_height);
      break;
    case kMergeVideoAlpha:
      RenderAlphaOverlay(out, from, to, frame, progress);
      break;
    case kMergeVideoShader:
      RenderCustomShader(out, from, to, *param, progress);
      break;
    default:
      break;
  }
  GiveBackMergeImage(shared);
  return S_OK;
}

void CMergeTransResourceObj::ComposeLayers(HIMAGE out, HIMAGE from, HIMAGE to) {
  const auto& img = ImageProc();
  img.CopyImage(out, from);
  for (const auto& layer : m_layers) {
    if (layer->IsAlphaLayer()) {
      // The matte's green channel becomes the merge frame's alpha and its red channel the alpha of
      // the caller's to picture, which is then drawn over the from picture.
      layer->ApplyAlphaMatte(m_mergePicture, m_currentFrame, 1);
      layer->ApplyAlphaMatte(to, m_currentFrame, 2);
      img.OverlayImage(out, to, 0, 0);
      if (layer->BlendType() == 0)
        img.OverlayImage(out, m_mergePicture, 0, 0);
      else
        BlendWithAlpha(m_mergePicture, out, out, layer->BlendType());
    } else {
      layer->ComposeFrame(out, m_currentFrame);
    }
  }
}

IShaderEffect* CMergeTransResourceObj::CreateEffect(const WString& path) {
  IGLEffectMgr* manager = nullptr;
  kiv::GLEffect().CreateGLEffectMgr(&manager);
  if (!manager) return nullptr;
  IShaderEffect* effect = nullptr;
  const std::string narrow = ToAnsi(path);
  if (!narrow.empty()) manager->CreateShaderEffect(m_width, m_height, narrow.c_str(), &effect);
  manager->Release();
  return effect;
}

void CMergeTransResourceObj::RenderKeyShader(HIMAGE out, HIMAGE from, HIMAGE to) {
  const auto& img = ImageProc();
  if (m_effectDirty && !m_shaderEffect) {
    m_shaderEffect = CreateEffect(GetAppFolder() + u"/MergeVideoKey.dat");
    if (m_shaderEffect) {
      for (int i = 0; i < 3; ++i) m_shaderEffect->AddImageInput(m_width, m_height);
      const float fromColor[4] = {m_fromKeyColor[2] / 255.0f, m_fromKeyColor[1] / 255.0f, m_fromKeyColor[0] / 255.0f,
                                  0.0f};
      const float toColor[4] = {m_toKeyColor[2] / 255.0f, m_toKeyColor[1] / 255.0f, m_toKeyColor[0] / 255.0f, 0.0f};
      m_shaderEffect->AddVec4Param("FromColor", fromColor);
      m_shaderEffect->AddVec4Param("ToColor", toColor);
      m_shaderEffect->AddFloatParam("FromEraseThreshold", static_cast<float>(m_fromEraseThreshold) * 0.4f);
      m_shaderEffect->AddFloatParam("FromBlendThreshold", static_cast<float>(m_fromBlendThreshold));
      m_shaderEffect->AddFloatParam("ToEraseThreshold", static_cast<float>(m_toEraseThreshold) * 0.4f);
      m_shaderEffect->AddFloatParam("ToBlendThreshold", static_cast<float>(m_toBlendThreshold));
      m_shaderEffect->Prepare();
    }
    m_effectDirty = false;
  }
  if (m_shaderEffect) {
    m_shaderEffect->SetImageInput(0, img.GetImageBits(m_mergePicture));
    m_shaderEffect->SetImageInput(1, img.GetImageBits(from));
    m_shaderEffect->SetImageInput(2, img.GetImageBits(to));
    if (SUCCEEDED(m_shaderEffect->Render(img.GetImageBits(out)))) return;
  }
  KeyPictures(LumaKeyRow, out, m_mergePicture, from, to, m_width, m_height);
}

void CMergeTransResourceObj::RenderAlphaOverlay(HIMAGE out, HIMAGE from, HIMAGE to, const MediaFrame* frame,
                                                double progress) {
  const auto& img = ImageProc();
  // The video's alpha plane (top row first) becomes the merge picture's alpha (bottom row first).
  // A frame without a plane that holds its rows keeps the opaque alpha of the conversion.
  BYTE* bits = img.GetImageBits(m_mergePicture);
  if (bits && frame->planeA && frame->strideA >= m_width) {
    const size_t pitch = img.GetImagePitch(m_mergePicture);
    for (int32_t row = 0; row < m_height; ++row) {
      BYTE* p = bits + row * pitch + 3;
      const BYTE* a = frame->planeA + static_cast<size_t>(m_height - 1 - row) * frame->strideA;
      for (int32_t x = 0; x < m_width; ++x) p[static_cast<size_t>(x) * 4] = a[x];
    }
  }
  img.CopyImage(out, m_splitTime >= progress ? from : to);
  img.OverlayImage(out, m_mergePicture, 0, 0);
}

void CMergeTransResourceObj::RenderCustomShader(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam& param,
                                                double progress) {
  const auto& img = ImageProc();
  // Made once per opening of the video: a missing GPU or a shader that does not build is not
  // tried again on every frame.
  if (!m_shaderEffect && m_effectDirty) {
    m_shaderEffect = CreateEffect(m_videoPath + u".frag");
    if (m_shaderEffect) {
      for (int i = 0; i < 3; ++i) m_shaderEffect->AddImageInput(m_width, m_height);
      m_shaderEffect->AddFloatParam("global_time", 0.0f);
      m_shaderEffect->AddFloatParam("current_pos", 0.0f);
      m_shaderEffect->AddFloatParam("total_len", 0.0f);
      m_shaderEffect->Prepare();
    }
    m_effectDirty = false;
  }
  if (!m_shaderEffect) return;
  m_shaderEffect->SetFloatParam("global_time", static_cast<float>(progress));
  m_shaderEffect->SetFloatParam("current_pos", static_cast<float>(param.currentPos));
  m_shaderEffect->SetFloatParam("total_len", static_cast<float>(param.totalLen));
  m_shaderEffect->SetImageInput(2, img.GetImageBits(m_mergePicture));
  m_shaderEffect->SetImageInput(0, img.GetImageBits(from));
  m_shaderEffect->SetImageInput(1, img.GetImageBits(to));
  m_shaderEffect->Render(img.GetImageBits(out));
}

// --- planar frames -------------------------------------------------------------------------------

HRESULT CMergeTransResourceObj::DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to,
                                              const TransParam* param) {
  CKIVLock hold(m_lock.get());
  if (!from || !to || !param) return E_FAIL;
  if (!pictures::SamePlanarSize(out, from, to)) return E_FAIL;
  if (!(param->totalLen >= kMinTotalLen)) {
    pictures::CopyPlanar(out, to);
    return S_OK;
  }
  if (param->currentPos >= param->totalLen) {
    pictures::CopyPlanar(out, to);
    ReleaseWorkImages();
    ReleaseMergeVideo();
    return S_OK;
  }
  if (!EnsureVideo(to->width, to->height)) return E_FAIL;
  const double progress = param->currentPos / param->totalLen;
  const KeyRow row = m_mergeType == kMergeVideoElement       ? LumaKeyRow
                     : m_mergeType == kMergeVideoTransparent ? LumaMatteRow
                                                             : nullptr;
  if (!row) {
    // Gray, alpha and shader merges have no planar rendering: the frame is chosen and the to picture shown.
    if (!ChooseFrame(progress)) return E_FAIL;
    pictures::CopyPlanar(out, to);
    return S_OK;
  }
  const auto& img = ImageProc();
  CreateWorkImages();
  if (!m_fromPicture || !m_toPicture || !m_outPicture || !m_mergePicture) {
    ReleaseWorkImages();
    return E_OUTOFMEMORY;
  }
  img.YUVToImage(m_fromPicture, from->planeY, from->strideY, from->planeU, from->strideU, from->planeV, from->strideV);
  img.YUVToImage(m_toPicture, to->planeY, to->strideY, to->planeU, to->strideU, to->planeV, to->strideV);
  const MediaFrame* frame = ChooseFrame(progress);
  if (!frame) {
    ReleaseWorkImages();
    return E_FAIL;
  }
  img.YUVToImage2(m_mergePicture, frame->planeY, frame->strideY, frame->planeU, frame->strideU, frame->planeV,
                  frame->strideV);
  KeyPictures(row, m_outPicture, m_mergePicture, m_fromPicture, m_toPicture, m_width, m_height);
  img.ImageToYUV(out->planeY, out->strideY, out->planeU, out->strideU, out->planeV, out->strideV, m_outPicture);
  ReleaseWorkImages();
  return S_OK;
}

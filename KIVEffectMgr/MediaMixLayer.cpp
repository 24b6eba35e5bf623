// Media mix layers and the opening of scaled media streams.
#include "MediaMixLayer.h"

#include <array>
#include <cmath>
#include <cstring>

#include "BlendModes.h"
#include "FileProblem.h"
#include "Numbers.h"
#include "Ref.h"
#include "seams/components.h"

namespace {

// Turns clips into picture layers that are laid over a target image, either as colour or as an
// alpha matte. A layer starts as a description read from an XML file; SetSize gives it a 32-bit
// picture and opens its stream, which runs from the media file through a scaler and then a frame
// rate converter. ComposeFrame and ApplyAlphaMatte both go through SeekFrame, which moves the
// stream and converts the frame into m_framePicture, the buffer they then read. ReleaseMedia drops
// stream and picture but keeps the description, so a later SetSize can open the layer again.
constexpr std::array<uint8_t, 768> BuildMatteCurve() {
  std::array<uint8_t, 768> table{};
  constexpr float kFactors[3] = {1.094f, 1.0f, 1.094f};
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < 256; ++j) {
      float product = static_cast<float>(j) * kFactors[r];
      // The clamp comes before the narrowing, because 255 * 1.094 is about 278.97 and would wrap
      // in a byte. Below 255 the product is truncated: 128 * 1.094 = 140.03 gives 140.
      table[r * 256 + j] = product >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int>(product));
    }
  }
  return table;
}

constexpr std::array<uint8_t, 768> kMatteCurve = BuildMatteCurve();
// Pins the point where rows 0 and 2 saturate: 233 * 1.094 = 254.9 still truncates to 254, while
// 234 is the first input to reach 255.
static_assert(kMatteCurve[233] == 254 && kMatteCurve[234] == 255 && kMatteCurve[512 + 234] == 255);
static_assert(kMatteCurve[128] == 140 && kMatteCurve[256 + 128] == 128 && kMatteCurve[256 + 255] == 255);

bool FileExists(const WString& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A folder that happens to bear the media's name does not count as a file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

// Whether a name from a layer file stays inside the layer file's folder: not absolute (a leading
// separator or a drive letter) and without any ".." component.
bool StaysInFolder(WStringView name) {
  if (name.empty()) return true;
  // Testing only the colon refuses "C:x", which is relative to a drive's current folder, as well
  // as "C:\x".
  if (IsSeparator(name[0]) || (name.size() >= 2 && name[1] == u':')) return false;
  size_t start = 0;
  // Walks the components between separators. The bound is inclusive so that a name ending in a
  // separator yields one last empty component, for which substr at size() is still valid. Whole
  // components are compared, so "a..b" passes and "a\..\b" does not.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

// The fill colour as "#%x" scans it: white when the text does not scan.
uint32_t ParseFillColor(WStringView text) {
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  size_t i = 0;
  if (i >= text.size() || text[i] != u'#') return kWhite;
  ++i;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Gives -1 past the end of the text as well as for a non-digit, so the callers below need no
  // bounds check of their own.
  auto hexDigit = [&](size_t at) -> int {
    if (at >= text.size()) return -1;
    WCHAR c = text[at];
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  // The prefix is skipped only when a hex digit follows it. "#0x1F" gives 0x1F, whereas "#0xg" is
  // read as the single digit 0 and stops at the x.
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') && hexDigit(i + 2) >= 0)
    i += 2;
  if (hexDigit(i) < 0) return kWhite;
  uint32_t value = 0;  // digits beyond 32 bits wrap
  // Later digits land in lower bits, so "#FF8000" becomes 0xFF8000 and FillMatte finds 0x00 for
  // byte 0, 0x80 for byte 1 and 0xFF for byte 2 of a pixel. Scanning stops at the first non-digit,
  // and what follows is ignored.
  for (int d; (d = hexDigit(i)) >= 0; ++i) value = (value << 4) | static_cast<uint32_t>(d);
  // Unsigned negation wraps, so "#-1" gives 0xFFFFFFFF.
  return negative ? 0u - value : value;
}

// Creates a processing component through the component factory.
template <class T>
bool CreateComponent(const CLSID& classId, const IID& interfaceId, Ref<T>& component) {
  HRESULT hr = kiv::Media().QdCreateInstance(classId, nullptr, 0, interfaceId, component.outVoid());
  if (FAILED(hr)) component.reset();
  return static_cast<bool>(component);
}

// Connects `source` to the component's input and takes its output stream.
bool Process(IUnknown* component, IMediaStream* source, Ref<IMediaStream>& output) {
  Ref<IFilterInput> input;
  Ref<IFilterOutput> result;
  if (FAILED(component->QueryInterface(IID_IFilterInput, input.outVoid())) || !input) return false;
  if (FAILED(input->ConnectInput(source))) return false;
  if (FAILED(component->QueryInterface(IID_IFilterOutput, result.outVoid())) || !result) return false;
  if (FAILED(result->GetOutputStream(output.out()))) output.reset();
  return static_cast<bool>(output);
}

}  // namespace

const uint8_t* MatteCurveTable() { return kMatteCurve.data(); }

// Inserts the tag before the extension: "m/a.wmv" with "_4x3" gives "m/a_4x3.wmv". The result is
// empty when the last component has no dot, so the dot in "v1.2/clip" is not mistaken for an
// extension.
WString MediaVariantPath(WStringView path, WStringView tag) {
  size_t dot = path.rfind(u'.');
  size_t separator = path.find_last_of(u"/\\");
  if (dot == WStringView::npos || (separator != WStringView::npos && dot < separator)) return {};
  WString variant(path.substr(0, dot));
  variant += tag;
  variant += path.substr(dot);
  return variant;
}

WStringView AspectTag(int32_t width, int32_t height) {
  // 1080 / 1920 is exactly 0.5625 and so still counts as wide; 480 / 640 = 0.75 selects "_4x3". A
  // width of zero or less yields ratio 0 and the wide tag, without a division.
  float ratio = width > 0 ? static_cast<float>(height) / static_cast<float>(width) : 0.0f;
  return ratio > 0.5625f ? WStringView(u"_4x3") : WStringView(u"_16x9");
}

// Both variants are required because the output size, which decides between them, is not an input
// here. Testing one path for emptiness is enough, as both come from the same name.
bool AspectVariantsExist(WStringView path) {
  WString wide = MediaVariantPath(path, u"_16x9");
  WString narrow = MediaVariantPath(path, u"_4x3");
  return !wide.empty() && FileExists(wide) && FileExists(narrow);
}

// Builds the chain source, scaler, converter and hands out the converter's output stream, which
// the caller must release. The out parameters are written only on success.
bool OpenScaledMediaStream(WStringView path, int32_t width, int32_t height, double frameRate, IMediaStream** stream,
                           int32_t* frameCount, IFrameRateConverter** rateConverter) {
  if (!stream) return false;
  try {
    Ref<IMediaStreamFactory> factory;
    kiv::Media().CreateMediaStreamFactoryInstance(factory.out());
    if (!factory) return false;

    Ref<IMediaStream> source;
    WString variant = MediaVariantPath(path, AspectTag(width, height));
    // The variant for the output's aspect is preferred; the plain name is the fallback when there
    // is no variant or it does not open.
    if (!variant.empty() && FAILED(factory->OpenMediaFile(variant.c_str(), 0, source.out()))) source.reset();
    if (!source) {
      WString plain(path);
      if (FAILED(factory->OpenMediaFile(plain.c_str(), 0, source.out()))) source.reset();
    }
    if (!source) return false;

    Ref<IVideoScaler> scaler;
    if (!CreateComponent(CLSID_VideoScaler, IID_IVideoScaler, scaler)) return false;
    if (FAILED(scaler->SetOutputSize(width, height))) return false;
    scaler->SetScaleMode(0);
    Ref<IMediaStream> scaled;
    if (!Process(scaler.get(), source.get(), scaled)) return false;

    Ref<IFrameRateConverter> converter;
    if (!CreateComponent(CLSID_FrameRateConverter, IID_IFrameRateConverter, converter)) return false;
    if (FAILED(converter->SetOutputFrameRate(frameRate))) return false;
    Ref<IMediaStream> result;
    if (!Process(converter.get(), scaled.get(), result)) return false;

    // Stays 0 when the stream gives no information. CMediaMixLayer::SeekFrame treats a count of 0
    // as nothing to show.
    int32_t frames = 0;
    Ref<IStreamInfo> info;
    if (SUCCEEDED(result->GetStreamInfo(info.out())) && info) {
      // Truncated with the frame tolerance: a clip of 29 frames at 25 fps (1.16 s) has 29.
      frames = FrameIndexOf(info->GetLength() * frameRate);
    }
    *stream = result.release();
    if (frameCount) *frameCount = frames;
    // A caller that takes the converter owns a reference to it. CMediaMixLayer does not ask for it
    // and reaches it later by querying the stream.
    if (rateConverter) *rateConverter = converter.release();
    return true;
  } catch (...) {
    return false;
  }
}

// Looks for the reason after a failed open, in the same order as the open itself. Only a missing
// variant leads on to the plain file; a variant with another problem is reported as such. No file
// problem at all leaves decoding as the explanation.
WString MediaOpenProblem(WStringView path, int32_t width, int32_t height) {
  Ref<IMediaStreamFactory> factory;
  kiv::Media().CreateMediaStreamFactoryInstance(factory.out());
  if (!factory) return u"no media platform";
  const WString variant = MediaVariantPath(path, AspectTag(width, height));
  WString problem = variant.empty() ? WString(u"missing") : FileProblem(variant);
  if (problem == u"missing") problem = FileProblem(path);
  return problem.empty() ? WString(u"cannot be decoded") : problem;
}

// Moving back uses a seek by time, target / rate, so frame 50 at 25 fps is 2.0 seconds. Moving
// forward calls NextFrame once per frame, so its cost grows with the distance. The stream must not
// be null and the rate must not be zero.
void StepMediaStream(IMediaStream* stream, int32_t* current, int32_t target, double rate) {
  if (target < *current) {
    stream->Seek(target / rate, 1);
    *current = target;
    return;
  }
  for (; *current < target; ++*current) stream->NextFrame();
}

// ---------------------------------------------------------------------------------------------

CMediaMixLayer::CMediaMixLayer() = default;

CMediaMixLayer::~CMediaMixLayer() { ReleaseMedia(); }

void CMediaMixLayer::Describe(WStringView filePath, bool isAlphaLayer, int32_t blendType, bool fillEnabled,
                              uint32_t fillColor) {
  m_filePath = WString(filePath);
  m_isAlphaLayer = isAlphaLayer;
  m_blendType = blendType;
  m_fillEnabled = fillEnabled ? 1 : 0;
  m_fillColor = fillColor;
}

// A changed size discards the stream too, since its scaler was set up for the old one. With an
// unchanged size, only what is absent is created, so the call also reopens a layer after
// ReleaseMedia and retries an open that failed.
void CMediaMixLayer::SetSize(int32_t width, int32_t height) {
  const kiv::ImageProcApi& image = kiv::ImageProc();
  if (width != m_width || height != m_height) {
    m_width = width;
    m_height = height;
    ReleaseMedia();
  }
  if (!m_framePicture) {
    m_framePicture = image.CreateImage();
    if (m_framePicture && !image.AllocImage(m_framePicture, width, height, 32)) {
      // Destroying the picture on failure keeps one rule for the other methods: a non-null
      // m_framePicture has pixels allocated.
      image.DestroyImage(m_framePicture);
      m_framePicture = nullptr;
    }
  }
  if (!m_stream) OpenMedia();
}

// The rate is kept for the next OpenMedia. An open stream is the converter's own output, so the
// converter is asked for through it and changed in place.
void CMediaMixLayer::SetFrameRate(double rate) {
  m_frameRate = rate;
  if (!m_stream) return;
  Ref<IFrameRateConverter> converter;
  if (SUCCEEDED(m_stream->QueryInterface(IID_IFrameRateConverter, converter.outVoid())) && converter)
    converter->SetOutputFrameRate(rate);
}

void CMediaMixLayer::OpenMedia() {
  if (m_stream) m_stream->Release();
  m_stream = nullptr;
  if (!OpenScaledMediaStream(m_filePath, m_width, m_height, m_frameRate, &m_stream, &m_frameCount) &&
      !m_openFaultLogged) {
    // Set once and not cleared on a later open, so repeated SetSize calls do not fill the log with
    // the same failure.
    m_openFaultLogged = true;
    KIV_LOG(u"CMediaMixLayer::OpenMedia", u"cannot open layer media [%ls]: %ls", m_filePath.c_str(),
            MediaOpenProblem(m_filePath, m_width, m_height).c_str());
  }
  m_currentFrame = 0;
}

void CMediaMixLayer::SeekFrame(int32_t index) {
  // Also guards the remainder below against division by zero.
  if (m_frameCount == 0) return;
  // The clip loops: with 29 frames, index 60 shows frame 2.
  int32_t target = index % m_frameCount;
  if (target == m_currentFrame || !m_stream) return;
  StepMediaStream(m_stream, &m_currentFrame, target, m_frameRate);
  double position = m_stream->GetPosition();
  // Converting a double outside the int32_t range is undefined, hence the bounds. A NaN fails both
  // comparisons and falls back to the target.
  m_currentFrame = position > -2147483648.0 && position < 2147483648.0 ? static_cast<int32_t>(position) : target;

  const MediaFrame* frame = m_stream->ReadFrame();
  if (!frame || !m_framePicture) return;
  const kiv::ImageProcApi& image = kiv::ImageProc();
  // The planes are read at the picture's size: a frame of any other size is not taken.
  if (frame->width != image.GetImageWidth(m_framePicture) || frame->height != image.GetImageHeight(m_framePicture))
    return;
  image.YUVToImage(m_framePicture, frame->planeY, frame->strideY, frame->planeU, frame->strideU, frame->planeV,
                   frame->strideV);
  // Runs once on each freshly converted frame. A second pass over the same picture would take the
  // already multiplied green as coverage.
  if (m_fillEnabled) FillMatte();
}

// The clip's green channel becomes the coverage of the flat fill colour, premultiplied.
void CMediaMixLayer::FillMatte() {
  const kiv::ImageProcApi& image = kiv::ImageProc();
  BYTE* bits = image.GetImageBits(m_framePicture);
  if (!bits) return;
  const uint8_t* product = ProductTable();
  // Each row holds floor(c * g / 255) for one fill byte c, so a pixel needs lookups only. With
  // fill 0xFF8000 and g = 128 the pixel becomes 0, 64, 128 with alpha 128. The top byte of the
  // fill colour is not used.
  const uint8_t* row0 = product + (m_fillColor & 0xFF) * 256;
  const uint8_t* row1 = product + ((m_fillColor >> 8) & 0xFF) * 256;
  const uint8_t* row2 = product + ((m_fillColor >> 16) & 0xFF) * 256;
  int width = image.GetImageWidth(m_framePicture), height = image.GetImageHeight(m_framePicture);
  int pitch = image.GetImagePitch(m_framePicture);
  for (int y = 0; y < height; ++y) {
    BYTE* p = bits + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; ++x, p += 4) {
      // Read before the writes, because p[1] is overwritten while g is still needed for p[2] and
      // the alpha.
      BYTE g = p[1];
      p[0] = row0[g];
      p[1] = row1[g];
      p[2] = row2[g];
      p[3] = g;
    }
  }
}

HRESULT CMediaMixLayer::ComposeFrame(HIMAGE target, int32_t index) {
  SeekFrame(index);
  if (!target || !m_framePicture) return E_POINTER;
  const kiv::ImageProcApi& image = kiv::ImageProc();
  // Type 0 is handled by the image library's overlay; the other values go to BlendWithAlpha, which
  // refuses those outside 1 to 20.
  if (m_blendType == 0) return image.OverlayImage(target, m_framePicture, 0, 0) ? S_OK : E_FAIL;
  // The blend walks the frame picture's bytes over the target: their sizes must agree.
  if (image.GetImageWidth(target) != image.GetImageWidth(m_framePicture) ||
      image.GetImageHeight(target) != image.GetImageHeight(m_framePicture))
    return E_INVALIDARG;
  // The target serves as base and destination at once, which the blend allows, and it keeps its
  // own alpha.
  return BlendWithAlpha(m_framePicture, target, target, m_blendType);
}

// Replaces the target's alpha with one computed from a single channel of the clip; the target's
// colours stay as they are. Sizes are compared before seeking, so a mismatch does not move the
// stream.
void CMediaMixLayer::ApplyAlphaMatte(HIMAGE target, int32_t index, int32_t channel) {
  if (!target || !m_framePicture || channel < 0 || channel > 2) return;
  const kiv::ImageProcApi& image = kiv::ImageProc();
  int width = image.GetImageWidth(m_framePicture), height = image.GetImageHeight(m_framePicture);
  if (image.GetImageWidth(target) != width || image.GetImageHeight(target) != height) return;
  SeekFrame(index);
  const BYTE* source = image.GetImageBits(m_framePicture);
  BYTE* destination = image.GetImageBits(target);
  if (!source || !destination) return;
  int sourcePitch = image.GetImagePitch(m_framePicture), destinationPitch = image.GetImagePitch(target);
  const uint8_t* product = ProductTable();
  const uint8_t* curve = MatteCurveTable() + channel * 256;
  for (int y = 0; y < height; ++y) {
    const BYTE* s = source + static_cast<size_t>(y) * sourcePitch + channel;
    BYTE* d = destination + static_cast<size_t>(y) * destinationPitch + 3;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      BYTE e = *s;
      // Looking up column 255 returns the curve value itself, as v * 255 / 255 = v. For e = 128 on
      // channel 0 the curve gives 140 and the alpha becomes floor(128 * 140 / 255) = 70; on
      // channel 1, whose curve is the identity, it becomes 64.
      BYTE scaled = product[curve[e] * 256 + 255];
      *d = product[e * 256 + scaled];
    }
  }
}

// Both handles are nulled so that the call can be repeated, as the destructor does after an
// explicit release.
void CMediaMixLayer::ReleaseMedia() {
  if (m_stream) m_stream->Release();
  m_stream = nullptr;
  if (m_framePicture) kiv::ImageProc().DestroyImage(m_framePicture);
  m_framePicture = nullptr;
}

// ---------------------------------------------------------------------------------------------

void SetLayersFrameRate(MixLayerList& layers, double rate) {
  for (auto& layer : layers) layer->SetFrameRate(rate);
}

void SetLayersSize(MixLayerList& layers, int32_t width, int32_t height) {
  for (auto& layer : layers) layer->SetSize(width, height);
}

void ReleaseLayersMedia(MixLayerList& layers) {
  for (auto& layer : layers) layer->ReleaseMedia();
}

// The list owns its layers, so clearing it runs their destructors, which release the media.
void DeleteLayers(MixLayerList& layers) { layers.clear(); }

// Gives an empty list when the document does not load, has no Layers element or an exception
// occurs. A single unusable layer is skipped and the rest are kept. No media is opened here; that
// waits for SetSize.
MixLayerList InitMixLayerVectorFromXmlFile(WStringView path) {
  static const WCHAR kFunction[] = u"InitMixLayerVectorFromXmlFile";
  MixLayerList layers;
  try {
    WString file(path);
    Ref<IXmlDocument> document;
    kiv::Xml().CreateKIVXml(document.out());
    if (!document || !document->LoadXmlFile(file.c_str()) || !document->CheckDocument()) {
      KIV_LOG(kFunction, u"[%ls] load failed!", file.c_str());
      return layers;
    }
    if (!document->FindElement(u"Layers")) return layers;

    size_t separator = file.find_last_of(u"/\\");
    // Keeps the trailing separator so that a name can be appended directly. A path without a
    // separator gives an empty folder, leaving media names relative to the current directory.
    WString folder = separator == WString::npos ? WString() : file.substr(0, separator + 1);
    document->EnterElement();
    for (int i = 0; document->FindChildElement(u"Layer", i); ++i) {
      // Tested only once a further layer has been found, so a file with exactly the maximum is
      // loaded without a message. The index counts skipped layers too.
      if (static_cast<size_t>(i) == kMaxLayersPerFile) {
        KIV_LOG(kFunction, u"[%ls] has more than %d layers: those after the first %d are not loaded", file.c_str(),
                static_cast<int>(kMaxLayersPerFile), static_cast<int>(kMaxLayersPerFile));
        break;
      }
      WString mediaPath = folder;
      WString name = document->GetChildAttribute(u"File");
      if (!name.empty()) {
        if (!StaysInFolder(name)) {
          KIV_LOG(kFunction, u"[%ls] refused: a layer file names media outside its folder", name.c_str());
          continue;
        }
        mediaPath += name;
        // Either the plain file or both aspect variants will do, matching what
        // OpenScaledMediaStream tries later.
        if (!FileExists(mediaPath) && !AspectVariantsExist(mediaPath)) {
          KIV_LOG(kFunction, u"[%ls] layer %d: cannot open layer media [%ls]: %ls; layer left out", file.c_str(), i + 1,
                  mediaPath.c_str(), FileProblem(mediaPath).c_str());
          continue;
        }
      }
      bool isAlpha = _wtoi(document->GetChildAttribute(u"AlphaLayer")) != 0;
      int32_t blendType = _wtoi(document->GetChildAttribute(u"BlendType"));
      WString fill = document->GetChildAttribute(u"FillColor");
      auto layer = std::make_unique<CMediaMixLayer>();
      // The presence of FillColor alone turns filling on; text that does not scan still fills, in
      // white.
      layer->Describe(mediaPath, isAlpha, blendType, !fill.empty(), fill.empty() ? 0 : ParseFillColor(fill));
      layers.push_back(std::move(layer));
    }
    document->LeaveElement();
  } catch (...) {
    // Layers read before the exception are dropped too, so the caller does not get a partial list
    // from a failed read.
    layers.clear();
  }
  return layers;
}

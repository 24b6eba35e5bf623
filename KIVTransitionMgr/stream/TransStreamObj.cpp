#include "TransStreamObj.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "FileProblem.h"
#include "Numbers.h"
#include "TransInitializer.h"
#include "seams/components.h"

using kiv::ImageProc;

namespace {
constexpr double kFrameRate = 25.0;
}

CTransStreamObj::~CTransStreamObj() {
  // Let go under the lock and in this order (the resource first, the frame last), not after the
  // destructor in the reverse order of the members.
  CKIVLock hold(m_lock.get());
  m_resource.reset();
  m_streamInfo.reset();
  m_fromPicture.reset();
  m_toPicture.reset();
  m_workImage.reset();
  m_frame.reset();
}

HRESULT CTransStreamObj::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_FAIL;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMediaStream)) {
    *out = static_cast<IMediaStream*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

MediaFrame* CTransStreamObj::CreateFrame(int32_t width, int32_t height) {
  std::unique_ptr<MediaFrame> owned(new (std::nothrow) MediaFrame{});
  if (!owned) return nullptr;
  const size_t L = static_cast<size_t>(width) * height;
  const size_t C = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  auto* block = static_cast<BYTE*>(std::malloc(2 * L + 2 * C + 512));
  if (!block) return nullptr;
  MediaFrame* frame = owned.release();
  frame->code1 = 2;
  frame->code2 = 1;
  frame->code3 = 2;
  frame->planeY = block;
  // V before U in the block (YV12 order): the block's layout is part of the record hosts receive,
  // not an accident of allocation, so the order stays.
  frame->planeV = block + L;
  frame->planeU = block + L + C;
  frame->planeA = block + L + 2 * C;
  std::memset(frame->planeY, 16, L);
  std::memset(frame->planeV, 128, 2 * C);
  std::memset(frame->planeA, 255, L);
  std::memset(frame->planeA + L, 0, 512);
  frame->width = width;
  frame->height = height;
  frame->strideY = width;
  frame->strideU = (width + 1) / 2;
  frame->strideV = (width + 1) / 2;
  frame->strideA = width;
  frame->startTime = -1;
  frame->sampleTime = -1;
  frame->frameDuration = 0;
  return frame;
}

void CTransStreamObj::FreeFrame(MediaFrame* frame) {
  if (!frame) return;
  std::free(frame->planeY);
  delete frame;
}

bool CTransStreamObj::AttachResource(IVideoTransResource* resource, const WCHAR* fromPath, const WCHAR* toPath) {
  CKIVLock hold(m_lock.get());
  if (!resource) return false;
  resource->AddRef();
  m_resource.attach(resource);
  return LoadPictures(fromPath, toPath);
}

bool CTransStreamObj::LoadPictures(const WCHAR* fromPath, const WCHAR* toPath) {
  const auto& img = ImageProc();
  auto load = [&](kiv::OwnedImage& picture, const WCHAR* path, const WCHAR* defaultName) {
    if (picture) return true;
    WString file = path ? WString(path) : TransInitializer::GetResourcePath() + kPathSep + defaultName;
    // What is no regular file is not handed to the decoder (a FIFO would wait for a writer).
    WString problem = FileProblem(file);
    if (problem.empty()) {
      picture.reset(img.CreateImage());
      if (!picture) return false;
      if (!img.LoadImageFile(picture, file.c_str()) || !img.GetImageBits(picture)) problem = u"cannot be decoded";
    }
    if (problem.empty()) return true;
    picture.reset();
    KIV_LOG(u"CTransStreamObj::LoadPictures", u"cannot read picture [%ls]: %ls", file.c_str(), problem.c_str());
    return false;
  };
  if (!load(m_fromPicture, fromPath, u"TrFrom.bmp")) return false;
  if (!load(m_toPicture, toPath, u"TrTo.bmp")) return false;
  const int32_t w = img.GetImageWidth(m_fromPicture), h = img.GetImageHeight(m_fromPicture);
  // Every renderer takes pictures of one size: a to picture of another size is scaled to the from
  // picture's size here, once.
  if (img.GetImageWidth(m_toPicture) != w || img.GetImageHeight(m_toPicture) != h) {
    kiv::OwnedImage scaled;
    if (!scaled.Allocate(w, h) || !img.ResizeImage(m_toPicture, scaled, 0)) return false;
    m_toPicture.reset(scaled.release());
  }
  if (!m_frame) m_frame.reset(CreateFrame(w, h));
  if (!m_frame) return false;
  if (!m_workImage && !m_workImage.Allocate(w, h)) return false;
  return true;
}

HRESULT CTransStreamObj::GetStreamInfo(IStreamInfo** out) {
  CKIVLock hold(m_lock.get());
  if (!out) return E_INVALIDARG;
  if (!m_streamInfo) {
    auto info = NewObject<CStreamInfo>();
    if (!info) return E_OUTOFMEMORY;
    info->AddRef();
    m_streamInfo.attach(info.release());
    int32_t ms = 0;
    if (m_resource) m_resource->GetDuration(&ms);
    StreamInfoRecord record{};
    const double seconds = static_cast<double>(ms) / 1000.0;
    record.video.width = ImageProc().GetImageWidth(m_fromPicture);
    record.video.height = ImageProc().GetImageHeight(m_fromPicture);
    record.video.frameRate = kFrameRate;
    // Milliseconds x rate first, then the division: a length of whole frames gives each of them.
    record.video.frameCount = FrameIndexOf(static_cast<double>(ms) * kFrameRate / 1000.0);
    record.video.bitsPerPixel = 32;
    record.length = seconds;
    if (FAILED(m_streamInfo->SetInfo(&record))) return E_FAIL;
  }
  *out = m_streamInfo.get();
  m_streamInfo->AddRef();
  return S_OK;
}

double CTransStreamObj::Seek(double seconds, int32_t) {
  CKIVLock hold(m_lock.get());
  const VideoFormat* video = m_streamInfo ? m_streamInfo->GetVideoFormat() : nullptr;
  if (!video) return 0.0;
  // The frame the time falls in, so that a frame's own start time lands on it; times outside the
  // stream (or not a number) clamp to its ends instead of overflowing.
  m_position = FrameIndexOf(seconds * video->frameRate);
  return seconds;
}

MediaFrame* CTransStreamObj::ReadFrame() {
  CKIVLock hold(m_lock.get());
  const VideoFormat* video = m_streamInfo ? m_streamInfo->GetVideoFormat() : nullptr;
  if (!video || !m_frame || !m_workImage || m_position > video->frameCount) return nullptr;
  TransParam param{};
  param.currentPos = static_cast<double>(m_position) / video->frameRate;
  param.totalLen = static_cast<double>(video->frameCount) / video->frameRate;
  BSTR id = nullptr;
  if (m_resource && SUCCEEDED(m_resource->GetID(&id)) && id) CopyToField(param.transId, 40, WStringView(id, SysStringLen(id)));
  SysFreeString(id);
  const bool packed =
      m_resource && SUCCEEDED(m_resource->DoImageTransitions(m_workImage, m_fromPicture, m_toPicture, &param));
  bool planar = false;
  if (!packed && m_resource && PreparePlanarPictures()) {
    // A transition that renders only planar pictures draws straight into the frame's planes.
    YUVImage out{0, 0, m_frame->planeY, m_frame->planeU, m_frame->planeV, m_frame->planeA, m_frame->width,
                 m_frame->height, m_frame->strideY, m_frame->strideU, m_frame->strideV, m_frame->strideA};
    planar = SUCCEEDED(m_resource->DoTransitions(&out, &m_fromPlanar, &m_toPlanar, &param));
  }
  if (!planar)
    ImageProc().ImageToYUV(m_frame->planeY, m_frame->strideY, m_frame->planeU, m_frame->strideU, m_frame->planeV,
                           m_frame->strideV, m_workImage);
  // Position x time units first, then the division: frame k starts at exactly k x 400,000.
  m_frame->startTime = std::llround(static_cast<double>(m_position) * kTimeUnitsPerSecond / video->frameRate);
  m_frame->sampleTime = m_frame->startTime;
  m_frame->frameDuration = static_cast<int32_t>(kTimeUnitsPerSecond / video->frameRate);
  return m_frame.get();
}

bool CTransStreamObj::PreparePlanarPictures() {
  if (!m_fromPlanes.empty()) return true;
  const auto& img = ImageProc();
  const int32_t w = img.GetImageWidth(m_fromPicture), h = img.GetImageHeight(m_fromPicture);
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t L = static_cast<size_t>(w) * h, C = static_cast<size_t>(cw) * ch;
  auto make = [&](std::vector<BYTE>& planes, YUVImage& record, HIMAGE picture) {
    planes.assign(L + 2 * C, 0);
    record = YUVImage{0, 0, planes.data(), planes.data() + L, planes.data() + L + C, nullptr, w, h, w, cw, cw, 0};
    img.ImageToYUV(record.planeY, w, record.planeU, cw, record.planeV, cw, picture);
  };
  make(m_fromPlanes, m_fromPlanar, m_fromPicture);
  make(m_toPlanes, m_toPlanar, m_toPicture);
  return true;
}

int32_t CTransStreamObj::NextFrame() {
  CKIVLock hold(m_lock.get());
  ++m_position;
  return 1;
}

double CTransStreamObj::GetPosition() {
  CKIVLock hold(m_lock.get());
  return static_cast<double>(m_position);
}

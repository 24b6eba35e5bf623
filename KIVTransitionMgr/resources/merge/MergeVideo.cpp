// The merge resource's overlay video, the choice of its frame, and the work pictures.
#include "MergeTransResourceObj.h"

#include "FileProblem.h"
#include "Numbers.h"

namespace {

// Gives picture one of the resource's own at width x height; none when it cannot be allocated.
void OwnPicture(kiv::OwnedImage& picture, int32_t width, int32_t height) {
  picture.reset();
  if (!picture.Allocate(width, height)) picture.reset();
}

}  // namespace

void CMergeTransResourceObj::OpenMergeVideo() {
  IMediaStream* stream = nullptr;
  IFrameRateConverter* converter = nullptr;
  int32_t frames = 0;
  if (!OpenScaledMediaStream(m_filePath, m_width, m_height, m_frameRate, &stream, &frames, &converter)) {
    // Every frame tries again; the failure is logged once until ReleaseCache.
    if (!m_videoFaultLogged) {
      m_videoFaultLogged = true;
      KIV_LOG(u"CMergeTransResourceObj::OpenMergeVideo", u"cannot open merge video [%ls]: %ls", m_filePath.c_str(),
              MediaOpenProblem(m_filePath, m_width, m_height).c_str());
    }
    return;
  }
  m_stream.attach(stream);
  m_rateConverter.attach(converter);
  m_frameCount = frames;
  SetLayersFrameRate(m_layers, m_frameRate);
  SetLayersSize(m_layers, m_width, m_height);
}

void CMergeTransResourceObj::ReleaseMergeVideo() {
  m_stream.reset();
  m_rateConverter.reset();
  ReleaseLayersMedia(m_layers);
}

void CMergeTransResourceObj::CreateWorkImages(int32_t rows) {
  const auto& media = kiv::Media();
  kiv::OwnedImage* fields[4] = {&m_fromPicture, &m_mergePicture, &m_outPicture, &m_toPicture};
  const char* labels[4] = {"CMergeTransResourceObj, Image From ", "CMergeTransResourceObj, Image Merge ",
                           "CMergeTransResourceObj, Image Out ", "CMergeTransResourceObj, Image To"};
  HIMAGE granted[4] = {};
  int count = 0;
  for (; count < 4; ++count) {
    granted[count] = media.GetSampleFromShareMemAllocator(m_width, rows, 1, labels[count]);
    if (!granted[count]) break;
  }
  if (count == 4) {
    for (int i = 0; i < 4; ++i) fields[i]->resetSample(granted[i]);
  } else {
    for (int i = 0; i < count; ++i) media.ReturnSampleToShareMemAllocator(&granted[i]);
  }
  for (kiv::OwnedImage* field : fields)
    if (!*field) OwnPicture(*field, m_width, rows);
  if (!m_cornerPicture) OwnPicture(m_cornerPicture, 16, 2);
}

void CMergeTransResourceObj::CreateMergeImage(int32_t rows) {
  HIMAGE sample =
      kiv::Media().GetSampleFromShareMemAllocator(m_width, rows, 1, "CMergeTransResourceObj, CreateMergeImage ");
  if (sample)
    m_mergePicture.resetSample(sample);
  else
    OwnPicture(m_mergePicture, m_width, rows);
}

void CMergeTransResourceObj::ReleaseWorkImages() {
  m_fromPicture.reset();
  m_mergePicture.reset();
  m_outPicture.reset();
  m_toPicture.reset();
}

bool CMergeTransResourceObj::EnsureVideo(int32_t width, int32_t height) {
  if (m_stream && width == m_width && height == m_height) return true;
  if (width != m_width || height != m_height) m_effectFailed = false;  // another size may build
  m_width = width;
  m_height = height;
  ReleaseMergeVideo();
  OpenMergeVideo();
  // The shader effects are made for one size: both slots drop them when the size may have changed,
  // so that no effect ever reads pictures of another size.
  m_shaderEffect.reset();
  m_cpuKey.reset();
  m_effectDirty = true;
  m_currentFrame = 0;
  return static_cast<bool>(m_stream);
}

const MediaFrame* CMergeTransResourceObj::ChooseFrame(double progress) {
  // progress x frame count, truncated with the frame tolerance: frame k of a transition as long as
  // the video (progress (k / 25) / (N / 25), often a hair below k / N) shows frame k, so each frame
  // shows once. Never past the last frame; a negative or undefined progress stands at the first.
  int32_t target = FrameIndexOf(progress * static_cast<double>(m_frameCount));
  if (m_frameCount > 0 && target > m_frameCount - 1) target = m_frameCount - 1;
  StepMediaStream(m_stream.get(), &m_currentFrame, target, m_frameRate);
  const MediaFrame* frame = m_stream->ReadFrame();
  // The planes are read at the rendering size: a frame of another size is not taken.
  if (!frame || frame->width != m_width || frame->height != m_height || !frame->planeY || !frame->planeU ||
      !frame->planeV)
    return nullptr;
  return frame;
}

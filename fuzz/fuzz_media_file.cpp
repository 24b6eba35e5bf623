// A media file opened through the media stream factory: the fuzzed bytes are a file that
// OpenMediaFile opens (or refuses); an opened stream reports its information and yields frames
// through ReadFrame, NextFrame and Seek (far ahead too) whose planes can be read whole, and claims
// no more frames than the file has bytes. The same file then goes through the scaled,
// rate-converted opening the media layers use.
#include <cmath>

#include "FuzzSupport.h"
#include "MediaMixLayer.h"
#include "common/LiveObjects.h"
#include "kiv/media.h"

namespace {

void ReadWhole(const MediaFrame* frame, int width, int height) {
  if (!frame) return;
  kivfuzz::Check(frame->planeY && frame->planeU && frame->planeV, "a frame has its planes");
  if (width > 0) kivfuzz::Check(frame->width == width && frame->height == height, "frames have the stream's size");
  const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
  kivfuzz::Check(frame->strideY >= frame->width && frame->strideU >= cw && frame->strideV >= cw, "strides hold rows");
  unsigned sum = 0;
  for (int y = 0; y < frame->height; ++y)
    sum += frame->planeY[static_cast<size_t>(y) * frame->strideY] +
           frame->planeY[static_cast<size_t>(y) * frame->strideY + frame->width - 1];
  for (int y = 0; y < ch; ++y)
    sum += frame->planeU[static_cast<size_t>(y) * frame->strideU + cw - 1] +
           frame->planeV[static_cast<size_t>(y) * frame->strideV + cw - 1];
  if (frame->planeA)
    for (int y = 0; y < frame->height; ++y) sum += frame->planeA[static_cast<size_t>(y) * frame->strideA + frame->width - 1];
  kivfuzz::Consume(sum);
}

// fileBytes: the size of the file the stream decodes, 0 when it is not checked.
void Play(IMediaStream* stream, int width, int height, size_t fileBytes = 0) {
  double length = 0.0;
  IStreamInfo* info = nullptr;
  if (SUCCEEDED(stream->GetStreamInfo(&info)) && info) {
    length = info->GetLength();
    kivfuzz::Check(std::isfinite(length) && length >= 0.0, "a length in seconds");
    if (const VideoFormat* format = info->GetVideoFormat()) {
      kivfuzz::Check(format->frameCount >= 0, "a frame count");
      if (fileBytes) kivfuzz::Check(size_t(format->frameCount) <= fileBytes, "no more frames than bytes");
      if (width < 0) width = format->width, height = format->height;
    }
    info->Release();
  }
  ReadWhole(stream->ReadFrame(), width, height);
  for (int i = 0; i < 3; ++i) stream->NextFrame();
  ReadWhole(stream->ReadFrame(), width, height);
  for (double at : {0.0, length / 2, length + 1.0, 1e9, -1.0}) {
    stream->Seek(at, 1);
    kivfuzz::Check(std::isfinite(stream->GetPosition()), "a position");
    ReadWhole(stream->ReadFrame(), width, height);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const long liveBefore = KIVMediaLiveObjects();
  const WString path = kivfuzz::Wide(kivfuzz::WriteScratchFile("clip", data, size));
  IMediaStreamFactory* factory = nullptr;
  CreateMediaStreamFactoryInstance(&factory);
  kivfuzz::Check(factory != nullptr, "a media stream factory");
  IMediaStream* stream = nullptr;
  HRESULT hr = factory->OpenMediaFile(path.c_str(), 0, &stream);
  kivfuzz::Check(SUCCEEDED(hr) == (stream != nullptr), "a stream exactly when the open succeeds");
  factory->Release();
  if (!stream) {
    kivfuzz::Check(KIVMediaLiveObjects() == liveBefore, "a refused file leaves no object");
    return 0;
  }
  Play(stream, -1, -1, size);
  stream->Release();

  IMediaStream* scaled = nullptr;
  int32_t frames = 0;
  if (OpenScaledMediaStream(path, 17, 9, 25.0, &scaled, &frames) && scaled) {
    kivfuzz::Check(frames >= 0, "a frame count");
    Play(scaled, 17, 9);
    scaled->Release();
  }
  kivfuzz::Check(KIVMediaLiveObjects() == liveBefore, "streams, scaler and converter go with their last references");
  return 0;
}

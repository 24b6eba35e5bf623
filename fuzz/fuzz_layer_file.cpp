// A layer file: the fuzzed bytes are a layer file in a folder that holds sample clips (and their
// aspect variants), read by InitMixLayerVectorFromXmlFile; the layers are opened at a small size
// and compose, fill and matte two frames, then go.
#include <filesystem>

#include "FuzzSupport.h"
#include "MediaMixLayer.h"
#include "common/LiveObjects.h"
#include "kiv/imageproc.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path folder = kivfuzz::ScratchFolder();
  const fs::path merge = fs::path(kivfuzz::ResourceFolder()) / "Merge";
  std::error_code ec;
  for (const char* clip : {"Layered.mp4", "LayeredGlow.mp4", "LayeredMatte.mp4", "Iris_16x9.mp4", "Iris_4x3.mp4",
                           "ShapeBurst.webm"})
    fs::create_symlink(merge / clip, folder / clip, ec);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kivtest::LiveObjects liveBefore = kivtest::ComponentLiveObjects();
  const WString path = kivfuzz::Wide(kivfuzz::WriteScratchFile("Layers.ml", data, size));
  MixLayerList layers = InitMixLayerVectorFromXmlFile(path);
  if (layers.size() > 8) layers.resize(8);  // each layer decodes a clip: keep a run short
  const int w = 24, h = 14;
  SetLayersFrameRate(layers, 25.0);
  SetLayersSize(layers, w, h);
  HIMAGE target = kivfuzz::MakePicture(w, h, 5);
  HIMAGE other = kivfuzz::MakePicture(w + 1, h, 6);
  for (int frame : {0, 3, 1}) {
    for (auto& layer : layers) {
      kivfuzz::Check(layer->FillColor() == 0 || layer->FillEnabled(), "a fill colour comes with the fill");
      if (layer->IsAlphaLayer()) {
        layer->ApplyAlphaMatte(target, frame, frame % 3);
        layer->ApplyAlphaMatte(other, frame, 1);  // another size: nothing happens
      } else {
        layer->ComposeFrame(target, frame);
      }
    }
  }
  kivfuzz::Check(GetImageWidth(target) == w && GetImageHeight(target) == h, "the target keeps its size");
  ReleaseLayersMedia(layers);
  DeleteLayers(layers);
  DestroyImage(target);
  DestroyImage(other);
  kivfuzz::Check(kivtest::ComponentLiveObjects() == liveBefore, "the layers leave no document, stream or component");
  return 0;
}

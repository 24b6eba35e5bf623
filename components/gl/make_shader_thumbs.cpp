// Makes the thumbnails of the sample shader transitions: each shader of "ShaderTransConfig.xml"
// rendered half way between the pack's default pictures, at 160 x 90, into "Thumbnail". Also puts
// a copy of the fallback thumbnail into "Shader" (the fallback folder of shader entries). Without an
// OpenGL ES 3 context it makes the copy only, and the shader entries show the fallback.
//
// usage: make_shader_thumbs RESOURCE_FOLDER
#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kiv/gleffect.h"
#include "kiv/imageproc.h"

namespace {

std::u16string Wide(const std::string& s) {
  std::u16string out;
  for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

HIMAGE LoadScaled(const std::string& path, int w, int h) {
  HIMAGE file = CreateImage();
  HIMAGE scaled = CreateImage();
  bool ok = LoadImageFile(file, Wide(path).c_str()) && AllocImage(scaled, w, h, 32) && ResizeImage(file, scaled, 1);
  DestroyImage(file);
  if (!ok) {
    DestroyImage(scaled);
    return nullptr;
  }
  return scaled;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_shader_thumbs RESOURCE_FOLDER\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const std::string root = argv[1];
  std::error_code ec;
  fs::copy_file(root + "/Thumbnail/Default.bmp", root + "/Shader/Default.bmp", fs::copy_options::overwrite_existing, ec);

  IGLEffectMgr* mgr = nullptr;
  CreateGLEffectMgr(&mgr);
  if (!mgr) {
    std::printf("make_shader_thumbs: no OpenGL ES 3 context; shader transitions keep the fallback thumbnail\n");
    return 0;
  }
  const int w = 160, h = 90;
  HIMAGE from = LoadScaled(root + "/TrFrom.bmp", w, h), to = LoadScaled(root + "/TrTo.bmp", w, h);
  pugi::xml_document doc;
  int made = 0, failed = 0;
  if (from && to && doc.load_file((root + "/ShaderTransConfig.xml").c_str())) {
    for (pugi::xml_node n : doc.child("TransInfos").children("TransInfo")) {
      const std::string shader = root + "/Shader/" + n.attribute("FragFileName").value();
      const std::string thumb = root + "/Thumbnail/" + n.attribute("ThumbFileName").value();
      IShaderEffect* e = nullptr;
      mgr->CreateShaderEffect(w, h, shader.c_str(), &e);
      HIMAGE out = CreateImage();
      bool ok = e && AllocImage(out, w, h, 32);
      if (ok) {
        e->AddImageInput(w, h);
        e->AddImageInput(w, h);
        e->AddFloatParam("global_time", 0.5f);
        e->AddFloatParam("current_pos", 1.0f);
        e->AddFloatParam("total_len", 2.0f);
        e->Prepare();
        e->SetImageInput(0, GetImageBits(from));
        e->SetImageInput(1, GetImageBits(to));
        ok = e->Render(GetImageBits(out)) == S_OK && SaveImageFile(out, Wide(thumb).c_str(), 1, 0);
      }
      if (e) e->Release();
      DestroyImage(out);
      ok ? ++made : ++failed;
      if (!ok) std::fprintf(stderr, "make_shader_thumbs: no thumbnail for %s\n", shader.c_str());
    }
  }
  if (from) DestroyImage(from);
  if (to) DestroyImage(to);
  mgr->Release();
  std::printf("make_shader_thumbs: %d thumbnails made\n", made);
  return failed ? 1 : 0;
}

// A resource folder whose name is not ASCII ("Ré 日本"): the catalogues are found, the mattes and
// thumbnails read, and the frames are those of the sample pack. Its own executable: the first load
// of a process records the resource folder that media are read from.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Ref.h"
#include "common/Portable.h"
#include "kiv/transition.h"

namespace fs = std::filesystem;

namespace {

uint64_t Digest(HIMAGE image) {
  uint64_t value = 1469598103934665603ull;
  for (int row = 0; row < GetImageHeight(image); ++row) {
    const BYTE* bytes = GetImageBits(image) + static_cast<size_t>(row) * GetImagePitch(image);
    for (int i = 0; i < GetImageWidth(image) * 4; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
  return value;
}

TEST(UnicodeFolder, APackInAFolderWithANonAsciiNameLoadsAndRenders) {
  const char* sample = std::getenv("KIV_RESOURCES");
  ASSERT_NE(sample, nullptr);
  const fs::path root = kivtest::ScratchFolder("unicode");
  const fs::path pack = root / kivtest::PathOf(u"R\u00e9 \u65e5\u672c");
  fs::copy(fs::u8path(sample), pack, fs::copy_options::recursive);
  const std::u16string folder = kivtest::Wide(pack);

  HMODULE library = LoadLibraryW(kivtest::Wide(kivtest::ExecutableFolder() / kivtest::PathOf(KIV_LIBRARY_FILE)).c_str());
  ASSERT_NE(library, nullptr);
  auto create = reinterpret_cast<PFN_CreateTransitionMgrInstance>(GetProcAddress(library, "CreateTransitionMgrInstance"));
  ASSERT_NE(create, nullptr);
  Ref<IKIVResourceMgr> manager;
  ASSERT_EQ(create(manager.out()), S_OK);
  Ref<IXmlDocument> config;
  ASSERT_EQ(CreateKIVXml(config.out()), S_OK);
  config->CreateRootElement(u"KIVTransitionMgr");
  config->SetChildAttribute(u"ResourcePath", folder.c_str());
  config->SetChildAttribute(u"ThumbWidth", u"96");
  config->SetChildAttribute(u"ThumbHeight", u"54");
  manager->InitResourceMgr(config.get());
  config.reset();

  // An alpha-matte transition (its catalogue, matte and thumbnail come from the folder) and a
  // plug-in transition (its thumbnail does) are there, with pictures, and render the pack's frame.
  for (const char16_t* key : {u"Blinds", u"{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}"}) {
    Ref<IKIVResource> resource;
    ASSERT_EQ(manager->GetResourceByKey(key, resource.out(), 0), S_OK) << kivtest::Utf8(kivtest::PathOf(key));
    EXPECT_EQ(resource->IsAvailable(1), 1);
    Ref<IThumbnail> thumbnail;
    ASSERT_EQ(resource->GetThumbnail(thumbnail.out()), S_OK);
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    ASSERT_EQ(thumbnail->GetDib(&header, &bits), S_OK);  // read from the folder on first use
    EXPECT_GT(header->biWidth, 0);
  }
  Ref<IKIVResource> blinds;
  ASSERT_EQ(manager->GetResourceByKey(u"Blinds", blinds.out(), 0), S_OK);
  HIMAGE from = CreateImage(), to = CreateImage(), out = CreateImage();
  ASSERT_TRUE(LoadImageFile(from, (folder + u"/TrFrom.bmp").c_str()));
  ASSERT_TRUE(LoadImageFile(to, (folder + u"\\TrTo.bmp").c_str()));
  ASSERT_TRUE(AllocImage(out, GetImageWidth(from), GetImageHeight(from), 32));
  TransParam param{};
  param.totalLen = 2.0;
  param.currentPos = 1.0;
  ASSERT_EQ(blinds->DoImageTransitions(out, from, to, &param), S_OK);
  EXPECT_EQ(Digest(out), 0x8553f7c51b98ed51ull);  // "Blinds packed 1.00" of sample_frames.txt

  // A shader transition reads its file by the folder's UTF-8 name (never the narrow code page,
  // which on Windows has no 日本), where the machine gives a GPU context: at progress 0 it shows the
  // from picture.
  Ref<IKIVResource> circle;
  ASSERT_EQ(manager->GetResourceByKey(u"Circle Open", circle.out(), 0), S_OK);
  if (circle->IsAvailable(1) == 1) {
    param.currentPos = 0.0;
    ASSERT_EQ(circle->DoImageTransitions(out, from, to, &param), S_OK);
    EXPECT_EQ(Digest(out), Digest(from));
  } else {
    std::printf("no GPU context here: the shader transition is not tried\n");
  }
  circle.reset();
  DestroyImage(from);
  DestroyImage(to);
  DestroyImage(out);
  // Everything the library handed out is released before its folder is removed.
  blinds.reset();
  manager.reset();
  fs::remove_all(root);
}

}  // namespace

// Picture files that no decoder takes, each with the reason the library logs for it: a text file
// named .png, a PNG cut in half, an empty file, a folder and a FIFO named like pictures, and a
// name with nothing behind it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Pictures.h"
#include "common/Portable.h"

namespace kivtest {

struct BrokenPicture {
  std::filesystem::path path;
  std::string reason;
};

// Makes them in `folder`; the FIFO only where the system has FIFOs (made by Linux's mkfifo).
inline std::vector<BrokenPicture> MakeBrokenPictures(const std::filesystem::path& folder) {
  std::vector<BrokenPicture> made;
  std::ofstream(folder / "text.png", std::ios::binary) << "not a picture, only its name is\n";
  made.push_back({folder / "text.png", "cannot be decoded"});
  {
    ImagePtr image(MakeImage(40, 30, 0xFF808080u));
    const std::filesystem::path whole = folder / "whole.png";
    SaveImageFile(image.get(), Wide(whole).c_str(), kImageFilePng, 0);
    const auto size = std::filesystem::file_size(whole);
    std::filesystem::rename(whole, folder / "truncated.png");
    std::filesystem::resize_file(folder / "truncated.png", size / 2);
    made.push_back({folder / "truncated.png", "cannot be decoded"});
  }
  std::ofstream(folder / "empty.bmp", std::ios::binary).flush();
  made.push_back({folder / "empty.bmp", "empty"});
  std::filesystem::create_directories(folder / "folder.png");
  made.push_back({folder / "folder.png", "not a regular file"});
  made.push_back({folder / "absent.png", "missing"});
  if (!kWindows && std::system(("mkfifo '" + Utf8(folder / "fifo.png") + "'").c_str()) == 0)
    made.push_back({folder / "fifo.png", "not a regular file"});
  return made;
}

}  // namespace kivtest

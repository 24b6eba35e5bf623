// Folder listings of the platform layer: each implementation lists a folder as it is, the shared
// part (listing.cpp) turns that into FindFirstFileW's sorted listing. Standard types only, so that
// the Windows side can fill it from a unit that includes <windows.h>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::platform {

struct ListedEntry {
  std::u16string name;
  bool folder = false;   // a folder, or a link to one
  bool special = false;  // neither a folder nor a regular file: a FIFO, socket or device
  uint64_t size = 0;
};

// Every entry of the folder ("." and ".." included) in any order; false when it cannot be listed.
// `folder` uses '/' on Linux and '\' on Windows.
bool ListFolder(const std::u16string& folder, std::vector<ListedEntry>& entries);

}  // namespace kiv::platform

// The names a shared library file exports, read from the file as a host's loader sees it: on Linux
// the defined dynamic functions `nm -D` lists (kinds T, W and i), on Windows every name of the
// file's PE export table (functions and data alike: a DLL's table does not tell them apart).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace kivtest {

#if defined(_WIN32)
namespace detail {

// The export names of a PE image in memory; empty when the image is not one or has no exports.
inline std::set<std::string> PeExportNames(const std::vector<uint8_t>& file) {
  auto fits = [&](size_t at, size_t bytes) { return at <= file.size() && file.size() - at >= bytes; };
  auto u16 = [&](size_t at) -> uint32_t { return fits(at, 2) ? file[at] | file[at + 1] << 8 : 0; };
  auto u32 = [&](size_t at) -> uint32_t { return fits(at, 4) ? u16(at) | u16(at + 2) << 16 : 0; };
  std::set<std::string> names;
  if (u16(0) != 0x5A4D) return names;  // "MZ"
  const size_t pe = u32(0x3C);
  if (u32(pe) != 0x00004550) return names;  // "PE\0\0"
  const size_t coff = pe + 4, optional = coff + 20;
  const uint32_t sections = u16(coff + 2), optionalBytes = u16(coff + 16);
  // The export directory is the first data directory, after the PE32+ or PE32 fields.
  const size_t directories = optional + (u16(optional) == 0x20B ? 112 : 96);
  const uint32_t exportRva = u32(directories);
  if (exportRva == 0) return names;
  const size_t sectionTable = optional + optionalBytes;
  auto offset = [&](uint32_t rva) -> size_t {
    for (uint32_t i = 0; i < sections; ++i) {
      const size_t s = sectionTable + 40 * size_t(i);
      const uint32_t start = u32(s + 12), size = std::max(u32(s + 8), u32(s + 16));
      if (rva >= start && rva - start < size) return u32(s + 20) + size_t(rva - start);
    }
    return SIZE_MAX;
  };
  const size_t directory = offset(exportRva);
  const uint32_t count = u32(directory + 24);
  const size_t table = offset(u32(directory + 32));
  for (uint32_t i = 0; i < count && fits(table, 4 * size_t(i) + 4); ++i) {
    size_t at = offset(u32(table + 4 * size_t(i)));
    std::string name;
    while (at < file.size() && file[at]) name += static_cast<char>(file[at++]);
    names.insert(name);
  }
  return names;
}

}  // namespace detail
#endif

inline std::set<std::string> ExportedNames(const std::filesystem::path& library) {
#if defined(_WIN32)
  std::ifstream in(library, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return detail::PeExportNames(file);
#else
  std::set<std::string> names;
  FILE* p = popen(("nm -D --defined-only '" + library.string() + "'").c_str(), "r");
  if (!p) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char address[64], kind[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3 &&
        (kind[0] == 'T' || kind[0] == 'W' || kind[0] == 'i'))
      names.insert(name);
  }
  pclose(p);
  return names;
#endif
}

}  // namespace kivtest

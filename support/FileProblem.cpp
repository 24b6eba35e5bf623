/*
 * Turns a path into a short reason why it cannot be read as a file: one status query sorts out
 * missing, unreadable and non-regular paths, then the size singles out empty files.
 */
#include "FileProblem.h"

#include <algorithm>
#include <filesystem>

WString FileProblem(WStringView path) {
  namespace fs = std::filesystem;
  WString text(path);
  std::replace(text.begin(), text.end(), u'\\', u'/');
  if (text.empty()) return u"missing";
  std::error_code ec;
  const fs::path name(text);
  const fs::file_status status = fs::status(name, ec);
  if (status.type() == fs::file_type::not_found) return u"missing";
  if (status.type() == fs::file_type::none) return u"cannot be read";  // no status: permissions, for one
  if (status.type() != fs::file_type::regular) return u"not a regular file";
  const std::uintmax_t size = fs::file_size(name, ec);
  // A size that cannot be read is no problem here.
  if (!ec && size == 0) return u"empty";
  return {};
}

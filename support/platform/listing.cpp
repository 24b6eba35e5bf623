// FindFirstFileW, FindNextFileW and FindClose over the platform's own folder listing: one pattern
// rule, one name limit and one sort order (UTF-16 code units) for both builds.
#include "listing.h"

#include <algorithm>
#include <new>

#include "kiv/platform.h"

namespace {

#if defined(_WIN32)
constexpr char16_t kSeparator = u'\\';
#else
constexpr char16_t kSeparator = u'/';
#endif

// A search is a snapshot: the whole sorted listing is taken at the start, and `next` is the index
// of the first entry not yet handed out.
struct FindState {
  std::vector<kiv::platform::ListedEntry> entries;
  size_t next = 0;
};

// The name must be shorter than MAX_PATH, which FindFirstFileW ensures by filtering; the zeroed
// record supplies its terminator.
void FillFindData(const kiv::platform::ListedEntry& entry, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof(*data));
  data->dwFileAttributes = entry.folder    ? FILE_ATTRIBUTE_DIRECTORY
                           : entry.special ? FILE_ATTRIBUTE_DEVICE
                                           : FILE_ATTRIBUTE_NORMAL;
  data->nFileSizeBytes = entry.size;
  std::memcpy(data->cFileName, entry.name.data(), entry.name.size() * sizeof(WCHAR));
}

}  // namespace

KIV_PLATFORM_API HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !data) return INVALID_HANDLE_VALUE;
  std::u16string p(pattern);
  // Turns the other platform's separator into this one's, so both spellings are accepted.
  std::replace(p.begin(), p.end(), kSeparator == u'/' ? u'\\' : u'/', kSeparator);
  const size_t slash = p.rfind(kSeparator);
  const size_t cut = slash == std::u16string::npos ? 0 : slash + 1;
  std::u16string folder = slash == std::u16string::npos ? std::u16string(u".") : std::u16string(p, 0, slash);
  const std::u16string wildcard(p.begin() + static_cast<std::ptrdiff_t>(cut), p.end());
  // Both accepted patterns list every entry, including names without a dot; name filters such as
  // "*.png" fail.
  if (wildcard != u"*" && wildcard != u"*.*") return INVALID_HANDLE_VALUE;
  if (folder.empty()) folder.push_back(kSeparator);  // the root
  auto* state = new (std::nothrow) FindState;
  if (!state) return INVALID_HANDLE_VALUE;
  // Running out of memory while listing must not leave through this C-style interface; it empties
  // the list and so ends in the same failure as an unreadable folder.
  try {
    if (kiv::platform::ListFolder(folder, state->entries)) {
      // Names that do not fit the record are left out; "." and ".." sort ahead of every
      // printable name.
      std::erase_if(state->entries, [](const auto& e) { return e.name.size() >= MAX_PATH; });
      std::sort(state->entries.begin(), state->entries.end(),
                [](const auto& a, const auto& b) { return a.name < b.name; });
    } else {
      state->entries.clear();
    }
  } catch (const std::bad_alloc&) {
    state->entries.clear();
  }
  if (state->entries.empty()) {
    delete state;
    return INVALID_HANDLE_VALUE;
  }
  FillFindData(state->entries[0], data);
  // Entry 0 has just been delivered, so FindNextFileW goes on from 1.
  state->next = 1;
  return state;
}

KIV_PLATFORM_API BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  if (!find || find == INVALID_HANDLE_VALUE || !data) return FALSE;
  auto* state = static_cast<FindState*>(find);
  // The end of the listing leaves the caller's record untouched.
  if (state->next >= state->entries.size()) return FALSE;
  FillFindData(state->entries[state->next++], data);
  return TRUE;
}

KIV_PLATFORM_API BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) return FALSE;
  delete static_cast<FindState*>(find);
  return TRUE;
}

/*
 * Finds the known words nearest to a mistyped one and phrases them as a question. Texts are first
 * folded to lower-cased code points, so that distances and lengths count characters rather than
 * bytes. Suggestions keeps the candidates at the smallest tolerable edit distance and turns to
 * prefix matching only when there are none.
 */
#include "suggest.h"

#include <algorithm>
#include <limits>

namespace kivtrans {

namespace {

// Code points of a UTF-8 text, ASCII letters lower-cased. A stray byte counts as one code point.
std::u32string Folded(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes, and C3 A9
    // becomes 3 << 6 | 0x29 = 0xE9.
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t point = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    size_t used = 1;
    for (; used < length && i + used < text.size(); ++used) {
      const unsigned char next = static_cast<unsigned char>(text[i + used]);
      if ((next & 0xC0) != 0x80) break;
      point = point << 6 | (next & 0x3F);
    }
    if (used != length) point = c, used = 1;  // a broken sequence: its first byte alone
    if (point >= 'A' && point <= 'Z') point += 'a' - 'A';
    out.push_back(point);
    i += used;
  }
  return out;
}

// The largest distance still taken for a slip in a word of `length` code points.
size_t Tolerance(size_t length) { return length <= 4 ? 1 : length <= 8 ? 2 : 3; }

std::u32string WithoutDashes(const std::u32string& text) {
  size_t at = 0;
  while (at < text.size() && text[at] == U'-') ++at;
  return text.substr(at);
}

}  // namespace

size_t EditDistance(const std::string& a, const std::string& b) {
  const std::u32string s = Folded(a), t = Folded(b);
  // Three rows of the table: two back (for swaps), one back, and the one being filled.
  std::vector<size_t> before(t.size() + 1), previous(t.size() + 1), row(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      const size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
      // A swap of neighbours costs one step from two rows back: "lsit" against "list" gives 1 here
      // instead of 2. The i > 1 test also keeps `before` from being read until the rotation below
      // has filled it.
      if (i > 1 && j > 1 && s[i - 1] == t[j - 2] && s[i - 2] == t[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    std::swap(previous, row);
  }
  // The last rotation left the finished row in `previous`; for an empty `a` it is still the first
  // row, giving the length of `b`.
  return previous[t.size()];
}

std::vector<std::string> Suggestions(const std::string& word, const std::vector<std::string>& candidates) {
  constexpr size_t kMost = 3;
  const std::u32string folded = Folded(word);
  if (WithoutDashes(folded).empty()) return {};
  size_t best = std::numeric_limits<size_t>::max();
  std::vector<std::string> closest;
  for (const std::string& candidate : candidates) {
    const size_t d = EditDistance(word, candidate);
    // The word itself is no suggestion, but one differing in case only (distance 0) is. The length
    // test matters for one-character words: "x" to "y" is within the tolerance of 1 yet replaces
    // everything.
    if (candidate == word || d > Tolerance(folded.size()) || (d > 0 && d >= folded.size()) || d > best) continue;
    if (d < best) closest.clear(), best = d;
    if (std::find(closest.begin(), closest.end(), candidate) == closest.end() && closest.size() < kMost)
      closest.push_back(candidate);
  }
  if (!closest.empty()) return closest;
  // A word cut short: the one candidate it begins.
  const std::u32string stem = WithoutDashes(folded);
  if (stem.size() < 2) return {};
  std::vector<std::string> starting;
  for (const std::string& candidate : candidates) {
    const std::u32string c = Folded(candidate);
    // Dashes count in the comparison, so "--re" can find "--render" but not "render". Two
    // different matches are ambiguous and yield nothing.
    if (c.size() > folded.size() && c.compare(0, folded.size(), folded) == 0 &&
        std::find(starting.begin(), starting.end(), candidate) == starting.end())
      starting.push_back(candidate);
  }
  return starting.size() == 1 ? starting : std::vector<std::string>();
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::vector<std::string> found = Suggestions(word, candidates);
  if (found.empty()) return "";
  std::string text = " (did you mean ";
  // Three finds read "a", "b" or "c".
  for (size_t i = 0; i < found.size(); ++i)
    text += (i == 0 ? "" : i + 1 == found.size() ? " or " : ", ") + ("\"" + found[i] + "\"");
  return text + "?)";
}

}  // namespace kivtrans

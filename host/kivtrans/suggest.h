// "Did you mean": the known words closest to one that was mistyped (a command, an option, a kind,
// a transition's name or identifier).
#pragma once

#include <string>
#include <vector>

namespace kivtrans {

// The optimal-string-alignment distance between two UTF-8 texts, in code points, ignoring ASCII
// letter case: insertions, deletions, substitutions and swaps of two neighbours count one each.
size_t EditDistance(const std::string& a, const std::string& b);

// The candidates `word` is most likely a slip for: those at the smallest distance (0 for one that
// differs in letter case only), when that is small for the word's length (1 up to 4 code points,
// 2 up to 8, 3 beyond; never the whole word), else the one candidate that starts with it (at least
// 2 code points, leading dashes aside). At most three, in the candidates' order; empty when
// nothing is close, and for a word of dashes alone.
std::vector<std::string> Suggestions(const std::string& word, const std::vector<std::string>& candidates);

// " (did you mean "a"?)", " (did you mean "a" or "b"?)", or "" when there is no suggestion.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace kivtrans

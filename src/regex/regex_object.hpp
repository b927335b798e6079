#pragma once

#include <memory>

#include "text/text.hpp"

namespace xhs {

// How a search reads its pattern; the defaults are the program's usual search.
struct RegexOptions {
  bool matchCase = false;
  // "^" and "$" also at line terminators.
  bool multiLine = true;
  // Every match, not only the first.
  bool global = true;
  // "#引号" in the pattern stands for a double quote.
  bool quotePlaceholder = false;
};

// One regular expression over one Text at a time (PCRE2, UTF-16 subject), answering
// counts and texts in code page 936. Matches and groups are numbered from 1; every
// failure answers false, 0 or the empty text. Bound to one thread, never copied.
class RegexObject {
 public:
  RegexObject();
  ~RegexObject();
  RegexObject(const RegexObject&) = delete;
  RegexObject& operator=(const RegexObject&) = delete;

  // True when the pattern compiled and ran, also with no match.
  bool Search(std::string_view pattern, std::string_view subject, RegexOptions options = {});
  // The same, taking the subject over: its memory goes while the search makes its own copy.
  bool SearchTaking(std::string_view pattern, Text&& subject, RegexOptions options = {});
  Text GetPattern() const;
  // ECMAScript replacement syntax: $& $` $' $$ $1-$99.
  Text ReplaceMatches(std::string_view replacement) const;
  int MatchCount() const;
  // position, when given, receives the 0-based byte offset of the match (-2 if lost).
  Text MatchText(int index, int* position = nullptr) const;
  Text SubMatchText(int matchIndex, int groupIndex, int* position = nullptr) const;
  int SubMatchCount() const;

 private:
  bool SearchCatching(std::string_view pattern, std::string_view subject, Text* owned,
                      const RegexOptions& options);
  bool SearchOrThrow(std::string_view pattern, std::string_view subject, Text* owned,
                     const RegexOptions& options);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace xhs

#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "regex/regex_object.hpp"
#include "text/text.hpp"

namespace xhs {

// From "urlDefault" through the key and the value's opening quote to the first "jpg_3" or
// "webp_3" of the value, never past its closing quote nor a line break, so that an entry
// of another ending cannot make a match run on into the next entries.
inline constexpr std::string_view kPicturePattern =
    "urlDefault[^\"\\n\\r\\u2028\\u2029]*\"[^\"\\n\\r\\u2028\\u2029]*\""
    "[^\"\\n\\r\\u2028\\u2029]*?(?:jpg_3|webp_3)";

// The matches of kPicturePattern in a note page, in page order, as one search of the whole
// page finds them. A match starts at a "urlDefault" and holds no line break and no third
// quote, so each such stretch is searched alone: the page is never widened whole, which
// for a page of many pictures cost twice the page. Holds on to the page and the regex.
class PictureMatches {
 public:
  PictureMatches(RegexObject& regex, std::string_view page);

  std::size_t Count() const {
    return whole_ ? static_cast<std::size_t>(regex_.MatchCount()) : spans_.size();
  }
  // The i-th match, 0-based, i < Count().
  Text MatchText(std::size_t index) const;

 private:
  struct Span {
    std::size_t begin;
    std::size_t length;
  };

  RegexObject& regex_;
  std::string_view page_;
  std::vector<Span> spans_;
  // A page with bytes code page 936 cannot read: the matches are those of the whole page's
  // search, held by the regex.
  bool whole_ = false;
};

}  // namespace xhs

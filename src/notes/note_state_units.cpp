#include "notes/note_state_units.hpp"

#include <algorithm>

#include "text/cp936_tables.hpp"

namespace xhs::detail {

void StateUnitSource::Fill() {
  next_ = 0;
  units_.clear();
  if (rest_.empty()) return;
  // A piece ends behind a byte below 0x40, which no pair holds: it ends between
  // characters, and a word such as `undefined` never spans two pieces.
  std::size_t end = std::min(kPieceBytes, rest_.size());
  while (end < rest_.size() && static_cast<unsigned char>(rest_[end - 1]) >= 0x40) ++end;
  const std::string_view piece = rest_.substr(0, end);
  rest_.remove_prefix(end);
  units_.resize(piece.size());
  units_.resize(WidenCp936(piece, units_.data()));
  ReadUndefinedAsNull();
}

void StateUnitSource::ReadUndefinedAsNull() {
  static constexpr std::u16string_view kUndefined = u"undefined";
  static constexpr std::u16string_view kNull = u"null";
  const std::size_t n = units_.size();
  std::size_t out = 0;
  for (std::size_t in = 0; in < n;) {
    const char16_t unit = units_[in];
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (unit == u'\\') {
        escaped_ = true;
      } else if (unit == u'"') {
        inString_ = false;
      }
    } else if (unit == u'"') {
      inString_ = true;
    } else if (unit == u'u' &&
               std::u16string_view(units_).substr(in, kUndefined.size()) == kUndefined) {
      // Outside a string any other word is an error anyway, so no word boundary is
      // looked for.
      std::copy(kNull.begin(), kNull.end(), units_.begin() + static_cast<std::ptrdiff_t>(out));
      out += kNull.size();
      in += kUndefined.size();
      continue;
    }
    units_[out++] = units_[in++];
  }
  units_.resize(out);
}

}  // namespace xhs::detail

#include "text/escape.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "text/cp936_tables.hpp"
#include "text/escape_steps.hpp"

namespace xhs {

namespace {

using detail::FindUnit;
using detail::ProtectForLiteral;
using detail::ReadLiteral;
using detail::Restore;
using detail::Unescape;

// Memory kept from one decoding to the next on the thread: fresh memory costs a page
// fault per page touched, more than the decoding of the page.
template <class T>
class Room {
 public:
  T* For(size_t count) {
    if (count > size_) {
      data_ = std::make_unique_for_overwrite<T[]>(count);
      size_ = count;
    }
    return data_.get();
  }
  // A long piece with no place to cut leaves room that is not kept.
  void Trim(size_t most) {
    if (size_ > most) {
      data_.reset();
      size_ = 0;
    }
  }

 private:
  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
};

struct Rooms {
  Room<char> bytes;
  Room<char16_t> units;
};

// The whole decoding of one piece that nothing reaches across, appended to out; true when
// a zero character ended it.
bool DecodePiece(std::string_view text, Text& out, Rooms& rooms) {
  char* bytes = rooms.bytes.For(2 * text.size());
  const size_t protectedLength = ProtectForLiteral(text, bytes);
  char16_t* units = rooms.units.For(protectedLength);
  size_t length = WidenCp936(std::string_view(bytes, protectedLength), units);
  // Where an engine would reject the literal (raw line breaks are common in the rest of a
  // note page), the lenient reading stands in; it agrees with the strict one elsewhere,
  // so an empty answer from the strict reading is also what the lenient one gives.
  length = ReadLiteral(units, length, units, nullptr);
  length = Unescape(units, length, units);
  const std::u16string_view decoded(units, length);
  bytes = rooms.bytes.For(2 * length);
  const size_t narrowed = Restore(bytes, NarrowToCp936(decoded, bytes));
  if (narrowed > 0) out.append(bytes, narrowed);
  return FindUnit(units, 0, length, 0, 0) != length;
}

// Printable ASCII that every step copies as one unit of its own and that starts no
// escape, pair, placeholder or percent sequence.
bool IsInert(char c) {
  return c >= 0x20 && c <= 0x7E && c != '\\' && c != '%' && c != '{' && c != '$' && c != '}' &&
         c != '\'';
}

// After this many inert bytes nothing before them reaches across: the longest escape
// (\xHH, \377) making a "%" that takes five more units, or a pair whose trail is the
// first of them. Hex digits right after a "{" do not count: \u{...} takes any number
// of leading zeros.
constexpr std::size_t kInertRun = 16;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first cut at or after from where the kInertRun bytes before it and the byte at it
// are inert; text.size() when there is none. The scan starts at start, the last cut, where
// nothing is open.
std::size_t NextCut(std::string_view text, std::size_t start, std::size_t from) {
  std::size_t run = 0;
  bool inBraces = false;
  // Behind the last byte before from that is not inert the scan's state is known: it may
  // begin there rather than at start.
  std::size_t begin = std::min(std::max(from, start), text.size());
  while (begin > start && IsInert(text[begin - 1])) --begin;
  if (begin > start) inBraces = text[begin - 1] == '{';
  for (std::size_t i = begin; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsInert(c)) {
      run = 0;
      inBraces = c == '{';
      continue;
    }
    if (inBraces) {
      if (IsHexDigit(c)) continue;
      inBraces = false;
      continue;
    }
    if (i >= from && run >= kInertRun) return i;
    ++run;
  }
  return text.size();
}

// Pieces small enough for the caches; a piece ends at the first cut after this many bytes.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// Decodes text onto out a piece at a time; true when a zero character ended it.
bool DecodeOnto(std::string_view text, Text& out) {
  thread_local Rooms rooms;
  bool zeroEnded = false;
  std::size_t start = 0;
  do {
    const std::size_t end = NextCut(text, start, start + kPieceBytes);
    zeroEnded = DecodePiece(text.substr(start, end - start), out, rooms);
    start = end;
  } while (!zeroEnded && start < text.size());
  rooms.bytes.Trim(16 * kPieceBytes);
  rooms.units.Trim(8 * kPieceBytes);
  return zeroEnded;
}

}  // namespace

Text UnescapeUnicode(std::string_view text) {
  Text out;
  // The answer is never longer than the text.
  out.reserve(text.size());
  DecodeOnto(text, out);
  return out;
}

void UnescapeUnicodeInPieces(std::string_view text, std::size_t pieceBytes,
                             const std::function<bool(std::string_view)>& sink) {
  std::size_t start = 0;
  do {
    const std::size_t end = NextCut(text, start, start + std::max<std::size_t>(pieceBytes, 1));
    Text piece;
    const bool zeroEnded = DecodeOnto(text.substr(start, end - start), piece);
    if (!sink(piece) || zeroEnded) return;
    start = end;
  } while (start < text.size());
}

}  // namespace xhs

#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace xhs::detail {

// The state's characters as UTF-16 units for the parser, widened a piece at a time, with
// each bare `undefined` (outside strings) read as `null`. The page is held once: only a
// piece is ever widened.
class StateUnitSource {
 public:
  explicit StateUnitSource(std::string_view state) : rest_(state) { Fill(); }

  bool Done() const { return next_ == units_.size(); }
  char16_t Current() const { return units_[next_]; }
  void Advance() {
    if (++next_ == units_.size()) Fill();
  }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

  void Fill();
  void ReadUndefinedAsNull();

  std::string_view rest_;
  std::u16string units_;
  std::size_t next_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

// The input iterator the JSON parser reads through; its UTF-16 units the parser turns into
// UTF-8 itself.
class StateUnits {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char16_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const char16_t*;
  using reference = char16_t;

  StateUnits() = default;
  explicit StateUnits(StateUnitSource& source) : source_(&source) {}

  char16_t operator*() const { return source_->Current(); }
  StateUnits& operator++() {
    source_->Advance();
    return *this;
  }
  bool operator==(const StateUnits& other) const { return AtEnd() == other.AtEnd(); }

 private:
  bool AtEnd() const { return source_ == nullptr || source_->Done(); }

  StateUnitSource* source_ = nullptr;
};

}  // namespace xhs::detail

// The Windows build's code page 936 tables against the Linux build's, input by input.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_files.hpp"
#include "text/cp936_dump.hpp"

namespace xhs::test {
namespace {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct Entry {
  char kind = 0;
  unsigned input = 0;
  std::vector<unsigned> values;
};

Entry Parse(std::string_view line) {
  Entry entry;
  entry.kind = line[0];
  const std::size_t colon = line.find(':');
  entry.input = std::stoul(std::string(line.substr(2, colon - 2)), nullptr, 16);
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::size_t end = rest.find(' ');
    entry.values.push_back(std::stoul(std::string(rest.substr(0, end)), nullptr, 16));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return entry;
}

// glibc's CP936 leaves the user-defined areas of GBK undefined; Windows's code page 936
// maps them, and a few codes beside them, one to one onto U+E000-U+E864 of the Private Use
// Area. Everything else, the replacements included, must be the same.
TEST(Cp936Tables, DifferFromLinuxOnlyWhereWindowsMapsToThePrivateUseArea) {
  const std::string linux = ReadFile(XHS_LINUX_CP936_DUMP);
  ASSERT_FALSE(linux.empty()) << "no dump of the Linux tables at " << XHS_LINUX_CP936_DUMP;
  const std::string windows = Cp936TableDump();
  MakeFile(XHS_WINDOWS_CP936_DUMP, windows);  // beside the other, to compare by hand

  const auto linuxLines = Lines(linux);
  const auto windowsLines = Lines(windows);
  ASSERT_EQ(linuxLines.size(), windowsLines.size());
  std::map<unsigned, unsigned> widened;   // pair -> private use unit
  std::map<unsigned, unsigned> narrowed;  // private use unit -> pair
  int others = 0;
  for (std::size_t i = 0; i < linuxLines.size(); ++i) {
    if (linuxLines[i] == windowsLines[i]) continue;
    const Entry ours = Parse(windowsLines[i]);
    const Entry theirs = Parse(linuxLines[i]);
    ASSERT_EQ(ours.kind, theirs.kind);
    ASSERT_EQ(ours.input, theirs.input);
    const bool privateUse =
        ours.kind == 'W'
            ? ours.input > 0xFF && theirs.values == std::vector<unsigned>{0x3F} &&
                  ours.values.size() == 1 && ours.values[0] >= 0xE000 && ours.values[0] <= 0xF8FF
            : ours.input >= 0xE000 && ours.input <= 0xF8FF &&
                  theirs.values == std::vector<unsigned>{0x3F} && ours.values.size() == 2;
    if (!privateUse) {
      if (++others <= 20)
        ADD_FAILURE() << "Linux " << linuxLines[i] << ", Windows " << windowsLines[i];
      continue;
    }
    if (ours.kind == 'W') {
      widened[ours.input] = ours.values[0];
    } else {
      narrowed[ours.input] = ours.values[0] << 8 | ours.values[1];
    }
  }
  EXPECT_EQ(others, 0);
  // Exactly U+E000-U+E864, each from one code, and each narrowed back to it.
  ASSERT_EQ(widened.size(), 0xE865u - 0xE000u);
  std::map<unsigned, unsigned> inverse;
  for (const auto& [code, unit] : widened) inverse[unit] = code;
  ASSERT_EQ(inverse.size(), widened.size());
  EXPECT_EQ(inverse.begin()->first, 0xE000u);
  EXPECT_EQ(inverse.rbegin()->first, 0xE864u);
  EXPECT_EQ(narrowed, inverse);
}

}  // namespace
}  // namespace xhs::test

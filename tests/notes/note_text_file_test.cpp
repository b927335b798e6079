#include "notes/note_text_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

#ifndef _WIN32
#include "support/scoped_environment.hpp"
#endif

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

// Central European time, with summer time from the last Sunday of March to the last of
// October. Under Wine the test is started in it (TZ, which Wine maps onto its Windows zone);
// on Linux each test sets it.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class NoteTextFile : public ::testing::Test {
#ifndef _WIN32
  ScopedEnvironment zone_{{ { "TZ", kZone } }};
#endif
};

fs::path Utf8Path(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Fixture(const char* name) {
  return ReadFile(fs::path(XHS_SOURCE_DIR) / "tests" / "fixtures" / name);
}

// A note with every field, an emoji in its title and its text, and both kinds of line break.
NoteText FullNote() {
  NoteText note;
  note.title = "海边日落 \xF0\x9F\x8C\x85";
  note.author = "小橘子";
  note.timeMs = 1719792000123;  // 2024-07-01 00:00:00.123 UTC, summer time
  note.tags = {"旅行", "日落"};
  note.text = "今天的海\xF0\x9F\x98\x86\n第二行\r\n#旅行[话题]#";
  note.link =
      "https://www.xiaohongshu.com/explore/6650a1b2000000001e0234ab?xsec_token=ABc-1_x%3D"
      "&xsec_source=pc_share";
  return note;
}

TEST_F(NoteTextFile, IsTheFixtureByteForByteOnEachOs) {
  const std::string plain = Fixture("note_text_plain.txt");
  const std::string notepad = Fixture("note_text_notepad.txt");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(notepad.empty());
  EXPECT_EQ(NoteTextFileBytes(FullNote(), TextFileStyle::kPlain), plain);
  EXPECT_EQ(NoteTextFileBytes(FullNote(), TextFileStyle::kNotepad), notepad);

  TempDir dir;
  ASSERT_TRUE(WriteNoteText(FullNote(), dir.Path()).ok());
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"笔记.txt"});
#ifdef _WIN32
  EXPECT_EQ(ReadFile(dir.Path() / L"\u7B14\u8BB0.txt"), notepad);
#else
  EXPECT_EQ(ReadFile(dir.Path() / "笔记.txt"), plain);
#endif
}

TEST_F(NoteTextFile, HasALineOnlyForAValueTheNoteHas) {
  struct Case {
    const char* what;
    NoteText note;
    std::string plain;
  };
  const auto note = [](const char* title, const char* author, std::optional<std::int64_t> timeMs,
                       std::vector<std::string> tags, const char* text, const char* link) {
    NoteText n;
    n.title = title;
    n.author = author;
    n.timeMs = timeMs;
    n.tags = std::move(tags);
    n.text = text;
    n.link = link;
    return n;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"title and text", note("t", "", {}, {}, "x", ""), "标题：t\n\nx\n"},
      {"no text", note("", "a", 0, {}, "", "http://l"),
       "作者：a\n时间：1970-01-01 01:00\n链接：http://l\n"},
      {"text alone", note("", "", {}, {}, "x\ny", ""), "x\ny\n"},
      {"empty tag names", note("", "", {}, {"", "a", "", "b"}, "", ""), "标签：a b\n"},
      {"only empty tag names", note("t", "", {}, {"", ""}, "", ""), "标题：t\n"},
      {"a time no date can name", note("t", "", kMax, {}, "", ""), "标题：t\n"},
      {"a time before any date", note("t", "", kMin, {}, "", ""), "标题：t\n"},
      {"text ending in a break", note("", "", {}, {}, "x\n", ""), "x\n"},
      {"every kind of break", note("", "", {}, {}, "a\r\nb\rc\nd\r", ""), "a\nb\nc\nd\n"},
      {"empty lines kept", note("", "", {}, {}, "\n\na\n\n", ""), "\n\na\n\n"},
      {"a break in a value", note("a\r\nb", "c\nd", {}, {"e\rf"}, "", ""),
       "标题：a b\n作者：c d\n标签：e f\n"},
      {"nothing", note("", "", {}, {}, "", ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NoteTextFileBytes(c.note, TextFileStyle::kPlain), c.plain);
    // Notepad's: the mark, and each LF of the plain file a CRLF.
    std::string notepad = c.plain.empty() ? "" : "\xEF\xBB\xBF";
    for (const char ch : c.plain) notepad += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(NoteTextFileBytes(c.note, TextFileStyle::kNotepad), notepad);
  }
}

// The minute of local time, with the summer time of the note's own date, not today's.
TEST_F(NoteTextFile, TimeIsLocalWithTheDaylightTimeOfItsDate) {
  struct Case {
    std::int64_t ms;
    const char* line;
  };
  const Case cases[] = {
      {1704067200000, "时间：2024-01-01 01:00"},  // winter
      {1719792000000, "时间：2024-07-01 02:00"},  // summer
      {1711846799999, "时间：2024-03-31 01:59"},  // the last millisecond before the change
      {1711846800000, "时间：2024-03-31 03:00"},
      {1729990800000, "时间：2024-10-27 02:00"},  // back to winter at 03:00 summer time
      {1715842524000, "时间：2024-05-16 08:55"},
      {951782400000, "时间：2000-02-29 01:00"},
      {-1, "时间：1970-01-01 00:59"},  // 23:59:59.999 UTC the day before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    NoteText note;
    note.timeMs = c.ms;
    EXPECT_EQ(NoteTextFileBytes(note, TextFileStyle::kPlain), std::string(c.line) + "\n");
  }
}

TEST_F(NoteTextFile, ANoteWithNothingToSayWritesNoFile) {
  TempDir dir;
  EXPECT_TRUE(WriteNoteText(NoteText{}, dir.Path()).ok());
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

// A name taken by any entry passes to the next number; the entry stays as it was.
TEST_F(NoteTextFile, ASecondNoteInTheFolderTakesTheNextNumber) {
  TempDir dir;
  NoteText first;
  first.text = "first";
  NoteText second;
  second.text = "second";
  NoteText third;
  third.text = "third";
  ASSERT_TRUE(WriteNoteText(first, dir.Path()).ok());
  ASSERT_TRUE(WriteNoteText(second, dir.Path()).ok());
  ASSERT_TRUE(WriteNoteText(third, dir.Path()).ok());
  EXPECT_EQ(Entries(dir.Path()),
            (std::vector<std::string>{"笔记(2).txt", "笔记(3).txt", "笔记.txt"}));
  EXPECT_EQ(ReadFile(dir.Path() / Utf8Path("笔记.txt")), NoteTextFileBytes(first));
  EXPECT_EQ(ReadFile(dir.Path() / Utf8Path("笔记(2).txt")), NoteTextFileBytes(second));
  EXPECT_EQ(ReadFile(dir.Path() / Utf8Path("笔记(3).txt")), NoteTextFileBytes(third));

  TempDir other;
  fs::create_directory(other.Path() / Utf8Path("笔记.txt"));
  MakeFile(other.Path() / Utf8Path("笔记(2).txt"), "old");
  std::vector<std::string> expected{"笔记(2).txt", "笔记(3).txt", "笔记.txt"};
#ifndef _WIN32
  // A link to nowhere takes its name too.
  fs::create_symlink("nowhere", other.Path() / "笔记(3).txt");
  expected.insert(expected.begin() + 2, "笔记(4).txt");
#endif
  ASSERT_TRUE(WriteNoteText(first, other.Path()).ok());
  EXPECT_EQ(Entries(other.Path()), expected);
  EXPECT_EQ(ReadFile(other.Path() / Utf8Path(expected[expected.size() - 2])),
            NoteTextFileBytes(first));
  EXPECT_EQ(ReadFile(other.Path() / Utf8Path("笔记(2).txt")), "old");
  EXPECT_TRUE(fs::is_directory(other.Path() / Utf8Path("笔记.txt")));
}

TEST_F(NoteTextFile, FailsWithItsCauseWhereNoFileCanBeMade) {
  TempDir dir;
  MakeFile(dir.Path() / "folder", "a file");
  for (const fs::path& folder : {dir.Path() / "folder", dir.Path() / "missing"}) {
    SCOPED_TRACE(folder.filename().string());
    const Status written = WriteNoteText(FullNote(), folder).status();
    EXPECT_EQ(CauseOf(written), "disk");
    EXPECT_NE(DetailOf(written).find(folder.filename().string()), std::string::npos)
        << DetailOf(written);
  }
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(ReadFile(dir.Path() / "folder"), "a file");

  // Every numbered name taken: nothing is replaced, and no temporary file stays behind.
  TempDir full;
  MakeFile(full.Path() / Utf8Path("笔记.txt"), "1");
  for (int i = 2; i <= 99; ++i) {
    MakeFile(full.Path() / Utf8Path("笔记(" + std::to_string(i) + ").txt"), std::to_string(i));
  }
  const Status written = WriteNoteText(FullNote(), full.Path()).status();
  EXPECT_EQ(CauseOf(written), "disk");
  EXPECT_EQ(Entries(full.Path()).size(), 99u);
  EXPECT_EQ(ReadFile(full.Path() / Utf8Path("笔记(99).txt")), "99");
}

}  // namespace
}  // namespace xhs::test

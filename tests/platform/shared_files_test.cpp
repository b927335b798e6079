// The file and folder rules that hold alike on both OSes, one set of cases for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/temp_file.hpp"
#include "platform/user_folders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "text/user_texts.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

// 小红书下载 in code page 936.
constexpr std::string_view kFolderCp936 = texts::kDownloadFolderName.cp936;

TEST(FileExtension, SplitsAtTheLastDotOfTheLastComponent) {
  struct Case {
    std::string_view path, extension;
  } cases[] = {
      {"/a/b/0123abc.mp4", ".mp4"},
      {"/a/b/video.tar.gz", ".gz"},
      {"/a.dir/name", ""},
      {"/a/b/name.", "."},
      {"/a/b/.profile", ""},
      {"/a/b/..", ""},
      {"/a/b/..name.txt", ".txt"},
      {"/a/b/my file.mp4", ".mp4"},
      {"/a/b/name.a b", ""},  // a space after the dot: no extension, as the Windows shell says
      {"name.webp", ".webp"},
      {"", ""},
      {"/a/b/", ""},
      // Code page 936 names: 小红书.mp4 and a folder 下载.x holding 文件
      {"/a/\xD0\xA1\xBA\xEC\xCA\xE9.mp4", ".mp4"},
      {"/a/\xCF\xC2\xD4\xD8.x/\xCE\xC4\xBC\xFE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(FileExtensionOf(c.path), c.extension);
    EXPECT_EQ(PathWithoutExtension(c.path) + FileExtensionOf(c.path), c.path);
  }
}

// A folder name that code page 936 cannot spell reaches the OS unchanged.
TEST(OsPath, FoldersOutsideCodePage936StayAsTheOsNamesThem) {
  TempDir dir;
  const fs::path folder = dir.Path() / fs::path(u8"bj\u00F6rn \u0416") / fs::path(u8"\u5DE5\u5177");
  ASSERT_TRUE(CreateFolder(folder.parent_path()));
  ASSERT_TRUE(CreateFolder(folder));
  const fs::path file = folder / ToOsPath(kFolderCp936);
  ASSERT_TRUE(WriteWholeFile(file, "bytes"));
  EXPECT_TRUE(IsExistingFile(file));
  EXPECT_TRUE(EntryExists(file));
  EXPECT_EQ(ReadFile(folder / fs::path(u8"\u5C0F\u7EA2\u4E66\u4E0B\u8F7D")), "bytes");
  EXPECT_TRUE(DeleteFileAt(file));
  EXPECT_FALSE(EntryExists(file));
}

TEST(Entries, ExistenceFilesAndFolders) {
  TempDir dir;
  const fs::path file = dir.Path() / "file.webp";
  const fs::path folder = dir.Path() / "folder";
  MakeFile(file, "x");
  fs::create_directory(folder);

  EXPECT_TRUE(IsExistingFile(file));
  EXPECT_FALSE(IsExistingFile(folder));
  EXPECT_FALSE(IsExistingFile(dir.Path() / "missing"));
  EXPECT_FALSE(IsExistingFile(fs::path()));

  EXPECT_TRUE(EntryExists(file));
  EXPECT_TRUE(EntryExists(folder));
  EXPECT_FALSE(EntryExists(dir.Path() / "missing"));
}

TEST(Entries, CreateFolderMakesOneLevelOnly) {
  TempDir dir;
  EXPECT_TRUE(CreateFolder(dir.Path() / "one"));
  EXPECT_FALSE(CreateFolder(dir.Path() / "one")) << "the name is taken";
  EXPECT_FALSE(CreateFolder(dir.Path() / "two" / "three")) << "the parent is missing";
  EXPECT_EQ(CauseOf(CreateFolder(dir.Path() / "two" / "three")), "folder");
  EXPECT_FALSE(fs::exists(dir.Path() / "two"));
  MakeFile(dir.Path() / "file", "x");
  EXPECT_FALSE(CreateFolder(dir.Path() / "file"));
  EXPECT_TRUE(fs::is_regular_file(dir.Path() / "file"));
}

TEST(Entries, DeleteFileAtRemovesFilesOnly) {
  TempDir dir;
  MakeFile(dir.Path() / "file", "x");
  fs::create_directory(dir.Path() / "folder");
  EXPECT_TRUE(DeleteFileAt(dir.Path() / "file"));
  EXPECT_FALSE(fs::exists(dir.Path() / "file"));
  EXPECT_FALSE(DeleteFileAt(dir.Path() / "file"));
  EXPECT_FALSE(DeleteFileAt(dir.Path() / "folder"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "folder"));
}

TEST(Entries, DeleteEmptyFolderRemovesOnlyAnEmptyFolder) {
  TempDir dir;
  fs::create_directory(dir.Path() / "empty");
  fs::create_directory(dir.Path() / "full");
  MakeFile(dir.Path() / "full" / "picture.webp", "x");
  MakeFile(dir.Path() / "file", "x");
  EXPECT_TRUE(DeleteEmptyFolder(dir.Path() / "empty"));
  EXPECT_EQ(CauseOf(DeleteEmptyFolder(dir.Path() / "full")), "folder");
  EXPECT_FALSE(DeleteEmptyFolder(dir.Path() / "file"));
  EXPECT_FALSE(DeleteEmptyFolder(dir.Path() / "missing"));
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"file", "full"}));
  EXPECT_EQ(Entries(dir.Path() / "full"), std::vector<std::string>{"picture.webp"});
}

// The start's sweep takes a dated folder with it only when what it removed there was all
// the folder held. The temporary files are this process's own, aged past the limit, so that
// the same cases run on both OSes.
TEST(AbandonedTempFiles, TheirDatedFolderGoesWhenNothingElseIsLeft) {
  TempDir dir;
  const fs::path root = dir.Path() / "root";
  const unsigned long self = detail::CurrentProcessId();
  unsigned serial = 0;
  const auto now = fs::file_time_type::clock::now();
  const auto part = [&](const fs::path& folder, std::string_view target, bool old) {
    const fs::path path = folder / detail::TempFileName(fs::path(target), self, 9000 + serial++);
    MakeFile(path, "half");
    fs::last_write_time(path, now - std::chrono::hours(old ? 49 : 1));
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
  };
  struct Case {
    const char* folder;
    std::vector<std::string> left;  // what stays in it when kept
    bool kept;
  };
  std::vector<Case> cases;
  const auto folder = [&](const char* name) {
    fs::create_directories(root / name);
    return root / name;
  };
  part(folder("only a part"), "a.webp", true);
  cases.push_back({"only a part", {}, false});
  part(folder("two parts"), "a.webp", true);
  part(root / "two parts", "b.mp4", true);
  cases.push_back({"two parts", {}, false});
  part(folder("a part and a picture"), "a.webp", true);
  MakeFile(root / "a part and a picture" / "b.webp", "picture");
  cases.push_back({"a part and a picture", {"b.webp"}, true});
  part(folder("a part and a running writer's"), "a.webp", true);
  cases.push_back({"a part and a running writer's",
                   {part(root / "a part and a running writer's", "b.webp", false)},
                   true});
  part(folder("a part and a hidden file"), "a.webp", true);
  MakeFile(root / "a part and a hidden file" / ".hidden", "");
  cases.push_back({"a part and a hidden file", {".hidden"}, true});
  part(folder("a part and a folder"), "a.webp", true);
  fs::create_directory(root / "a part and a folder" / "inner");
  cases.push_back({"a part and a folder", {"inner"}, true});
  folder("empty before");
  cases.push_back({"empty before", {}, true});
  // The root itself stays whatever it held.
  part(root, "c.webp", true);

  RemoveAbandonedTempFiles(root, std::chrono::hours(24));

  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(fs::is_directory(root / c.folder), c.kept);
    if (c.kept) {
      expected.push_back(c.folder);
      EXPECT_EQ(Entries(root / c.folder), c.left);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(root), expected);
}

TEST(WriteWholeFile, WritesExactBytesAndLeavesNothingElse) {
  TempDir dir;
  const fs::path target = dir.Path() / "picture.webp";
  const std::string bytes("\x00\x01RIFF\x00\xff\r\n", 10);
  ASSERT_TRUE(WriteWholeFile(target, bytes));
  EXPECT_EQ(ReadFile(target), bytes);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"picture.webp"});
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST(WriteWholeFile, ReplacesAnExistingFileAndWritesEmptyFiles) {
  TempDir dir;
  const fs::path target = dir.Path() / "picture.webp";
  MakeFile(target, std::string(5000, 'o'));
  ASSERT_TRUE(WriteWholeFile(target, "new"));
  EXPECT_EQ(ReadFile(target), "new");
  ASSERT_TRUE(WriteWholeFile(target, ""));
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"picture.webp"});
}

TEST(WriteWholeFile, FailsCleanlyWhereItCannotWrite) {
  TempDir dir;
  const Status missing = WriteWholeFile(dir.Path() / "missing" / "picture.webp", "x");
  EXPECT_EQ(CauseOf(missing), "disk");
  if (!missing) {
    EXPECT_NE(missing.failure().detail.find("picture.webp"), std::string::npos)
        << "the detail names the file: " << missing.failure().detail;
  }
  fs::create_directory(dir.Path() / "taken.webp");
  MakeFile(dir.Path() / "taken.webp" / "inside", "keep");
  EXPECT_FALSE(WriteWholeFile(dir.Path() / "taken.webp", "x"));
  EXPECT_EQ(ReadFile(dir.Path() / "taken.webp" / "inside"), "keep");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"taken.webp"});
}

TEST(CanWriteFolder, MakesAFileForRealAndLeavesNothingBehind) {
  TempDir dir;
  EXPECT_TRUE(CanWriteFolder(dir.Path()));
  EXPECT_TRUE(Entries(dir.Path()).empty());
  MakeFile(dir.Path() / "file", "x");
  EXPECT_FALSE(CanWriteFolder(dir.Path() / "file"));
  EXPECT_FALSE(CanWriteFolder(dir.Path() / "missing"));
  EXPECT_FALSE(CanWriteFolder(fs::path()));
}

}  // namespace
}  // namespace xhs::test

// The file and folder rules that hold alike on both OSes, one set of cases for both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/user_folders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

// 小红书下载 in code page 936.
constexpr std::string_view kFolderCp936 = "\xD0\xA1\xBA\xEC\xCA\xE9\xCF\xC2\xD4\xD8";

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

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/async_request_winhttp.hpp"
#include "platform/fetch.hpp"
#include "platform/files.hpp"
#include "platform/temp_file.hpp"
#include "platform/user_folders.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 小红书下载 in code page 936 and in UTF-16.
constexpr std::string_view kFolderCp936 = "\xD0\xA1\xBA\xEC\xCA\xE9\xCF\xC2\xD4\xD8";
constexpr std::wstring_view kFolderWide = L"\u5C0F\u7EA2\u4E66\u4E0B\u8F7D";

std::string Utf8Of(const fs::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

bool Hidden(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

TEST(OsPath, CodePage936NamesBecomeUtf16) {
  TempDir dir;
  EXPECT_EQ(ToOsPath(kFolderCp936), fs::path(std::wstring(kFolderWide)));
  ASSERT_TRUE(CreateFolder(dir.Path() / ToOsPath(kFolderCp936)));
  EXPECT_TRUE(fs::is_directory(dir.Path() / std::wstring(kFolderWide)));
}

TEST(ProgramFolder, HoldsTheRunningExecutable) {
  const fs::path folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(folder, fs::path(XHS_TEST_BINARY_DIR), error)) << folder;
  EXPECT_TRUE(IsExistingFile(folder / "platform_win32_test.exe"));
}

TEST(Entries, ASearchPatternNamesNoEntry) {
  TempDir dir;
  MakeFile(dir.Path() / "file.webp", "x");
  // A search pattern would find file.webp; no entry has that name.
  for (const char* pattern : {"*.webp", "file.web?", "*"}) {
    EXPECT_FALSE(IsExistingFile(dir.Path() / pattern)) << pattern;
    EXPECT_FALSE(EntryExists(dir.Path() / pattern)) << pattern;
  }
}

TEST(WriteWholeFile, TheFileIsHiddenUnderATemporaryNameUntilComplete) {
  TempDir dir;
  const fs::path target = dir.Path() / "video.mp4";
  TempFile file;
  ASSERT_TRUE(file.Open(target));
  ASSERT_TRUE(file.Write("part", 4));
  const std::vector<std::string> during = Entries(dir.Path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_NE(during[0], "video.mp4");
  EXPECT_EQ(during[0].rfind(".video.mp4.", 0), 0u) << during[0];
  EXPECT_TRUE(Hidden(dir.Path() / during[0]));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
  EXPECT_FALSE(Hidden(target));
  EXPECT_EQ(ReadFile(target), "part");
  ASSERT_TRUE(WriteWholeFile(target, "whole"));
  EXPECT_FALSE(Hidden(target));
}

// A file another program holds open without sharing it cannot be replaced; it stays.
TEST(WriteWholeFile, AFileHeldOpenWithoutSharingIsKept) {
  TempDir dir;
  const fs::path held = dir.Path() / "held.webp";
  MakeFile(held, "old");
  const HANDLE handle =
      CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteWholeFile(held, "new"));
  CloseHandle(handle);
  EXPECT_EQ(ReadFile(held), "old");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"held.webp"});
}

std::string PartName(const std::string& target, DWORD pid, int counter) {
  return "." + target + "." + std::to_string(pid) + "-" + std::to_string(counter) + ".part";
}

// The id of a process that has ended.
DWORD EndedProcess() {
  wchar_t command[] = L"cmd.exe /c exit";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return 0;
  }
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);  // its id is free for reuse only from here
  return process.dwProcessId;
}

void SetAge(const fs::path& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(AbandonedTempFiles, GoWhenTheirWriterEndedOrWroteNothingForADay) {
  TempDir dir;
  const fs::path root = dir.Path() / "root";
  const fs::path batch = root / L"2024\u5E745\u670816\u65E5";
  const fs::path deeper = batch / "deeper";
  fs::create_directories(deeper);

  // This process writes one file now.
  TempFile live;
  ASSERT_TRUE(live.Open(root / "live.webp"));
  ASSERT_TRUE(live.Write("live", 4));

  const DWORD ended = EndedProcess();
  ASSERT_NE(ended, 0u);
  const DWORD self = GetCurrentProcessId();
  MakeFile(batch / PartName("a.webp", ended, 0), "half");
  MakeFile(root / PartName("b.webp", ended, 3), "x");
  MakeFile(root / PartName("old.webp", self, 100), "x");
  SetAge(root / PartName("old.webp", self, 100), std::chrono::hours(49));
  MakeFile(root / PartName("recent.webp", self, 101), "x");
  SetAge(root / PartName("recent.webp", self, 101), std::chrono::hours(23));
  // Not the temporary files of a writer: kept whatever their age.
  const std::vector<std::string> kept = {
      "picture.webp",
      ".hidden.part",
      "b.webp." + std::to_string(ended) + "-0.part",    // not hidden
      ".b.webp." + std::to_string(ended) + ".part",     // no counter
      ".b.webp.x" + std::to_string(ended) + "-0.part",  // no pid
  };
  for (const std::string& name : kept) {
    MakeFile(root / name, "keep");
    SetAge(root / name, std::chrono::hours(72));
  }
  fs::create_directory(root / PartName("folder", ended, 0));
  MakeFile(deeper / PartName("c.webp", ended, 0), "x");

  RemoveAbandonedTempFiles(root);

  EXPECT_EQ(Entries(batch), (std::vector<std::string>{"deeper"}));
  EXPECT_EQ(Entries(deeper), (std::vector<std::string>{PartName("c.webp", ended, 0)}))
      << "only the root and its batch folders are swept";
  std::vector<std::string> expected = kept;
  expected.push_back(PartName("folder", ended, 0));
  expected.push_back(PartName("recent.webp", self, 101));
  expected.push_back(Utf8Of(batch.filename()));
  std::vector<std::string> left;
  for (const std::string& name : Entries(root)) {
    // The live file's counter is this process's own: it must simply be there.
    if (name.rfind(".live.webp." + std::to_string(self) + "-", 0) == 0) continue;
    left.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(Entries(root).size(), expected.size() + 1) << "the live writer's file stays";

  ASSERT_TRUE(live.Commit());
  EXPECT_EQ(ReadFile(root / "live.webp"), "live");
  RemoveAbandonedTempFiles(dir.Path() / "missing");
}

TEST(UserFolders, TheDownloadsKnownFolderExists) {
  const fs::path folder = UserDownloadFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_TRUE(folder.is_absolute()) << folder;
}

}  // namespace
}  // namespace xhs::test

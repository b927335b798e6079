#include "platform/files.hpp"
#include "platform/temp_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "support/isolated_child.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "text/user_texts.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

// 小红书下载 in code page 936 and in UTF-8.
constexpr std::string_view kFolderCp936 = texts::kDownloadFolderName.cp936;
constexpr std::string_view kFolderUtf8 = texts::kDownloadFolderName.readable;

TEST(OsPath, CodePage936NamesBecomeUtf8OnDisk) {
  TempDir dir;
  EXPECT_EQ(ToOsPath(kFolderCp936), fs::path(std::string(kFolderUtf8)));
  ASSERT_TRUE(CreateFolder(dir.Path() / ToOsPath(kFolderCp936)));
  EXPECT_TRUE(fs::is_directory(dir.Path() / std::string(kFolderUtf8)));
}

TEST(ProgramFolder, HoldsTheRunningExecutable) {
  const fs::path folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(folder, exe.parent_path());
  EXPECT_TRUE(IsExistingFile(folder / exe.filename()));
}

TEST(Entries, ADanglingLinkIsStillAnEntry) {
  TempDir dir;
  const fs::path dangling = dir.Path() / "dangling";
  fs::create_symlink(dir.Path() / "nowhere", dangling);
  EXPECT_TRUE(EntryExists(dangling));
}

TEST(WriteWholeFile, FullDiskKeepsTheOldFileAndLeavesNoPart) {
  TempDir dir;
  const fs::path target = dir.Path() / "picture.webp";
  const ChildOutcome outcome =
      RunOnPrivateTmpfs(dir.Path(), "size=256k", [&](const auto&) -> std::string {
        MakeFile(target, "old picture");
        if (WriteWholeFile(target, std::string(1 << 20, 'x')))
          return "a 1 MiB write on 256 KiB succeeded";
        if (ReadFile(target) != "old picture") return "the old file was damaged";
        if (Entries(dir.Path()) != std::vector<std::string>{"picture.webp"})
          return "a part file was left";
        if (!WriteWholeFile(target, std::string(1000, 'y')))
          return "a small write failed afterwards";
        return {};
      });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

TEST(WriteWholeFile, ReadOnlyFolderWritesNothing) {
  TempDir dir;
  const fs::path target = dir.Path() / "picture.webp";
  if (::geteuid() != 0) {
    MakeFile(target, "old");
    fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(WriteWholeFile(target, "new"));
    EXPECT_FALSE(WriteWholeFile(dir.Path() / "other.webp", "new"));
    EXPECT_EQ(ReadFile(target), "old");
    return;
  }
  // Root writes through permission bits: a read-only mount it is.
  const ChildOutcome outcome =
      RunOnPrivateTmpfs(dir.Path(), "size=1m", [&](const auto& makeReadOnly) -> std::string {
        MakeFile(target, "old");
        if (!makeReadOnly()) return "could not remount read-only";
        if (WriteWholeFile(target, "new")) return "wrote into a read-only folder";
        if (WriteWholeFile(dir.Path() / "other.webp", "new"))
          return "created a file in a read-only folder";
        if (ReadFile(target) != "old") return "the old file was damaged";
        return {};
      });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

// A process that has ended, so its pid names no running writer.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string PartName(std::string_view target, pid_t writer, int n) {
  std::string name = ".";
  name += target;
  return name + "." + std::to_string(writer) + "-" + std::to_string(n) + ".part";
}

TEST(AbandonedTempFiles, GoWhenTheirWriterEndedOrWroteNothingForADay) {
  TempDir dir;
  const fs::path root = dir.Path() / "root";
  const fs::path batch = root / "2024年5月16日14时55分24秒";
  const fs::path deeper = batch / "deeper";
  fs::create_directories(deeper);

  // A writer killed in the middle of a file.
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    TempFile file;
    if (file.Open(batch / "a.webp")) (void)file.Write("half", 4);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(Entries(batch), (std::vector<std::string>{PartName("a.webp", killed, 0), "deeper"}));

  // This process writes one file now.
  TempFile live;
  ASSERT_TRUE(live.Open(root / "live.webp"));
  ASSERT_TRUE(live.Write("live", 4));

  const pid_t ended = EndedProcess();
  const pid_t self = ::getpid();
  const auto now = fs::file_time_type::clock::now();
  const fs::path outside = dir.Path() / "outside.webp";
  MakeFile(outside, "outside");
  MakeFile(root / PartName("b.webp", ended, 3), "x");
  MakeFile(root / PartName("old.webp", self, 100), "x");
  fs::last_write_time(root / PartName("old.webp", self, 100), now - std::chrono::hours(49));
  MakeFile(root / PartName("recent.webp", self, 101), "x");
  fs::last_write_time(root / PartName("recent.webp", self, 101), now - std::chrono::hours(23));
  // Not the temporary files of a writer: kept whatever their age.
  const std::vector<std::string> kept = {
      "picture.webp",
      ".hidden.part",
      "b.webp." + std::to_string(ended) + "-0.part",    // not hidden
      "." + std::to_string(ended) + "-0.part",          // no target name
      ".b.webp." + std::to_string(ended) + ".part",     // no counter
      ".b.webp.x" + std::to_string(ended) + "-0.part",  // no pid
      ".b.webp." + std::to_string(ended) + "-0.partx",
  };
  for (const std::string& name : kept) {
    MakeFile(root / name, "keep");
    fs::last_write_time(root / name, now - std::chrono::hours(72));
  }
  fs::create_directory(root / PartName("folder", ended, 0));
  fs::create_symlink(outside, root / PartName("link.webp", ended, 0));
  MakeFile(deeper / PartName("c.webp", ended, 0), "x");

  RemoveAbandonedTempFiles(root);

  EXPECT_EQ(Entries(batch), (std::vector<std::string>{"deeper"}));
  std::vector<std::string> expected = kept;
  expected.push_back(PartName("folder", ended, 0));
  expected.push_back(PartName("link.webp", ended, 0));
  expected.push_back(PartName("recent.webp", self, 101));
  expected.push_back(PartName("live.webp", self, 0));
  expected.push_back("2024年5月16日14时55分24秒");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> left = Entries(root);
  // The live file's counter is this process's own; compare it by its prefix.
  for (std::string& name : left) {
    if (name.starts_with(".live.webp." + std::to_string(self) + "-"))
      name = PartName("live.webp", self, 0);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_EQ(Entries(deeper), (std::vector<std::string>{PartName("c.webp", ended, 0)}))
      << "only the root and its batch folders are swept";

  // The running writer still finishes its file.
  ASSERT_TRUE(live.Commit());
  EXPECT_EQ(ReadFile(root / "live.webp"), "live");

  // A folder that cannot be read is no fault.
  RemoveAbandonedTempFiles(dir.Path() / "missing");
}

// A download killed mid-write in a fresh dated folder leaves nothing after the next start's
// sweep; a link, even to a folder holding only such a file, is never followed or removed.
TEST(AbandonedTempFiles, AKilledDownloadsDatedFolderGoesButNoLink) {
  TempDir dir;
  const fs::path root = dir.Path() / "root";
  const fs::path batch = root / "2024年5月16日14时55分24秒";
  const fs::path elsewhere = dir.Path() / "elsewhere";
  fs::create_directories(batch);
  fs::create_directories(elsewhere);
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    // Both open when the kill comes: a TempFile that ends removes its file.
    TempFile file, other;
    if (file.Open(batch / "a.webp")) (void)file.Write("half", 4);
    if (other.Open(elsewhere / "b.webp")) (void)other.Write("half", 4);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  ::waitpid(killed, nullptr, 0);
  ASSERT_EQ(Entries(batch).size(), 1u);
  ASSERT_EQ(Entries(elsewhere).size(), 1u);
  fs::create_directory_symlink(elsewhere, root / "2024年5月16日14时55分25秒");

  RemoveAbandonedTempFiles(root);

  EXPECT_EQ(Entries(root), std::vector<std::string>{"2024年5月16日14时55分25秒"});
  EXPECT_TRUE(fs::is_symlink(root / "2024年5月16日14时55分25秒"));
  EXPECT_EQ(Entries(elsewhere).size(), 1u) << "a link's target is not swept";
  EXPECT_FALSE(DeleteEmptyFolder(root / "2024年5月16日14时55分25秒")) << "a link is no folder";
}

}  // namespace
}  // namespace xhs::test

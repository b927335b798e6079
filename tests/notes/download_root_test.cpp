// Where downloads go when the settings name no root: beside the program when 小红书下载 there
// is, or can be made, a writable folder and the program runs neither from a system place nor
// from the temporary folder, else in the user's download folder. Program folders are the
// test's own; read-only ones are made so for real by a read-only bind mount in a child
// process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notes/download_jobs.hpp"
#include "notes/settings.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"
#include "platform/user_folders.hpp"
#include "support/isolated_child.hpp"
#include "support/scoped_environment.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRootName = "小红书下载";

// A home whose user-dirs.dirs names 下载 as the download folder, as a Chinese desktop has it,
// and a temporary folder of the test's own that holds neither the build nor place_.
class DownloadRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.Path() / ".config");
    fs::create_directories(Temp());
    MakeFile(home_.Path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    environment_.emplace(
        std::map<std::string, std::optional<std::string>>{{"HOME", home_.Path().string()},
                                                          {"XDG_CONFIG_HOME", std::nullopt},
                                                          {"XDG_DOWNLOAD_DIR", std::nullopt},
                                                          {"TMPDIR", Temp().string()}});
  }
  void TearDown() override { environment_.reset(); }

  static fs::path ProgramFolderOnDisk() { return fs::read_symlink("/proc/self/exe").parent_path(); }
  fs::path Temp() const { return home_.Path() / "tmp"; }
  fs::path Downloads() const { return home_.Path() / "下载" / kRootName; }

  TempDir home_;
  TempDir place_;  // where the cases put their program folders
  std::optional<ScopedEnvironment> environment_;
};

TEST_F(DownloadRootTest, AWritableProgramFolderKeepsTheRootBesideIt) {
  const Settings builtIn;
  EXPECT_EQ(ResolveDownloadRoot(builtIn), ProgramFolderOnDisk() / kRootName);
  EXPECT_FALSE(fs::exists(home_.Path() / "下载"));
}

TEST_F(DownloadRootTest, AProgramRunFromTheTemporaryFolderSavesInTheUsersDownloadFolder) {
  // The test's own program folder is the real one here; only the temporary folder moves.
  ::setenv("TMPDIR", ProgramFolderOnDisk().parent_path().c_str(), 1);
  const Settings builtIn;
  EXPECT_EQ(ResolveDownloadRoot(builtIn), Downloads());
}

TEST_F(DownloadRootTest, AnExplicitRootIsTakenAsItIs) {
  Settings settings;
  settings.downloadRoot = place_.Path() / "no such folder";
  ::setenv("TMPDIR", place_.Path().c_str(), 1);
  EXPECT_EQ(ResolveDownloadRoot(settings), place_.Path() / "no such folder");
}

// What stands at the program's folder, and whether the root stays beside it.
struct RootCase {
  const char* name;
  // Makes the program folder under place (and may point TMPDIR elsewhere); answers it.
  std::function<fs::path(const fs::path& place, const fs::path& temp)> make;
  bool beside;
};

TEST_F(DownloadRootTest, WhatStandsBesideTheProgramDecidesTheRoot) {
  const RootCase cases[] = {
      {"nothing yet",
       [](const fs::path& place, const fs::path&) {
         fs::create_directories(place / "app");
         return place / "app";
       },
       true},
      {"a writable folder",
       [](const fs::path& place, const fs::path&) {
         fs::create_directories(place / "app" / kRootName);
         return place / "app";
       },
       true},
      {"a link to a writable folder",
       [](const fs::path& place, const fs::path&) {
         fs::create_directories(place / "elsewhere");
         fs::create_directories(place / "app");
         fs::create_directory_symlink(place / "elsewhere", place / "app" / kRootName);
         return place / "app";
       },
       true},
      {"a regular file",
       [](const fs::path& place, const fs::path&) {
         fs::create_directories(place / "app");
         MakeFile(place / "app" / kRootName, "not a folder");
         return place / "app";
       },
       false},
      {"a dangling link",
       [](const fs::path& place, const fs::path&) {
         fs::create_directories(place / "app");
         fs::create_directory_symlink(place / "gone", place / "app" / kRootName);
         return place / "app";
       },
       false},
      {"a link to a file",
       [](const fs::path& place, const fs::path&) {
         fs::create_directories(place / "app");
         MakeFile(place / "file", "");
         fs::create_symlink(place / "file", place / "app" / kRootName);
         return place / "app";
       },
       false},
      // Explorer's copy of an exe opened inside a zip.
      {"a folder inside the temporary folder",
       [](const fs::path&, const fs::path& temp) {
         fs::create_directories(temp / "Temp1_xhs-saver.zip" / "xhs-saver");
         return temp / "Temp1_xhs-saver.zip" / "xhs-saver";
       },
       false},
      {"the temporary folder itself", [](const fs::path&, const fs::path& temp) { return temp; },
       false},
      {"the temporary folder with a trailing slash",
       [](const fs::path&, const fs::path& temp) {
         ::setenv("TMPDIR", (temp.string() + "/").c_str(), 1);
         fs::create_directories(temp / "app");
         return temp / "app";
       },
       false},
      {"a folder whose name only starts like the temporary folder",
       [](const fs::path&, const fs::path& temp) {
         fs::create_directories(temp.string() + "-not");
         return fs::path(temp.string() + "-not");
       },
       true},
      {"a link into the temporary folder",
       [](const fs::path& place, const fs::path& temp) {
         fs::create_directories(temp / "app");
         fs::create_directory_symlink(temp / "app", place / "app");
         return place / "app";
       },
       false},
      {"a folder inside a temporary folder reached through a link",
       [](const fs::path& place, const fs::path&) {
         fs::create_directories(place / "real" / "app");
         fs::create_directory_symlink(place / "real", place / "linked-tmp");
         ::setenv("TMPDIR", (place / "linked-tmp").c_str(), 1);
         return place / "real" / "app";
       },
       false},
      {"a folder inside a temporary folder written with dot-dot",
       [](const fs::path& place, const fs::path& temp) {
         fs::create_directories(temp / "app");
         ::setenv("TMPDIR", (place / ".." / temp.lexically_relative(place.parent_path())).c_str(),
                  1);
         return temp / "app";
       },
       false},
  };
  int number = 0;
  for (const RootCase& rootCase : cases) {
    SCOPED_TRACE(rootCase.name);
    const fs::path place = place_.Path() / std::to_string(++number);
    const fs::path temp = place / "tmp";
    fs::create_directories(temp);
    ::setenv("TMPDIR", temp.c_str(), 1);
    const fs::path program = rootCase.make(place, temp);
    EXPECT_EQ(DownloadRootFor(program), rootCase.beside ? program / kRootName : Downloads());
  }
}

// The system's places, compared by whole components after the path is made absolute and
// normal: what the table says, whether or not the folder exists here.
TEST(SystemPlaces, AreUsrOptBinSbinLibSnapAndAppByWholeComponents) {
  const struct {
    const char* path;
    bool system;
  } cases[] = {
      {"/usr", true},
      {"/usr/bin", true},
      {"/usr/local/bin", true},
      {"/usr/bin/", true},
      {"/usr//bin", true},
      {"/./usr/bin", true},
      {"/home/../usr/games", true},
      {"/opt/xhs-saver", true},
      {"/bin", true},
      {"/sbin", true},
      {"/lib/xhs-saver", true},
      {"/snap/xhs-saver/12/usr/bin", true},
      {"/app/bin", true},
      {"/usr2", false},
      {"/usr2/bin", false},
      {"/optical/xhs-saver", false},
      {"/binaries", false},
      {"/home/björn/usr/bin", false},
      {"/home/björn/opt", false},
      {"/usr/../home/björn", false},
      {"/", false},
      {"/tmp/usr", false},
      {"usr/bin", false},  // relative: in the working folder, which is no system place
  };
  ASSERT_FALSE(IsInSystemPlace(fs::current_path())) << "the tests run from " << fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsInSystemPlace(c.path), c.system);
  }
}

// Root may write into /usr/bin and /opt (the tests run as root in CI), yet a program there
// saves in the user's download folder; a writable folder of the user's named alike keeps the
// root beside it.
TEST_F(DownloadRootTest, AProgramInASystemPlaceSavesInTheUsersDownloadFolder) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/opt/xhs-saver/bin", "/snap/bin"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(DownloadRootFor(folder), Downloads());
  }
  EXPECT_FALSE(fs::exists(fs::path("/usr/bin") / kRootName));
  for (const char* inside : {"usr/bin", "opt/xhs-saver", "usr2"}) {
    SCOPED_TRACE(inside);
    const fs::path program = place_.Path() / inside;
    fs::create_directories(program);
    EXPECT_EQ(DownloadRootFor(program), program / kRootName);
  }
}

// $TMPDIR set but empty, or not set, is /tmp.
TEST_F(DownloadRootTest, WithoutTmpdirTheTemporaryFolderIsSlashTmp) {
  char pattern[] = "/tmp/xhs-root-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path inTmp = pattern;
  for (const bool set : {false, true}) {
    SCOPED_TRACE(set ? "TMPDIR=" : "no TMPDIR");
    if (set) {
      ::setenv("TMPDIR", "", 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(DownloadRootFor(inTmp), Downloads());
  }
  fs::remove_all(inTmp);
}

TEST_F(DownloadRootTest, AReadOnlyRootOrProgramFolderSavesInTheUsersDownloadFolder) {
  const fs::path empty = place_.Path() / "empty";
  const fs::path withRoot = place_.Path() / "with-root";
  fs::create_directories(empty);
  fs::create_directories(withRoot / kRootName);
  const std::pair<const char*, fs::path> cases[] = {
      {"the program folder, no root yet", empty},
      {"the program folder and the root in it", withRoot},
  };
  for (const auto& [name, folder] : cases) {
    SCOPED_TRACE(name);
    // Not a structured binding: clang 14 cannot capture one.
    const fs::path program = folder;
    const ChildOutcome outcome = RunWithReadOnlyFolder(program, [&]() -> std::string {
      const fs::path root = DownloadRootFor(program);
      return root == Downloads() ? "" : "the root is " + root.string();
    });
    if (outcome.skipped) GTEST_SKIP() << outcome.message;
    EXPECT_EQ(outcome.message, "");
  }
  // Only the root read-only, in a folder that can be written.
  const ChildOutcome outcome = RunWithReadOnlyFolder(withRoot / kRootName, [&]() -> std::string {
    const fs::path root = DownloadRootFor(withRoot);
    return root == Downloads() ? "" : "the root is " + root.string();
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

TEST_F(DownloadRootTest, AReadOnlyProgramFolderSavesInTheUsersDownloadFolder) {
  const fs::path expected = Downloads();
  ScriptedServer pictures([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nRIFF");
  });
  const std::string address = pictures.Url("/a.webp");
  const ChildOutcome outcome = RunWithReadOnlyFolder(ProgramFolderOnDisk(), [&]() -> std::string {
    // As the window does it: resolved once at start, then carried.
    Settings builtIn;
    builtIn.downloadRoot = PrepareDownloads(builtIn);
    if (builtIn.downloadRoot != expected) return "the root is " + builtIn.downloadRoot.string();
    if (!fs::is_directory(expected)) return "PrepareDownloads made no root";
    const fs::path folder = BatchFolder(builtIn);
    (void)ImageJob(address, folder);
    const fs::path file = folder / ToOsPath(Md5Hex(address) + ".webp");
    if (file.parent_path().parent_path() != expected)
      return "the batch folder is " + folder.string();
    if (!fs::is_regular_file(file)) return "the picture job wrote no " + file.string();
    return "";
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

}  // namespace
}  // namespace xhs::test

// Where downloads go when the settings name no root: beside the program when its folder can
// be written, else in the user's download folder. The program's folder is the test's own,
// made read-only for real by a read-only bind mount in a child process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/download_jobs.hpp"
#include "app/settings.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"
#include "support/isolated_child.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRootName = "小红书下载";

// A home whose user-dirs.dirs names 下载 as the download folder, as a Chinese desktop has it.
class DownloadRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.Path() / ".config");
    MakeFile(home_.Path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", home_.Path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DOWNLOAD_DIR");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  static fs::path ProgramFolderOnDisk() { return fs::read_symlink("/proc/self/exe").parent_path(); }

  TempDir home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DownloadRootTest, AWritableProgramFolderKeepsTheRootBesideIt) {
  const Settings builtIn;
  EXPECT_EQ(ResolveDownloadRoot(builtIn), ProgramFolderOnDisk() / kRootName);
  EXPECT_FALSE(fs::exists(home_.Path() / "下载"));
}

TEST_F(DownloadRootTest, AReadOnlyProgramFolderSavesInTheUsersDownloadFolder) {
  const fs::path expected = home_.Path() / "下载" / kRootName;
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
    ImageJob(address, folder);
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

#include "platform/user_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/isolated_child.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

// xdg-user-dir's answer under the current environment, without its line break.
std::string XdgUserDirAnswer() {
  FILE* pipe = ::popen("xdg-user-dir DOWNLOAD", "r");
  if (!pipe) return "(xdg-user-dir did not start)";
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(UserDownloadFolder, ReadsTheFolderAsXdgUserDirDoes) {
  struct Case {
    const char* name;
    std::optional<std::string> dirsFile;  // user-dirs.dirs; nullopt: none
    bool configHomeSet;                   // else the file is read from $HOME/.config
    std::optional<std::string> environment;
    std::string expected;  // {home} and {tmp} stand for the folders of the case
    bool xdgUserDirAgrees;
  } cases[] = {
      {"the usual line", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", true, {}, "{home}/下载", true},
      {"beside other keys and comments",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
       true,
       {},
       "{home}/Téléchargements",
       true},
      {"an absolute folder",
       "XDG_DOWNLOAD_DIR=\"{tmp}/elsewhere/dl\"\n",
       true,
       {},
       "{tmp}/elsewhere/dl",
       true},
      {"shell escapes in the value",
       "XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\" \\\\ \\$x\"\n",
       true,
       {},
       "{home}/say \"hi\" \\ $x",
       true},
      {"the last assignment counts",
       "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n",
       true,
       {},
       "{home}/second",
       true},
      {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", true, {}, "{home}", true},
      {"the file read from ~/.config",
       "XDG_DOWNLOAD_DIR=\"$HOME/dot-config\"\n",
       false,
       {},
       "{home}/dot-config",
       true},
      {"the environment without a file", {}, true, "{tmp}/from-env", "{tmp}/from-env", true},
      {"the file before the environment", "XDG_DOWNLOAD_DIR=\"$HOME/from-file\"\n", true,
       "{tmp}/from-env", "{home}/from-file", true},
      // Where xdg-user-dir would answer the home folder, downloads go to ~/Downloads.
      {"nothing configured", {}, true, {}, "{home}/Downloads", false},
      {"a relative value is no folder",
       "XDG_DOWNLOAD_DIR=\"Downloads2\"\n",
       true,
       {},
       "{home}/Downloads",
       false},
      {"$HOME must stand alone",
       "XDG_DOWNLOAD_DIR=\"$HOMEx/dl\"\n",
       true,
       {},
       "{home}/Downloads",
       false},
      {"an unclosed quote", "XDG_DOWNLOAD_DIR=\"$HOME/dl\n", true, "{tmp}/from-env",
       "{tmp}/from-env", false},
  };
  const bool haveOracle = ::access("/usr/bin/xdg-user-dir", X_OK) == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path home = tmp.Path() / "home";
    const fs::path config = c.configHomeSet ? tmp.Path() / "config" : home / ".config";
    fs::create_directories(config);
    auto fill = [&](std::string text) {
      return ReplaceAll(ReplaceAll(text, "{home}", home.string()), "{tmp}", tmp.Path().string());
    };
    if (c.dirsFile) MakeFile(config / "user-dirs.dirs", fill(*c.dirsFile));
    ScopedEnvironment environment({
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME",
         c.configHomeSet ? std::optional<std::string>(config.string()) : std::nullopt},
        {"XDG_DOWNLOAD_DIR", c.environment ? std::optional(fill(*c.environment)) : std::nullopt},
    });
    const fs::path expected = fill(c.expected);
    EXPECT_EQ(UserDownloadFolder(), expected);
    // A fresh account may not have the folder yet: it is made.
    EXPECT_TRUE(fs::is_directory(expected));
    if (c.xdgUserDirAgrees && haveOracle) {
      EXPECT_EQ(XdgUserDirAnswer(), expected.string());
    }
  }
}

TEST(UserDownloadFolder, WithoutHomeInTheEnvironmentUsesTheAccountsHome) {
  // As an ordinary user, so that root's own home gets no new folder from a test.
  const ChildOutcome outcome = RunAsOrdinaryUser([]() -> std::string {
    ScopedEnvironment environment({{"HOME", std::nullopt},
                                   {"XDG_CONFIG_HOME", std::nullopt},
                                   {"XDG_DOWNLOAD_DIR", std::nullopt}});
    const passwd* account = ::getpwuid(::getuid());
    if (!account || !account->pw_dir) return "the account has no passwd entry";
    const fs::path folder = UserDownloadFolder();
    const fs::path expected = fs::path(account->pw_dir) / "Downloads";
    return folder == expected ? "" : "answered " + folder.string() + ", not " + expected.string();
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

TEST(UserDownloadFolder, AnAccountWithoutHomeHasNone) {
  constexpr uid_t kUnknownUid = 54321;
  if (::getpwuid(kUnknownUid)) GTEST_SKIP() << "uid " << kUnknownUid << " has an account here";
  const ChildOutcome outcome = RunAsOrdinaryUser(
      []() -> std::string {
        ScopedEnvironment environment({{"HOME", std::nullopt},
                                       {"XDG_CONFIG_HOME", std::nullopt},
                                       {"XDG_DOWNLOAD_DIR", std::nullopt}});
        const fs::path folder = UserDownloadFolder();
        return folder.empty() ? "" : "answered " + folder.string();
      },
      kUnknownUid);
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

TEST(CanWriteFolder, ModeBitsCountForAnOrdinaryUser) {
  TempDir dir;
  // Let the ordinary user (nobody, when the tests run as root) reach the folders.
  fs::permissions(dir.Path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path closed = dir.Path() / "closed";
  const fs::path open = dir.Path() / "open";
  fs::create_directory(closed);
  fs::create_directory(open);
  fs::permissions(closed, fs::perms(0555));
  fs::permissions(open, fs::perms(0777));
  const ChildOutcome outcome = RunAsOrdinaryUser([&]() -> std::string {
    if (CanWriteFolder(closed)) return "a folder of mode 0555 was taken as writable";
    if (!CanWriteFolder(open)) return "a folder of mode 0777 was taken as read-only";
    return "";
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
  EXPECT_TRUE(Entries(open).empty());
}

TEST(CanWriteFolder, AReadOnlyMountRefusesEvenRoot) {
  TempDir dir;
  const fs::path folder = dir.Path() / "program";
  fs::create_directories(folder / "inner");
  const ChildOutcome outcome = RunWithReadOnlyFolder(folder, [&]() -> std::string {
    if (CanWriteFolder(folder)) return "the read-only folder was taken as writable";
    if (CanWriteFolder(folder / "inner")) return "a folder inside it was taken as writable";
    if (!CanWriteFolder(dir.Path())) return "the writable folder around it was taken as read-only";
    return "";
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

}  // namespace
}  // namespace xhs::test

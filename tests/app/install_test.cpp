// The program as people install it: `cmake --install` of this build and the .deb that
// scripts/package makes hold the program, its desktop entry, icons and metainfo, checked
// with desktop-file-validate and appstreamcli, and its man page, copyright and changelog;
// lintian finds nothing wrong with the .deb; the unpacked program opens its window under
// Xvfb and saves beside itself, or in the user's download folder when its folder is
// read-only or a system place, as an installed program's is.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl_module.hpp"
#include "support/isolated_child.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/wait.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

const std::string kAppId = XHS_APP_ID;
const std::string kIcon = XHS_ICON_NAME;
const std::string kVersion = XHS_VERSION;

// What a tool writes to stderr (a validator's warnings) counts as its output here.
ToolRun RunWithErrors(const std::vector<std::string>& args,
                      const std::vector<std::string>& extraEnv = {}) {
  return RunTool(args, extraEnv, Capture::kStdoutAndStderr);
}

// Every regular file below root, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) files.insert(fs::relative(it->path(), root).string());
  }
  return files;
}

// The [Desktop Entry] group's keys.
std::map<std::string, std::string> DesktopEntry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  const std::string text = ReadFile(file);
  bool inGroup = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] == '[') {
      inGroup = line == "[Desktop Entry]";
    } else if (inGroup && line.find('=') != std::string::npos) {
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return keys;
}

// Width and height from a PNG's header, or nullopt when it is no PNG.
std::optional<std::pair<unsigned, unsigned>> PngSize(const fs::path& file) {
  const std::string bytes = ReadFile(file);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto word = [&](size_t at) {
    unsigned value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return std::pair{word(16), word(20)};
}

// What an installed tree (a prefix such as /usr) must hold, with the files' paths.
std::set<std::string> ExpectedFiles() {
  std::set<std::string> files = {
      "bin/xhs-saver",
      XHS_MODULE_FOLDER "/xhs-saver-curl.so",
      "share/applications/" + kAppId + ".desktop",
      "share/metainfo/" + kAppId + ".metainfo.xml",
      "share/icons/hicolor/scalable/apps/" + kIcon + ".svg",
      "share/man/man1/xhs-saver.1.gz",
      "share/doc/xhs-saver/copyright",
      "share/doc/xhs-saver/changelog.gz",
  };
  for (const char* size : {"48", "128", "256"}) {
    files.insert("share/icons/hicolor/" + std::string(size) + "x" + size + "/apps/" + kIcon +
                 ".png");
  }
  return files;
}

// A gzip file's text, or nullopt when it is none. It must carry no file name and no time
// (gzip -n): those would make two builds of the same tree differ.
std::optional<std::string> ReproducibleGzipText(const fs::path& file) {
  const std::string bytes = ReadFile(file);
  if (bytes.size() < 10 || bytes.compare(0, 3, "\x1f\x8b\x08") != 0) return std::nullopt;
  EXPECT_EQ(bytes[3], 0) << file << ": flags (a stored name?)";
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << file << ": a time is stored";
  const ToolRun text = RunTool({"gzip", "-dc", file.string()});
  if (!text.Ok()) return std::nullopt;
  return text.out;
}

// Checks the man page, the copyright and the changelog of an installed tree.
void CheckPapers(const fs::path& prefix) {
  const fs::path manPage = prefix / "share/man/man1/xhs-saver.1.gz";
  const auto manText = ReproducibleGzipText(manPage);
  ASSERT_TRUE(manText) << manPage;
  EXPECT_EQ(manText->rfind(".TH XHS-SAVER 1 ", 0), 0u) << *manText;
  for (const char* said : {"xhs-saver \\- ", ".SH OPTIONS", "小红书下载", "XDG_DOWNLOAD_DIR"}) {
    EXPECT_NE(manText->find(said), std::string::npos) << said;
  }
  // As lintian reads it: man's own warnings, on the page laid out in UTF-8.
  const ToolRun manCheck =
      RunWithErrors({"man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", manPage.string()},
                    {"LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80"});
  EXPECT_EQ(manCheck.code, 0) << manCheck.out;
  EXPECT_EQ(manCheck.out.find("warning"), std::string::npos) << manCheck.out;

  const std::string copyright = ReadFile(prefix / "share/doc/xhs-saver/copyright");
  EXPECT_EQ(copyright.rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0u);
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the xhs-saver authors\nLicense: MIT\n"),
            std::string::npos)
      << copyright;
  // The licence below it is LICENSE's, word for word: a line each, " ." for an empty one.
  const std::string license = ReadFile(fs::path(XHS_SOURCE_DIR) / "LICENSE");
  const size_t permission = license.find("Permission is hereby granted");
  ASSERT_NE(permission, std::string::npos);
  std::string expected;
  size_t start = permission;
  while (start < license.size()) {
    const size_t end = license.find('\n', start);
    const std::string line = license.substr(start, end - start);
    expected += line.empty() ? " .\n" : " " + line + "\n";
    start = end == std::string::npos ? license.size() : end + 1;
  }
  EXPECT_NE(copyright.find("License: MIT\n" + expected), std::string::npos) << expected;

  const auto changelog = ReproducibleGzipText(prefix / "share/doc/xhs-saver/changelog.gz");
  ASSERT_TRUE(changelog);
  // The newest entry is this version's.
  EXPECT_EQ(changelog->rfind("xhs-saver (" + kVersion + ") ", 0), 0u) << *changelog;
}

// Checks an installed tree under prefix; failures are reported as test failures.
void CheckInstalledTree(const fs::path& prefix) {
  EXPECT_EQ(FilesBelow(prefix), ExpectedFiles());

  const fs::path program = prefix / "bin" / "xhs-saver";
  EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;

  const fs::path desktop = prefix / "share/applications" / (kAppId + ".desktop");
  const ToolRun desktopCheck = RunWithErrors({"desktop-file-validate", desktop.string()});
  EXPECT_EQ(desktopCheck.code, 0) << desktopCheck.out;
  // desktop-file-validate is silent on success; its warnings would still exit 0.
  EXPECT_EQ(desktopCheck.out, "");
  const auto entry = DesktopEntry(desktop);
  EXPECT_EQ(entry.count("Name[zh_CN]"), 1u);
  EXPECT_EQ(entry.count("Comment[zh_CN]"), 1u);
  EXPECT_EQ(entry.count("Comment"), 1u);
  EXPECT_EQ(entry.count("Categories") ? entry.at("Categories") : "", "Network;FileTransfer;");
  // The menu finds the program and its icon by these names.
  EXPECT_EQ(entry.count("Exec") ? entry.at("Exec") : "", program.filename().string());
  EXPECT_EQ(entry.count("Icon") ? entry.at("Icon") : "", kIcon);

  const fs::path metainfo = prefix / "share/metainfo" / (kAppId + ".metainfo.xml");
  const ToolRun metainfoCheck =
      RunWithErrors({"appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_EQ(metainfoCheck.code, 0) << metainfoCheck.out;
  const std::string metainfoText = ReadFile(metainfo);
  EXPECT_NE(metainfoText.find("<release version=\"" + kVersion + "\""), std::string::npos);
  EXPECT_NE(metainfoText.find("<screenshot type=\"default\">"), std::string::npos);
  EXPECT_NE(metainfoText.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop<"),
            std::string::npos);

  for (unsigned size : {48u, 128u, 256u}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(PngSize(prefix / "share/icons/hicolor" / folder / "apps" / (kIcon + ".png")),
              std::pair(size, size))
        << folder;
  }
  EXPECT_EQ(ReadFile(prefix / "share/icons/hicolor/scalable/apps" / (kIcon + ".svg")),
            ReadFile(fs::path(XHS_SOURCE_DIR) / "data" / (kIcon + ".svg")));
  EXPECT_NE(metainfoText.find("<project_license>MIT</project_license>"), std::string::npos);
  CheckPapers(prefix);
}

TEST(InstallRules, PutTheProgramAndItsDesktopFilesInPlace) {
  TempDir prefix;
  const ToolRun install = RunWithErrors(
      {XHS_CMAKE_COMMAND, "--install", XHS_BUILD_DIR, "--prefix", prefix.Path().string()});
  ASSERT_EQ(install.code, 0) << install.out;
  CheckInstalledTree(prefix.Path());
}

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    unpacked_ =
        RunWithErrors({"dpkg-deb", "-x", XHS_PACKAGE_PATH, root_->Path().string()}).code == 0;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fs::exists(XHS_PACKAGE_PATH))
        << XHS_PACKAGE_PATH << " is missing: the xhs-package target makes it";
    ASSERT_TRUE(unpacked_) << "dpkg-deb -x failed on " << XHS_PACKAGE_PATH;
  }
  static fs::path Root() { return root_->Path(); }
  static std::string Field(const std::string& name) {
    std::string value = RunWithErrors({"dpkg-deb", "--field", XHS_PACKAGE_PATH, name}).out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static inline TempDir* root_ = nullptr;
  static inline bool unpacked_ = false;
};

TEST_F(Package, HoldsTheInstalledTreeUnderUsr) {
  std::set<std::string> expected;
  for (const auto& file : ExpectedFiles()) expected.insert("usr/" + file);
  EXPECT_EQ(FilesBelow(Root()), expected);
  CheckInstalledTree(Root() / "usr");
  // And the two together, as software centres read them.
  const ToolRun tree =
      RunWithErrors({"appstreamcli", "validate-tree", "--no-net", Root().string()});
  EXPECT_EQ(tree.code, 0) << tree.out;
}

TEST_F(Package, ItsFieldsNameTheVersionAndTheLinkedLibraries) {
  EXPECT_EQ(Field("Package"), "xhs-saver");
  EXPECT_EQ(Field("Version"), kVersion);
  EXPECT_EQ(fs::path(XHS_PACKAGE_PATH).filename(),
            "xhs-saver_" + kVersion + "_" + Field("Architecture") + ".deb");
  // Computed from the libraries the program links, not written by hand.
  const std::string depends = Field("Depends");
  for (const char* library : {"libqt6widgets6", "libcurl4", "libpcre2-16-0", "libssl3", "libc6"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  }
  // A CJK font for the window's text; xdg-open for 打开下载文件夹.
  EXPECT_EQ(Field("Recommends"),
            "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, xdg-utils");
}

// libcurl and what it brings wait for the first request: the program names none of them,
// and finds the module from its own folder, where the package put it.
TEST_F(Package, TheProgramLoadsLibcurlFromItsOwnModule) {
  const fs::path program = Root() / "usr/bin/xhs-saver";
  const std::string dynamic = RunWithErrors({"readelf", "-d", program.string()}).out;
  EXPECT_NE(dynamic.find("Library runpath: [$ORIGIN/../" XHS_MODULE_FOLDER "]"), std::string::npos)
      << dynamic;
  for (const char* library : {"libcurl", "libcrypto", "libssl"}) {
    EXPECT_EQ(dynamic.find(library), std::string::npos) << library << " in " << dynamic;
  }
  const fs::path module = program.parent_path() / ".." / XHS_MODULE_FOLDER / kCurlModuleFile;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto entry = reinterpret_cast<CurlModuleEntry>(dlsym(handle, kCurlModuleEntry));
  ASSERT_NE(entry, nullptr);
  const CurlModule* table = entry(nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(table->openHandles(), 0);
  // Nothing of ours but the entry is exported: the module's copies stay its own.
  const std::string exported = RunWithErrors({"nm", "-D", "--defined-only", module.string()}).out;
  EXPECT_EQ(exported.find("xhs::"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("_ZN3xhs"), std::string::npos) << exported;
}

// Debian's own check of a package: no error and no warning (its notes, I:, may stay).
TEST_F(Package, LintianFindsNoErrorOrWarning) {
  if (!RunWithErrors({"lintian", "--version"}).Ok()) {
    GTEST_SKIP() << "lintian is not installed (scripts/deps installs it)";
  }
  const ToolRun lintian =
      RunWithErrors({"lintian", "--fail-on", "error,warning", "--no-cfg", XHS_PACKAGE_PATH});
  EXPECT_EQ(lintian.code, 0) << lintian.out;
  for (const char* tag : {"\nE: ", "\nW: "}) {
    EXPECT_EQ(("\n" + lintian.out).find(tag), std::string::npos) << lintian.out;
  }
}

// Starts Xvfb and the program from prefix/bin with home as its home, waits for the window,
// checks where the download root went, and closes the window with Esc. Answers "" or what
// went wrong (it runs in a child process, where test assertions would be lost).
std::string ShowWindowAndClose(const fs::path& prefix, const fs::path& home,
                               const fs::path& expectedRoot, const fs::path& unexpectedRoot) {
  const XServer xvfb = StartXvfb("1024x768x24");
  if (xvfb.display.empty()) {
    Stop(xvfb.pid);
    return "Xvfb did not start";
  }
  // The unpacked tree is in the test's temporary folder, where the program would not save
  // beside itself: it gets a temporary folder of its own in the home.
  const fs::path temp = home / "tmp";
  fs::create_directories(temp);
  const std::vector<std::string> env = {
      "DISPLAY=" + xvfb.display, "QT_QPA_PLATFORM=xcb", "HOME=" + home.string(),
      "XDG_CONFIG_HOME=",        "XDG_DOWNLOAD_DIR=",   "TMPDIR=" + temp.string()};
  const pid_t program = Spawn({(prefix / "bin" / "xhs-saver").string()}, env);
  std::string problem;
  std::string window;
  const bool shown = WaitUntil(
      [&] {
        const ToolRun found =
            RunWithErrors({"xdotool", "search", "--onlyvisible", "--name", "Tovrin"}, env);
        window = found.out.substr(0, found.out.find('\n'));
        return found.code == 0 && !window.empty();
      },
      30);
  if (program < 0 || !shown) {
    problem = "the window did not come up";
  } else if (!fs::is_directory(expectedRoot)) {
    problem = "no download root at " + expectedRoot.string();
  } else if (fs::exists(unexpectedRoot)) {
    problem = "a download root at " + unexpectedRoot.string();
  } else if (RunWithErrors({"xdotool", "windowfocus", "--sync", window}, env).code != 0 ||
             RunWithErrors({"xdotool", "key", "Escape"}, env).code != 0) {
    problem = "xdotool could not press Esc in the window";
  } else if (const int code = WaitForExit(program, 10); code != 0) {
    problem = "Esc ended the program with " + std::to_string(code);
  }
  if (!problem.empty()) Stop(program);
  Stop(xvfb.pid);
  return problem;
}

TEST_F(Package, TheUnpackedProgramShowsItsWindowAndSavesBesideItself) {
  TempDir home;
  const fs::path bin = Root() / "usr" / "bin";
  EXPECT_EQ(ShowWindowAndClose(Root() / "usr", home.Path(), bin / "小红书下载",
                               home.Path() / "Downloads" / "小红书下载"),
            "");
  fs::remove_all(bin / "小红书下载");
}

// As installed for a user: the program's folder cannot be written, so the download root is
// in the user's download folder (~/Downloads, made for an account that has none yet).
TEST_F(Package, FromAReadOnlyFolderItSavesInTheUsersDownloadFolder) {
  TempDir home;
  const fs::path bin = Root() / "usr" / "bin";
  const ChildOutcome outcome = RunWithReadOnlyFolder(Root(), [&] {
    return ShowWindowAndClose(Root() / "usr", home.Path(), home.Path() / "Downloads" / "小红书下载",
                              bin / "小红书下载");
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

// Installed in a system place and run as root, who may write there, the program still saves
// in the user's download folder: the package's tree shown at /opt/xhs-saver, in a mount
// namespace of the test's own.
TEST_F(Package, InstalledInASystemPlaceAndRunAsRootItSavesInTheUsersDownloadFolder) {
  TempDir home;
  const fs::path installed = "/opt/xhs-saver";
  const ChildOutcome outcome = RunWithFolderShownAt(Root() / "usr", installed, [&] {
    if (::geteuid() != 0) return std::string("not root in the child");
    return ShowWindowAndClose(installed, home.Path(), home.Path() / "Downloads" / "小红书下载",
                              installed / "bin" / "小红书下载");
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
  EXPECT_FALSE(fs::exists(Root() / "usr" / "bin" / "小红书下载"));
}

}  // namespace
}  // namespace xhs::test

// The download root on Windows: never in the folder GetTempPathW answers, where Explorer
// runs an exe opened inside a zip, nor in a system place, however the paths are spelt. The
// temporary folder is the test's own, set through TMP for this process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "notes/download_jobs.hpp"
#include "notes/settings.hpp"
#include "platform/files.hpp"
#include "platform/user_folders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRootName = L"\u5C0F\u7EA2\u4E66\u4E0B\u8F7D";

std::optional<std::wstring> Variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

void SetVariable(const wchar_t* name, const std::optional<std::wstring>& value) {
  SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

std::wstring ShortName(const fs::path& path) {
  std::wstring name(MAX_PATH + 1, L'\0');
  name.resize(GetShortPathNameW(path.c_str(), name.data(), static_cast<DWORD>(name.size())));
  return name;
}

std::wstring Upper(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

class DownloadRootWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(place_.Path().empty());
    fs::create_directories(Temp());
    for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) saved_.push_back(Variable(name));
    SetVariable(L"TMP", Temp().wstring());
  }
  void TearDown() override {
    const wchar_t* names[] = {L"TMP", L"TEMP", L"USERPROFILE"};
    for (std::size_t i = 0; i < saved_.size(); ++i) SetVariable(names[i], saved_[i]);
  }

  // A long name with a space, so that it has a short 8.3 form.
  fs::path Temp() const { return place_.Path() / L"Local Temporary Files"; }
  static fs::path Downloads() { return UserDownloadFolder() / kRootName; }

  TempDir place_;
  std::vector<std::optional<std::wstring>> saved_;
};

// GetTempPathW reads TMP, then TEMP, then USERPROFILE, and answers the value with a
// backslash after it.
TEST_F(DownloadRootWin32, TheTemporaryFolderIsTmpThenTempThenTheProfile) {
  const fs::path other = place_.Path() / L"other";
  const fs::path profile = place_.Path() / L"profile";
  fs::create_directories(other);
  fs::create_directories(profile);
  SetVariable(L"TEMP", other.wstring());
  SetVariable(L"USERPROFILE", profile.wstring());
  EXPECT_EQ(UserTempFolder(), fs::path(Temp().wstring() + L"\\"));
  SetVariable(L"TMP", std::nullopt);
  EXPECT_EQ(UserTempFolder(), fs::path(other.wstring() + L"\\"));
  SetVariable(L"TEMP", std::nullopt);
  EXPECT_EQ(UserTempFolder(), fs::path(profile.wstring() + L"\\"));
}

TEST_F(DownloadRootWin32, SpellingsOfTheSameFolderCompareAlike) {
  const fs::path inside = Temp() / L"Temp1_xhs-saver-win64.zip" / L"xhs-saver";
  const fs::path sibling = place_.Path() / L"Local Temporary Files-not";
  fs::create_directories(inside);
  fs::create_directories(sibling);
  const std::wstring shortTemp = ShortName(Temp());
  const std::wstring slashes = [&] {
    std::wstring text = inside.wstring();
    for (wchar_t& c : text) {
      if (c == L'\\') c = L'/';
    }
    return text;
  }();
  struct Case {
    const wchar_t* name;
    fs::path path, folder;
    bool inside;
  };
  const Case cases[] = {
      {L"the folder itself", Temp(), Temp(), true},
      {L"a folder in it", inside, Temp(), true},
      {L"with a trailing backslash", inside, Temp().wstring() + L"\\", true},
      {L"in upper case", Upper(inside.wstring()), Temp(), true},
      {L"with forward slashes", slashes, Temp(), true},
      {L"with dot-dot", inside, Temp() / L"x" / L"..", true},
      {L"a name that only starts alike", sibling, Temp(), false},
      {L"the folder above", place_.Path(), Temp(), false},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A volume without 8.3 names answers the long name; Wine makes up short ones (LOCA~2VO).
  if (!shortTemp.empty() && shortTemp != Temp().wstring()) {
    all.push_back({L"the folder's short name", inside, shortTemp, true});
    all.push_back({L"the path's short name", ShortName(inside), Temp(), true});
    all.push_back({L"the short name of the folder above", ShortName(place_.Path()), Temp(), false});
  } else {
    std::printf("note: no short name for %s\n", Temp().string().c_str());
  }
  for (const Case& c : all) {
    SCOPED_TRACE(fs::path(c.name).string() + ": " + c.path.string() + " in " + c.folder.string());
    EXPECT_EQ(IsSameOrInsideFolder(c.path, c.folder), c.inside);
  }
}

TEST_F(DownloadRootWin32, AProgramInTheTemporaryFolderOrBesideAFileSavesInTheDownloads) {
  const fs::path zipCopy = Temp() / L"Temp1_xhs-saver-win64.zip" / L"xhs-saver";
  const fs::path desktop = place_.Path() / L"Desktop" / L"xhs-saver";
  const fs::path blocked = place_.Path() / L"blocked";
  fs::create_directories(zipCopy);
  fs::create_directories(desktop);
  fs::create_directories(blocked);
  MakeFile(blocked / kRootName, "not a folder");
  EXPECT_EQ(DownloadRootFor(desktop), desktop / kRootName);
  EXPECT_EQ(DownloadRootFor(zipCopy), Downloads());
  EXPECT_EQ(DownloadRootFor(Temp()), Downloads());
  EXPECT_EQ(DownloadRootFor(blocked), Downloads());
  // The temporary folder named by its short form, as GetTempPathW answers it for a long
  // user name.
  const std::wstring shortTemp = ShortName(Temp());
  if (!shortTemp.empty()) {
    SetVariable(L"TMP", shortTemp);
    EXPECT_EQ(DownloadRootFor(zipCopy), Downloads());
    EXPECT_EQ(DownloadRootFor(desktop), desktop / kRootName);
  }
}

std::wstring WithSlashes(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'\\') c = L'/';
  }
  return text;
}

// Each Program Files folder, the Windows folder and ProgramData are the system's, spelt in
// any case, with short names or forward slashes; a folder whose name only starts alike is not.
TEST_F(DownloadRootWin32, SystemPlacesAreTheProgramFilesWindowsAndProgramDataFolders) {
  const std::vector<fs::path> places = SystemPlaces();
  ASSERT_GE(places.size(), 3u);
  struct Case {
    std::wstring path;
    bool system;
  };
  std::vector<Case> cases;
  for (const fs::path& place : places) {
    cases.push_back({place.wstring(), true});
    cases.push_back({(place / L"xhs-saver").wstring(), true});
    cases.push_back({Upper((place / L"xhs-saver").wstring()), true});
    cases.push_back({WithSlashes((place / L"xhs-saver").wstring()), true});
    cases.push_back({(place / L"xhs-saver" / L".." / L"bin").wstring(), true});
    cases.push_back({place.wstring() + L" Old\\xhs-saver", false});
    cases.push_back({place.wstring() + L"2", false});
    cases.push_back({(place / L".." / L"Users-xhs" / L"xhs-saver").wstring(), false});
    const std::wstring shortPlace = ShortName(place);
    if (!shortPlace.empty() && shortPlace != place.wstring()) {
      cases.push_back({shortPlace + L"\\xhs-saver", true});
    }
  }
  cases.push_back({place_.Path().wstring(), false});
  cases.push_back({Temp().wstring(), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.path).string());
    EXPECT_EQ(IsInSystemPlace(c.path), c.system);
  }
  // What each place is: its own known folder, as this Windows names them.
  const auto has = [&](const std::wstring& name) {
    for (const fs::path& place : places) {
      const std::wstring last = place.filename().wstring();
      if (CompareStringOrdinal(last.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(L"Program Files"));
  EXPECT_TRUE(has(L"Program Files (x86)"));
  EXPECT_TRUE(has(L"Windows"));
  EXPECT_TRUE(has(L"ProgramData"));
}

// An administrator may write into Program Files (under Wine every user may), yet an
// installed program saves in the user's downloads; a writable folder of the user's keeps
// the files beside the program.
TEST_F(DownloadRootWin32, AProgramInASystemPlaceSavesInTheDownloads) {
  for (const fs::path& place : SystemPlaces()) {
    SCOPED_TRACE(place.string());
    EXPECT_EQ(DownloadRootFor(place / L"xhs-saver"), Downloads());
  }
  const fs::path lookalike = place_.Path() / L"Program Files" / L"xhs-saver";
  fs::create_directories(lookalike);
  EXPECT_EQ(DownloadRootFor(lookalike), lookalike / kRootName);
}

constexpr wchar_t kInstalledChild[] = L"XHS_INSTALLED_CHILD";

// The test program itself copied into Program Files and started from there: the root it
// resolves at start, as the window does, is in the user's download folder, and nothing is
// made beside it.
TEST_F(DownloadRootWin32, AProgramCopiedIntoProgramFilesSavesInTheDownloads) {
  const std::vector<fs::path> places = SystemPlaces();
  ASSERT_FALSE(places.empty());
  const fs::path installed =
      places.front() / (L"xhs-saver-test-" + std::to_wstring(GetCurrentProcessId()));
  std::error_code error;
  ASSERT_TRUE(fs::create_directories(installed, error)) << error.message();
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const fs::path exe = installed / fs::path(self).filename();
  ASSERT_TRUE(fs::copy_file(self, exe, error)) << error.message();
  std::wstring command = L"\"" + exe.wstring() +
                         L"\" --gtest_also_run_disabled_tests"
                         L" --gtest_filter=InstalledChild.DISABLED_ResolvesItsRoot";
  const fs::path report = place_.Path() / L"report.txt";
  SetVariable(kInstalledChild, report.wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &process);
  SetVariable(kInstalledChild, std::nullopt);
  DWORD code = 1;
  if (started) {
    WaitForSingleObject(process.hProcess, 120000);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  EXPECT_TRUE(started);
  EXPECT_EQ(code, 0u);
  const std::string resolved = ReadFile(report);
  EXPECT_EQ(fs::path(std::u8string(resolved.begin(), resolved.end())), Downloads())
      << "the root the copy resolved";
  EXPECT_FALSE(fs::exists(installed / kRootName)) << "a root beside the installed program";
  fs::remove_all(installed, error);
}

// Run only by the test above, in the copy: writes the root it resolved into the report.
TEST(InstalledChild, DISABLED_ResolvesItsRoot) {
  const std::optional<std::wstring> report = Variable(kInstalledChild);
  ASSERT_TRUE(report);
  Settings builtIn;
  builtIn.downloadRoot = PrepareDownloads(builtIn);
  EXPECT_TRUE(fs::is_directory(builtIn.downloadRoot));
  const std::u8string root = builtIn.downloadRoot.u8string();
  MakeFile(*report, std::string(root.begin(), root.end()));
}

}  // namespace
}  // namespace xhs::test

// The download root on Windows: never in the folder GetTempPathW answers, where Explorer
// runs an exe opened inside a zip, however the two paths are spelt. The temporary folder is
// the test's own, set through TMP for this process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "notes/settings.hpp"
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

}  // namespace
}  // namespace xhs::test

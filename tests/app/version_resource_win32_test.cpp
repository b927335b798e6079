// The version resource of the built xhs-saver.exe, read back as Explorer's details do
// (GetFileVersionInfoW, VerQueryValueW): tagged Chinese (Simplified), its strings in one
// 0804 table in UTF-16, the version the build's, the authors and their copyright; the icon
// and the manifest beside it, the manifest as the loader's activation context reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace xhs::test {
namespace {

const std::wstring kExe = L"" XHS_SAVER_EXE;
constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

std::wstring Widen(const char* utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  std::wstring wide(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), size);
  return wide;
}

class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(kExe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource in the exe, error " << GetLastError();
    info_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(kExe.c_str(), 0, size, info_.data()));
  }

  // The value at a VerQueryValueW path, as bytes; empty when there is none.
  std::string Query(const std::wstring& path) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info_.data(), path.c_str(), &value, &length) || value == nullptr) return {};
    return std::string(static_cast<const char*>(value), length);
  }
  // A string of the 0804 table (its length counts characters and the terminating zero).
  std::wstring String(const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info_.data(), (L"\\StringFileInfo\\080404b0\\" + name).c_str(), &value,
                        &length) ||
        value == nullptr) {
      return L"<missing>";
    }
    return std::wstring(static_cast<const wchar_t*>(value));
  }

  std::vector<char> info_;
};

TEST_F(VersionResource, IsOneChineseTableInUtf16) {
  struct Translation {
    WORD language;
    WORD codePage;
  };
  const std::string translations = Query(L"\\VarFileInfo\\Translation");
  ASSERT_EQ(translations.size(), sizeof(Translation));
  Translation only{};
  memcpy(&only, translations.data(), sizeof only);
  EXPECT_EQ(only.language, kChineseSimplified);
  EXPECT_EQ(only.codePage, 1200);
  // No other table for a reader to fall back to.
  EXPECT_EQ(String(L"FileDescription"), Widen("保存小红书笔记的图片和视频"));
  void* value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(info_.data(), L"\\StringFileInfo\\040904b0\\FileDescription", &value,
                              &length));
}

TEST_F(VersionResource, NamesTheProgramItsVersionAndItsCopyright) {
  const std::wstring version = Widen(XHS_VERSION);
  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {
      {L"FileDescription", Widen("保存小红书笔记的图片和视频")},
      {L"FileVersion", version + L".0"},
      {L"ProductVersion", version},
      {L"InternalName", L"xhs-saver"},
      {L"OriginalFilename", L"xhs-saver.exe"},
      {L"ProductName", L"xhs-saver"},
      {L"LegalCopyright", L"Copyright (c) 2026 the xhs-saver authors"},
      {L"CompanyName", L"the xhs-saver authors"},
  };
  for (const auto& [name, value] : strings) EXPECT_EQ(String(name), value) << name;

  const std::string fixed = Query(L"\\");
  ASSERT_EQ(fixed.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO numbers{};
  memcpy(&numbers, fixed.data(), sizeof numbers);
  EXPECT_EQ(numbers.dwSignature, 0xFEEF04BDu);
  const std::wstring dotted = std::to_wstring(HIWORD(numbers.dwFileVersionMS)) + L"." +
                              std::to_wstring(LOWORD(numbers.dwFileVersionMS)) + L"." +
                              std::to_wstring(HIWORD(numbers.dwFileVersionLS)) + L"." +
                              std::to_wstring(LOWORD(numbers.dwFileVersionLS));
  EXPECT_EQ(dotted, version + L".0");
  EXPECT_EQ(numbers.dwProductVersionMS, numbers.dwFileVersionMS);
  EXPECT_EQ(numbers.dwProductVersionLS, numbers.dwFileVersionLS);
  EXPECT_EQ(numbers.dwFileType, static_cast<DWORD>(VFT_APP));
}

// The resource itself carries the language, and the icon and manifest are still there.
TEST(ExeResources, TheVersionIsTaggedChineseBesideTheIconAndManifest) {
  HMODULE exe = LoadLibraryExW(kExe.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr) << GetLastError();
  std::vector<WORD> languages;
  EnumResourceLanguagesW(
      exe, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO),
      [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) -> BOOL {
        reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(languages, std::vector<WORD>{kChineseSimplified});
  EXPECT_NE(FindResourceW(exe, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
  bool hasIcon = false;
  EnumResourceNamesW(
      exe, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR found) -> BOOL {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&hasIcon));
  EXPECT_TRUE(hasIcon);
  FreeLibrary(exe);
}

// The manifest as the loader takes it: an activation context made from the exe's resource 1
// (which fails on XML the loader cannot read), whose windows settings, asked by their
// namespace as Windows asks them, declare long paths and the density awareness.
TEST(ExeResources, TheManifestDeclaresLongPathsToTheLoader) {
  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = kExe.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE context = CreateActCtxW(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE)
      << "the manifest does not parse, error " << GetLastError();
  const auto setting = [&](const wchar_t* space, const wchar_t* name) -> std::wstring {
    wchar_t value[64] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, space, name, value, std::size(value), &written)) {
      return L"<missing, error " + std::to_wstring(GetLastError()) + L">";
    }
    return value;
  };
  constexpr const wchar_t* k2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
  EXPECT_EQ(setting(k2016, L"longPathAware"), L"true");
  EXPECT_EQ(setting(k2016, L"dpiAwareness"), L"PerMonitorV2, PerMonitor");
  EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"),
            L"true/pm");
  // Under its own namespace only: an older one does not know the setting.
  EXPECT_NE(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"longPathAware"),
            L"true");
  ReleaseActCtx(context);
}

}  // namespace
}  // namespace xhs::test

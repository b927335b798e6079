#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/user_folders.hpp"
#include "text/codepage.hpp"

namespace xhs {

namespace fs = std::filesystem;

namespace {

// Calls fill(buffer, size) as the Win32 path queries want: the length written, or the size
// needed when the buffer was too small, 0 on failure.
template <typename Fill>
std::wstring QueryPath(Fill fill) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);
  }
  return {};
}

// The path as the file system names it: links and junctions followed, 8.3 short names
// made long, the case as on disk. Of a path that cannot be opened, the part that can is.
std::wstring RealPath(const fs::path& path) {
  const std::wstring full = QueryPath([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
  if (full.empty()) return path.wstring();
  // FILE_FLAG_BACKUP_SEMANTICS: the handle of a folder.
  const HANDLE file =
      CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::wstring real;
  if (file != INVALID_HANDLE_VALUE) {
    real = QueryPath([&](wchar_t* buffer, DWORD size) {
      return GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    CloseHandle(file);
  }
  if (real.empty()) {
    real = QueryPath(
        [&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(full.c_str(), buffer, size); });
  }
  if (real.empty()) {
    // Not there (yet): the folder above made real, so that its short name compares too.
    const fs::path written(full);
    const fs::path above = written.parent_path();
    if (above.empty() || above == written) return full;
    return RealPath(above) + L"\\" + written.filename().wstring();
  }
  // The final path comes as \\?\C:\... or \\?\UNC\server\share\...
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\", kLong = L"\\\\?\\";
  if (real.compare(0, kUnc.size(), kUnc) == 0) return L"\\\\" + real.substr(kUnc.size());
  if (real.compare(0, kLong.size(), kLong) == 0) return real.substr(kLong.size());
  return real;
}

std::vector<std::wstring_view> PathParts(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A known folder's path, or empty where this Windows has none (the 64-bit Program Files
// folder for a 32-bit program).
fs::path KnownFolder(REFKNOWNFOLDERID id, DWORD flags) {
  PWSTR name = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, flags, nullptr, &name);
  fs::path folder;
  if (SUCCEEDED(result) && name) folder = fs::path(name);
  CoTaskMemFree(name);
  return folder;
}

}  // namespace

fs::path UserDownloadFolder() {
  // KF_FLAG_CREATE: a fresh account may not have the folder yet.
  return KnownFolder(FOLDERID_Downloads, KF_FLAG_CREATE);
}

Text FolderDisplayName(const fs::path& folder) {
  if (folder.empty()) return {};
  std::wstring name;
  // The shell's item reads the folder's desktop.ini, where Downloads keeps its localised name.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  IShellItem* item = nullptr;
  if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(&item)))) {
    PWSTR shown = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_NORMALDISPLAY, &shown)) && shown) name = shown;
    CoTaskMemFree(shown);
    item->Release();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  if (name.empty()) {
    fs::path normal = folder.lexically_normal();
    if (normal.filename().empty()) normal = normal.parent_path();
    name = normal.filename().wstring();
  }
  return WideToCp936(name);
}

bool CanWriteFolder(const fs::path& folder) {
  if (folder.empty()) return false;
  // A file made for real: the attributes, the ACLs and a read-only medium all answer as
  // they would for a download. Deleted on close, so it is gone whenever the program ends.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path probe = folder / (L".xhs-saver-probe." + std::to_wstring(GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(counter.fetch_add(1)));
    // DELETE: the right that removal on close takes.
    const HANDLE file = CreateFileW(
        probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

fs::path UserTempFolder() {
  // GetTempPathW reads TMP, then TEMP, then USERPROFILE, else the Windows folder.
  const std::wstring folder =
      QueryPath([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); });
  return fs::path(folder);
}

bool IsSameOrInsideFolder(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return false;
  const std::wstring inner = RealPath(path), outer = RealPath(folder);
  const std::vector<std::wstring_view> innerParts = PathParts(inner), outerParts = PathParts(outer);
  if (outerParts.empty() || outerParts.size() > innerParts.size()) return false;
  for (std::size_t i = 0; i < outerParts.size(); ++i) {
    // Names on NTFS compare without case, as the file system does it.
    if (CompareStringOrdinal(innerParts[i].data(), static_cast<int>(innerParts[i].size()),
                             outerParts[i].data(), static_cast<int>(outerParts[i].size()),
                             TRUE) != CSTR_EQUAL) {
      return false;
    }
  }
  return true;
}

std::vector<fs::path> SystemPlaces() {
  std::vector<fs::path> places;
  for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86,
                              FOLDERID_ProgramFilesX64, FOLDERID_Windows, FOLDERID_ProgramData}) {
    fs::path folder = KnownFolder(id, KF_FLAG_DEFAULT);
    if (!folder.empty()) places.push_back(std::move(folder));
  }
  // A 32-bit program on 64-bit Windows is told no 64-bit Program Files folder; WOW64 names it
  // in ProgramW6432.
  const std::wstring native = QueryPath([](wchar_t* buffer, DWORD size) {
    return GetEnvironmentVariableW(L"ProgramW6432", buffer, size);
  });
  if (!native.empty()) places.emplace_back(native);
  return places;
}

bool IsInSystemPlace(const fs::path& folder) {
  for (const fs::path& place : SystemPlaces()) {
    if (IsSameOrInsideFolder(folder, place)) return true;
  }
  return false;
}

}  // namespace xhs

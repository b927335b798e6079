#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/files.hpp"
#include "text/codepage.hpp"

namespace xhs {

namespace fs = std::filesystem;

namespace {

// A search pattern would match other names: no entry is called that on Windows.
bool HasWildcard(const fs::path& path) {
  return path.native().find_first_of(L"*?") != std::wstring::npos;
}

bool Exists(const fs::path& path) {
  if (path.empty()) return false;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // Entries in use by the system may refuse their attributes but still show in a search.
  if (HasWildcard(path)) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

fs::path ToOsPath(std::string_view name) {
  return fs::path(Cp936ToWide(name));
}

fs::path ProgramFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(name.size());
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), size);
    if (length == 0) return {};
    if (length < size) {
      name.resize(length);
      break;
    }
    // Cut off: the name may be up to 32767 units long.
    if (name.size() >= 32768) return {};
    name.resize(2 * name.size());
  }
  return fs::path(name).parent_path();
}

bool IsExistingFile(const fs::path& path) {
  if (path.empty() || HasWildcard(path)) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool EntryExists(const fs::path& path) {
  return Exists(path);
}

Status CreateFolder(const fs::path& path) {
  if (path.empty()) return Failure::Of(FailureCause::kFolder, "no folder name");
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    return detail::LastOsFailure(FailureCause::kFolder, path);
  }
  return {};
}

Status DeleteFileAt(const fs::path& path) {
  if (path.empty()) return Failure::Of(FailureCause::kDisk, "no file name");
  if (!DeleteFileW(path.c_str())) return detail::LastOsFailure(FailureCause::kDisk, path);
  return {};
}

Status DeleteEmptyFolder(const fs::path& path) {
  if (path.empty()) return Failure::Of(FailureCause::kFolder, "no folder name");
  // RemoveDirectoryW would remove a junction or a folder link itself, not only an empty folder.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Failure::Of(FailureCause::kFolder, PathText(path) + ": a link");
  }
  if (!RemoveDirectoryW(path.c_str())) return detail::LastOsFailure(FailureCause::kFolder, path);
  return {};
}

namespace detail {

std::vector<FolderEntry> ListFolder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  if (HasWildcard(folder)) return entries;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  FILETIME nowTime;
  GetSystemTimeAsFileTime(&nowTime);
  const ULONGLONG now = (ULONGLONG{nowTime.dwHighDateTime} << 32) | nowTime.dwLowDateTime;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry& listed = entries.emplace_back();
    listed.name = found.cFileName;
    // Links and junctions are left alone.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      listed.kind = FolderEntry::Kind::kFolder;
      continue;
    }
    listed.kind = FolderEntry::Kind::kFile;
    const ULONGLONG written = (ULONGLONG{found.ftLastWriteTime.dwHighDateTime} << 32) |
                              found.ftLastWriteTime.dwLowDateTime;
    // FILETIME counts 100 ns steps.
    if (now > written) listed.age = std::chrono::seconds((now - written) / 10000000);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

bool ProcessRuns(unsigned long pid) {
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

Failure LastOsFailure(FailureCause cause, const fs::path& path) {
  const DWORD error = GetLastError();
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::wstring said = length ? std::wstring(words, length) : std::wstring();
  if (words) LocalFree(words);
  while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r')) said.pop_back();
  std::wstring text = path.native() + L": error " + std::to_wstring(error);
  if (!said.empty()) text += L" (" + said + L")";
  // In UTF-8, as the library messages of the other transport are.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string detail(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), detail.data(), bytes,
                      nullptr, nullptr);
  return Failure::Of(cause, std::move(detail));
}

}  // namespace detail

}  // namespace xhs

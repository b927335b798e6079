#include <windows.h>

#include <string>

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

bool CreateFolder(const fs::path& path) {
  if (path.empty()) return false;
  return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool DeleteFileAt(const fs::path& path) {
  if (path.empty()) return false;
  return DeleteFileW(path.c_str()) != 0;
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

}  // namespace detail

}  // namespace xhs

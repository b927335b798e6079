#include <windows.h>

#include <algorithm>
#include <atomic>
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

// The handle kept in TempFile's int: Windows handles are 32-bit values in 64-bit processes
// too, so that they can be passed to 32-bit ones (HandleToLong, LongToHandle).
HANDLE AsHandle(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : LongToHandle(fd);
}

}  // namespace

fs::path ToOsPath(std::string_view name) {
  const std::u16string units = Cp936ToUtf16(name);
  return fs::path(std::wstring(units.begin(), units.end()));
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

bool TempFile::Open(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  if (target.filename().empty()) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Marked, and hidden while it is written, so that a leftover after a crash is never
    // taken for a picture.
    fs::path candidate = target;
    candidate.replace_filename(L"." + target.filename().native() + L"." +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter.fetch_add(1)) + L".part");
    const HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      fd_ = HandleToLong(file);
      path_ = std::move(candidate);
      target_ = target;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

bool TempFile::Write(const char* data, std::size_t size) {
  const HANDLE file = AsHandle(fd_);
  while (!failed_ && size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, data, piece, &written, nullptr) ||
        written == 0) {
      failed_ = true;
      break;
    }
    data += written;
    size -= written;
  }
  if (file == INVALID_HANDLE_VALUE) failed_ = true;
  return !failed_;
}

bool TempFile::Commit() {
  const HANDLE file = AsHandle(fd_);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The final name shows as an ordinary file.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  const bool shown = SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
  const bool closed = CloseHandle(file) != 0;
  fd_ = -1;
  if (failed_ || !shown || !closed ||
      !MoveFileExW(path_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(path_.c_str());
    path_.clear();
    return false;
  }
  path_.clear();
  return true;
}

TempFile::~TempFile() {
  if (fd_ >= 0) CloseHandle(AsHandle(fd_));
  if (!path_.empty()) DeleteFileW(path_.c_str());
}

}  // namespace detail

namespace {

// A process that may not be asked about is taken as running.
bool Runs(DWORD pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

void RemoveAbandonedIn(const fs::path& folder, std::chrono::seconds maxAge, int depth) {
  if (HasWildcard(folder)) return;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // Links and junctions are left alone, as are folders below the batch folders.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (depth > 0) RemoveAbandonedIn(folder / found.cFileName, maxAge, depth - 1);
      continue;
    }
    const DWORD writer = detail::TempFileWriter(fs::path(name));
    if (writer == 0) continue;
    ULARGE_INTEGER written;
    written.LowPart = found.ftLastWriteTime.dwLowDateTime;
    written.HighPart = found.ftLastWriteTime.dwHighDateTime;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    ULARGE_INTEGER now;
    now.LowPart = nowTime.dwLowDateTime;
    now.HighPart = nowTime.dwHighDateTime;
    // FILETIME counts 100 ns steps.
    const bool old =
        now.QuadPart > written.QuadPart && (now.QuadPart - written.QuadPart) / 10000000 >
                                               static_cast<unsigned long long>(maxAge.count());
    if (old || !Runs(writer)) DeleteFileW((folder / found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

void RemoveAbandonedTempFiles(const fs::path& folder, std::chrono::seconds maxAge) {
  RemoveAbandonedIn(folder, maxAge, 1);
}

bool WriteWholeFile(const fs::path& path, std::string_view bytes) {
  detail::TempFile file;
  return file.Open(path) && file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace xhs

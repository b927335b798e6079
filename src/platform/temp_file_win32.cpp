#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/temp_file.hpp"

namespace xhs {

namespace fs = std::filesystem;

namespace {

// The handle kept in TempFile's int: Windows handles are 32-bit values in 64-bit processes
// too, so that they can be passed to 32-bit ones (HandleToLong, LongToHandle).
HANDLE AsHandle(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : LongToHandle(fd);
}

}  // namespace

bool TempFile::Open(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  if (target.filename().empty()) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Hidden by its attribute too while it is written.
    fs::path candidate = target;
    candidate.replace_filename(
        detail::TempFileName(target.filename(), GetCurrentProcessId(), counter.fetch_add(1)));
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

}  // namespace xhs

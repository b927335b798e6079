#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/files.hpp"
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

namespace detail {

unsigned long CurrentProcessId() {
  return GetCurrentProcessId();
}

std::optional<Result<int>> CreateNewFile(const fs::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file != INVALID_HANDLE_VALUE) return Result<int>(static_cast<int>(HandleToLong(file)));
  if (GetLastError() == ERROR_FILE_EXISTS) return std::nullopt;
  return Result<int>(LastOsFailure(FailureCause::kDisk, path));
}

}  // namespace detail

Status TempFile::Write(const char* data, std::size_t size) {
  const HANDLE file = AsHandle(fd_);
  if (file == INVALID_HANDLE_VALUE) {
    failed_ = true;
    return Failure::Of(FailureCause::kDisk, "no file open");
  }
  if (failed_) return Failure::Of(FailureCause::kDisk, "an earlier write failed");
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) {
      failed_ = true;
      return detail::LastOsFailure(FailureCause::kDisk, path_);
    }
    data += written;
    size -= written;
  }
  return {};
}

Status TempFile::Close() {
  const HANDLE file = AsHandle(fd_);
  if (file != INVALID_HANDLE_VALUE) {
    Status status;
    // The final name shows as an ordinary file.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
      status = detail::LastOsFailure(FailureCause::kDisk, path_);
    }
    if (!CloseHandle(file) && status.ok()) {
      status = detail::LastOsFailure(FailureCause::kDisk, path_);
    }
    fd_ = -1;
    if (!status.ok()) {
      failed_ = true;
      return status;
    }
  } else if (path_.empty()) {
    return Failure::Of(FailureCause::kDisk, "no file open");
  }
  if (failed_) return Failure::Of(FailureCause::kDisk, "a write failed");
  return {};
}

Status TempFile::Commit() {
  Status status = Close();
  if (status.ok() && !MoveFileExW(path_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    status = detail::LastOsFailure(FailureCause::kDisk, target_);
  }
  if (!status.ok()) {
    if (!path_.empty()) DeleteFileW(path_.c_str());
    path_.clear();
    return status;
  }
  path_.clear();
  return {};
}

std::optional<Status> TempFile::CommitNew(const fs::path& target) {
  Status status = Close();
  if (status.ok()) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any entry of that name.
    if (MoveFileExW(path_.c_str(), target.c_str(), 0)) {
      path_.clear();
      return Status();
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return std::nullopt;
    SetLastError(error);
    status = detail::LastOsFailure(FailureCause::kDisk, target);
  }
  if (!path_.empty()) DeleteFileW(path_.c_str());
  path_.clear();
  return status;
}

TempFile::~TempFile() {
  if (fd_ >= 0) CloseHandle(AsHandle(fd_));
  if (!path_.empty()) DeleteFileW(path_.c_str());
}

}  // namespace xhs

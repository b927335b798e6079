#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/failure.hpp"
#include "text/text.hpp"

namespace xhs {

// Paths that reach the OS are the OS's own (UTF-8 bytes here), so a folder whose name
// code page 936 cannot spell still works. Only the names the program makes are Text.
inline constexpr char kPathSeparator =
    static_cast<char>(std::filesystem::path::preferred_separator);

// The OS's form of a name or path the program made in code page 936.
std::filesystem::path ToOsPath(std::string_view name);

// The folder of the running executable, exactly as the OS names it.
std::filesystem::path ProgramFolder();

// True only when an entry of that name exists and is not a directory.
bool IsExistingFile(const std::filesystem::path& path);
// True when any entry (file, folder, link) of that name exists.
bool EntryExists(const std::filesystem::path& path);
// Creates one folder level; fails when the parent is missing or the name is taken.
Status CreateFolder(const std::filesystem::path& path);
// Removes a file (never a folder).
Status DeleteFileAt(const std::filesystem::path& path);
// Removes a folder only while it holds no entry (never a link, never a file): one that
// gained an entry meanwhile stays, and the call fails.
Status DeleteEmptyFolder(const std::filesystem::path& path);

// Writes the bytes under a temporary name in the target's folder and renames it onto
// the target, so the target is either the old file or the whole new one.
Status WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Removes the hidden temporary files that writers killed mid-write leave behind, in folder
// and the folders directly inside it: those whose writing process no longer runs (its pid
// is in the name) and those last written more than maxAge ago, since a pid may be reused.
// A folder inside that held nothing else goes too; one that holds any other entry, or was
// empty already, stays.
void RemoveAbandonedTempFiles(const std::filesystem::path& folder,
                              std::chrono::seconds maxAge = std::chrono::hours(24));

// The extension with its dot ("" when none): the last dot of the last path component,
// not a leading one.
Text FileExtensionOf(std::string_view path);
Text PathWithoutExtension(std::string_view path);

// The path in UTF-8, for a failure's detail.
std::string PathText(const std::filesystem::path& path);

namespace detail {

// One entry of a folder as the sweep of abandoned temporary files sees it.
struct FolderEntry {
  enum class Kind { kFile, kFolder, kOther };  // kOther: links and special files
  std::filesystem::path name;
  Kind kind = Kind::kOther;
  // Since the last write, when the OS says; Windows counts it in whole seconds.
  std::optional<std::filesystem::file_time_type::duration> age;
};
// The entries of a folder, without "." and ".."; empty when it cannot be read.
std::vector<FolderEntry> ListFolder(const std::filesystem::path& folder);
// A process that may not be asked about is taken as running.
bool ProcessRuns(unsigned long pid);
// The failure of the OS call just made about path: its last error (errno, GetLastError)
// in words, after the path.
Failure LastOsFailure(FailureCause cause, const std::filesystem::path& path);

}  // namespace detail

}  // namespace xhs

#pragma once

#include <filesystem>
#include <vector>

#include "text/text.hpp"

namespace xhs {

// The user's download folder: XDG_DOWNLOAD_DIR as xdg-user-dir reads it (from
// $XDG_CONFIG_HOME/user-dirs.dirs, else the environment), else ~/Downloads. Missing levels
// are made, since a fresh account may not have the folder yet. Empty for an account without
// a home folder.
std::filesystem::path UserDownloadFolder();

// The name the user knows the folder by, in code page 936: on Windows the one Explorer shows
// (下载 for Downloads on a Chinese Windows, whatever the path says), elsewhere the folder's
// last component. Empty when there is none.
Text FolderDisplayName(const std::filesystem::path& folder);

// Whether a new file can be made in the folder, found out by making one: mode bits, ACLs,
// read-only mounts and root's privileges then all answer as they would for a download.
bool CanWriteFolder(const std::filesystem::path& folder);

// The user's temporary folder, where files may vanish: GetTempPathW on Windows (where
// Explorer runs an exe opened inside a zip), $TMPDIR when set and not empty, else /tmp.
std::filesystem::path UserTempFolder();

// Whether path is folder or lies inside it, both compared as the real paths they name:
// links resolved, and on Windows short 8.3 names made long and case ignored.
bool IsSameOrInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The places that belong to the system and to installed programs, never to a user's files
// whoever may write there: /usr, /opt, /bin, /sbin, /lib, /snap and /app on Linux; the
// Program Files folders (each of them), the Windows folder and ProgramData on Windows.
std::vector<std::filesystem::path> SystemPlaces();

// Whether folder is one of SystemPlaces or lies inside one, compared component by component
// as IsSameOrInsideFolder does: "/usr2" or "C:\Program Files Old" is no system place.
bool IsInSystemPlace(const std::filesystem::path& folder);

}  // namespace xhs

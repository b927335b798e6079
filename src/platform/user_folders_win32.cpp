#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <string>

#include "platform/user_folders.hpp"

namespace xhs {

namespace fs = std::filesystem;

fs::path UserDownloadFolder() {
  // KF_FLAG_CREATE: a fresh account may not have the folder yet.
  PWSTR name = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &name);
  fs::path folder;
  if (SUCCEEDED(result) && name) folder = fs::path(name);
  CoTaskMemFree(name);
  return folder;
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

}  // namespace xhs

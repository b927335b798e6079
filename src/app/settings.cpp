#include "app/settings.hpp"

#include "platform/files.hpp"

namespace xhs {

Text Settings::DownloadRoot() const {
  if (!downloadRoot.empty()) return downloadRoot;
  return ProgramFolder() + kPathSeparator + Text(kDownloadFolderName);
}

LocalDateTime Settings::Now() const {
  return clock ? clock() : CurrentLocalTime();
}

}  // namespace xhs

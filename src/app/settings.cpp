#include "app/settings.hpp"

#include "platform/files.hpp"

namespace xhs {

std::filesystem::path Settings::DownloadRoot() const {
  if (!downloadRoot.empty()) return downloadRoot;
  return ProgramFolder() / ToOsPath(kDownloadFolderName);
}

LocalDateTime Settings::Now() const {
  return clock ? clock() : CurrentLocalTime();
}

}  // namespace xhs

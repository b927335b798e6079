#pragma once

#include <filesystem>

#include "text/text.hpp"

namespace xhs {

// A plain HTTP/1.0 GET into memory, redirects followed, status not examined: the body,
// or what arrived before reading broke off. An empty url makes no request.
Bytes FetchUrlBytes(std::string_view url);

// Streams the url into a temporary file beside path and renames it onto path, so path
// holds the old file or the whole new one. True only for a complete 2xx transfer.
bool DownloadUrlToFile(std::string_view url, const std::filesystem::path& path);

namespace detail {
// The connect and no-progress time-out of both transfers (kDefaultTimeoutSeconds unless
// a test shortens it).
void SetTransferTimeoutSeconds(long seconds);
long TransferTimeoutSeconds();
}  // namespace detail

}  // namespace xhs

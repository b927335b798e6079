#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/transfer_policy.hpp"
#include "text/text.hpp"

namespace xhs {

// A plain HTTP/1.0 GET into memory, redirects followed (never from https down to http),
// status not examined: the body, or what arrived before reading broke off or reached
// kMaxPictureBytes. An empty url makes no request. Every transfer here also ends when it
// stalls below the floor of platform/transfer_policy.hpp.
Bytes FetchUrlBytes(std::string_view url, const TransferSettings& settings = {});

// The same GET, answering the body only when it is a whole 2xx answer of at most
// kMaxPictureBytes; nullopt for anything else.
std::optional<Bytes> FetchCompleteBody(std::string_view url, const TransferSettings& settings = {});

// Streams the url into a temporary file beside path and renames it onto path, so path
// holds the old file or the whole new one. True only for a complete 2xx transfer.
bool DownloadUrlToFile(std::string_view url, const std::filesystem::path& path,
                       const TransferSettings& settings = {});

}  // namespace xhs

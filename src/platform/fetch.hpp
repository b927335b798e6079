#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "text/text.hpp"

namespace xhs {

// A plain HTTP/1.0 GET into memory, redirects followed (never from https down to http),
// status not examined: the body, or what arrived before reading broke off or reached
// kMaxPictureBytes. An empty url makes no request. Every transfer here also ends when it
// stalls below the floor of platform/transfer_policy.hpp.
Bytes FetchUrlBytes(std::string_view url);

// The same GET, answering the body only when it is a whole 2xx answer of at most
// kMaxPictureBytes; nullopt for anything else.
std::optional<Bytes> FetchCompleteBody(std::string_view url);

// Streams the url into a temporary file beside path and renames it onto path, so path
// holds the old file or the whole new one. True only for a complete 2xx transfer.
bool DownloadUrlToFile(std::string_view url, const std::filesystem::path& path);

namespace detail {
// The connect and no-progress time-out of both transfers (kDefaultTimeoutSeconds unless
// a test shortens it).
void SetTransferTimeoutSeconds(long seconds);
long TransferTimeoutSeconds();
// Certificate authorities to trust in place of the system's (a PEM file), for tests that
// serve https; empty: the system's only.
void SetExtraCaFile(std::string path);
}  // namespace detail

}  // namespace xhs

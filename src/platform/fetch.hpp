#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.hpp"
#include "platform/transfer_policy.hpp"
#include "text/text.hpp"

namespace xhs {

// A plain HTTP/1.0 GET into memory, redirects followed (never from https down to http),
// status not examined: the body, or what arrived before reading broke off or reached
// kMaxPictureBytes. An empty url makes no request. Every transfer here also ends when it
// stalls below the floor of platform/transfer_policy.hpp, and first waits for one of the
// kConnectionsPerHost places at its host.
Bytes FetchUrlBytes(std::string_view url, const TransferSettings& settings = {});

// The same GET, answering the body only when it is a whole 2xx answer of at most
// kMaxPictureBytes; for anything else, why not.
Result<Bytes> FetchCompleteBody(std::string_view url, const TransferSettings& settings = {});

// Told, on the transfer's thread, how many body bytes of a download have arrived so far,
// after each piece: announced is the final answer's Content-Length when it gave one. The
// file is whole only once the download succeeded.
using TransferProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> announced)>;

// Streams the url into a temporary file beside path and renames it onto path, so path
// holds the old file or the whole new one. Succeeds only for a complete 2xx transfer of at
// least one byte.
// progress, when given, hears of every piece received.
Status DownloadUrlToFile(std::string_view url, const std::filesystem::path& path,
                         const TransferSettings& settings = {},
                         const TransferProgress& progress = {});

}  // namespace xhs

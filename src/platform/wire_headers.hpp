#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/transfer_policy.hpp"

// The header lines a request sends on each hop, from the block the caller gave.

namespace xhs {

// The block's lines in order, empty ones skipped; nullopt when one is no header line: no
// name, a space or control byte in the name, or a line break inside it. Letting such a
// line through would let a value smuggle in lines of its own.
std::optional<std::vector<std::string>> RequestHeaderLines(std::string_view block);

// The lines that go out on a hop, by the rules of SendsHeaderOnHop.
std::vector<std::string> LinesForHop(const std::vector<std::string>& lines, HopFacts hop);

// A hop's header list in libcurl's terms.
struct LibcurlHeaderList {
  std::vector<std::string> lines;
  // What goes to libcurl as the request's own cookies, for it to write after those of
  // its cookie engine; nullopt when the list carries the Cookie line itself.
  std::optional<std::string> engineCookies;
  bool operator==(const LibcurlHeaderList&) const = default;
};

// Exactly the given lines that go out on the hop: a line without a value as "Name;"
// (libcurl reads "Name:" as "drop Name"), the Cookie lines joined into one where the first
// stood, and libcurl's own defaults beyond Host and Content-Length suppressed.
// engineHoldsCookies: libcurl's cookie engine has cookies a redirect set earlier, and
// would write a second Cookie line of its own.
LibcurlHeaderList LibcurlHeadersForHop(const std::vector<std::string>& lines, HopFacts hop,
                                       bool engineHoldsCookies);

}  // namespace xhs

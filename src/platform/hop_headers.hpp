#pragma once

#include <optional>
#include <string>
#include <string_view>

// The header lines of one hop, as a transfer hands them over line by line.

namespace xhs {

// The status code of a status line, 0 when it has none.
long StatusCodeOf(std::string_view statusLine);

// Takes one hop's header lines apart: a proxy's answer to CONNECT, which comes before the
// request goes out, interim 1xx blocks, and the final block with its status and Location.
// Blocks are kept with CRLF after each line and the empty line at the end.
class HopHeaders {
 public:
  // A line with or without its line break. beforeRequest: the request has not gone out
  // yet, so the line can only belong to a proxy's answer to CONNECT. Lines after the
  // final block (trailers of a chunked body) are not part of it.
  void Add(std::string_view line, bool beforeRequest);

  bool FinalDone() const { return finalDone_; }
  // Once a line of the response itself (not CONNECT's) has arrived.
  bool ResponseStarted() const { return responseStarted_; }
  const std::string& Block() const { return block_; }
  long Status() const { return status_; }
  // The last Location value of the block, blanks around it dropped; empty when none.
  const std::string& Location() const { return location_; }
  // The complete answer of a proxy that refused the tunnel (not 2xx); it stands as the
  // answer, as it does over http. nullopt while there is none.
  std::optional<std::string> ConnectRefusal() const;

 private:
  std::string block_;
  long status_ = 0;
  std::string location_;
  bool blockStarted_ = false;
  bool finalDone_ = false;
  bool responseStarted_ = false;
  std::string connectBlock_;
  bool connectStarted_ = false;
  bool connectDone_ = false;
  long connectStatus_ = 0;
};

}  // namespace xhs

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_address.hpp"
#include "platform/transfer_policy.hpp"
#include "platform/transport.hpp"

namespace xhs {

// Takes a body's bytes as they arrive; false ends reading as broken.
using BodySink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// The one transfer engine of the OS the program is built for, for WebRequest and the
// downloads alike: libcurl on Linux, WinHttp (one call per stage, on an asynchronous
// session) on Windows. Exactly the given header block goes out, with what the library adds
// for HTTP itself (Host, Content-Length; WinHttp's Connection); redirects are followed hop
// by hop by the rules and the policy of transfer_policy.hpp, the idle time-out and the
// stall floor watched over the whole exchange by a TransferWatch.
class PlatformTransport final : public Transport {
 public:
  explicit PlatformTransport(TransferSettings settings = {},
                             TransferPolicy policy = kRequestPolicy);
  ~PlatformTransport() override;
  PlatformTransport(const PlatformTransport&) = delete;
  PlatformTransport& operator=(const PlatformTransport&) = delete;

  bool CheckPlatform() override;
  bool OpenSession(std::string_view proxyName) override;
  bool SetTimeouts(std::int64_t milliseconds) override;
  bool Connect(std::string_view host, int port) override;
  bool OpenRequest(std::string_view verb, std::string_view objectName, bool secure) override;
  bool SetCredentials(CredentialTarget target, std::string_view user,
                      std::string_view password) override;
  bool SetCookieHandling(bool enabled) override;
  bool DisableRedirects() override;
  bool AddRequestHeaders(std::string_view block) override;
  bool SendRequest(const Bytes& body) override;
  bool ReceiveResponse() override;
  bool ReadBody(Bytes& body) override;
  std::optional<Text> QueryRawHeaders() override;
  void Close() override;
  // The failure carries the hops so far.
  std::optional<Failure> LastFailure() const override;
  std::vector<std::string> Hops() const override;

  // The downloads' way in, in place of Connect and OpenRequest: the request for an address
  // already taken apart.
  bool OpenRequestTo(std::string_view verb, const HttpAddress& address);
  // Once ReceiveResponse succeeded: the final answer's status code (else 0) and the length
  // it announces.
  int StatusCode() const;
  std::optional<std::uint64_t> AnnouncedLength() const;
  // The final answer's body handed to sink as it arrives; true when it arrived whole.
  // ReadBody is this with a sink that appends. A sink's std::bad_alloc ends reading and is
  // thrown on from here, as is one of the transport's own.
  bool ReadBodyTo(const BodySink& sink);
  // For a caller that knows where the body goes before it sees the answer (a download):
  // the final answer's body may go to sink from its first byte on, also while
  // ReceiveResponse still runs; sink may ask StatusCode and AnnouncedLength then, and must
  // be the one given to ReadBodyTo. Nothing else is kept of the body on the way.
  void StreamBodyTo(const BodySink& sink);

  // The library's handles open in the whole process, for tests of the clean-up.
  static int OpenHandles();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Room in body for the length an answer announces, up to kMaxReserveBytes: one allocation
// instead of a chain of growing copies. Throws std::bad_alloc.
void ReserveForBody(Bytes& body, std::optional<std::uint64_t> announced);

}  // namespace xhs

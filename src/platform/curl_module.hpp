#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.hpp"
#include "platform/http_address.hpp"
#include "platform/platform_transport.hpp"
#include "platform/transfer_policy.hpp"
#include "platform/transport.hpp"
#include "text/text.hpp"

// On Linux the libcurl engine and OpenSSL's digest live in a module of their own, loaded at
// the first request or digest: libcurl and the two dozen libraries it brings would cost the
// window's start about a sixth of its time. The program and the module are built together
// from one tree, so the table below is their whole contract.

namespace xhs {

// PlatformTransport's stages as the module performs them (ReadBody aside, which is
// ReadBodyTo with a sink that appends).
class CurlEngine {
 public:
  virtual ~CurlEngine() = default;
  virtual bool CheckPlatform() = 0;
  virtual bool OpenSession(std::string_view proxyName) = 0;
  virtual bool SetTimeouts(std::int64_t milliseconds) = 0;
  virtual bool Connect(std::string_view host, int port) = 0;
  virtual bool OpenRequest(std::string_view verb, std::string_view objectName, bool secure) = 0;
  virtual bool OpenRequestTo(std::string_view verb, const HttpAddress& address) = 0;
  virtual bool SetCredentials(CredentialTarget target, std::string_view user,
                              std::string_view password) = 0;
  virtual bool SetCookieHandling(bool enabled) = 0;
  virtual bool DisableRedirects() = 0;
  virtual bool AddRequestHeaders(std::string_view block) = 0;
  virtual bool SendRequest(const Bytes& body) = 0;
  virtual bool ReceiveResponse() = 0;
  virtual int StatusCode() const = 0;
  virtual std::optional<std::uint64_t> AnnouncedLength() const = 0;
  virtual bool ReadBodyTo(const BodySink& sink) = 0;
  virtual void StreamBodyTo(const BodySink& sink) = 0;
  virtual std::optional<Text> QueryRawHeaders() = 0;
  virtual void Close() = 0;
  virtual std::optional<Failure> LastFailure() const = 0;
  virtual std::vector<std::string> Hops() const = 0;
};

// What the module offers.
struct CurlModule {
  std::unique_ptr<CurlEngine> (*newEngine)(TransferSettings settings, TransferPolicy policy);
  int (*openHandles)();
  Text (*md5Hex)(std::string_view text);
};

// What the program lends the module: its window's event hooks, which a request on the
// window's thread calls while it waits (the module's own copies would hold none).
struct CurlModuleHost {
  void (*processPendingEvents)();
  void (*keepWindowResponsive)();
};

// The module's file, found by the program's library search path (its RUNPATH), and its
// one exported function.
inline constexpr char kCurlModuleFile[] = "xhs-saver-curl.so";
inline constexpr char kCurlModuleEntry[] = "xhs_curl_module";
using CurlModuleEntry = const CurlModule* (*)(const CurlModuleHost* host);

// Inside the module.
std::unique_ptr<CurlEngine> NewCurlEngine(TransferSettings settings, TransferPolicy policy);
Text OpenSslMd5Hex(std::string_view text);

}  // namespace xhs

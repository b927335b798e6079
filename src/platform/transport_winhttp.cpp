#include "platform/platform_transport.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/async_request_winhttp.hpp"
#include "platform/proxy_list.hpp"
#include "platform/transfer_failure.hpp"
#include "platform/transfer_policy.hpp"
#include "platform/wire_headers.hpp"
#include "text/codepage.hpp"

namespace xhs {

struct PlatformTransport::State {
  TransferSettings settings;
  TransferPolicy policy;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  AsyncRequest request;

  std::chrono::milliseconds idleLimit = kDefaultTimeout;
  // The request as the stages configured it, to repeat on every hop.
  std::wstring verb;
  std::string verbName;  // the same, as the redirect rules read it
  HttpAddress first;
  HttpAddress current;
  std::optional<std::pair<std::wstring, std::wstring>> serverCredentials;
  std::optional<std::pair<std::wstring, std::wstring>> proxyCredentials;
  std::optional<bool> cookieSwitch;
  bool followRedirects = true;
  std::vector<std::string> headerLines;  // as given, checked
  Bytes body;
  bool sendsBody = true;

  std::vector<ProxyEntry> proxies;

  std::optional<TransferWatch> watch;
  int redirects = 0;
  bool received = false;
  std::vector<std::string> hops;   // the addresses sent to
  std::optional<Failure> failure;  // why the last stage that failed did

  bool Fail(Failure why) {
    failure = std::move(why);
    return false;
  }
  // Fails a stage for the request's own reason, where it has one.
  bool FailRequest(std::string_view what) {
    return Fail(
        request.LastFailure().value_or(Failure::Of(FailureCause::kOther, std::string(what))));
  }

  bool SetCookieSwitch(bool enabled) {
    // With cookies to send, WinHttp's own cookie handling stays on and the feature value 1
    // (certificate revocation checks) is enabled; without, its cookie handling is off.
    DWORD value = enabled ? WINHTTP_ENABLE_SSL_REVOCATION : WINHTTP_DISABLE_COOKIES;
    DWORD option = enabled ? WINHTTP_OPTION_ENABLE_FEATURE : WINHTTP_OPTION_DISABLE_FEATURE;
    return WinHttpSetOption(request.Handle(), option, &value, sizeof value);
  }

  bool SetCredentialsOn(DWORD target, const std::pair<std::wstring, std::wstring>& credentials) {
    return WinHttpSetCredentials(request.Handle(), target, WINHTTP_AUTH_SCHEME_BASIC,
                                 credentials.first.c_str(), credentials.second.c_str(), nullptr);
  }

  // The block for the current hop, by the hop rules.
  bool AddHeaderLines() {
    Text block;
    HopFacts hop = HopFactsOf(first, current);
    for (const std::string& line : LinesForHop(headerLines, hop)) block.append(line).append("\r\n");
    // WinHttp refuses an empty block; nothing to add is no failure.
    if (block.empty()) return true;
    std::wstring wide = Cp936ToWide(block);
    if (wide.size() > MAXDWORD) return false;
    return WinHttpAddRequestHeaders(request.Handle(), wide.c_str(), static_cast<DWORD>(wide.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD);
  }

  // The session's proxy: the server, or nullopt for a direct connection.
  std::optional<std::string> sessionProxy;
  DWORD timeout = 0;

  bool OpenSessionWith(const ProxyEntry* proxy) {
    CloseWinHttpHandle(connection);
    CloseWinHttpHandle(session);
    if (proxy) {
      std::wstring server = WidenUtf8(proxy->server);
      session = OpenAsyncSession(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str());
      sessionProxy = proxy->server;
    } else {
      session = OpenAsyncSession(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME);
      sessionProxy.reset();
    }
    return session != nullptr;
  }

  // Each hop goes through the proxy its scheme has in the list, as WinHttp documents the
  // list; a session holds one proxy, so a hop that needs another gets a session of its own.
  // The session is given the one server: Wine's WinHttp reads "http=host:port" as a host
  // name, and takes no proxy on a request handle.
  bool UseProxyFor(const HttpAddress& address) {
    const ProxyEntry* proxy = ProxyFor(proxies, address.Scheme());
    std::optional<std::string> wanted;
    if (proxy) wanted = proxy->server;
    if (wanted == sessionProxy && connection) return true;
    if (wanted != sessionProxy) {
      if (!OpenSessionWith(proxy)) return false;
      if (timeout &&
          !WinHttpSetTimeouts(session, static_cast<int>(timeout), static_cast<int>(timeout),
                              static_cast<int>(timeout), static_cast<int>(timeout))) {
        return false;
      }
    }
    if (!connection) connection = ConnectTo(session, address);
    return connection != nullptr;
  }

  bool OpenHop() {
    if (!UseProxyFor(current)) return false;
    return request.Open(connection, verb, current,
                        policy.version == HttpVersion::k1_0 ? L"HTTP/1.0" : nullptr);
  }

  // The next request of a redirect, set up as the stages set up the first.
  bool StartHop(const HttpAddress& next) {
    request.Close();
    bool newServer = !next.SameHost(current) || next.port != current.port;
    current = next;
    // A connection of its own for another server; OpenHop makes it.
    if (newServer) CloseWinHttpHandle(connection);
    if (!OpenHop()) return false;
    if (serverCredentials && SendsCredentialsOnHop(current.SameOrigin(first)) &&
        !SetCredentialsOn(WINHTTP_AUTH_TARGET_SERVER, *serverCredentials)) {
      return false;
    }
    if (proxyCredentials && !SetCredentialsOn(WINHTTP_AUTH_TARGET_PROXY, *proxyCredentials)) {
      return false;
    }
    if (cookieSwitch && !SetCookieSwitch(*cookieSwitch)) return false;
    return AddHeaderLines();
  }

  // The body ends where its announced length says, or at once where the answer has none,
  // whatever the server sends past that: what libcurl delivers.
  std::optional<std::uint64_t> BodyLength(int code) const {
    bool bodyless = verb == L"HEAD" || code / 100 == 1 || code == 204 || code == 304;
    if (bodyless) return 0;
    return request.AnnouncedLength();
  }

  void Release() {
    request.Close();
    CloseWinHttpHandle(connection);
    CloseWinHttpHandle(session);
  }
};

PlatformTransport::PlatformTransport(TransferSettings settings, TransferPolicy policy)
    : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  state_->policy = policy;
}

PlatformTransport::~PlatformTransport() {
  Close();
}

int PlatformTransport::OpenHandles() {
  return OpenWinHttpHandles();
}

bool PlatformTransport::CheckPlatform() {
  return WinHttpCheckPlatform();
}

bool PlatformTransport::OpenSession(std::string_view proxyName) {
  State& s = *state_;
  std::optional<std::vector<ProxyEntry>> proxies = ParseProxyList(Cp936ToUtf8(proxyName));
  if (!proxies) return false;
  s.proxies = std::move(*proxies);
  // The list names its http proxy as "http=" for an http address, alone for an https one;
  // the session starts with the one for http, and OpenRequest changes it if need be.
  return s.OpenSessionWith(ProxyFor(s.proxies, "http"));
}

bool PlatformTransport::SetTimeouts(std::int64_t milliseconds) {
  State& s = *state_;
  if (!s.session || milliseconds <= 0) return false;
  int value = static_cast<int>(std::min<std::int64_t>(milliseconds, INT_MAX));
  s.idleLimit = std::chrono::milliseconds(value);
  s.timeout = static_cast<DWORD>(value);
  return WinHttpSetTimeouts(s.session, value, value, value, value);
}

bool PlatformTransport::Connect(std::string_view host, int port) {
  State& s = *state_;
  s.first.host = Cp936ToUtf8(host);
  s.first.port = port;
  s.connection = ConnectTo(s.session, s.first);
  return s.connection != nullptr;
}

bool PlatformTransport::OpenRequest(std::string_view verb, std::string_view objectName,
                                    bool secure) {
  State& s = *state_;
  std::optional<std::string> target = RequestTargetOf(objectName);
  if (!s.connection || verb.empty() || !target) return false;
  s.verb = Cp936ToWide(verb);
  s.verbName = std::string(verb);
  s.first.secure = secure;
  s.first.target = std::move(*target);
  s.current = s.first;
  s.hops.clear();
  return s.OpenHop();
}

bool PlatformTransport::OpenRequestTo(std::string_view verb, const HttpAddress& address) {
  State& s = *state_;
  if (!s.session || verb.empty()) return false;
  s.verb = Cp936ToWide(verb);
  s.verbName = std::string(verb);
  s.first = address;
  s.current = address;
  s.hops.clear();
  CloseWinHttpHandle(s.connection);
  return s.OpenHop();
}

bool PlatformTransport::SetCredentials(CredentialTarget target, std::string_view user,
                                       std::string_view password) {
  State& s = *state_;
  if (!s.request.Handle()) return false;
  auto credentials = std::make_pair(Cp936ToWide(user), Cp936ToWide(password));
  bool server = target == CredentialTarget::kServer;
  if (!s.SetCredentialsOn(server ? WINHTTP_AUTH_TARGET_SERVER : WINHTTP_AUTH_TARGET_PROXY,
                          credentials)) {
    return false;
  }
  (server ? s.serverCredentials : s.proxyCredentials) = std::move(credentials);
  return true;
}

bool PlatformTransport::SetCookieHandling(bool enabled) {
  State& s = *state_;
  if (!s.request.Handle() || !s.SetCookieSwitch(enabled)) return false;
  s.cookieSwitch = enabled;
  return true;
}

bool PlatformTransport::DisableRedirects() {
  State& s = *state_;
  DWORD value = WINHTTP_DISABLE_REDIRECTS;
  if (!s.request.Handle() ||
      !WinHttpSetOption(s.request.Handle(), WINHTTP_OPTION_DISABLE_FEATURE, &value, sizeof value)) {
    return false;
  }
  s.followRedirects = false;
  return true;
}

bool PlatformTransport::AddRequestHeaders(std::string_view block) {
  State& s = *state_;
  if (!s.request.Handle()) return false;
  std::optional<std::vector<std::string>> lines = RequestHeaderLines(block);
  if (!lines) return false;
  s.headerLines = std::move(*lines);
  return s.AddHeaderLines();
}

bool PlatformTransport::SendRequest(const Bytes& body) {
  State& s = *state_;
  if (!s.request.Handle()) return false;
  s.body = body;
  s.watch.emplace(s.idleLimit, s.settings, s.policy);
  // A request that failed to go out may still have reached its host: it counts as sent.
  s.hops.push_back(UrlOf(s.current));
  return s.request.Send(s.body, *s.watch) || s.FailRequest("the request was not sent");
}

bool PlatformTransport::ReceiveResponse() {
  State& s = *state_;
  if (!s.watch) return false;
  while (true) {
    if (!s.request.Receive(*s.watch)) return s.FailRequest("no answer");
    int code = s.request.StatusCode();
    // An interim answer (103 Early Hints) is never the response: the final one follows it.
    // Windows' WinHttp passes over them itself; one handed on is passed over here, and a
    // library that then has no further answer fails the request.
    while (code >= 100 && code < 200 && code != 101) {
      if (!s.request.Receive(*s.watch)) return false;
      code = s.request.StatusCode();
    }
    std::optional<std::wstring> location = s.request.LastLocation();
    // The Location's bytes as they came, for the address to escape byte by byte.
    std::string target = location ? WireHeaderBytes(*location) : std::string();
    if (!AsksToFollow(s.followRedirects, code, target)) {
      s.received = true;
      return true;
    }
    std::optional<HttpAddress> next = ResolveLocation(s.current, target);
    std::optional<std::string_view> scheme;
    if (next) scheme = next->Scheme();
    switch (StepTo(scheme, s.current.secure, s.redirects, s.policy)) {
      case RedirectStep::kFail:
        return s.Fail(RedirectFailure(scheme, s.current.secure, s.redirects, s.policy, target));
      case RedirectStep::kAnswer:
        s.received = true;  // never from https to http: the 3xx is the answer
        return true;
      case RedirectStep::kFollow:
        break;
    }
    if (RedirectTurnsToGet(code, s.verbName)) {
      s.verb = L"GET";
      s.verbName = "GET";
      s.sendsBody = false;
    }
    // The redirect's own body is read to its end, so its connection can carry the next
    // hop; what it holds is no part of the answer.
    s.request.ReadBody(*s.watch, s.BodyLength(code),
                       [](const std::uint8_t*, std::size_t) { return true; });
    ++s.redirects;
    if (!s.StartHop(*next)) return s.FailRequest("the redirect's request was not set up");
    s.hops.push_back(UrlOf(s.current));
    if (!s.request.Send(s.sendsBody ? s.body : Bytes(), *s.watch)) {
      return s.FailRequest("the redirect's request was not sent");
    }
  }
}

int PlatformTransport::StatusCode() const {
  return state_->received ? state_->request.StatusCode() : 0;
}

std::optional<std::uint64_t> PlatformTransport::AnnouncedLength() const {
  if (!state_->received) return std::nullopt;
  return state_->request.AnnouncedLength();
}

bool PlatformTransport::ReadBodyTo(const BodySink& sink) {
  State& s = *state_;
  if (!s.received) return false;
  std::optional<std::uint64_t> length = s.BodyLength(s.request.StatusCode());
  std::uint64_t received = 0;
  // A throw must not leave the read: WinHttp's steps have to be stopped first.
  bool outOfMemory = false;
  auto take = [&](const std::uint8_t* data, std::size_t size) {
    received += size;
    try {
      return sink(data, size);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      return false;
    }
  };
  const bool ended = s.request.ReadBody(*s.watch, length, take);
  if (outOfMemory) throw std::bad_alloc();
  if (!ended) return s.FailRequest("the body broke off");
  // WinHttp ends a body cut short of its announced length as if it were whole.
  if (length && received != *length) {
    return s.Fail(Failure::Of(FailureCause::kReset, "the body ended after " +
                                                        std::to_string(received) + " of " +
                                                        std::to_string(*length) + " bytes"));
  }
  return true;
}

std::optional<Text> PlatformTransport::QueryRawHeaders() {
  State& s = *state_;
  if (!s.received) return std::nullopt;
  HINTERNET request = s.request.Handle();
  // The size probe's own answer is not examined; only the second call decides.
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           buffer.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::wstring_view units(buffer.data(),
                          std::min<std::size_t>(size / sizeof(wchar_t), buffer.size()));
  // WebRequest makes the block well-formed code page 936 before it reads it.
  return WideToCp936(units);
}

void PlatformTransport::StreamBodyTo(const BodySink&) {
  // WinHttp reads nothing of a body before ReadBodyTo asks for it.
}

void PlatformTransport::Close() {
  state_->Release();
}

std::optional<Failure> PlatformTransport::LastFailure() const {
  std::optional<Failure> failure = state_->failure;
  if (failure) failure->hops = state_->hops;
  return failure;
}

std::vector<std::string> PlatformTransport::Hops() const {
  return state_->hops;
}

}  // namespace xhs

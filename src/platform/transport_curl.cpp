#include <curl/curl.h>

#include <new>
#include <vector>

#include "platform/curl_module.hpp"
#include "platform/hop_headers.hpp"
#include "platform/proxy_list.hpp"
#include "platform/transfer_curl.hpp"
#include "platform/transfer_failure.hpp"
#include "platform/transfer_policy.hpp"
#include "platform/wire_headers.hpp"
#include "text/codepage.hpp"

namespace xhs {

namespace {

// PlatformTransport's stages over libcurl, redirects followed hop by hop by the policy.
class CurlTransport final : public CurlEngine {
 public:
  CurlTransport(TransferSettings settings, TransferPolicy policy);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  bool CheckPlatform() override;
  bool OpenSession(std::string_view proxyName) override;
  bool SetTimeouts(std::int64_t milliseconds) override;
  bool Connect(std::string_view host, int port) override;
  bool OpenRequest(std::string_view verb, std::string_view objectName, bool secure) override;
  bool OpenRequestTo(std::string_view verb, const HttpAddress& address) override;
  bool SetCredentials(CredentialTarget target, std::string_view user,
                      std::string_view password) override;
  bool SetCookieHandling(bool enabled) override;
  bool DisableRedirects() override;
  bool AddRequestHeaders(std::string_view block) override;
  bool SendRequest(const Bytes& body) override;
  bool ReceiveResponse() override;
  int StatusCode() const override;
  std::optional<std::uint64_t> AnnouncedLength() const override;
  bool ReadBodyTo(const BodySink& sink) override;
  void StreamBodyTo(const BodySink& sink) override;
  std::optional<Text> QueryRawHeaders() override;
  void Close() override;
  std::optional<Failure> LastFailure() const override;
  std::vector<std::string> Hops() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct CurlTransport::State final : CurlReceiver {
  TransferSettings settings;
  TransferPolicy policy;
  CurlTransfer transfer{*this};
  curl_slist* headerList = nullptr;

  // The request as the stages configured it.
  std::vector<ProxyEntry> proxies;
  std::string host;  // UTF-8
  int port = 0;
  std::string verb;
  std::optional<std::pair<std::string, std::string>> serverCredentials;
  bool followRedirects = true;
  std::vector<std::string> headerLines;  // as given, checked
  const Bytes* body = nullptr;

  // The exchange.
  std::optional<HttpAddress> first;
  HttpAddress current;  // the current hop's
  int redirects = 0;
  bool sendsBody = false;
  std::vector<std::string> hops;  // the addresses sent to, as given to libcurl

  // The current hop.
  HopHeaders head;
  bool connectRefused = false;  // a proxy's refusal of the tunnel stands as the answer
  bool discardBody = false;
  std::optional<HttpAddress> next;  // the redirect this hop asks for
  bool redirectFailed = false;

  std::optional<std::string> finalHeaders;
  int finalStatus = 0;
  Bytes early;  // the body's first bytes, before ReadBodyTo
  const BodySink* sink = nullptr;
  bool sinkRefused = false;
  bool outOfMemory = false;        // the body could not be held
  std::optional<Failure> failure;  // why the last stage that failed did

  // Ends a stage as failed, for the reason given.
  bool Fail(Failure why) {
    failure = std::move(why);
    return false;
  }

  CURL* Easy() const { return transfer.Easy(); }

  void TakeFinal(std::string block, long status) {
    finalHeaders = std::move(block);
    finalStatus = static_cast<int>(status);
  }

  // At the end of a final header block: whether and where the hop redirects.
  void DecideRedirect() {
    if (!AsksToFollow(followRedirects, head.Status(), head.Location())) {
      TakeFinal(head.Block(), head.Status());
      return;
    }
    std::optional<HttpAddress> target = ResolveLocation(current, head.Location());
    std::optional<std::string_view> scheme;
    if (target) scheme = target->Scheme();
    switch (StepTo(scheme, current.secure, redirects, policy)) {
      case RedirectStep::kAnswer:
        TakeFinal(head.Block(), head.Status());
        return;
      case RedirectStep::kFail:
        redirectFailed = true;
        failure = RedirectFailure(scheme, current.secure, redirects, policy, head.Location());
        break;
      case RedirectStep::kFollow:
        next = std::move(target);
        break;
    }
    discardBody = true;
  }

  // A proxy that refused the tunnel answered the request itself, as it does over http:
  // its header block becomes the final one.
  bool TakeConnectRefusal() {
    std::optional<std::string> refusal = head.ConnectRefusal();
    if (transfer.RequestStarted() || !refusal) return false;
    connectRefused = true;
    const long status = StatusCodeOf(std::string_view(*refusal).substr(0, refusal->find('\r')));
    TakeFinal(std::move(*refusal), status);
    return true;
  }

  bool FinalBlockDone() const { return connectRefused || head.FinalDone(); }

  void OnHeaderLine(std::string_view line) override {
    if (FinalBlockDone()) return;
    head.Add(line, !transfer.RequestStarted());
    if (head.FinalDone()) DecideRedirect();
  }

  BodyPiece OnBody(const char* data, std::size_t size) override {
    if (discardBody) return BodyPiece::kTaken;
    try {
      if (!sink) {
        // Until ReadBodyTo has a sink the first buffer's worth is kept here, and then the
        // transfer waits with libcurl holding the next piece: one round of the multi handle
        // may read a hundred buffers. What is kept survives a transfer that breaks off.
        if (!early.empty() && early.size() + size > kReceiveBufferBytes) return BodyPiece::kHeld;
        early.insert(early.end(), data, data + size);
        return BodyPiece::kTaken;
      }
      if ((*sink)(reinterpret_cast<const std::uint8_t*>(data), size)) return BodyPiece::kTaken;
      sinkRefused = true;
    } catch (...) {
      outOfMemory = true;  // ends the transfer; ReadBodyTo tells its caller
    }
    return BodyPiece::kRefused;
  }

  // Whether libcurl's own cookie engine holds cookies a redirect set earlier.
  bool EngineHoldsCookies() const {
    curl_slist* cookies = nullptr;
    if (curl_easy_getinfo(Easy(), CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return false;
    const bool holds = cookies != nullptr;
    curl_slist_free_all(cookies);
    return holds;
  }

  bool SetHeaderList(HopFacts hop) {
    curl_slist_free_all(headerList);
    headerList = nullptr;
    LibcurlHeaderList list = LibcurlHeadersForHop(headerLines, hop, EngineHoldsCookies());
    const char* cookies = list.engineCookies ? list.engineCookies->c_str() : nullptr;
    if (curl_easy_setopt(Easy(), CURLOPT_COOKIE, cookies) != CURLE_OK) return false;
    for (const std::string& line : list.lines) {
      curl_slist* grown = curl_slist_append(headerList, line.c_str());
      if (!grown) return false;
      headerList = grown;
    }
    return curl_easy_setopt(Easy(), CURLOPT_HTTPHEADER, headerList) == CURLE_OK;
  }

  void ApplyMethod() {
    CURL* easy = Easy();
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    if (verb == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      return;
    }
    bool hasBody = sendsBody && body && !body->empty();
    if (hasBody || ((verb == "POST" || verb == "PUT") && sendsBody)) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(hasBody ? body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                       hasBody ? reinterpret_cast<const char*>(body->data()) : "");
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (verb != "GET" || hasBody) {
      if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
  }

  bool StartHop() {
    transfer.Detach();
    CURL* easy = Easy();
    HopFacts hop = HopFactsOf(*first, current);
    // libcurl is given the address as made once for the hop; it parses nothing of its own
    // that the rules would have to agree with.
    if (curl_easy_setopt(easy, CURLOPT_URL, UrlOf(current).c_str()) != CURLE_OK) return false;
    // Each hop goes through the proxy its scheme has in the list; "" is a direct connection.
    const ProxyEntry* proxy = ProxyFor(proxies, current.Scheme());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->server.c_str() : "");
    if (serverCredentials && SendsCredentialsOnHop(hop.sameOrigin)) {
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(easy, CURLOPT_USERNAME, serverCredentials->first.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, serverCredentials->second.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr);
      curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
    }
    if (!SetHeaderList(hop)) return false;
    ApplyMethod();
    head = HopHeaders();
    discardBody = false;
    next.reset();
    redirectFailed = false;
    if (!transfer.Attach()) return false;
    hops.push_back(UrlOf(current));
    return true;
  }

  void Release() {
    transfer.Release();
    curl_slist_free_all(headerList);
    headerList = nullptr;
  }
};

CurlTransport::CurlTransport(TransferSettings settings, TransferPolicy policy)
    : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  state_->policy = policy;
}

CurlTransport::~CurlTransport() {
  Close();
}

bool CurlTransport::CheckPlatform() {
  // Once for the process: curl_global_init must not race with another thread's transfer.
  static const bool usable = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->protocols) return false;
    for (const char* const* protocol = info->protocols; *protocol; ++protocol) {
      if (std::string_view(*protocol) == "http") return true;
    }
    return false;
  }();
  return usable;
}

bool CurlTransport::OpenSession(std::string_view proxyName) {
  State& s = *state_;
  if (!s.transfer.Open()) return false;
  std::optional<std::vector<ProxyEntry>> proxies = ParseProxyList(proxyName);
  if (!proxies) return false;
  s.proxies = std::move(*proxies);
  return true;
}

bool CurlTransport::SetTimeouts(std::int64_t milliseconds) {
  State& s = *state_;
  if (!s.Easy() || milliseconds <= 0) return false;
  return s.transfer.SetTimeouts(milliseconds);
}

bool CurlTransport::Connect(std::string_view host, int port) {
  State& s = *state_;
  if (!s.Easy() || host.empty() || port < 1 || port > 65535) return false;
  s.host = Cp936ToUtf8(host);
  s.port = port;
  return true;
}

bool CurlTransport::OpenRequest(std::string_view verb, std::string_view objectName, bool secure) {
  State& s = *state_;
  std::optional<std::string> target = RequestTargetOf(objectName);
  if (s.host.empty() || !target) return false;
  return OpenRequestTo(
      verb,
      HttpAddress{.secure = secure, .host = s.host, .port = s.port, .target = std::move(*target)});
}

bool CurlTransport::OpenRequestTo(std::string_view verb, const HttpAddress& address) {
  State& s = *state_;
  if (!s.Easy() || verb.empty() || address.port < 1 || address.port > 65535) return false;
  s.verb = std::string(verb);
  s.first = address;
  s.current = address;
  s.hops.clear();
  return true;
}

bool CurlTransport::SetCredentials(CredentialTarget target, std::string_view user,
                                   std::string_view password) {
  State& s = *state_;
  if (!s.Easy()) return false;
  if (target == CredentialTarget::kServer) {
    s.serverCredentials.emplace(std::string(user), std::string(password));
    return true;
  }
  std::string userText(user);
  std::string passwordText(password);
  return curl_easy_setopt(s.Easy(), CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) ==
             CURLE_OK &&
         curl_easy_setopt(s.Easy(), CURLOPT_PROXYUSERNAME, userText.c_str()) == CURLE_OK &&
         curl_easy_setopt(s.Easy(), CURLOPT_PROXYPASSWORD, passwordText.c_str()) == CURLE_OK;
}

bool CurlTransport::SetCookieHandling(bool enabled) {
  State& s = *state_;
  if (!s.Easy()) return false;
  // An empty file name starts libcurl's cookie engine with no cookies: what a redirect
  // sets is sent on the next hop, and nothing outlives the request.
  if (enabled) return curl_easy_setopt(s.Easy(), CURLOPT_COOKIEFILE, "") == CURLE_OK;
  return true;
}

bool CurlTransport::DisableRedirects() {
  State& s = *state_;
  if (!s.Easy()) return false;
  s.followRedirects = false;
  return true;
}

bool CurlTransport::AddRequestHeaders(std::string_view block) {
  State& s = *state_;
  if (!s.Easy()) return false;
  std::optional<std::vector<std::string>> lines = RequestHeaderLines(block);
  if (!lines) return false;
  s.headerLines = std::move(*lines);
  return true;
}

bool CurlTransport::SendRequest(const Bytes& body) {
  State& s = *state_;
  if (!s.Easy() || !s.first) return false;
  s.body = &body;
  s.sendsBody = true;
  CURL* easy = s.Easy();
  curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  // A proxy named without a port is asked on the HTTP port.
  curl_easy_setopt(easy, CURLOPT_PROXYPORT, 80L);
  s.transfer.Begin(s.settings, s.policy);
  if (!s.StartHop()) return s.Fail(Failure::Of(FailureCause::kOther, "the request was not set up"));

  auto sent = [&] {
    if (s.head.ResponseStarted()) return true;
    if (!s.transfer.RequestStarted()) return false;
    return s.transfer.Uploaded() >= static_cast<curl_off_t>(body.size());
  };
  return s.transfer.Pump(sent) || s.TakeConnectRefusal() || s.Fail(s.transfer.Why());
}

bool CurlTransport::ReceiveResponse() {
  State& s = *state_;
  if (!s.Easy() || !s.transfer.Attached()) return false;
  while (true) {
    if (!s.transfer.Pump([&] { return s.FinalBlockDone(); }) && !s.TakeConnectRefusal())
      return s.Fail(s.transfer.Why());
    if (s.redirectFailed) return false;  // DecideRedirect said why
    if (!s.next) return true;
    // The rest of a redirect's answer is read and dropped so the connection can serve
    // the next hop.
    s.transfer.Pump([] { return false; });
    if (RedirectTurnsToGet(s.head.Status(), s.verb)) {
      s.verb = "GET";
      s.sendsBody = false;
    }
    s.current = std::move(*s.next);
    ++s.redirects;
    if (!s.StartHop()) {
      return s.Fail(Failure::Of(FailureCause::kOther, "the redirect's request was not set up"));
    }
  }
}

int CurlTransport::StatusCode() const {
  return state_->finalStatus;
}

std::optional<std::uint64_t> CurlTransport::AnnouncedLength() const {
  const State& s = *state_;
  if (!s.Easy() || !s.finalHeaders || s.connectRefused) return std::nullopt;
  curl_off_t length = -1;
  if (curl_easy_getinfo(s.Easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

bool CurlTransport::ReadBodyTo(const BodySink& sink) {
  State& s = *state_;
  if (!s.Easy() || !s.finalHeaders) return false;
  if (s.connectRefused) return true;  // libcurl keeps a refusal's body to itself
  if (s.outOfMemory) throw std::bad_alloc();
  Bytes early;
  early.swap(s.early);
  if (!early.empty() && !sink(early.data(), early.size())) {
    return s.Fail(Failure::Of(FailureCause::kOther, "the body was refused by its reader"));
  }
  Bytes().swap(early);
  s.sink = &sink;
  s.transfer.Resume();
  s.transfer.Pump([] { return false; });
  s.sink = nullptr;
  if (s.outOfMemory) throw std::bad_alloc();
  if (s.sinkRefused) {
    return s.Fail(Failure::Of(FailureCause::kOther, "the body was refused by its reader"));
  }
  return s.transfer.Result() == CURLE_OK || s.Fail(s.transfer.Why());
}

std::optional<Text> CurlTransport::QueryRawHeaders() {
  const std::optional<std::string>& headers = state_->finalHeaders;
  if (!headers) return std::nullopt;
  // Read as text, the block ends at its first zero byte.
  return headers->substr(0, headers->find('\0'));
}

void CurlTransport::StreamBodyTo(const BodySink& sink) {
  state_->sink = &sink;
}

void CurlTransport::Close() {
  state_->Release();
}

std::optional<Failure> CurlTransport::LastFailure() const {
  std::optional<Failure> failure = state_->failure;
  if (failure) failure->hops = state_->hops;
  return failure;
}

std::vector<std::string> CurlTransport::Hops() const {
  return state_->hops;
}

}  // namespace

std::unique_ptr<CurlEngine> NewCurlEngine(TransferSettings settings, TransferPolicy policy) {
  return std::make_unique<CurlTransport>(std::move(settings), policy);
}

}  // namespace xhs

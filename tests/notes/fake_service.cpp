#include "notes/fake_service.hpp"

#ifdef _WIN32
#include <windows.h>

#include <wincrypt.h>
#else
#include <openssl/evp.h>
#include <sys/mount.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "notes/share_pipeline.hpp"
#include "platform/files.hpp"
#include "support/loopback.hpp"
#include "text/codepage.hpp"

namespace xhs::test {

namespace fs = std::filesystem;

namespace {

std::string Response(const std::string& statusLine, const std::string& extraHeaders,
                     const std::string& body) {
  return "HTTP/1.1 " + statusLine + "\r\n" + extraHeaders +
         "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string RequestTarget(const std::string& request) {
  const auto first = request.find(' ');
  if (first == std::string::npos) return {};
  const auto second = request.find(' ', first + 1);
  if (second == std::string::npos) return {};
  return request.substr(first + 1, second - first - 1);
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

FakeService::FakeService(std::string_view mediaConfig)
    : service_(std::make_unique<ScriptedServer>(
          [this](ScriptedConnection& connection) { Answer(connection); })),
      media_(std::make_unique<NginxServer>(mediaRoot_.Path(), mediaConfig)) {}

void FakeService::Answer(ScriptedConnection& connection) {
  const std::string request = connection.ReadRequest();
  if (request.empty()) return;
  std::string response;
  bool slowly = false;
  std::chrono::milliseconds silence{0};
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::string target = RequestTarget(request);
    const auto found = answers_.find(target);
    response =
        found != answers_.end() ? found->second : Response("404 Not Found", "", "<h1>404</h1>");
    slowly = slow_.count(target) && slow_[target];
    if (const auto stall = silence_.find(target); stall != silence_.end()) {
      silence = stall->second;
    }
  }
  if (silence.count() > 0) connection.Stall(silence);
  if (slowly) {
    connection.SendSlowly(response, 8, std::chrono::milliseconds(15));
  } else {
    connection.Send(response);
  }
}

void FakeService::AddNote(const std::string& code, const std::string& fixture, bool slowly) {
  std::string page = ReadFixture(fixture);
  Replace(page, "{MEDIA}", MediaHost());
  AddNotePage(code, page, slowly);
}

void FakeService::AddNotePage(const std::string& code, const std::string& page, bool slowly) {
  const std::string notePath = "/discovery/item/" + code + "?xsec_source=app_share";
  const std::string noteUrl = "http://127.0.0.1:" + std::to_string(service_->Port()) + notePath;
  std::lock_guard<std::mutex> hold(mutex_);
  // Following the Location would show up as a request for /followed.
  answers_["/" + code] = Response("302 Found", "Location: " + ShortLinkPrefix() + "followed\r\n",
                                  "<a href=\"" + noteUrl + "\">Temporary Redirect</a>.");
  answers_[notePath] = Response("200 OK", "", page);
  slow_["/" + code] = slowly;
}

void FakeService::AddNoteAt(const std::string& target, const std::string& fixture) {
  std::string page = ReadFixture(fixture);
  Replace(page, "{MEDIA}", MediaHost());
  std::lock_guard<std::mutex> hold(mutex_);
  answers_[target] = Response("200 OK", "", page);
}

void FakeService::AddShortLinkBody(const std::string& code, const std::string& body,
                                   const std::string& extraHeaders) {
  std::lock_guard<std::mutex> hold(mutex_);
  answers_["/" + code] = Response("302 Found", extraHeaders, body);
}

#ifdef _WIN32
// Under Wine the https forms are left to the WinHttp tests: no front here.
bool FakeService::StartSecureFront(const fs::path&) {
  return false;
}
#else
bool FakeService::StartSecureFront(const fs::path& folder) {
  if (!MakeCertificate(folder, {"localhost"})) return false;
  certificate_ = folder / "cert.pem";
  for (int attempt = 0; attempt < 5 && !secureFront_; ++attempt) {
    const int port = FreeLoopbackPort();
    auto front = std::make_unique<NginxServer>(
        folder, "    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n" +
                    "    ssl_certificate " + (folder / "cert.pem").string() + ";\n" +
                    "    ssl_certificate_key " + (folder / "key.pem").string() + ";\n" +
                    "    location / {\n      proxy_pass " + ShortLinkPrefix() + ";\n" +
                    "      proxy_redirect off;\n      proxy_set_header Host $http_host;\n" +
                    "      proxy_set_header X-Forwarded-Proto $scheme;\n    }\n");
    if (front->Running() && AcceptsConnections(port)) {
      secureFront_ = std::move(front);
      securePort_ = port;
    }
  }
  return secureFront_ != nullptr;
}
#endif

void FakeService::StallShortLink(const std::string& code, std::chrono::milliseconds silence) {
  std::lock_guard<std::mutex> hold(mutex_);
  silence_["/" + code] = silence;
}

void FakeService::AddMediaFile(const std::string& path, const std::string& bytes) {
  const fs::path target = mediaRoot_.Path() / path;
  fs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << bytes;
}

void FakeService::RemoveMediaFile(const std::string& path) {
  fs::remove(mediaRoot_.Path() / path);
}

std::string FakeService::ShortLinkPrefix() const {
  return service_->Url("/");
}

std::vector<std::string> FakeService::ShortLinkPrefixes() const {
  const std::string plain = std::to_string(service_->Port());
  // Without the front the https forms point at the plain host, where TLS fails.
  const std::string secure = std::to_string(securePort_ ? securePort_ : service_->Port());
  return {"http://127.0.0.1:" + plain + "/", "https://127.0.0.1:" + secure + "/",
          "http://localhost:" + plain + "/", "https://localhost:" + secure + "/"};
}
std::vector<std::string> FakeService::NoteAddressHosts() const {
  const std::string plain = std::to_string(service_->Port());
  std::vector<std::string> hosts = {"127.0.0.1:" + plain, "localhost:" + plain};
  if (securePort_) {
    hosts.push_back("127.0.0.1:" + std::to_string(securePort_));
    hosts.push_back("localhost:" + std::to_string(securePort_));
  }
  return hosts;
}

std::string FakeService::MediaPrefix() const {
  return media_->Url("/");
}
std::string FakeService::MediaHost() const {
  return "127.0.0.1:" + std::to_string(media_->Port());
}

Settings FakeService::MakeSettings(const fs::path& root) const {
  Settings settings;
  const std::vector<std::string> prefixes = ShortLinkPrefixes();
  settings.shortLinkPrefixes.assign(prefixes.begin(), prefixes.end());
  const std::vector<std::string> hosts = NoteAddressHosts();
  settings.noteAddressHosts.assign(hosts.begin(), hosts.end());
  settings.videoHostPrefix = MediaPrefix();
  settings.downloadRoot = DownloadRootIn(root);
  settings.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 24}; };
  return settings;
}

std::string ReadFixture(const std::string& name) {
  return ReadFile(fs::path(XHS_SOURCE_DIR) / "tests" / "fixtures" / name);
}

std::string PictureBytes(int seed, std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 2166136261u ^ static_cast<unsigned>(seed);
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 16777619u + 0x9E37u;
    bytes[i] = static_cast<char>(i % 97 == 0 ? 0 : (state >> 13) & 0xFF);
  }
  return bytes;
}

std::string Md5OfText(const std::string& text) {
#ifdef _WIN32
  // The old CryptoAPI, not the BCrypt the program uses.
  unsigned char digest[16];
  DWORD length = 0;
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    DWORD size = sizeof digest;
    if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()),
                      static_cast<DWORD>(text.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
      length = size;
    }
    if (hash) CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
  }
#else
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
#endif
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string Utf8(const Text& cp936) {
  return Cp936ToUtf8(cp936);
}
Text Cp936(const std::string& utf8) {
  return Utf8ToCp936(utf8);
}

std::string FixedBatchName() {
  return "2024年5月16日14时55分24秒";
}

fs::path Utf8Path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Name(const fs::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

fs::path DownloadRootIn(const fs::path& dir) {
  return dir / Utf8Path("小红书下载");
}

#ifndef _WIN32
bool TrustOnly(const fs::path& certificate) {
  // Where Debian's libcurl and OpenSSL look for the authorities they trust.
  return mount(certificate.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND,
               nullptr) == 0;
}
#endif

}  // namespace xhs::test

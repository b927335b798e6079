#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notes/settings.hpp"
#include "notes/share_window.hpp"
#include "support/nginx_server.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/wait.hpp"
#ifndef _WIN32
#include "support/process.hpp"
#endif

namespace xhs::test {

// The service's parts on loopback: a scripted host answering short links with the
// service's 302 page and serving note pages (its requests are recorded), and a real
// nginx as picture and video host (mediaConfig goes into its server block).
class FakeService {
 public:
  explicit FakeService(std::string_view mediaConfig = {});

  // The short link code answers a 302 whose body points at the note page made from the
  // fixture (its "{MEDIA}" replaced by the media host).
  // slowly: the short link's answer comes in small pieces, so the request waits a while
  // and lets the window's events run between its header lines.
  void AddNote(const std::string& code, const std::string& fixture, bool slowly = false);
  // The same for a note page given whole.
  void AddNotePage(const std::string& code, const std::string& page, bool slowly = false);
  // The note page made from the fixture answered at this request target, as a browser's
  // address leads to it.
  void AddNoteAt(const std::string& target, const std::string& fixture);
  // A short link answered with a 302 of this body instead (extraHeaders: lines ending in
  // CRLF, such as a Location).
  void AddShortLinkBody(const std::string& code, const std::string& body,
                        const std::string& extraHeaders = "");
  // The short link's answer comes only after the host kept silent for this long.
  void StallShortLink(const std::string& code, std::chrono::milliseconds silence);
  // A file of the media host, under its path relative to the host's root.
  void AddMediaFile(const std::string& path, const std::string& bytes);
  void RemoveMediaFile(const std::string& path);

  // Also answers the short links over TLS, through a real nginx in front of the scripted
  // host, with a certificate for 127.0.0.1 and localhost made in folder. Only a process
  // that trusts CertificateFile() gets through. False when openssl or nginx failed.
  bool StartSecureFront(const std::filesystem::path& folder);
  std::filesystem::path CertificateFile() const { return certificate_; }

  std::string ShortLinkPrefix() const;  // "http://127.0.0.1:port/"
  // The four forms of the built-in list, in its order: http and https on 127.0.0.1 for
  // the first host, http and https on localhost for the second. The https ones reach
  // the service only once the secure front runs.
  std::vector<std::string> ShortLinkPrefixes() const;
  // The hosts of the note pages' own addresses: 127.0.0.1 and localhost with the plain
  // port, then with the secure one once the front runs.
  std::vector<std::string> NoteAddressHosts() const;
  std::string MediaPrefix() const;  // "http://127.0.0.1:port/"
  std::string MediaHost() const;    // "127.0.0.1:port"
  std::vector<std::string> Requests() const { return service_->Requests(); }
  bool Running() const { return media_->Running(); }

  // Settings pointing at this service, the downloads below root, a fixed clock.
  Settings MakeSettings(const std::filesystem::path& root) const;

 private:
  void Answer(ScriptedConnection& connection);

  TempDir mediaRoot_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;                // request target -> whole response
  std::map<std::string, bool> slow_;                          // request target -> sent slowly
  std::map<std::string, std::chrono::milliseconds> silence_;  // request target -> stall first
  std::unique_ptr<ScriptedServer> service_;
  std::unique_ptr<NginxServer> media_;
  std::unique_ptr<NginxServer> secureFront_;
  int securePort_ = 0;
  std::filesystem::path certificate_;
};

// In a private mount namespace: the system's list of trusted authorities becomes the
// given certificate alone, for every library in this process and its children.
bool TrustOnly(const std::filesystem::path& certificate);

std::string ReadFixture(const std::string& name);
// Bytes 0-255 in a pattern that differs per seed, zeros included.
std::string PictureBytes(int seed, std::size_t size);
// MD5 as 32 lowercase hex digits, computed with OpenSSL.
std::string Md5OfText(const std::string& text);
std::string Utf8(const Text& cp936);
Text Cp936(const std::string& utf8);
// The folder name the fixed clock of MakeSettings gives (UTF-8).
std::string FixedBatchName();
// Paths and names from and to UTF-8 on every OS (a plain std::string is the ANSI code page
// on Windows).
std::filesystem::path Utf8Path(const std::string& utf8);
std::string Utf8Name(const std::filesystem::path& path);
std::filesystem::path DownloadRootIn(const std::filesystem::path& dir);

}  // namespace xhs::test

#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace xhs::test {

// The peers of the Windows tests run on the Linux side, where nginx, tinyproxy and the
// scripted server live: the first use starts the peer driver (Wine runs Linux programs),
// which connects back and serves this process until it ends. Unavailable outside Wine.
bool LinuxPeersAvailable();
// Whether this process runs under Wine, whose WinHttp differs from Windows' in places.
bool UnderWine();
// Why they are not, for the skip message.
std::string LinuxPeersProblem();

// Linux-side helpers: a fresh folder (its Linux path), files in it, a shell command
// (true when it exits with 0), a loopback port free a moment ago.
std::string PeerFolder();
void PeerWriteFile(const std::string& path, std::string_view bytes);
std::string PeerReadFile(const std::string& path);
bool PeerShell(const std::string& command);
int PeerFreePort();

// What one connection of a scripted server does, step by step.
class Script {
 public:
  Script& Read();  // one request; the connection ends when the client closed
  Script& Send(std::string_view bytes);
  Script& SendSlowly(std::string_view bytes, std::size_t chunkSize,
                     std::chrono::milliseconds pause);
  Script& Stall(std::chrono::milliseconds duration);
  Script& Reset();
  // Serve answers each request with the response of the first rule whose needle the
  // request holds (an empty needle matches all), until the client closes.
  Script& Rule(std::string_view needle, std::string_view response);
  Script& Serve();
  // Every request of every connection gets the same answer.
  static Script Answer(std::string_view response);

  const std::vector<std::string>& Steps() const { return steps_; }

 private:
  std::vector<std::string> steps_;
};

// The scripted server of tests/support on a loopback port of the Linux side, recording
// the exact request bytes.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const Script& script);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int Port() const { return port_; }
  std::string Url(std::string_view path = "/") const;
  std::vector<std::string> Requests() const;
  int ConnectionCount() const;

 private:
  int id_ = 0;
  int port_ = 0;
};

// nginx serving a Linux folder, extraConfig inside its server block.
class NginxPeer {
 public:
  NginxPeer(const std::string& root, std::string_view extraConfig);
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  bool Running() const { return id_ > 0; }
  int Port() const { return port_; }
  std::string Url(std::string_view path = "/") const;

 private:
  int id_ = 0;
  int port_ = 0;
};

// tinyproxy; basicAuth "user password" makes it ask for credentials.
class TinyProxyPeer {
 public:
  TinyProxyPeer(const std::string& folder, std::string_view basicAuth = {});
  ~TinyProxyPeer();
  TinyProxyPeer(const TinyProxyPeer&) = delete;
  TinyProxyPeer& operator=(const TinyProxyPeer&) = delete;

  bool Running() const { return id_ > 0; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int id_ = 0;
  int port_ = 0;
};

// A certificate authority trusted by the test's Wine prefix while the object lives: put
// into the current user's root store and taken out again.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(std::string_view pem);
  ~TrustedAuthority();
  TrustedAuthority(const TrustedAuthority&) = delete;
  TrustedAuthority& operator=(const TrustedAuthority&) = delete;
  bool Trusted() const { return added_; }

 private:
  std::string der_;
  bool added_ = false;
};

}  // namespace xhs::test

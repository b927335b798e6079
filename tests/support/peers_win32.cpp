/*
 * Runs the peers through a Linux helper program, reached over one loopback connection that carries
 * a command line and an answer line in turn. A peer's constructor sends the start command and
 * keeps the id and port from the answer, its queries send the id back, and its destructor stops
 * it. All of them share the single Link, which is made on first use. Failed calls come back as
 * empty or zero values, or as -1 for a count.
 */
#include "support/peers.hpp"

// Winsock before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "support/hex.hpp"

// The client of the peer driver (peer_driver_posix.cpp), under Wine.

namespace xhs::test {

namespace {

// Runs of spaces count as one separator, so an empty last field vanishes: "ok " gives just "ok".
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Widens byte by byte, which is right only for ASCII text.
std::wstring Widen(std::string_view text) {
  return std::wstring(text.begin(), text.end());
}

// The one connection to the driver, made on first use.
class Link {
 public:
  // The static is built once even when threads race for it. A failed start is therefore final:
  // later calls see the same problem and do not try again.
  static Link& Get() {
    static Link link;
    return link;
  }

  // Tells whether the connection was made, not whether the driver still lives; a lost driver shows
  // in the answer of Call.
  bool Up() const { return socket_ != INVALID_SOCKET; }
  const std::string& Problem() const { return problem_; }

  // One command, one answer line; "error ..." when the driver is gone.
  std::string Call(const std::string& line) {
    // Held from the first byte sent to the whole reply: answers name no command, so only their
    // order pairs them. The line itself must hold no newline, or it would count as two commands.
    std::lock_guard lock(mutex_);
    if (!Up()) return "error " + problem_;
    std::string out = line + "\n";
    // send may take only part of the data, so the rest goes round again.
    for (std::string_view rest = out; !rest.empty();) {
      int sent = send(socket_, rest.data(), static_cast<int>(rest.size()), 0);
      if (sent <= 0) return "error driver gone";
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::size_t end;
    // A recv may bring part of a line or more than one; what follows the newline stays in buffer_
    // for the next call.
    while ((end = buffer_.find('\n')) == std::string::npos) {
      char chunk[65536];
      int got = recv(socket_, chunk, sizeof chunk, 0);
      if (got <= 0) return "error driver gone";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    std::string reply = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return reply;
  }

 private:
  // Listens first, then starts the driver with the port and waits for it to connect back. Every
  // early return leaves socket_ invalid and a reason in problem_.
  Link() {
    // Only Wine can run the driver, a Linux program, from here.
    if (!UnderWine()) {
      problem_ = "the peers run on the Linux side of Wine, and this is not Wine";
      return;
    }
    // The environment variable wins over the path built into the program.
    const char* driver = std::getenv("XHS_PEER_DRIVER");
    std::string path = driver ? driver : XHS_PEER_DRIVER;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      problem_ = "no Winsock";
      return;
    }
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays zero, so the system picks a free one; getsockname below reads it back for the
    // command line.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      problem_ = "no loopback socket";
      if (listener != INVALID_SOCKET) closesocket(listener);
      return;
    }
    std::wstring application = L"Z:" + Widen(path);
    // The first word only fills argv[0]; the driver expects the port as its single argument.
    // CreateProcessW may write into this buffer, so it cannot be a constant.
    std::wstring commandLine = L"peer_driver " + std::to_wstring(ntohs(address.sin_port));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
      problem_ = "cannot start the peer driver " + path;
      closesocket(listener);
      return;
    }
    // Closing the handles does not end the driver, which runs until its connection closes.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    // Up to 20 seconds for the driver to connect; accept alone would block forever if it exited
    // early.
    timeval wait{20, 0};
    if (select(0, &ready, nullptr, nullptr, &wait) == 1) {
      socket_ = accept(listener, nullptr, nullptr);
    }
    // Only the listener goes. The accepted socket stays open to the end of this process, and its
    // closing tells the driver to quit.
    closesocket(listener);
    if (!Up()) problem_ = "the peer driver " + path + " did not connect";
  }

  SOCKET socket_ = INVALID_SOCKET;
  std::string problem_;
  std::string buffer_;
  std::mutex mutex_;
};

// The words of an "ok" answer; none when the driver said otherwise.
std::vector<std::string> Ok(const std::string& line) {
  std::vector<std::string> words = Words(line);
  if (words.empty() || words[0] != "ok") return {};
  words.erase(words.begin());
  // A bare "ok" becomes one empty word, so callers can tell success without content from failure,
  // which is an empty list.
  if (words.empty()) words.push_back("");
  return words;
}

// Starts a peer: its id and port, or zeros.
std::pair<int, int> Start(const std::string& line) {
  // "ok 3 40123" gives {3, 40123}. The driver counts ids from 1, so 0 can stand for a peer that
  // did not start.
  std::vector<std::string> words = Ok(Link::Get().Call(line));
  if (words.size() != 2) return {0, 0};
  return {std::stoi(words[0]), std::stoi(words[1])};
}

void Stop(int id) {
  // A peer that never started has id 0 and nothing to stop.
  if (id > 0) Link::Get().Call("stop " + std::to_string(id));
}

// A scripted server's connections, most open at once and finished scripts; none when the
// driver did not answer.
std::vector<std::string> Counts(int id) {
  std::vector<std::string> words = Ok(Link::Get().Call("counts " + std::to_string(id)));
  if (words.size() != 3) return {};
  return words;
}

std::string LoopbackUrl(int port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace

bool UnderWine() {
  // Wine's ntdll exports this function and Windows' does not. Link's constructor calls this, so
  // going through Link here would re-enter its own initialisation.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool LinuxPeersAvailable() {
  return Link::Get().Up();
}

std::string LinuxPeersProblem() {
  return Link::Get().Problem();
}

std::string PeerFolder() {
  // The path is answered as plain text, not hexadecimal, so it must hold no space to arrive as one
  // word.
  std::vector<std::string> words = Ok(Link::Get().Call("folder"));
  return words.empty() ? std::string() : words[0];
}

void PeerWriteFile(const std::string& path, std::string_view bytes) {
  // The answer is dropped, so a failed write shows only when the file is used. Empty bytes leave a
  // trailing space, which the driver's Split still counts as the third word.
  Link::Get().Call("write " + Hex(path) + " " + Hex(bytes));
}

std::string PeerReadFile(const std::string& path) {
  std::vector<std::string> words = Ok(Link::Get().Call("read " + Hex(path)));
  return words.empty() ? std::string() : Unhex(words[0]);
}

bool PeerShell(const std::string& command) {
  std::vector<std::string> words = Ok(Link::Get().Call("shell " + Hex(command)));
  // The word is the exit status; a command killed by a signal is answered with -1 and so counts as
  // failed, as does a lost driver.
  return !words.empty() && words[0] == "0";
}

int PeerFreePort() {
  std::vector<std::string> words = Ok(Link::Get().Call("port"));
  return words.empty() ? 0 : std::stoi(words[0]);
}

// A peer of the driver: its id there and its port, zeros when it did not start.
struct DriverPeer {
  int id = 0;
  int port = 0;
};

struct ScriptedPeer::State : DriverPeer {};
struct NginxPeer::State : DriverPeer {};
struct TinyProxyPeer::State : DriverPeer {};

ScriptedPeer::ScriptedPeer(const Script& script) : state_(std::make_unique<State>()) {
  std::string line = "scripted";
  // The script's words hold no spaces, so each stays one word of the command.
  for (const std::string& word : script.Words()) line += " " + word;
  std::tie(state_->id, state_->port) = Start(line);
}

ScriptedPeer::~ScriptedPeer() {
  Stop(state_->id);
}

int ScriptedPeer::Port() const {
  return state_->port;
}

std::string ScriptedPeer::Url(std::string_view path) const {
  return LoopbackUrl(state_->port, path);
}

std::vector<std::string> ScriptedPeer::Requests() const {
  std::vector<std::string> words = Ok(Link::Get().Call("requests " + std::to_string(state_->id)));
  std::vector<std::string> requests;
  // The first word is the count, so the requests start at index 1: "ok 1 4142" gives the single
  // request "AB".
  for (std::size_t i = 1; i < words.size(); ++i) requests.push_back(Unhex(words[i]));
  return requests;
}

int ScriptedPeer::ConnectionCount() const {
  std::vector<std::string> counts = Counts(state_->id);
  // -1 sets a missing answer apart from a server that had no connections.
  return counts.empty() ? -1 : std::stoi(counts[0]);
}

int ScriptedPeer::FinishedScripts() const {
  std::vector<std::string> counts = Counts(state_->id);
  return counts.empty() ? -1 : std::stoi(counts[2]);
}

NginxPeer::NginxPeer(const std::string& root, std::string_view extraConfig)
    : state_(std::make_unique<State>()) {
  std::tie(state_->id, state_->port) = Start("nginx " + Hex(root) + " " + Hex(extraConfig));
}

NginxPeer::~NginxPeer() {
  Stop(state_->id);
}

bool NginxPeer::Running() const {
  // Reports that the start succeeded; the driver is not asked again.
  return state_->id > 0;
}

int NginxPeer::Port() const {
  return state_->port;
}

std::string NginxPeer::Url(std::string_view path) const {
  return LoopbackUrl(state_->port, path);
}

TinyProxyPeer::TinyProxyPeer(const std::string& folder, std::string_view basicAuth,
                             std::string_view extraConfig)
    : state_(std::make_unique<State>()) {
  // An empty basicAuth or extraConfig still takes its place between the spaces, and so the driver
  // gets the four words it checks for.
  std::tie(state_->id, state_->port) =
      Start("tinyproxy " + Hex(folder) + " " + Hex(basicAuth) + " " + Hex(extraConfig));
}

TinyProxyPeer::~TinyProxyPeer() {
  Stop(state_->id);
}

bool TinyProxyPeer::Running() const {
  return state_->id > 0;
}

std::string TinyProxyPeer::Address() const {
  return "127.0.0.1:" + std::to_string(state_->port);
}

}  // namespace xhs::test

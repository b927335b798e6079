/*
 * Plays a handler or a script against clients that connect to a loopback port. An acceptor thread
 * polls the listening socket and starts a thread per accepted connection, which wraps the socket
 * in a Connection and passes it to the handler. These threads share one ScriptedServerState: its
 * mutex guards the counters, the recorded requests and the thread list, while the atomic stopping
 * flag ends the polling loops. Destruction sets that flag, wakes the stalls and joins the acceptor
 * before the connection threads.
 */
#include "support/scripted_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace xhs::test {

using namespace std::chrono_literals;

namespace {

// The few socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kNoSignal = 0;
void CloseSocket(Socket fd) {
  closesocket(fd);
}
int Poll(pollfd* fds, unsigned long count, int timeout) {
  return WSAPoll(fds, count, timeout);
}
bool Interrupted() {
  return false;
}
Socket NewSocket() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
// Without this flag, sending to a client that has already closed would raise SIGPIPE, which by
// default ends the whole process.
constexpr int kNoSignal = MSG_NOSIGNAL;
void CloseSocket(Socket fd) {
  close(fd);
}
int Poll(pollfd* fds, nfds_t count, int timeout) {
  return poll(fds, count, timeout);
}
bool Interrupted() {
  return errno == EINTR;
}
Socket NewSocket() {
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
#endif

}  // namespace

struct ScriptedServerState {
  ScriptedServer::Handler handler;
  Socket listenFd = kNoSocket;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable stopped;  // ends stalls early
  std::vector<std::thread> connections;
  std::vector<std::string> requests;
  int connectionCount = 0;
  int open = 0;
  int maxOpen = 0;
  int finished = 0;

  void Opened() {
    std::lock_guard lock(mutex);
    ++connectionCount;
    // A peak, not a current value: with two open a third makes it 3, and it stays 3 when one
    // closes and another opens.
    maxOpen = std::max(maxOpen, ++open);
  }
  void Closed() {
    std::lock_guard lock(mutex);
    --open;
  }
  void Finished() {
    std::lock_guard lock(mutex);
    ++finished;
  }
  void Record(std::string request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
  }
  void AcceptLoop();
};

namespace {

// Content-Length of a request's header block, 0 when absent.
std::size_t ContentLength(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the needle, its leading line break included. strtoull skips the blank
  // after the colon and stops at the line's end; a value that is no number gives 0.
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

class Connection final : public ScriptedConnection {
 public:
  Connection(ScriptedServerState& server, Socket fd) : server_(server), fd_(fd) {}
  ~Connection() override { Finish(); }

  std::string ReadRequest() override {
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return {};
    }
    // The view ends after the last header's line break, so a body that contains the header's name
    // is not searched. For "POST / HTTP/1.1", "Content-Length: 3" and body "abc", headEnd is 34
    // and total is 34 + 4 + 3 = 41.
    std::size_t total =
        headEnd + 4 + ContentLength(std::string_view(buffer_).substr(0, headEnd + 2));
    while (buffer_.size() < total) {
      if (!Fill()) break;
    }
    // A peer that closes in mid-body leaves fewer bytes than announced; the short request is still
    // recorded and returned. Bytes past total stay in buffer_ for the next call.
    total = std::min(total, buffer_.size());
    std::string request = buffer_.substr(0, total);
    buffer_.erase(0, total);
    server_.Record(request);
    return request;
  }

  // Loops because send may take just part of the bytes. A failure is not reported: the rest is
  // dropped and the script goes on.
  void Send(std::string_view bytes) override {
    while (fd_ != kNoSocket && !bytes.empty()) {
      const auto sent = send(fd_, bytes.data(), static_cast<int>(bytes.size()), kNoSignal);
      if (sent <= 0) {
        if (sent < 0 && Interrupted()) continue;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  void SendSlowly(std::string_view bytes, std::size_t chunkSize,
                  std::chrono::milliseconds pause) override {
    // A size of 0 would send nothing and loop until the server stops. Five bytes in chunks of 2 go
    // out as 2, 2 and 1.
    chunkSize = std::max<std::size_t>(chunkSize, 1);
    while (!bytes.empty() && !server_.stopping) {
      std::size_t n = std::min(chunkSize, bytes.size());
      Send(bytes.substr(0, n));
      bytes.remove_prefix(n);
      Stall(pause);
    }
  }

  void Stall(std::chrono::milliseconds duration) override {
    std::unique_lock lock(server_.mutex);
    // The wait releases the mutex, so other connections can record and count meanwhile.
    server_.stopped.wait_for(lock, duration, [&] { return server_.stopping.load(); });
  }

  void Reset() override {
    if (fd_ == kNoSocket) return;
    // Lingering switched on with zero seconds makes the close drop unsent data and reset the
    // connection.
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    Finish();
  }

  // Reached from Reset and again from the destructor; the cleared fd_ keeps the second call from
  // counting or closing twice, and makes later sends and reads do nothing.
  void Finish() {
    if (fd_ == kNoSocket) return;
    server_.Closed();  // before close(): the peer may reconnect at once
    CloseSocket(fd_);
    fd_ = kNoSocket;
  }

 private:
  // Reads what is there, waking up now and then to notice the server stopping.
  bool Fill() {
    char chunk[16384];
    while (fd_ != kNoSocket && !server_.stopping) {
      pollfd waiting{fd_, POLLIN, 0};
      int ready = Poll(&waiting, 1, 50);
      if (ready < 0 && !Interrupted()) return false;
      if (ready <= 0) continue;
      const auto got = recv(fd_, chunk, sizeof chunk, 0);
      if (got < 0 && Interrupted()) continue;
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    return false;
  }

  ScriptedServerState& server_;
  Socket fd_;
  std::string buffer_;
};

}  // namespace

void ScriptedServerState::AcceptLoop() {
  while (!stopping) {
    pollfd waiting{listenFd, POLLIN, 0};
    if (Poll(&waiting, 1, 50) <= 0) continue;
    const Socket fd = accept(listenFd, nullptr, nullptr);
    if (fd == kNoSocket) continue;
    Opened();
    // Taken after Opened, which locks the same non-recursive mutex itself. A new thread that wants
    // to record waits until its entry is in the list.
    std::lock_guard lock(mutex);
    connections.emplace_back([this, fd] {
      Connection connection(*this, fd);
      handler(connection);
    });
  }
}

namespace {

// Runs the steps on one connection; answers whether it came to the last one.
bool RunSteps(const Script& script, ScriptedConnection& connection) {
  std::vector<const Script::Step*> rules;
  for (const Script::Step& step : script.Steps()) {
    switch (step.verb) {
      case Script::Verb::kRead:
        if (connection.ReadRequest().empty()) return false;
        break;
      case Script::Verb::kSend:
        connection.Send(step.bytes);
        break;
      case Script::Verb::kSendSlowly:
        connection.SendSlowly(step.bytes, step.chunkSize, step.pause);
        break;
      case Script::Verb::kStall:
        connection.Stall(step.pause);
        break;
      case Script::Verb::kReset:
        connection.Reset();
        break;
      case Script::Verb::kRule:
        rules.push_back(&step);
        break;
      case Script::Verb::kServe:
        for (std::string request; !(request = connection.ReadRequest()).empty();) {
          for (const Script::Step* rule : rules) {
            // The first matching rule answers, so order matters: with " /a " before "", a request
            // for /b falls through to the empty needle, which matches anything. A request no rule
            // matches gets no answer.
            if (request.find(rule->needle) != std::string::npos) {
              connection.Send(rule->bytes);
              break;
            }
          }
        }
        break;
    }
  }
  return true;
}

}  // namespace

ScriptedServer::ScriptedServer(const Script& script)
    : ScriptedServer([this, script](ScriptedConnection& connection) {
        // The script is captured by copy, so the caller's may be a temporary. Finished runs before
        // the Connection is destroyed, so unless a reset closed it earlier, the count is up before
        // the client sees the close.
        if (RunSteps(script, connection)) state_->Finished();
      }) {}

ScriptedServer::ScriptedServer(Handler handler) : state_(std::make_unique<ScriptedServerState>()) {
  state_->handler = std::move(handler);
  state_->listenFd = NewSocket();
#ifndef _WIN32
  // On Windows the option would let another socket take the port from under this one.
  int yes = 1;
  setsockopt(state_->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the address lets the system choose a free one, which getsockname then reads back. If
  // a step fails, port stays 0.
  if (state_->listenFd != kNoSocket &&
      bind(state_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(state_->listenFd, 128) == 0 &&
      getsockname(state_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    state_->port = ntohs(address.sin_port);
  }
  // Started last, since the acceptor reads the handler and the listening socket without a lock.
  state_->acceptor = std::thread([state = state_.get()] { state->AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    // Setting the flag under the mutex keeps a stall from missing the wake-up between checking the
    // flag and going to sleep.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopped.notify_all();
  state_->acceptor.join();
  // Closed after the join, so the acceptor cannot poll a descriptor number that has been reused.
  if (state_->listenFd != kNoSocket) CloseSocket(state_->listenFd);
  // No new connection threads can appear once the acceptor has ended.
  for (auto& connection : state_->connections) connection.join();
}

int ScriptedServer::Port() const {
  return state_->port;
}

std::string ScriptedServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

// Returns a copy made under the lock, so the caller can go through it while connections go on
// recording.
std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int ScriptedServer::ConnectionCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->connectionCount;
}

int ScriptedServer::MaxOpenConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxOpen;
}

// Stays 0 for a server built from a handler, as the script constructor is what does the counting.
int ScriptedServer::FinishedScripts() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

}  // namespace xhs::test

// The Linux side of the Windows tests: a test under Wine starts this program, which
// connects back to the port it was given and runs the peers the test asks for (scripted
// servers, nginx, tinyproxy) until that connection ends. One command a line, answered
// by one line: "ok ..." or "error ...". Byte strings travel in hexadecimal.
//
//   folder                       a fresh folder          -> ok <path>
//   write <path> <bytes>         a file with the bytes   -> ok
//   read <path>                  a file's bytes          -> ok <bytes>
//   shell <command>              sh -c command           -> ok <exit status>
//   port                         a free loopback port    -> ok <port>
//   scripted <step>...           a scripted server       -> ok <id> <port>
//   nginx <root> <config>        nginx serving root      -> ok <id> <port>
//   tinyproxy <folder> <auth> <config>
//                                tinyproxy               -> ok <id> <port>
//   requests <id>                what it received        -> ok <count> <request>...
//   counts <id>                  connections, most open  -> ok <count> <most> <finished>
//                                at once, finished scripts
//   stop <id>                    the peer stopped        -> ok
//
// The steps of a scripted server are the words of support/peer_script.hpp.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "support/hex.hpp"
#include "support/loopback.hpp"
#include "support/nginx_server.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/tiny_proxy.hpp"

namespace xhs::test {
namespace {

std::vector<std::string> Split(std::string_view text, char delimiter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(delimiter, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

using Peer = std::variant<std::unique_ptr<ScriptedServer>, std::unique_ptr<NginxServer>,
                          std::unique_ptr<TinyProxy>>;

class Driver {
 public:
  std::string Handle(const std::string& line) {
    std::vector<std::string> words = Split(line, ' ');
    const std::string& command = words[0];
    if (command == "folder") {
      folders_.push_back(std::make_unique<TempDir>());
      return "ok " + folders_.back()->Path().string();
    }
    if (command == "write" && words.size() == 3) {
      MakeFile(Unhex(words[1]), Unhex(words[2]));
      return "ok";
    }
    if (command == "read" && words.size() == 2) return "ok " + Hex(ReadFile(Unhex(words[1])));
    if (command == "shell" && words.size() == 2) {
      int status = std::system(Unhex(words[1]).c_str());
      return "ok " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    if (command == "port") return "ok " + std::to_string(FreeLoopbackPort());
    if (command == "scripted") {
      std::optional<Script> script = Script::Parse({words.begin() + 1, words.end()});
      if (!script) return "error no such step";
      auto server = std::make_unique<ScriptedServer>(*script);
      int port = server->Port();
      return Added(std::move(server), port);
    }
    if (command == "nginx" && words.size() == 3) {
      auto server = std::make_unique<NginxServer>(Unhex(words[1]), Unhex(words[2]));
      if (!server->Running()) return "error nginx did not start";
      int port = server->Port();
      return Added(std::move(server), port);
    }
    if (command == "tinyproxy" && words.size() == 4) {
      auto proxy = std::make_unique<TinyProxy>(Unhex(words[1]), Unhex(words[2]), Unhex(words[3]));
      if (!proxy->Running()) return "error tinyproxy did not start";
      int port = proxy->Port();
      return Added(std::move(proxy), port);
    }
    if ((command == "requests" || command == "counts" || command == "stop") && words.size() == 2) {
      auto peer = peers_.find(std::stoi(words[1]));
      if (peer == peers_.end()) return "error no such peer";
      if (command == "stop") {
        peers_.erase(peer);
        return "ok";
      }
      auto* server = std::get_if<std::unique_ptr<ScriptedServer>>(&peer->second);
      if (!server) return "error not a scripted server";
      if (command == "counts") {
        return "ok " + std::to_string((*server)->ConnectionCount()) + " " +
               std::to_string((*server)->MaxOpenConnections()) + " " +
               std::to_string((*server)->FinishedScripts());
      }
      std::vector<std::string> requests = (*server)->Requests();
      std::string reply = "ok " + std::to_string(requests.size());
      for (const std::string& request : requests) reply += " " + Hex(request);
      return reply;
    }
    return "error unknown command";
  }

 private:
  template <typename T>
  std::string Added(std::unique_ptr<T> peer, int port) {
    int id = ++lastId_;
    peers_.emplace(id, std::move(peer));
    return "ok " + std::to_string(id) + " " + std::to_string(port);
  }

  // Folders outlive the peers that serve them.
  std::vector<std::unique_ptr<TempDir>> folders_;
  std::map<int, Peer> peers_;
  int lastId_ = 0;
};

int Main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  Driver driver;
  std::string buffer;
  char chunk[65536];
  while (true) {
    std::size_t end;
    while ((end = buffer.find('\n')) == std::string::npos) {
      ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        close(fd);
        return 0;  // the test has ended: the peers go with the driver
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    std::string reply = driver.Handle(line) + "\n";
    for (std::string_view rest = reply; !rest.empty();) {
      ssize_t sent = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) return 1;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
}

}  // namespace
}  // namespace xhs::test

int main(int argc, char** argv) {
  return xhs::test::Main(argc, argv);
}

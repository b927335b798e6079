#include <windows.h>

#include "support/nginx_server.hpp"
#include "support/peers.hpp"

namespace xhs::test {

namespace fs = std::filesystem;

namespace {

// The Linux path of a Windows one, as Wine maps it; empty outside Wine.
std::string UnixPath(const fs::path& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto convert = kernel ? reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
                                    GetProcAddress(kernel, "wine_get_unix_file_name")))
                              : nullptr;
  if (!convert) return {};
  char* unix = convert(fs::absolute(path).c_str());
  if (!unix) return {};
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

}  // namespace

// Under Wine nginx runs on the Linux side, through the peer driver, serving the folder as
// Linux names it.
struct NginxServer::Process {
  std::unique_ptr<NginxPeer> peer;
};

NginxServer::NginxServer(const fs::path& root, std::string_view extraConfig)
    : process_(std::make_unique<Process>()) {
  const std::string unixRoot = UnixPath(root);
  if (unixRoot.empty() || !LinuxPeersAvailable()) return;
  process_->peer = std::make_unique<NginxPeer>(unixRoot, extraConfig);
}

NginxServer::~NginxServer() = default;

bool NginxServer::Running() const {
  return process_->peer && process_->peer->Running();
}

int NginxServer::Port() const {
  return process_->peer ? process_->peer->Port() : 0;
}

std::string NginxServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + std::string(path);
}

}  // namespace xhs::test

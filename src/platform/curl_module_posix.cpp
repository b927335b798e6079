#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/curl_module.hpp"
#include "platform/md5.hpp"
#include "platform/pending_events.hpp"

namespace xhs {

namespace {

struct LoadedModule {
  const CurlModule* module = nullptr;
  std::string problem;  // why there is none
};

// The folders the dynamic linker searches for the program's own libraries, in its order:
// the program's RUNPATH with $ORIGIN made its folder, LD_LIBRARY_PATH, the system's. Only
// absolute ones: an empty entry would be the working folder. Asked of the program itself,
// since a dlopen by name searches as its caller, which under a sanitizer is not the program.
std::vector<std::string> ProgramSearchPath() {
  void* program = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size;
  if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  std::vector<std::max_align_t> room(size.dls_size / sizeof(std::max_align_t) + 1);
  auto* info = reinterpret_cast<Dl_serinfo*>(room.data());
  *info = size;
  if (dlinfo(program, RTLD_DI_SERINFO, info) != 0) return {};
  std::vector<std::string> folders;
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    const char* folder = info->dls_serpath[i].dls_name;
    if (folder && folder[0] == '/') folders.emplace_back(folder);
  }
  return folders;
}

// Loaded once for the process, at the first request or digest, and never unloaded:
// downloads may still run in it while the process ends.
const LoadedModule& Module() {
  static const LoadedModule loaded = [] {
    LoadedModule result;
    void* handle = nullptr;
    for (const std::string& folder : ProgramSearchPath()) {
      const std::string file = folder + "/" + kCurlModuleFile;
      if (access(file.c_str(), F_OK) != 0) continue;
      handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        result.problem = dlerror();
        return result;
      }
      break;
    }
    if (!handle) {
      result.problem =
          std::string(kCurlModuleFile) + " is in none of the program's library folders";
      return result;
    }
    auto entry = reinterpret_cast<CurlModuleEntry>(dlsym(handle, kCurlModuleEntry));
    if (!entry) {
      result.problem = std::string(kCurlModuleFile) + " has no " + kCurlModuleEntry;
      return result;
    }
    static constexpr CurlModuleHost kHost = {
        .processPendingEvents = ProcessPendingEvents,
        .keepWindowResponsive = KeepWindowResponsive,
    };
    result.module = entry(&kHost);
    return result;
  }();
  return loaded;
}

}  // namespace

struct PlatformTransport::State {
  std::unique_ptr<CurlEngine> engine;  // none when the module could not be loaded
};

PlatformTransport::PlatformTransport(TransferSettings settings, TransferPolicy policy)
    : state_(std::make_unique<State>()) {
  if (const CurlModule* module = Module().module) {
    state_->engine = module->newEngine(std::move(settings), policy);
  }
}

PlatformTransport::~PlatformTransport() {
  Close();
}

int PlatformTransport::OpenHandles() {
  const CurlModule* module = Module().module;
  return module ? module->openHandles() : 0;
}

// Without the module every stage fails; the first one says why.
bool PlatformTransport::CheckPlatform() {
  return state_->engine && state_->engine->CheckPlatform();
}
bool PlatformTransport::OpenSession(std::string_view proxyName) {
  return state_->engine && state_->engine->OpenSession(proxyName);
}
bool PlatformTransport::SetTimeouts(std::int64_t milliseconds) {
  return state_->engine && state_->engine->SetTimeouts(milliseconds);
}
bool PlatformTransport::Connect(std::string_view host, int port) {
  return state_->engine && state_->engine->Connect(host, port);
}
bool PlatformTransport::OpenRequest(std::string_view verb, std::string_view objectName,
                                    bool secure) {
  return state_->engine && state_->engine->OpenRequest(verb, objectName, secure);
}
bool PlatformTransport::OpenRequestTo(std::string_view verb, const HttpAddress& address) {
  return state_->engine && state_->engine->OpenRequestTo(verb, address);
}
bool PlatformTransport::SetCredentials(CredentialTarget target, std::string_view user,
                                       std::string_view password) {
  return state_->engine && state_->engine->SetCredentials(target, user, password);
}
bool PlatformTransport::SetCookieHandling(bool enabled) {
  return state_->engine && state_->engine->SetCookieHandling(enabled);
}
bool PlatformTransport::DisableRedirects() {
  return state_->engine && state_->engine->DisableRedirects();
}
bool PlatformTransport::AddRequestHeaders(std::string_view block) {
  return state_->engine && state_->engine->AddRequestHeaders(block);
}
bool PlatformTransport::SendRequest(const Bytes& body) {
  return state_->engine && state_->engine->SendRequest(body);
}
bool PlatformTransport::ReceiveResponse() {
  return state_->engine && state_->engine->ReceiveResponse();
}
int PlatformTransport::StatusCode() const {
  return state_->engine ? state_->engine->StatusCode() : 0;
}
std::optional<std::uint64_t> PlatformTransport::AnnouncedLength() const {
  return state_->engine ? state_->engine->AnnouncedLength() : std::nullopt;
}
bool PlatformTransport::ReadBodyTo(const BodySink& sink) {
  return state_->engine && state_->engine->ReadBodyTo(sink);
}
void PlatformTransport::StreamBodyTo(const BodySink& sink) {
  if (state_->engine) state_->engine->StreamBodyTo(sink);
}
std::optional<Text> PlatformTransport::QueryRawHeaders() {
  return state_->engine ? state_->engine->QueryRawHeaders() : std::nullopt;
}
void PlatformTransport::Close() {
  if (state_->engine) state_->engine->Close();
}
std::optional<Failure> PlatformTransport::LastFailure() const {
  if (!state_->engine) return Failure::Of(FailureCause::kOther, Module().problem);
  return state_->engine->LastFailure();
}
std::vector<std::string> PlatformTransport::Hops() const {
  return state_->engine ? state_->engine->Hops() : std::vector<std::string>();
}

// Digests name files of what a request brought, so the module is loaded by then; without
// it there is no digest to give.
Text Md5Hex(std::string_view text) {
  const CurlModule* module = Module().module;
  return module ? module->md5Hex(text) : Text();
}

}  // namespace xhs

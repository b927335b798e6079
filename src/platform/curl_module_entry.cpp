#include "platform/curl_module.hpp"
#include "platform/pending_events.hpp"
#include "platform/transfer_curl.hpp"

namespace xhs {
namespace {

constexpr CurlModule kModule = {
    .newEngine = NewCurlEngine,
    .openHandles = CurlTransfer::OpenHandles,
    .md5Hex = OpenSslMd5Hex,
};

}  // namespace
}  // namespace xhs

// The module's one exported function: its table, once the host's window hooks stand in for
// the module's own.
extern "C" [[gnu::visibility("default")]] const xhs::CurlModule* xhs_curl_module(
    const xhs::CurlModuleHost* host) {
  if (host) {
    xhs::SetPendingEventsHook(host->processPendingEvents);
    xhs::SetResponsivenessHook(host->keepWindowResponsive);
  }
  return &xhs::kModule;
}

#include "platform/pending_events.hpp"

#include <utility>

namespace xhs {

namespace {
std::function<void()>& Hook() {
  static std::function<void()> hook;
  return hook;
}
std::function<void()>& ResponsivenessHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void ProcessPendingEvents() {
  if (auto& hook = Hook()) hook();
}

void SetPendingEventsHook(std::function<void()> hook) {
  Hook() = std::move(hook);
}

void KeepWindowResponsive() {
  if (auto& hook = ResponsivenessHook()) hook();
}

void SetResponsivenessHook(std::function<void()> hook) {
  ResponsivenessHook() = std::move(hook);
}

}  // namespace xhs

#include "app/change_queue.hpp"

#include <utility>

namespace xhs {

ChangeQueue::ChangeQueue(Run run, Retry retry) : run_(std::move(run)), retry_(std::move(retry)) {}

void ChangeQueue::Add(Text text) {
  changes_.push_back(std::move(text));
}

bool ChangeQueue::MayStart() {
  if (mayRun_) return true;
  ++refused_;
  return false;
}

void ChangeQueue::RunOldest() {
  if (!MayStart() || changes_.empty()) return;
  // Off the queue before it runs: a nested run takes the next one.
  const Text text = std::move(changes_.front());
  changes_.pop_front();
  run_(text);
}

void ChangeQueue::RunAll() {
  if (!MayStart()) return;
  while (mayRun_ && !changes_.empty()) {
    const Text text = std::move(changes_.front());
    changes_.pop_front();
    run_(text);
  }
}

ChangeQueue::Gate::Gate(ChangeQueue& queue, Changes changes)
    : queue_(queue), saved_(std::exchange(queue.mayRun_, changes == kRun)) {}

ChangeQueue::Gate::~Gate() {
  queue_.mayRun_ = saved_;
  // Taken first: a retry that starts at once, still held, is counted for the next gate.
  for (int refused = std::exchange(queue_.refused_, 0); refused > 0; --refused) {
    if (queue_.retry_) queue_.retry_();
  }
}

}  // namespace xhs

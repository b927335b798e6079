#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "text/text.hpp"

namespace xhs {

// The share box's text changes, each with the text it left, waiting on the window's thread
// to run in the order they came. A run lets the next ones in where its request dispatches
// the window's events; they run nested inside it, and it then goes on with its own text.
// While a request only waits for the network, or a message box is up, no change may start.
class ChangeQueue {
 public:
  using Run = std::function<void(const Text& text)>;
  using Retry = std::function<void()>;

  // run handles one change. retry, when given, is called once for every start refused
  // while changes were held, as soon as the gate that held them ends: a window that starts
  // one change per message of its own posts that message again.
  explicit ChangeQueue(Run run, Retry retry = {});
  ChangeQueue(const ChangeQueue&) = delete;
  ChangeQueue& operator=(const ChangeQueue&) = delete;

  void Add(Text text);
  std::size_t Waiting() const { return changes_.size(); }
  bool MayRun() const { return mayRun_; }

  // Runs the oldest change, unless changes are held.
  void RunOldest();
  // Runs every waiting change in order, those added meanwhile included, unless held.
  void RunAll();

  // While it lives, changes may start (kRun) or not (kHold); then it is as it was.
  class Gate {
   public:
    enum Changes { kHold, kRun };
    Gate(ChangeQueue& queue, Changes changes);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

   private:
    ChangeQueue& queue_;
    bool saved_;
  };

 private:
  // Whether a start may happen now; counts the refused ones.
  bool MayStart();

  Run run_;
  Retry retry_;
  std::deque<Text> changes_;
  bool mayRun_ = true;
  int refused_ = 0;
};

}  // namespace xhs

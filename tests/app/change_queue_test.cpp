// The windows' change queue without a window: the order of the changes, a change let in at
// a dispatch point running nested inside the run that dispatched, and the holds of a
// request's wait and of a message box.
#include "app/change_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace xhs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records each run's start and end; what a run does meanwhile is the test's.
class Runs {
 public:
  ChangeQueue::Run Recorder() {
    return [this](const Text& text) {
      log.push_back("start " + text);
      if (const auto it = during.find(text); it != during.end()) it->second();
      log.push_back("end " + text);
    };
  }
  std::vector<std::string> log;
  std::map<Text, std::function<void()>> during;
};

TEST(ChangeQueue, ChangesRunOldestFirstWithTheTextTheyLeft) {
  Runs runs;
  ChangeQueue queue(runs.Recorder());
  queue.Add("a");
  queue.Add("ab");
  queue.Add("");
  EXPECT_EQ(queue.Waiting(), 3u);
  queue.RunOldest();
  EXPECT_THAT(runs.log, ElementsAre("start a", "end a"));
  queue.RunAll();
  EXPECT_THAT(runs.log, ElementsAre("start a", "end a", "start ab", "end ab", "start ", "end "));
  EXPECT_EQ(queue.Waiting(), 0u);
  queue.RunOldest();  // a message for a change already run
  queue.RunAll();
  EXPECT_EQ(runs.log.size(), 6u);
}

// A run's request dispatches the window's events: the change made meanwhile runs there, to
// its end, and then the outer run goes on with its own text. Runs nest as deep as their
// requests let changes in; a change made after the last dispatch point waits.
TEST(ChangeQueue, ADispatchPointRunsTheWaitingChangesNestedInsideTheRun) {
  Runs runs;
  ChangeQueue queue(runs.Recorder());
  runs.during["outer"] = [&] {
    queue.Add("typed");
    queue.RunAll();  // the dispatch point
    runs.log.push_back("outer goes on");
    queue.Add("");  // the run clears the box at its end
  };
  runs.during["typed"] = [&] {
    queue.Add("typed again");
    queue.RunAll();
  };
  queue.Add("outer");
  queue.RunOldest();
  EXPECT_THAT(runs.log, ElementsAre("start outer", "start typed", "start typed again",
                                    "end typed again", "end typed", "outer goes on", "end outer"));
  EXPECT_EQ(queue.Waiting(), 1u);
  runs.log.clear();
  queue.RunAll();
  EXPECT_THAT(runs.log, ElementsAre("start ", "end "));
}

// While a request waits (a hold), the window handles its events but no change starts: they
// wait, in order, for the next place where runs may start, here the request's dispatch
// point. Holds nest, and a dispatch point inside a hold lets the changes in all the same.
TEST(ChangeQueue, HeldChangesWaitForTheNextPlaceWhereRunsMayStart) {
  Runs runs;
  ChangeQueue queue(runs.Recorder());
  runs.during["outer"] = [&] {
    {
      ChangeQueue::Gate wait(queue, ChangeQueue::Gate::kHold);
      queue.Add("x");
      queue.RunAll();
      queue.RunOldest();
      {
        ChangeQueue::Gate again(queue, ChangeQueue::Gate::kHold);
        EXPECT_FALSE(queue.MayRun());
      }
      EXPECT_FALSE(queue.MayRun()) << "an inner hold ends, the outer one still holds";
      queue.Add("xy");
      runs.log.push_back("waited");
    }
    EXPECT_TRUE(queue.MayRun());
    queue.RunAll();
  };
  queue.Add("outer");
  queue.RunAll();
  EXPECT_THAT(runs.log, ElementsAre("start outer", "waited", "start x", "end x", "start xy",
                                    "end xy", "end outer"));

  runs.log.clear();
  ChangeQueue::Gate box(queue, ChangeQueue::Gate::kHold);
  queue.Add("y");
  {
    ChangeQueue::Gate dispatch(queue, ChangeQueue::Gate::kRun);
    queue.RunAll();
  }
  EXPECT_THAT(runs.log, ElementsAre("start y", "end y"));
  EXPECT_FALSE(queue.MayRun());
}

// The Win32 window starts one change per message of its own. A modal loop (the error box)
// hands such a message over while changes are held: it is posted again once the hold
// ends, so every change still gets its message, and they run in order.
TEST(ChangeQueue, AStartRefusedWhileHeldIsRetriedWhenTheHoldEnds) {
  Runs runs;
  std::deque<std::function<void()>> posted;
  ChangeQueue* queuePointer = nullptr;
  auto post = [&] { posted.push_back([&] { queuePointer->RunOldest(); }); };
  ChangeQueue queue(runs.Recorder(), post);
  queuePointer = &queue;
  auto add = [&](Text text) {
    queue.Add(std::move(text));
    post();
  };
  auto dispatch = [&] {
    while (!posted.empty()) {
      auto message = std::move(posted.front());
      posted.pop_front();
      message();
    }
  };
  runs.during["h"] = [&] {
    ChangeQueue::Gate box(queue, ChangeQueue::Gate::kHold);
    add("ht");
    add("htt");
    dispatch();  // the box's own loop
    EXPECT_THAT(posted, IsEmpty()) << "posted again only when the box is gone";
    runs.log.push_back("box dismissed");
  };
  add("h");
  dispatch();
  EXPECT_THAT(runs.log, ElementsAre("start h", "box dismissed", "end h", "start ht", "end ht",
                                    "start htt", "end htt"));
  EXPECT_EQ(queue.Waiting(), 0u);

  // Without a retry nothing is posted: the changes wait for the next RunAll.
  Runs quiet;
  ChangeQueue plain(quiet.Recorder());
  {
    ChangeQueue::Gate wait(plain, ChangeQueue::Gate::kHold);
    plain.Add("z");
    plain.RunAll();
  }
  EXPECT_THAT(quiet.log, IsEmpty());
  EXPECT_EQ(plain.Waiting(), 1u);
  plain.RunAll();
  EXPECT_THAT(quiet.log, ElementsAre("start z", "end z"));
}

}  // namespace
}  // namespace xhs::test

/*
 * Checks that timer handlers and posted work run on the thread that drives the loop. RunUntil
 * takes a condition and a time limit and tells whether the condition came true, while Run goes on
 * until Quit. As the handlers run on the looping thread, the vectors they fill need no lock. The
 * tests that use Run end it with a posted Quit, and those that expect silence let RunUntil time
 * out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/runtime/EventLoop.h"
#include "platform/runtime/Timer.h"

using namespace zenta;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(EventLoop, TimersFireOnTheLoopThreadNoSoonerThanTheirInterval) {
  TEventLoop loop;
  TTimer timer(nullptr, loop);
  std::vector<Clock::time_point> ticks;
  std::vector<std::thread::id> threads;
  timer.SetInterval(25);
  auto start = Clock::now();
  timer.SetOnTimer(TEvent<TObject*>([&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    ticks.push_back(Clock::now());
    threads.push_back(std::this_thread::get_id());
  }));
  ASSERT_TRUE(loop.RunUntil([&] { return ticks.size() >= 3; }, 10s));
  EXPECT_GE(ticks[0] - start, 25ms);
  // Gaps are taken between actual calls, so a loop that caught up after a late tick would fail:
  // ticks at 25, 60 and 75 ms leave a gap of only 15.
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 25ms);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(EventLoop, PostedWorkArrivesOnTheLoopThreadInOrder) {
  TEventLoop loop;
  std::vector<int> got;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      loop.Post([&, i] {
        got.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    // Quit is queued behind the hundred items rather than called from here, so each of them has
    // run when the loop ends.
    loop.Post([&] { loop.Quit(); });
  });
  loop.Run();  // sleeps until the poster's work arrives, ends at its Quit
  poster.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(EventLoop, TimerSwitchedFromAnotherThreadWakesTheSleepingLoop) {
  TEventLoop loop;
  TTimer timer(nullptr, loop);
  // With the timer off, nothing is due when Run starts, so the loop has to be woken by the
  // SetEnabled call 20 ms later.
  timer.SetEnabled(false);
  timer.SetInterval(10);
  std::atomic<int> fired{0};
  timer.SetOnTimer(TEvent<TObject*>([&](TObject*) {
    if (++fired == 2) {
      timer.SetEnabled(false);  // a handler that stops its own timer is not called again
      loop.Post([&] { loop.Quit(); });
    }
  }));
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    timer.SetEnabled(true);
  });
  loop.Run();
  other.join();
  EXPECT_EQ(fired.load(), 2);
  // The same loop runs again for six intervals, long enough for a third tick to show.
  EXPECT_FALSE(loop.RunUntil([&] { return fired > 2; }, 60ms));
}

TEST(EventLoop, ExceptionInAHandlerIsReportedAndTheLoopGoesOn) {
  TEventLoop loop;
  std::vector<std::string> reported;
  loop.SetExceptionReporter([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const Exception& ex) {
      reported.push_back(ex.Message());
    }
  });
  TTimer timer(nullptr, loop);
  timer.SetInterval(5);
  int ticks = 0;
  timer.SetOnTimer(TEvent<TObject*>([&](TObject*) {
    // The count goes up before the throw, so only the first tick fails, and reaching three shows
    // the timer survived it.
    if (++ticks == 1) throw EZentaException("timer failed");
  }));
  loop.Post([] { throw EZentaException("work failed"); });
  ASSERT_TRUE(loop.RunUntil([&] { return ticks >= 3; }, 10s));
  EXPECT_EQ(reported, (std::vector<std::string>{"work failed", "timer failed"}));
}

TEST(EventLoop, FreedOrDisabledTimersNoLongerFire) {
  TEventLoop loop;
  int fired = 0;
  auto* owner = new TComponent(nullptr);
  auto* timer = new TTimer(owner, loop);
  timer->SetInterval(5);
  timer->SetOnTimer(TEvent<TObject*>([&](TObject*) { ++fired; }));
  delete owner;  // frees the timer with it
  TTimer quiet(nullptr, loop);
  quiet.SetInterval(5);
  quiet.SetOnTimer(TEvent<TObject*>([&](TObject*) { ++fired; }));
  quiet.SetEnabled(false);
  EXPECT_FALSE(loop.RunUntil([&] { return fired > 0; }, 80ms));
  EXPECT_EQ(fired, 0);
}

// The per-thread use count: exact totals across threads, and a wait that
// ends when the last use leaves on another thread, or at its time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/UseCount.h"

using namespace zenta;
using namespace std::chrono_literals;

TEST(UseCount, TotalsAcrossThreadsAndAWaitThatEndsWithTheLastUse) {
  TUseCount count;
  EXPECT_TRUE(count.WaitIdle(0ms));
  // More threads than slots, so some share one.
  std::vector<std::thread> threads;
  std::atomic<int> entered{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 80; ++i)
    threads.emplace_back([&] {
      count.Enter();
      entered.fetch_add(1);
      while (!release.load()) std::this_thread::sleep_for(1ms);
      count.Leave();
    });
  while (entered.load() < 80) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(count.Total(), 80);
  EXPECT_FALSE(count.WaitIdle(50ms));
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release.store(true);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(count.WaitIdle(60s));
  // Woken by the last Leave: a lost wake-up would sit out the whole minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
  EXPECT_EQ(count.Total(), 0);
  releaser.join();
  for (auto& t : threads) t.join();
  count.Enter();
  count.Leave();
  count.WaitIdle();
  EXPECT_EQ(count.Total(), 0);
}

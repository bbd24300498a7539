/*
 * Checks that threads reading a site value while it is being replaced see one whole value or
 * another, and that the service start time stays fixed.
 */
#include "webservice/SiteValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace zenta;

TEST(SiteValuesTest, ReadersSeeWholeValues) {
  const std::string first(200, 'a'), second = "SRV01\\" + std::string(300, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        const std::string v = ServiceDBServer.Load();
        if (!v.empty() && v != first && v != second) ++mixed;
        ++reads;
      }
    });
  // Goes on past 20000 stores until the readers have made 1000 loads, so that loads and stores
  // really overlap.
  for (int i = 0; i < 20000 || reads < 1000; ++i) ServiceDBServer.Store(i % 2 ? first : second);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed, 0);
  ServiceDBServer.Store("");
}

TEST(SiteValuesTest, StartTimeIsFixedAtProcessStart) {
  const TDateTime start = ServiceStartTime();
  EXPECT_GT(start, NullDate);
  EXPECT_LE(start, Now());
  EXPECT_EQ(ServiceStartTime(), start);
  EXPECT_EQ(ProductVersion, "17.04f");
}

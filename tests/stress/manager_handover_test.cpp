// The module's one manager, asked for and released by several threads at once. A thread that asks
// while another drops the last reference must get either a manager that is still alive or a new
// one, never the one being destroyed: reviving it would destroy it twice.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "BaseObject.h"
#include "Ref.h"
#include "kiv/transition.h"

namespace {

// Enough rounds to cross the last release with another thread's create many times, on two cores
// and under ThreadSanitizer, in about a second.
constexpr int kThreads = 4;
constexpr int kRounds = 100000;

TEST(StressManager, CreateRacesTheLastRelease) {
  ASSERT_EQ(CBaseObject::LiveCount(), 0);
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        Ref<IKIVResourceMgr> manager;
        int32_t count = -1;
        if (CreateTransitionMgrInstance(manager.out()) != S_OK || !manager ||
            manager->GetResourceCount(&count) != S_OK || count != 0)
          ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Every manager made was destroyed, and only once (a second destruction drives this below 0).
  EXPECT_EQ(CBaseObject::LiveCount(), 0);
  // The last release left no trace: the next call makes a new manager that only we hold.
  Ref<IKIVResourceMgr> fresh;
  ASSERT_EQ(CreateTransitionMgrInstance(fresh.out()), S_OK);
  EXPECT_EQ(CBaseObject::LiveCount(), 1);
  EXPECT_EQ(fresh.release()->Release(), 0u);
}

}  // namespace

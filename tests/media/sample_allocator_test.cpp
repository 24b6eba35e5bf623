// The shared sample allocator: pooled pictures by size, one holder at a time, from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kiv/media.h"

// The calls take no pool handle, so pictures left idle by one test can serve another, and the
// exact reuse checked here needs a size of its own. While b holds its picture, the one returned
// from a is the idle match that c has to get.
TEST(SampleAllocator, HandsOutPicturesOfTheSizeAskedAndReusesThem) {
  HIMAGE a = GetSampleFromShareMemAllocator(641, 361, 1, "test A ");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetImageWidth(a), 641);
  EXPECT_EQ(GetImageHeight(a), 361);
  EXPECT_EQ(GetImageBitCount(a), 32);
  HIMAGE b = GetSampleFromShareMemAllocator(641, 361, 1, "test B");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b) << "one picture, one holder";
  // Returning clears the caller's variable, so the handle is saved first; it is only compared with
  // c, not used as a picture.
  HIMAGE kept = a;
  ReturnSampleToShareMemAllocator(&a);
  EXPECT_EQ(a, nullptr);
  HIMAGE c = GetSampleFromShareMemAllocator(641, 361, 1, "test C");
  EXPECT_EQ(c, kept) << "a returned picture is pooled";
  HIMAGE other = GetSampleFromShareMemAllocator(320, 240, 1, "other size");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(GetImageWidth(other), 320);
  for (HIMAGE* h : {&b, &c, &other}) ReturnSampleToShareMemAllocator(h);
}

TEST(SampleAllocator, AcceptsNullAndRefusesBadRequests) {
  HIMAGE none = nullptr;
  ReturnSampleToShareMemAllocator(&none);
  ReturnSampleToShareMemAllocator(nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(GetSampleFromShareMemAllocator(0, 10, 1, "zero"), nullptr);
  EXPECT_EQ(GetSampleFromShareMemAllocator(10, -1, 1, "negative"), nullptr);
  EXPECT_EQ(GetSampleFromShareMemAllocator(16385, 10, 1, "too wide"), nullptr);
  EXPECT_EQ(GetSampleFromShareMemAllocator(10, 10, 2, "other kind"), nullptr);
  HIMAGE unlabelled = GetSampleFromShareMemAllocator(10, 10, 1, nullptr);
  EXPECT_NE(unlabelled, nullptr) << "a label is optional";
  ReturnSampleToShareMemAllocator(&unlabelled);
}

// If the second return pooled the picture again, it would be idle twice, and first and second
// would both receive it.
TEST(SampleAllocator, ADoubleReturnNeverGivesOnePictureToTwoHolders) {
  HIMAGE a = GetSampleFromShareMemAllocator(33, 17, 1, "double");
  ASSERT_NE(a, nullptr);
  HIMAGE copy = a;
  ReturnSampleToShareMemAllocator(&a);
  ReturnSampleToShareMemAllocator(&copy);  // the second return is ignored
  EXPECT_EQ(copy, nullptr);
  HIMAGE first = GetSampleFromShareMemAllocator(33, 17, 1, "first");
  HIMAGE second = GetSampleFromShareMemAllocator(33, 17, 1, "second");
  EXPECT_NE(first, second);
  // A picture the pool never handed out is left to its owner.
  HIMAGE foreign = CreateImage();
  AllocImage(foreign, 33, 17, 32);
  // The return nulls the variable it is given, so a copy goes in and foreign stays usable for
  // DestroyImage.
  HIMAGE foreignCopy = foreign;
  ReturnSampleToShareMemAllocator(&foreignCopy);
  HIMAGE third = GetSampleFromShareMemAllocator(33, 17, 1, "third");
  EXPECT_NE(third, foreign);
  DestroyImage(foreign);
  // A picture its holder resized is not pooled again at the old size.
  AllocImage(first, 20, 20, 32);
  HIMAGE resized = first;
  ReturnSampleToShareMemAllocator(&first);
  // The picture from first is now 20x20; had it been filed under 33x17, this call could hand it
  // out and the width check would see 20.
  HIMAGE fourth = GetSampleFromShareMemAllocator(33, 17, 1, "fourth");
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(GetImageWidth(fourth), 33);
  (void)resized;
  for (HIMAGE* h : {&second, &third, &fourth}) ReturnSampleToShareMemAllocator(h);
}

TEST(SampleAllocator, IsBoundedAndRefusesBeyondTheBound) {
  // 8192 x 8000 x 4 bytes = 250 MiB: two fit the 512 MiB bound, a third picture does not.
  HIMAGE a = GetSampleFromShareMemAllocator(8192, 8000, 1, "big A");
  HIMAGE b = GetSampleFromShareMemAllocator(8192, 8000, 1, "big B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // 8192 x 4096 x 4 bytes is 128 MiB, and 500 + 128 passes 512. After a is returned the sum is the
  // same, so the later request succeeds only if the idle 250 MiB are dropped, leaving 250 + 128 =
  // 378.
  EXPECT_EQ(GetSampleFromShareMemAllocator(8192, 4096, 1, "big C"), nullptr);
  ReturnSampleToShareMemAllocator(&a);
  // Idle pictures make room for other sizes.
  HIMAGE c = GetSampleFromShareMemAllocator(8192, 4096, 1, "big C");
  EXPECT_NE(c, nullptr);
  ReturnSampleToShareMemAllocator(&b);
  ReturnSampleToShareMemAllocator(&c);
}

TEST(SampleAllocator, ManyThreadsNeverShareAPicture) {
  std::mutex lock;
  std::set<HIMAGE> held;
  std::atomic<int> clashes{0}, refusals{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // The remainder is taken before the product, so sizes are 16, 24 or 32: i = 1 and t = 1
        // give 2 * 8 + 16 = 32. Eight threads over three sizes keep them competing for the same
        // pictures.
        int size = 16 + (i + t) % 3 * 8;
        HIMAGE image = GetSampleFromShareMemAllocator(size, size, 1, "thread");
        if (!image) {
          ++refusals;
          continue;
        }
        {
          // The lock covers the set alone, so the allocator calls themselves still run
          // concurrently.
          std::lock_guard<std::mutex> hold(lock);
          if (!held.insert(image).second) ++clashes;
        }
        GetImageBits(image)[0] = static_cast<BYTE>(t);
        {
          // The handle leaves the set before the return; in the other order another thread could
          // receive the picture and count a false clash.
          std::lock_guard<std::mutex> hold(lock);
          held.erase(image);
        }
        ReturnSampleToShareMemAllocator(&image);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(refusals.load(), 0);
}

// The named object cache: which entries a collection pass removes, on an injected counter, and
// the collector thread that the cache owns.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxObjCache.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace {

constexpr LONGLONG kSecond = 10000000;  // counter ticks (10 MHz) and 100-ns units alike

class CachedObj;
using Cache = CNamedPtrMap_GC<CachedObj, CRWSynchroLiteCS>;

std::atomic<int> g_created{0};
std::atomic<int> g_destroyed{0};
std::atomic<int> g_destroyedUnderLock{0};

class CachedObj : public AutoObjBaseGC<CachedObj, IUnknown> {
 public:
  explicit CachedObj(Cache* cache = nullptr) : m_pCache(cache) { ++g_created; }
  ~CachedObj() override {
    ++g_destroyed;
    if (m_pCache && m_pCache->m_Lock.LockState() == GetCurrentThreadId()) ++g_destroyedUnderLock;
  }

 private:
  Cache* m_pCache;
};

// Drives the performance counter by hand: every read moves it on by s_step ticks (1, so that
// stamps differ as on a real clock, or 0 to freeze it).
class ObjCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_now.store(1000 * kSecond);
    s_step.store(1);
    g_created = 0;
    g_destroyed = 0;
    g_destroyedUnderLock = 0;
    CorvaneTestSetPerformanceCounter([](void*) -> LONGLONG { return s_now.fetch_add(s_step.load()); }, nullptr);
  }
  void TearDown() override { CorvaneTestSetPerformanceCounter(nullptr, nullptr); }

  static void Advance(LONGLONG ticks) { s_now.fetch_add(ticks); }

  // Adds a new object under `name` (the cache holds the only reference) and returns it.
  static CachedObj* Add(Cache& cache, const std::u16string& name) {
    auto* object = new CachedObj(&cache);
    CRWSynchroLock write(cache.m_Lock, true);
    EXPECT_TRUE(cache.m_Entries.Add(name.c_str(), CAutoObj<CachedObj>(object)));
    return object;
  }
  // Adds `count` objects named prefix0, prefix1, ..., each one tick later than the one before.
  static std::vector<CachedObj*> AddMany(Cache& cache, const std::u16string& prefix, int count) {
    std::vector<CachedObj*> objects;
    for (int i = 0; i < count; ++i) {
      objects.push_back(Add(cache, prefix + std::u16string(1, static_cast<char16_t>(u'A' + i))));
      Advance(1);
    }
    return objects;
  }
  static bool Has(Cache& cache, const std::u16string& name) {
    CRWSynchroLock read(cache.m_Lock, false);
    return cache.m_Entries.FindIndexSz(name.c_str()) != -1;
  }
  static int Size(Cache& cache) {
    CRWSynchroLock read(cache.m_Lock, false);
    return cache.m_Entries.GetSize();
  }
  static INT Pass(Cache& cache) { return cache.Collect(3, 16, 3 * kSecond, 0); }

  static std::atomic<LONGLONG> s_now;
  static std::atomic<LONGLONG> s_step;
};
std::atomic<LONGLONG> ObjCacheTest::s_now{0};
std::atomic<LONGLONG> ObjCacheTest::s_step{1};

TEST_F(ObjCacheTest, AtOrBelowTheMinimumNothingGoesHoweverOld) {
  Cache cache;
  AddMany(cache, u"p", 3);
  Advance(100 * kSecond);
  EXPECT_EQ(0, Pass(cache));
  EXPECT_EQ(3, Size(cache));
  EXPECT_EQ(0, g_destroyed.load());
}

TEST_F(ObjCacheTest, TwentyFreshEntriesShrinkToSixteenByOldestKey) {
  Cache cache;
  AddMany(cache, u"p", 20);
  EXPECT_EQ(4, Pass(cache));
  EXPECT_EQ(16, Size(cache));
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(i >= 4, Has(cache, u"p" + std::u16string(1, static_cast<char16_t>(u'A' + i)))) << i;
  // Released after the lock was let go, and nobody else held them.
  EXPECT_EQ(4, g_destroyed.load());
  EXPECT_EQ(0, g_destroyedUnderLock.load());
  // Names are found without regard to case.
  EXPECT_TRUE(Has(cache, u"PT"));
}

TEST_F(ObjCacheTest, IdleEntriesGoUntilTheMinimumRemains) {
  Cache cache;
  AddMany(cache, u"p", 6);
  Advance(3 * kSecond - 1000);  // not yet idle for 3 seconds
  EXPECT_EQ(0, Pass(cache));
  Advance(4 * kSecond);  // the pass renewed every stamp: idle again only 4 seconds later
  EXPECT_EQ(3, Pass(cache));
  EXPECT_FALSE(Has(cache, u"pA"));
  EXPECT_FALSE(Has(cache, u"pC"));
  EXPECT_TRUE(Has(cache, u"pD"));
  EXPECT_TRUE(Has(cache, u"pF"));
  Advance(100 * kSecond);
  EXPECT_EQ(0, Pass(cache));
  EXPECT_EQ(3, Size(cache));
}

TEST_F(ObjCacheTest, PassesRenewTheStampsOfTheirCandidates) {
  Cache cache;
  AddMany(cache, u"p", 5);
  Advance(2 * kSecond);
  EXPECT_EQ(0, Pass(cache));
  Advance(2 * kSecond);  // 4 s after creation, 2 s after the pass
  EXPECT_EQ(0, Pass(cache));
  EXPECT_EQ(5, Size(cache));
}

TEST_F(ObjCacheTest, HeldEntriesAndKeepTimeSurviveIdlePasses) {
  Cache cache;
  std::vector<CachedObj*> objects = AddMany(cache, u"p", 7);
  CAutoObj<CachedObj> heldB(objects[1]);
  CAutoObj<CachedObj> heldD(objects[3]);
  objects[0]->KeepTimeSet(10 * kSecond);
  Advance(4 * kSecond);
  // Candidates by key: C, E, F, G (idle), then A (keep time), then B and D (held).
  EXPECT_EQ(4, Pass(cache));
  EXPECT_EQ(3, Size(cache));
  EXPECT_TRUE(Has(cache, u"pA"));
  EXPECT_TRUE(Has(cache, u"pB"));
  EXPECT_TRUE(Has(cache, u"pD"));
}

TEST_F(ObjCacheTest, AHeldEntryStillGoesAboveTheMaximumWhenItsKeyIsOldest) {
  Cache cache;
  CachedObj* first = Add(cache, u"held");
  CAutoObj<CachedObj> holder(first);
  Advance(2000 * kSecond);  // its +1000 s lies behind the others' last use
  AddMany(cache, u"p", 16);
  EXPECT_EQ(1, Pass(cache));
  EXPECT_FALSE(Has(cache, u"held"));
  EXPECT_EQ(16, Size(cache));
  EXPECT_EQ(0, g_destroyed.load());  // the holder still has it
  holder.Release();
  EXPECT_EQ(1, g_destroyed.load());
}

TEST_F(ObjCacheTest, OfEntriesWithEqualKeysOnlyOneIsACandidate) {
  Cache cache;
  s_step.store(0);
  Add(cache, u"a");
  Add(cache, u"b");  // same counter value: same key
  s_step.store(1);
  Advance(1);
  AddMany(cache, u"p", 3);
  Advance(4 * kSecond);
  EXPECT_EQ(2, Pass(cache));  // a, then pA: b was not a candidate of this pass
  EXPECT_FALSE(Has(cache, u"a"));
  EXPECT_TRUE(Has(cache, u"b"));
  EXPECT_FALSE(Has(cache, u"pA"));
  EXPECT_TRUE(Has(cache, u"pB"));
}

TEST_F(ObjCacheTest, TheCollectorThreadRunsPassesAndIsRestartedOnDemand) {
  Cache cache;
  EXPECT_EQ(0, cache.ThreadState());
  AddMany(cache, u"p", 20);
  cache.EnsureCollector();
  EXPECT_EQ(1, cache.ThreadState());
  cache.EnsureCollector();  // already running: the same thread
  const DWORD id = cache.m_Collector.ThreadId();
  cache.m_Collector.WakeThread();
  for (int i = 0; i < 5000 && Size(cache) > 16; ++i) Sleep(1);
  EXPECT_EQ(16, Size(cache));
  EXPECT_EQ(id, cache.m_Collector.ThreadId());
  EXPECT_HR(S_OK, cache.m_Collector.StopThread());
  EXPECT_EQ(0, cache.ThreadState());
  cache.EnsureCollector();
  EXPECT_EQ(1, cache.ThreadState());
}  // the destructor stops the collector before it releases the entries

TEST_F(ObjCacheTest, UsersAndPassesRunConcurrentlyWithoutLosingObjects) {
  {
    Cache cache;
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
      users.emplace_back([&cache, t] {
        for (int i = 0; i < 2000; ++i) {
          const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'A' + (i * 7 + t) % 40));
          CAutoObj<CachedObj> found;
          {
            CRWSynchroLock read(cache.m_Lock, false);
            const int position = cache.m_Entries.FindIndexSz(name.c_str());
            if (position != -1) found = cache.m_Entries.GetValueAt(position);
          }
          if (found.IsEmpty()) {
            CAutoObj<CachedObj> made(new CachedObj(&cache));
            CRWSynchroLock write(cache.m_Lock, true);
            cache.m_Entries.Add(name.c_str(), made);  // another user may have been first
          }
        }
      });
    for (int i = 0; i < 500; ++i) {
      cache.Collect(3, 16, 0, 0);
      Advance(kSecond);
    }
    for (auto& user : users) user.join();
    cache.Collect(3, 16, 0, 0);
    EXPECT_LE(Size(cache), 16);
    EXPECT_GE(Size(cache), 3);
    EXPECT_EQ(0, g_destroyedUnderLock.load());
  }
  EXPECT_EQ(g_created.load(), g_destroyed.load());
}

TEST(ObjCacheRealClock, DestroyingTheCacheEndsASleepingCollectorAtOnce) {
  // Each stop would wait for the collector's one-second sleep if the wake were lost.
  const ULONGLONG start = GetTickCount64();
  for (int i = 0; i < 3; ++i) {
    Cache cache;
    ASSERT_HR(S_OK, cache.StartThread());
    Sleep(20);  // let it reach its wait
  }
  EXPECT_LT(GetTickCount64() - start, 1500u);
}

}  // namespace

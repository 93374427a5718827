// The receiver wait of the packer input: each way out of the wait with its result and log line,
// and the break mark that goes to one caller only.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../Base/LogCapture.h"
#include "Classes/VxPacker.h"
#include "com/refcounted.h"
#include "support/Support.h"

using corvane::test::LogCapture;

namespace {

constexpr HRESULT kHrInvalidSender = static_cast<HRESULT>(0x80040208);
constexpr HRESULT kHrNotRunning = static_cast<HRESULT>(0x80040226);

// A COM object answering IUnknown and IVxReceiver_I; lives on the test's stack.
class Receiver final : public CRefCounted<Receiver, IVxReceiver_I> {
 public:
  void FinalRelease() override {}
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override { return S_OK; }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
};

class ReceiverWait : public ::testing::Test {
 protected:
  ReceiverWait() : gate(u"CCoVxPlaylist", &self) { gate.NameSet(u"engine-playlist-1"); }

  // Runs a waiting call on its own thread; `poke` is repeated until the call returns.
  template <class Poke>
  HRESULT WaitWhile(IUnknown* sender, Poke poke, bool* breakFlag = nullptr) {
    std::atomic<HRESULT> result{S_OK};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      result = gate.Receiver_Wait(false, sender, nullptr, nullptr, breakFlag);
      done = true;
    });
    for (INT i = 0; i < 4000 && !done.load(); ++i) {
      Sleep(5);
      poke();
    }
    waiter.join();
    return result.load();
  }

  Receiver self, sender, other, receiver;
  CVxPackerGate gate;
};

}  // namespace

TEST_F(ReceiverWait, NoWaitWithoutAReceiverAnswersSFalseAtOnce) {
  LogCapture log;
  EXPECT_HR(S_FALSE, gate.Receiver_Wait(true, &sender, nullptr, nullptr, nullptr));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Matching(u"CCoVxPlaylist(").size(), 0u);
  EXPECT_EQ(log.Matching(u":engine-playlist-1)::Receiver_Wait(").size(), 1u);
  EXPECT_EQ(log.Matching(u" - BEGIN WAIT PROXY").size(), 1u);
}

TEST_F(ReceiverWait, AnotherSenderThanTheValidOneIsRefusedBeforeAnyWait) {
  LogCapture log;
  gate.ValidSenderSet(&sender, nullptr);
  EXPECT_HR(kHrInvalidSender, gate.Receiver_Wait(false, &other, nullptr, nullptr, nullptr));
  EXPECT_EQ(log.Matching(u"- INVALID SENDER(Cur:").size(), 1u);
}

TEST_F(ReceiverWait, FlushStopAndAnInvalidatedSenderEndTheWait) {
  LogCapture log;
  EXPECT_HR(E_ABORT, WaitWhile(&sender, [&] { gate.FlushBegin(); }));
  EXPECT_EQ(log.Matching(u"- WAIT PROXY - FLUSH").size(), 1u);
  // A caller that comes while the flush lasts does not wait through it.
  EXPECT_HR(E_ABORT, gate.Receiver_Wait(false, &sender, nullptr, nullptr, nullptr));
  EXPECT_EQ(log.Matching(u"- WAIT PROXY - FLUSH").size(), 2u);
  gate.FlushEnd();

  EXPECT_HR(kHrNotRunning, WaitWhile(&sender, [&] { gate.Close(); }));
  EXPECT_EQ(log.Matching(u"- WAIT PROXY - STOPPED").size(), 1u);
  gate.Init();
  // Init also ends a flush that was begun and never ended (a close flushes without an end).
  gate.FlushBegin();
  gate.Init();
  gate.ReceiverSet(&receiver);
  EXPECT_HR(S_OK, gate.Receiver_Wait(false, &sender, nullptr, nullptr, nullptr));
  gate.ReceiverSet(nullptr);

  // The valid sender changes away from the waiting one (after the waiter's first wake-up on the
  // change that made it valid): the next round refuses it.
  gate.ValidSenderSet(&sender, nullptr);
  EXPECT_HR(kHrInvalidSender, WaitWhile(&sender, [&] {
              if (!log.Matching(u"- WAIT PROXY - VALID CHANGE").empty()) gate.Packer_SetNotValidSender();
            }));
  EXPECT_NE(log.Matching(u"- WAIT PROXY - VALID CHANGE").size(), 0u);
  EXPECT_EQ(log.Matching(u"- INVALID SENDER(Cur:").size(), 1u);
}

TEST_F(ReceiverWait, AnInstalledReceiverWakesTheWaiterAndTheBreakGoesToOneCaller) {
  LogCapture log;
  gate.ValidSenderSet(&sender, &other);
  bool firstBreak = false;
  bool installed = false;  // once: a second install would be a new break
  EXPECT_HR(S_OK, WaitWhile(
                      &sender,
                      [&] {
                        if (!installed) gate.ReceiverSet(&receiver);
                        installed = true;
                      },
                      &firstBreak));
  EXPECT_TRUE(firstBreak);
  EXPECT_EQ(log.Matching(u"::Receiver_Wait() Break:1 - WAIT PROXY - DONE").size(), 1u);

  CComPtr<IVxReceiver_I> got;
  bool secondBreak = true;
  {
    CVxPackerOwner owner;
    EXPECT_HR(S_OK, gate.Receiver_Wait(false, &sender, &got, &owner, &secondBreak));
    EXPECT_EQ(got.p, static_cast<IVxReceiver_I*>(&receiver));
    EXPECT_EQ(owner.Get(), static_cast<IUnknown*>(&other));
    EXPECT_EQ(other.Refs(), 3u);  // the gate's reference and the owner's
  }
  EXPECT_FALSE(secondBreak);

  // No sender given: no sender check; the owner defaults to the media object, which is handed on
  // without a reference.
  gate.ValidSenderSet(&sender, nullptr);
  const ULONG selfCount = self.Refs();
  CVxPackerOwner owner;
  EXPECT_HR(S_OK, gate.Receiver_Wait(false, nullptr, nullptr, &owner, nullptr));
  EXPECT_EQ(owner.Get(), static_cast<IUnknown*>(&self));
  EXPECT_EQ(self.Refs(), selfCount);

  // Removed again: a no-wait caller finds none.
  gate.ReceiverSet(nullptr);
  EXPECT_HR(S_FALSE, gate.Receiver_Wait(true, &sender, nullptr, nullptr, nullptr));
}

TEST_F(ReceiverWait, ConcurrentCallersSeeEachBreakOnce) {
  constexpr INT kRounds = 200;
  gate.ReceiverSet(&receiver);
  for (INT round = 0; round < kRounds; ++round) {
    gate.ReceiverSet(&receiver);  // a new break
    std::atomic<INT> seen{0};
    std::thread a([&] {
      bool b = false;
      if (gate.Receiver_Wait(true, nullptr, nullptr, nullptr, &b) == S_OK && b) ++seen;
    });
    std::thread c([&] {
      bool b = false;
      if (gate.Receiver_Wait(true, nullptr, nullptr, nullptr, &b) == S_OK && b) ++seen;
    });
    a.join();
    c.join();
    ASSERT_EQ(seen.load(), 1) << "round " << round;
  }
}

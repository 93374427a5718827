#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "proxy_objects.h"
#include "sender_objects.h"

namespace {

using proxy_test::CProxyObject;
using proxy_test::MakeFrame;
using proxy_test::MakeObject;
using proxy_test::SamplesOf;
using proxy_test::TimeOf;

constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kSeek = static_cast<HRESULT>(0x80070019);

VX_TIME ReferenceOf(IUnknown* frame) {
  VX_TIME reference{};
  LONG size = -1;
  const void* data = SideDataDataGet(frame, u"SRMT", &size);
  if (data && size == static_cast<LONG>(sizeof(VX_TIME))) std::memcpy(&reference, data, sizeof reference);
  return reference;
}

std::u16string ReferenceText(IUnknown* frame) {
  CComBSTR text;
  text.Attach(SideDataStrGet(frame, u"SRMT_START_TIME"));
  return text.m_str ? std::u16string(text.m_str) : u"(absent)";
}

class ProxyPauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    obj_ = MakeObject();
    ASSERT_EQ(obj_->ObjectStart(nullptr), S_OK);
  }
  void TearDown() override {
    obj_->Proxy_SetState(0, VX_PLAY);
    if (worker_.joinable()) worker_.join();
    obj_->ObjectClose();
  }

  // Delivers the frame on a thread of its own (a pause holds the delivering thread).
  void ReceiveAsync(CComPtr<IQvFrame> frame, IUnknown* sender = nullptr) {
    worker_ = std::thread([this, frame, sender] { result_ = obj_->Receive(frame, sender); });
  }
  HRESULT Join() {
    worker_.join();
    return result_.load();
  }
  // Waits (real time, bounded) until `count` frames were sent.
  bool WaitSent(size_t count) {
    for (int i = 0; i < 5000; ++i) {
      if (obj_->Sent().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  CComPtr<CComObject<CProxyObject>> obj_;
  std::thread worker_;
  std::atomic<HRESULT> result_{E_PENDING};
};

TEST_F(ProxyPauseTest, RequestsChangeThePassStateByTheTable) {
  struct Case {
    std::vector<LONG> before;  // requests that lead to the starting state
    LONG request;
    LONG expected;
  };
  const Case cases[] = {
      {{}, VX_PAUSE_ON, VX_PAUSE_ON},
      {{VX_PAUSE_ON}, VX_PAUSE_ON, VX_PAUSE_PASS_FRAME},  // pause on paused: one step
      {{VX_PAUSE_ON}, VX_PLAY, VX_PLAY},
      {{VX_PAUSE_ON}, VX_SKIP_REST, VX_PAUSE_SKIP_REST},
      {{VX_PAUSE_ON}, VX_PAUSE_REPEAT_FRAME, VX_PAUSE_REPEAT_FRAME},
      {{VX_PAUSE_ON, VX_SKIP_REST}, VX_PLAY, VX_SKIP_REST},
      {{VX_SKIP_REST}, VX_PAUSE_ON, VX_PAUSE_SKIP_REST},
      {{}, VX_PAUSE_REPEAT_FRAME, VX_PLAY},
      {{VX_PAUSE_ON, VX_PAUSE_REPEAT_FRAME}, VX_PLAY, VX_PAUSE_REPEAT_FRAME},  // the cycle takes it
      {{VX_PAUSE_ON}, VX_PAUSE_PASS_FRAME, VX_PAUSE_ON},  // states 2 and 3 cannot be asked for
      {{VX_PAUSE_ON}, VX_PAUSE_SKIP_REST, VX_PAUSE_ON},
  };
  for (const Case& c : cases) {
    auto fresh = MakeObject();  // play does not leave the skip and repeat states
    for (LONG r : c.before) fresh->Proxy_SetState(0, r);
    fresh->Proxy_SetState(1.5, c.request);
    EXPECT_EQ(fresh->PassStateGet(), c.expected) << &c - cases;
  }
  obj_->Proxy_SetState(0.06, VX_PAUSE_ON);
  EXPECT_EQ(obj_->PauseDurationGet(), 600000);
  obj_->Proxy_SetState(0, VX_PLAY);
  EXPECT_EQ(obj_->PauseDurationGet(), 0);
}

TEST_F(ProxyPauseTest, TimedPauseSendsCopiesThenResumesWithTheHeldFrame) {
  obj_->Proxy_SetState(2.0, VX_PAUSE_ON);
  CComPtr<IQvFrame> held = MakeFrame(4000000, 4400000, eQvF_Break | eQvF_Live | 0x10);
  EXPECT_EQ(obj_->Receive(held), S_OK);

  const auto sent = obj_->Sent();
  ASSERT_EQ(sent.size(), 51u);  // 2 s at 25 fps, then the held frame itself
  for (size_t i = 0; i < 50; ++i) {
    const VX_TIME t = TimeOf(sent[i]);
    EXPECT_EQ(t.rtStartTime, 4000000) << i;
    EXPECT_EQ(t.rtEndTime, 4400000) << i;  // one frame of audio at the output rate
    EXPECT_EQ(SamplesOf(sent[i]), 1920) << i;
    EXPECT_EQ(t.eFFlags & eQvF_Live, 0) << i;
    if (i == 0)
      EXPECT_EQ(t.eFFlags & 0x31, eQvF_Break);  // the first copy is a plain break
    else
      EXPECT_EQ(t.eFFlags & eQvF_Pause, eQvF_Pause) << i;
    EXPECT_EQ(ReferenceOf(sent[i]).rtStartTime, 4000000) << i;
    EXPECT_EQ(ReferenceText(sent[i]), u"4000000") << i;
    EXPECT_FALSE(sent[i].IsEqualObject(held)) << i;
  }
  EXPECT_TRUE(sent[50].IsEqualObject(held));
  const auto events = obj_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], u"start/pause-done");
  EXPECT_EQ(obj_->PassStateGet(), VX_PLAY);
  EXPECT_EQ(obj_->PauseDurationGet(), 0);
  EXPECT_EQ(obj_->StateRead(), eVxS_Running);

  // Playing again: frames pass unchanged.
  EXPECT_EQ(obj_->Receive(MakeFrame(4400000, 4800000)), S_OK);
  EXPECT_EQ(obj_->Sent().size(), 52u);
}

TEST_F(ProxyPauseTest, OpenPauseRepeatsUntilPlayAndAStepPassesOneFrame) {
  obj_->Proxy_SetState(0, VX_PAUSE_ON);
  CComPtr<IQvFrame> first = MakeFrame(0, 400000);
  ReceiveAsync(first);
  ASSERT_TRUE(WaitSent(20));
  EXPECT_EQ(result_.load(), E_PENDING);  // still holding the frame

  // A step: the held frame goes on and the pause goes on with the next frame.
  obj_->Proxy_SetState(0, VX_PAUSE_ON);
  EXPECT_EQ(Join(), S_OK);
  EXPECT_TRUE(obj_->Sent().back().IsEqualObject(first));
  EXPECT_EQ(obj_->PassStateGet(), VX_PAUSE_ON);

  const size_t before = obj_->Sent().size();
  CComPtr<IQvFrame> second = MakeFrame(400000, 800000);
  ReceiveAsync(second);
  ASSERT_TRUE(WaitSent(before + 5));
  obj_->Proxy_SetState(0, VX_PLAY);
  EXPECT_EQ(Join(), S_OK);
  const auto sent = obj_->Sent();
  EXPECT_TRUE(sent.back().IsEqualObject(second));
  EXPECT_EQ(TimeOf(sent[before]).rtStartTime, 400000);
  EXPECT_TRUE(obj_->Events().empty());  // an open pause raises nothing
}

TEST_F(ProxyPauseTest, SeekWhilePausedGivesUpTheHeldFrame) {
  obj_->Proxy_SetState(0, VX_PAUSE_ON);
  CComPtr<IQvFrame> first = MakeFrame(0, 400000);
  ReceiveAsync(first);
  ASSERT_TRUE(WaitSent(3));
  obj_->Proxy_SetState(0, VX_PAUSE_REPEAT_FRAME);
  EXPECT_EQ(Join(), kOutOfSync);
  EXPECT_FALSE(obj_->Sent().back().IsEqualObject(first));
  EXPECT_EQ(obj_->PassStateGet(), VX_PAUSE_ON);  // the next frame is held
}

TEST_F(ProxyPauseTest, SkipRestDropsFramesUntilABreak) {
  obj_->Proxy_SetState(0, VX_SKIP_REST);
  EXPECT_EQ(obj_->Receive(MakeFrame(0, 400000)), 1);
  EXPECT_TRUE(obj_->Sent().empty());
  EXPECT_EQ(obj_->Receive(MakeFrame(400000, 800000, eQvF_Break)), S_OK);
  EXPECT_EQ(obj_->Sent().size(), 1u);
  EXPECT_EQ(obj_->PassStateGet(), VX_PLAY);

  // A skip while paused holds the break frame that ends it; a flush or seek ends the cycle.
  obj_->Proxy_SetState(0, VX_PAUSE_ON);
  obj_->Proxy_SetState(0, VX_SKIP_REST);
  EXPECT_EQ(obj_->Receive(MakeFrame(800000, 1200000)), 1);
  CComPtr<IQvFrame> jump = MakeFrame(8000000, 8400000, eQvF_Break);
  ReceiveAsync(jump);
  ASSERT_TRUE(WaitSent(4));
  obj_->Proxy_SetState(0, VX_SKIP_REST);
  EXPECT_EQ(Join(), kSeek);
}

TEST_F(ProxyPauseTest, FieldPauseShowsOneFieldAndAStepShowsTheOther) {
  obj_->Set(u"pause.fields", u"2");
  obj_->Proxy_SetState(0, VX_PAUSE_ON);
  CComPtr<IQvFrame> frame = MakeFrame(0, 400000, 0, 1920, eVxI_Field1First);
  ReceiveAsync(frame);
  ASSERT_TRUE(WaitSent(3));
  obj_->Proxy_SetState(0, VX_PAUSE_ON);  // the step: the second field
  const size_t first = obj_->Sent().size();
  ASSERT_TRUE(WaitSent(first + 3));
  obj_->Proxy_SetState(0, VX_PAUSE_ON);  // the next step ends the cycle without the frame
  EXPECT_EQ(Join(), 1);

  const auto sent = obj_->Sent();
  auto fieldOf = [](IUnknown* f) {
    VX_AV_PROPS props{};
    LONG samples = 0;
    CComQIPtr<IQvFrame>(f)->QvAVPropsGet(&props, &samples);
    return props.vidProps.eInterlace;
  };
  EXPECT_EQ(ReferenceOf(sent[0]).rtStartTime, 0);
  EXPECT_EQ(ReferenceOf(sent[0]).rtEndTime, 200000);
  EXPECT_EQ(fieldOf(sent[0]), eVxI_DeinterlaceF1);
  EXPECT_EQ(ReferenceOf(sent.back()).rtStartTime, 200000);
  EXPECT_EQ(ReferenceOf(sent.back()).rtEndTime, 400000);
  EXPECT_EQ(TimeOf(sent.back()).rtStartTime, 200000);
  EXPECT_EQ(fieldOf(sent.back()), eVxI_DeinterlaceF2);
  EXPECT_FALSE(sent.back().IsEqualObject(frame));
}

// A field pause never shows an earlier time than the one it reached until that time is forgotten
// (as a seek does): then a frame further back shows its own time.
TEST_F(ProxyPauseTest, AFieldPauseGoesBackAfterTheLastOutputTimeIsCleared) {
  obj_->Set(u"pause.fields", u"2");
  obj_->Proxy_SetState(0, VX_PAUSE_ON);
  ReceiveAsync(MakeFrame(1000000000, 1000400000, 0, 1920, eVxI_Field1First));
  ASSERT_TRUE(WaitSent(3));
  obj_->Proxy_SetState(0, VX_PAUSE_ON);  // the second field, then the cycle ends without the frame
  const size_t first = obj_->Sent().size();
  ASSERT_TRUE(WaitSent(first + 3));
  obj_->Proxy_SetState(0, VX_PAUSE_ON);
  EXPECT_EQ(Join(), 1);
  obj_->LastOutputTimeClear();
  const size_t before = obj_->Sent().size();
  ReceiveAsync(MakeFrame(10000000, 10400000, 0, 1920, eVxI_Field1First));
  ASSERT_TRUE(WaitSent(before + 1));
  EXPECT_EQ(ReferenceOf(obj_->Sent()[before]).rtStartTime, 10000000);
}

TEST_F(ProxyPauseTest, ReferenceCopiesShareTheHeldPicture) {
  auto pictureOf = [](IUnknown* f) {
    LONG cb = 0;
    LONGLONG data = 0;
    CComQIPtr<IQvFrame>(f)->QvVideoGetBytes(&cb, &data);
    return data;
  };
  for (const char16_t* use : {u"false", u"true"}) {
    auto obj = MakeObject();
    obj->Set(u"pause.use_reference", use);
    obj->Proxy_SetState(0.04, VX_PAUSE_ON);
    CComPtr<IQvFrame> held = MakeFrame(0, 400000);
    ASSERT_EQ(obj->Receive(held), S_OK);
    const auto sent = obj->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(pictureOf(sent[0]) == pictureOf(held), use[0] == u't');
  }
}

TEST_F(ProxyPauseTest, CopyWithoutAudioAndASenderThatIsNoLongerValid) {
  obj_->Proxy_SetState(0.08, VX_PAUSE_ON);
  EXPECT_EQ(obj_->Receive(MakeFrame(0, 400000, 0, 0)), S_OK);
  const auto sent = obj_->Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(TimeOf(sent[0]).rtEndTime, TimeOf(sent[0]).rtStartTime);

  auto valid = sender_test::TestReceiver::Make();
  auto other = sender_test::TestReceiver::Make();
  ASSERT_EQ(obj_->PackerSet(0, nullptr, valid, CComBSTR(u"proxy")), S_OK);
  obj_->Proxy_SetState(0, VX_PAUSE_ON);
  EXPECT_EQ(obj_->Receive(MakeFrame(400000, 800000), other), kOutOfSync);
  EXPECT_EQ(obj_->Sent().size(), 3u);
}

}  // namespace

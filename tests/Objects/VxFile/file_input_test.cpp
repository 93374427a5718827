// The file object's frame input with chains that a test drives: frames of the current chain reach
// a receiver on the object's output, frames of other chains are refused, the in and out points end
// the file, and the end of a file stops, or switches without a gap to the opposite chain.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "Base/VxFrameFactory.h"
#include "Base/VxModule.h"
#include "CoVxFile.h"
#include "FakeChain.h"
#include "FramesTest.h"
#include "LogCapture.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using corvane::test::EventSink;
using corvane::test::FeedingChain;

constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kErrorSeek = static_cast<HRESULT>(0x80070019);
constexpr HRESULT kWrongState = static_cast<HRESULT>(0x80040227);
constexpr LONGLONG kFrame = 400000;  // 25 fps

// A 16x8 UYVY picture with 1920 samples of stereo sound, at the given time and flags.
// Every sample of the sound is 100.
CComPtr<IQvFrame> Frame(LONGLONG start, LONGLONG end, LONG flags = 0) {
  namespace frames = corvane::test::frames;
  CComPtr<IQvFrame> frame = frames::MakeFrame(frames::AVProps(eQvCC_UYVY, 16, 8, 2), 1920);
  VX_AUD_PROPS audio{2, 48000, 16, 0};
  std::vector<SHORT> samples(1920 * 2, 100);
  frame->QvAudioSet(&audio, static_cast<LONG>(samples.size() * sizeof(SHORT)), frames::Addr(samples.data()));
  VX_TIME time{start, end, {}, static_cast<eVxFrameFlags>(flags)};
  frame->QvTimeSet(&time);
  return frame;
}

CComPtr<IQvFrame> FrameNo(int n, LONG flags = 0) { return Frame(n * kFrame, (n + 1) * kFrame, flags); }

// The object's output: the frames it received and the ends of media.
class OutputReceiver : public CRefCounted<OutputReceiver, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    ++entered_;
    if (delayMs_) Sleep(delayMs_);
    CComQIPtr<IQvFrame> f(frame);
    VX_TIME t{};
    VX_AV_PROPS props{};
    LONG samples = 0;
    LONG cbAudio = 0;
    LONGLONG audio = 0;
    if (f) {
      f->QvTimeGet(&t);
      f->QvAVPropsGet(&props, &samples);
      f->QvAudioGetBytes(&cbAudio, &audio);
    }
    std::lock_guard guard(mutex_);
    firstSamples_.push_back(cbAudio >= 2 && audio ? *reinterpret_cast<const SHORT*>(static_cast<uintptr_t>(audio)) : -1);
    times_.push_back(t);
    sizes_.emplace_back(props.vidProps.nWidth, props.vidProps.nHeight);
    samples_.push_back(samples);
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override {
    ++ends_;
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<VX_TIME> Times() {
    std::lock_guard guard(mutex_);
    return times_;
  }
  std::vector<LONGLONG> Starts() {
    std::vector<LONGLONG> out;
    for (const VX_TIME& t : Times()) out.push_back(t.rtStartTime);
    return out;
  }
  std::vector<std::pair<LONG, LONG>> Sizes() {
    std::lock_guard guard(mutex_);
    return sizes_;
  }
  // The first sample of each frame's sound (-1 without sound).
  std::vector<SHORT> FirstSamples() {
    std::lock_guard guard(mutex_);
    return firstSamples_;
  }
  std::vector<LONG> Samples() {
    std::lock_guard guard(mutex_);
    return samples_;
  }
  std::atomic<int> ends_{0};
  std::atomic<DWORD> delayMs_{0};  // how long each frame is held
  std::atomic<int> entered_{0};    // frames that have come in, held ones included

 private:
  std::mutex mutex_;
  std::vector<VX_TIME> times_;
  std::vector<std::pair<LONG, LONG>> sizes_;
  std::vector<LONG> samples_;
  std::vector<SHORT> firstSamples_;
};

class FileInputTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    CComObject<CCoVxFile>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
    file_ = made;
    // The output is a channel of the object, taken as fast as the test sends.
    Set(u"internal_receiver", u"0");
    Set(u"rate_control", u"0");
    Set(u"active_frc", u"0");
    Set(u"object::on_event.sync", u"true");
    ASSERT_HR(S_OK, file_->ObjectCallbackSet(events_, 0));
    INT sending = 0;
    ASSERT_HR(S_OK, file_->SenderChannelAdd(output_, CComBSTR(u"out"), nullptr, &sending));
    __atomic_store_n(&file_->m_eState, static_cast<LONG>(eVxS_Running), __ATOMIC_SEQ_CST);
    file_->CurrentPath().Store(u"/clips/a.mp4");
    Play(0, a_);
  }
  void TearDown() override {
    file_->ChainSet(0, nullptr);
    file_->ChainSet(1, nullptr);
    file_->ObjectClose();
    file_.Release();
    corvane::test::PrivateEnvTest::TearDown();
  }
  void Set(LPCWSTR key, LPCWSTR value) { ASSERT_HR(S_OK, file_->PropsSet(CComBSTR(key), CComBSTR(value))); }
  // What the play start does: the chain in its slot becomes the packer's source and feeds the object.
  void Play(INT counter, FeedingChain* chain) {
    file_->ChainSet(counter, chain);
    file_->Packer_Init(nullptr);  // the packer side takes frames until the object stops or closes
    file_->PackerSet(0, file_->GetUnknown(), static_cast<IVxObject_I*>(chain), CComBSTR(u"/clips/a.mp4"));
    chain->SetInterface(file_->GetUnknown(), 0);
  }

  CComPtr<CComObject<CCoVxFile>> file_;
  CComPtr<FeedingChain> a_ = FeedingChain::Make(u"/clips/a.mp4");
  CComPtr<FeedingChain> b_ = FeedingChain::Make(u"/clips/b.mp4");
  CComPtr<FeedingChain> c_ = FeedingChain::Make(u"/clips/c.mp4");
  CComPtr<OutputReceiver> output_ = OutputReceiver::Make();
  CComPtr<EventSink> events_ = EventSink::Make();
};

TEST_F(FileInputTest, FramesOfTheCurrentChainReachTheOutputAndOthersAreRefused) {
  for (int i = 0; i < 3; ++i) ASSERT_HR(S_OK, a_->Send(FrameNo(i)));
  EXPECT_EQ((std::vector<LONGLONG>{0, kFrame, 2 * kFrame}), output_->Starts());

  // A chain that is not the current one: refused, and a network source is told to go on.
  b_->SetInterface(file_->GetUnknown(), 0);
  EXPECT_HR(kOutOfSync, b_->Send(FrameNo(3)));
  EXPECT_HR(S_FALSE, b_->Send(FrameNo(3, eVxFF_Net)));
  EXPECT_HR(kOutOfSync, b_->End());
  EXPECT_EQ(3u, output_->Times().size());

  // A closed object takes no frames.
  __atomic_store_n(&file_->m_eState, static_cast<LONG>(eVxS_Closed), __ATOMIC_SEQ_CST);
  EXPECT_HR(S_FALSE, a_->Send(FrameNo(3)));
  EXPECT_EQ(3u, output_->Times().size());
  EXPECT_HR(E_INVALIDARG, file_->MediaReceive_I(nullptr, nullptr, nullptr));
}

// Every frame the object sends is shown to its frame callback; with "output.enabled" false it
// still is, but no frame reaches the outputs.
// The statistics of the frames the object sends begin with the first one it sends.
TEST_F(FileInputTest, TheStatisticsCountTheSentFramesFromTheFirst) {
  const auto stat = [&](const char16_t* key) {
    CComBSTR value;
    file_->PropsGet(CComBSTR((std::u16string(u"stat::") + key).c_str()), &value.m_str);
    return std::u16string(value.m_str ? value.m_str : u"");
  };
  EXPECT_EQ(u"", stat(u"video_frames"));
  for (int i = 0; i < 3; ++i) ASSERT_HR(S_OK, a_->Send(FrameNo(i)));
  EXPECT_EQ(u"3", stat(u"video_frames"));
  EXPECT_NE(u"", stat(u"video"));
}

TEST_F(FileInputTest, SentFramesRaiseTheFrameEventAndADisabledOutputSendsNone) {
  Set(u"object::on_frame.sync", u"true");
  for (int i = 0; i < 2; ++i) ASSERT_HR(S_OK, a_->Send(FrameNo(i)));
  EXPECT_EQ(2u, output_->Times().size());
  EXPECT_EQ(2, events_->Frames());
  Set(u"object::output.enabled", u"false");
  for (int i = 2; i < 5; ++i) ASSERT_HR(S_OK, a_->Send(FrameNo(i)));
  EXPECT_EQ(2u, output_->Times().size());
  EXPECT_EQ(5, events_->Frames());
  Set(u"object::output.enabled", u"true");
  ASSERT_HR(S_OK, a_->Send(FrameNo(5)));
  EXPECT_EQ(3u, output_->Times().size());
}

// A stop closes the packer side: the media path refuses every frame until the next play start
// binds the packer side again.
TEST_F(FileInputTest, AStopRefusesFramesUntilTheNextStart) {
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));
  ASSERT_HR(S_OK, file_->FilePlayStop(0.0));
  // A frame on its way while the chain is let go.
  EXPECT_HR(static_cast<HRESULT>(0x80040226),  // VFW_E_NOT_RUNNING
            file_->MediaReceive(CComBSTR(u"/clips/a.mp4"), static_cast<IVxObject_I*>(a_.p), FrameNo(1)));
  EXPECT_EQ(1u, output_->Times().size());
  __atomic_store_n(&file_->m_eState, static_cast<LONG>(eVxS_Running), __ATOMIC_SEQ_CST);
  Play(0, a_);
  ASSERT_HR(S_OK, a_->Send(FrameNo(2)));
  EXPECT_EQ((std::vector<LONGLONG>{0, 2 * kFrame}), output_->Starts());
}

// The in/out test of one frame time: what it answers, whether it marks the frame as the last one.
struct EofCase {
  const char* what;
  double in, out, duration;
  double rate;
  double start;
  LONG flags;
  const char16_t* mode;
  INT result;
  bool lastAdded;
};

TEST_F(FileInputTest, InAndOutPointsDecideWhichFrameIsTheLast) {
  const EofCase cases[] = {
      {"before the out point", 0, 10, 60, 1.0, 9.0, 0, nullptr, 0, false},
      {"ends at the out point", 0, 10, 60, 1.0, 9.96, 0, nullptr, 1, true},
      {"starts 2 ms before the out point", 0, 10, 60, 1.0, 9.998, 0, nullptr, 2, true},
      {"after the out point", 0, 10, 60, 1.0, 10.5, 0, nullptr, 2, true},
      {"out -5 counts from the end", 0, -5, 60, 1.0, 54.96, 0, nullptr, 1, true},
      {"out -5 earlier", 0, -5, 60, 1.0, 50.0, 0, nullptr, 0, false},
      {"no out point", 0, 0, 60, 1.0, 59.96, 0, nullptr, 0, false},
      {"the source's last frame without points", 0, 0, 60, 1.0, 59.96, eVxFF_Last, nullptr, 1, false},
      {"a last pause frame", 0, 0, 60, 1.0, 59.96, eVxFF_Last | eVxFF_Pause, nullptr, 2, false},
      {"last before the out point goes on", 0, 10, 60, 1.0, 5.0, eVxFF_Last, nullptr, 0, false},
      {"mode eof ends at the source's last", 0, 10, 60, 1.0, 5.0, eVxFF_Last, u"EOF", 1, false},
      {"backwards above the in point", 5, 0, 60, -1.0, 8.0, 0, nullptr, 0, false},
      {"backwards 2 ms after the in point", 5, 0, 60, -1.0, 5.002, 0, nullptr, 1, true},
      {"backwards before the in point", 5, 0, 60, -1.0, 4.9, 0, nullptr, 2, true},
  };
  for (const EofCase& c : cases) {
    SCOPED_TRACE(c.what);
    PropsDoubleSet(file_->m_pXMLProps, u"file::in", &c.in, true, false);
    PropsDoubleSet(file_->m_pXMLProps, u"file::out", &c.out, true, false);
    PropsDoubleSet(file_->m_pXMLProps, u"file::duration", &c.duration, true, false);
    if (c.mode)
      PropsStringSet(file_->m_pXMLProps, u"file::out_point.mode", c.mode, true, false);
    else
      XMLParse::PropsRemove(file_->m_pXMLProps, u"file::out_point.mode");
    VX_TIME t{};
    t.rtStartTime = std::llround(c.start * 1e7);
    t.rtEndTime = t.rtStartTime + kFrame;
    t.eFFlags = static_cast<eVxFrameFlags>(c.flags);
    BYTE last = 0;
    EXPECT_EQ(c.result, file_->OnMediaTime_IsEOF(&t, c.rate, &last));
    EXPECT_EQ(c.lastAdded, (t.eFFlags & eVxFF_Last) != 0 && !(c.flags & eVxFF_Last));
    EXPECT_EQ((c.flags & eVxFF_Last) != 0, last != 0);
  }
  // A growing file keeps a negative out point relative: no frame is the last one.
  const double minus5 = -5, zero = 0;
  PropsDoubleSet(file_->m_pXMLProps, u"file::in", &zero, true, false);
  PropsDoubleSet(file_->m_pXMLProps, u"file::out", &minus5, true, false);
  PropsStringSet(file_->m_pXMLProps, u"file::info::play_while_rec", u"true", true, false);
  VX_TIME t{549600000, 550000000, {}, static_cast<eVxFrameFlags>(0)};
  EXPECT_EQ(0, file_->OnMediaTime_IsEOF(&t, 1.0, nullptr));
}

TEST_F(FileInputTest, FramesBeforeTheInPointAreCountedAndTheirBreakGoesOn) {
  const double in = 10.0;
  PropsDoubleSet(file_->m_pXMLProps, u"file::in", &in, true, false);
  corvane::test::LogCapture log;
  // 9.96..10.00 ends exactly at the in point; 10.00..10.04 is the first one shown.
  ASSERT_HR(S_OK, a_->Send(Frame(99200000, 99600000, eVxFF_Break)));
  ASSERT_HR(S_OK, a_->Send(Frame(99600000, 100000000)));
  ASSERT_HR(S_OK, a_->Send(Frame(100000000, 100400000)));
  ASSERT_HR(S_OK, a_->Send(Frame(100400000, 100800000)));
  const std::vector<VX_TIME> got = output_->Times();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(100000000, got[0].rtStartTime);
  EXPECT_EQ(eVxFF_Break, got[0].eFFlags & 0x31);
  EXPECT_EQ(0, got[1].eFFlags & eVxFF_Break);
  CComBSTR skipped;
  file_->PropsGet(CComBSTR(u"stat::in_frames_skipped"), &skipped);
  EXPECT_EQ(u"2", std::u16string(skipped.m_str ? skipped.m_str : u""));
  // Every frame's line gives the in point as the input has always written it (".%3f") and the
  // step since the frame before; the skipped ones say so.
  EXPECT_EQ(4u, log.Matching(u" In:.10.000000 Out:0.000 FStep:").size());
  EXPECT_EQ(2u, log.Matching(u" IN FRAME (10.000) SKIP [").size());
}

TEST_F(FileInputTest, TheEndOfTheListStopsOnceAndTellsTheReceivers) {
  const double out = 0.12;
  PropsDoubleSet(file_->m_pXMLProps, u"file::out", &out, true, false);
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));
  ASSERT_HR(S_OK, a_->Send(FrameNo(1)));
  // 0.08..0.12 is the last frame: handed on, and the file ends with it.
  EXPECT_HR(kErrorSeek, a_->Send(FrameNo(2)));
  // The chain's own end of media after it changes nothing.
  EXPECT_HR(S_OK, a_->End());
  const std::vector<VX_TIME> got = output_->Times();
  ASSERT_EQ(3u, got.size());
  EXPECT_NE(0, got[2].eFFlags & eVxFF_Last);
  EXPECT_EQ((std::vector<std::u16string>{u"EOF/stop"}), events_->Named({u"EOF", u"start"}));
  EXPECT_EQ(1, output_->ends_.load());
  EXPECT_TRUE(a_->Receiver());  // without eof_stop the chain stays at its end

  // The chain's end of media alone ends a file as well (after the end a chain starts anew with a break).
  XMLParse::PropsRemove(file_->m_pXMLProps, u"file::out");
  ASSERT_HR(S_OK, a_->Send(FrameNo(3, eVxFF_Break)));
  EXPECT_HR(S_OK, a_->End());
  EXPECT_EQ((std::vector<std::u16string>{u"EOF/stop", u"EOF/stop"}), events_->Named({u"EOF", u"start"}));
}

// A receiver bound to the object's packer side that may let go of it with the last frame of a file,
// as a playlist does when it moves on.
class PackerReceiver : public CRefCounted<PackerReceiver, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    ++frames_;
    CComQIPtr<IQvFrame> f(frame);
    VX_TIME t{};
    if (f) f->QvTimeGet(&t);
    if (letGoAtLast_ && (t.eFFlags & eVxFF_Last)) packer_->SetInterface(nullptr, 1);
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  IVxPacker_I* packer_ = nullptr;
  bool letGoAtLast_ = false;
  std::atomic<int> frames_{0};
};

// An internal receiver's file ends only while its packer side feeds somebody: the last frame goes
// out, and the end is left to whoever binds the object next.
TEST_F(FileInputTest, TheEndOfAFileWaitsForAReceiverOfThePackerSide) {
  struct Case {
    bool letGo;
    HRESULT last;
    std::vector<std::u16string> events;
  };
  for (const Case& c : {Case{false, kErrorSeek, {u"EOF/stop"}}, Case{true, S_OK, {}}}) {
    SCOPED_TRACE(c.letGo);
    CComPtr<CComObject<CCoVxFile>> file;
    CComObject<CCoVxFile>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
    file = made;
    CComPtr<EventSink> events = EventSink::Make();
    ASSERT_HR(S_OK, file->PropsSet(CComBSTR(u"object::on_event.sync"), CComBSTR(u"true")));
    ASSERT_HR(S_OK, file->ObjectCallbackSet(events, 0));
    const double out = 0.12;
    PropsDoubleSet(file->m_pXMLProps, u"file::out", &out, true, false);
    CComPtr<FeedingChain> chain = FeedingChain::Make(u"/clips/a.mp4");
    __atomic_store_n(&file->m_eState, static_cast<LONG>(eVxS_Running), __ATOMIC_SEQ_CST);
    file->CurrentPath().Store(u"/clips/a.mp4");
    file->ChainSet(0, chain);
    CComQIPtr<IVxPacker_I> packer(file->GetUnknown());
    CComPtr<PackerReceiver> receiver = PackerReceiver::Make();
    receiver->packer_ = packer;
    receiver->letGoAtLast_ = c.letGo;
    ASSERT_HR(S_OK, packer->Init(receiver));
    file->PackerSet(1, nullptr, static_cast<IVxObject_I*>(chain.p), CComBSTR(u"/clips/a.mp4"));
    chain->SetInterface(file->GetUnknown(), 0);

    ASSERT_HR(S_OK, chain->Send(FrameNo(0)));
    ASSERT_HR(S_OK, chain->Send(FrameNo(1)));
    EXPECT_HR(c.last, chain->Send(FrameNo(2)));  // 0.08..0.12: the last frame
    EXPECT_EQ(3, receiver->frames_.load());
    EXPECT_EQ(c.events, events->Named({u"EOF", u"start"}));
    file->ChainSet(0, nullptr);
    file->ObjectClose();
  }
}

TEST_F(FileInputTest, EofStopDetachesTheChainStopsTheObjectAndRewindsToTheInPoint) {
  Set(u"eof_stop", u"true");
  const double in = 0.04;
  PropsDoubleSet(file_->m_pXMLProps, u"file::in", &in, true, false);
  ASSERT_HR(S_OK, a_->Send(FrameNo(1)));
  EXPECT_HR(S_OK, a_->End());
  EXPECT_FALSE(a_->Receiver());
  eVxState state = eVxS_Running;
  file_->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Stopped, state);
  const auto seeks = a_->Seeks();
  ASSERT_EQ(1u, seeks.size());
  EXPECT_DOUBLE_EQ(0.04, seeks[0].position);
  EXPECT_EQ((std::vector<std::u16string>{u"EOF/stop"}), events_->Named({u"EOF", u"start"}));
}

// A sender callback that answers every end of media with a result a test sets; frames pass.
class EndAnswer : public CRefCounted<EndAnswer, IVxPlugin> {
 public:
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown*, IUnknown** result) override {
    if (result) *result = nullptr;
    return S_OK;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return answer_; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  HRESULT answer_ = S_OK;
};

// The last frame before the out point ends the file; when the outputs answer that the end is still
// on its way (0x00040237), "eof_stop" waits: the object plays on with its chain attached, and the
// chain hears that answer.
TEST_F(FileInputTest, AnEndStillOnItsWayToTheOutputsDoesNotStopTheObject) {
  constexpr HRESULT kTransition = static_cast<HRESULT>(0x00040237);
  struct Case {
    HRESULT answer;
    HRESULT result;  // what the chain gets for the last frame
    eVxState state;
    bool attached;
    size_t transitionLines;
  };
  const Case cases[] = {
      {S_OK, kErrorSeek, eVxS_Stopped, false, 0},
      {kTransition, kTransition, eVxS_Running, true, 1},
  };
  Set(u"eof_stop", u"true");
  const double out = 0.08;
  PropsDoubleSet(file_->m_pXMLProps, u"file::out", &out, true, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<UINT>(c.answer));
    __atomic_store_n(&file_->m_eState, static_cast<LONG>(eVxS_Running), __ATOMIC_SEQ_CST);
    Play(0, a_);
    CComPtr<EndAnswer> callback = EndAnswer::Make();
    callback->answer_ = c.answer;
    ASSERT_HR(S_OK, file_->SenderCallbackAdd(callback, 0));
    corvane::test::LogCapture log;
    ASSERT_HR(S_OK, a_->Send(FrameNo(0, eVxFF_Break)));  // each pass starts anew
    EXPECT_HR(c.result, a_->Send(FrameNo(1)));
    eVxState state = eVxS_Closed;
    file_->ObjectStateGet(&state);
    EXPECT_EQ(c.state, state);
    EXPECT_EQ(c.attached, a_->Receiver() != nullptr);
    EXPECT_EQ(c.transitionLines, log.Matching(u"- TRANSITION START (-1) (NEXT)").size());
    EXPECT_EQ((std::vector<std::u16string>{u"EOF/stop"}), events_->Named({u"EOF", u"start"}));
    ASSERT_HR(S_OK, file_->SenderCallbackRemove(callback));
    events_ = EventSink::Make();
    ASSERT_HR(S_OK, file_->ObjectCallbackSet(events_, 0));
  }
}

// A video filter that doubles the rate gives two frames for one; each goes through the input on
// its own, and the first one that ends the file keeps the second from the outputs.
TEST_F(FileInputTest, AVideoFilterThatGivesTwoFramesForOneHandsOnBoth) {
  Set(u"object::vfilter", u"fps=50");
  const double out = 0.1;
  PropsDoubleSet(file_->m_pXMLProps, u"file::out", &out, true, false);
  // The rate filter hands a frame on once the next one came: the first frame passes unfiltered.
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));
  ASSERT_HR(S_OK, a_->Send(FrameNo(1)));
  EXPECT_EQ((std::vector<LONGLONG>{0, kFrame, kFrame + kFrame / 2}), output_->Starts());
  // 0.08..0.10 splits at 0.09: its first half is the last frame before the out point.
  EXPECT_HR(kErrorSeek, a_->Send(FrameNo(2)));
  const std::vector<VX_TIME> got = output_->Times();
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(2 * kFrame, got[3].rtStartTime);
  EXPECT_EQ(2 * kFrame + kFrame / 2, got[3].rtEndTime);
  EXPECT_NE(0, got[3].eFFlags & eVxFF_Last);
  EXPECT_EQ((std::vector<std::u16string>{u"EOF/stop"}), events_->Named({u"EOF", u"start"}));
}

TEST_F(FileInputTest, EndReportsThatAreNotForThePlayedChainChangeNothing) {
  EXPECT_HR(E_INVALIDARG, file_->OnFileComplete(u"a", static_cast<IVxObject_I*>(a_), 0, 0));
  EXPECT_HR(S_FALSE, file_->OnFileComplete(u"b", static_cast<IVxObject_I*>(b_), -1, 0));
  EXPECT_TRUE(events_->Events().empty());
  EXPECT_EQ(0, output_->ends_.load());
}

TEST_F(FileInputTest, TheSwitchMakesTheOppositeChainCurrentWithoutAGap) {
  file_->ChainSet(1, b_);
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));
  ASSERT_HR(S_OK, file_->SwitchToNext_Int(false, 2));
  EXPECT_EQ(1, file_->ChainCurrent());
  EXPECT_FALSE(a_->Receiver());
  EXPECT_EQ(1, a_->stops_.load());
  EXPECT_EQ(1, b_->starts_.load());
  ASSERT_TRUE(b_->Receiver());
  // The old chain's late frames are refused; the new one's follow on.
  EXPECT_HR(E_UNEXPECTED, a_->Send(FrameNo(1)));
  ASSERT_HR(S_OK, b_->Send(FrameNo(1)));
  EXPECT_HR(kOutOfSync, file_->MediaReceive(CComBSTR(u"a"), static_cast<IVxObject_I*>(a_), FrameNo(2)));
  EXPECT_EQ((std::vector<LONGLONG>{0, kFrame}), output_->Starts());
  // The old chain left without ending the stream at the outputs.
  EXPECT_EQ(0, output_->ends_.load());
}

TEST_F(FileInputTest, AFailedSwitchSaysWhy) {
  // No chain in the opposite slot.
  EXPECT_HR(kWrongState, file_->SwitchToNext_Int(false, 1));
  EXPECT_EQ(1, file_->ChainCurrent());
  // A chain that cannot start: the counter stays advanced, the chain is not connected.
  c_->playStartResult_ = E_ACCESSDENIED;
  file_->ChainSet(2, c_);
  EXPECT_HR(E_ACCESSDENIED, file_->SwitchToNext_Int(false, 1));
  EXPECT_EQ(2, file_->ChainCurrent());
  EXPECT_FALSE(c_->Receiver());
}

// The end of a file with something to follow: the parameter of "EOF" says what; when the chain that
// should follow cannot be opened the object ends there ("EOF" "stop" instead of "start") and the
// chain learns why.
TEST_F(FileInputTest, AnEndWithNothingReadyToFollowEndsThePlayAndTellsTheChain) {
  struct Case {
    const char* what;
    bool loop, next, brk;
    std::u16string param;
  };
  const Case cases[] = {
      {"loop", true, false, false, u"loop"},
      {"next file", false, true, false, u"next"},
      {"loop and a next file", true, true, false, u"next"},
      {"a break wins over next", false, true, true, u"break"},
  };
  XMLNodePtr fileNode;
  ASSERT_TRUE(file_->m_pXMLProps.Peek()->NodeGetByPath(fileNode, u"file", false));
  file_->CurrentPath().Store(u"/missing/a.mp4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(u"loop", c.loop ? u"true" : u"false");
    for (auto [on, name] : {std::pair{c.next, u"next"}, std::pair{c.brk, u"break"}}) {
      fileNode.Peek()->ObjectValRemove(name);
      if (!on) continue;
      XMLNodePtr held;
      ASSERT_TRUE(fileNode.Peek()->ObjectValGetOrCreate(name, true, held));
      held.Peek()->AttrStringSet(XMLParse::XMLName(u"path"), u"/missing/next.mp4", true);
    }
    const size_t before = events_->Events().size();
    const HRESULT hr = a_->Send(FrameNo(0, eVxFF_Last));
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    const std::vector<std::u16string> all = events_->Events();
    const std::vector<std::u16string> raised(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ((std::vector<std::u16string>{u"EOF/" + c.param, u"EOF/stop"}), raised);
    EXPECT_EQ(0, file_->ChainCurrent());
    EXPECT_TRUE(a_->Receiver());
  }
}

TEST_F(FileInputTest, RewindSeeksToTheInPointOrFromTheEndBackwards) {
  struct Case {
    const char* what;
    double in, out, duration;
    double start, rate;
    double sought, returned;
  };
  const Case cases[] = {
      {"forward to the in point", 2, 8, 10, -1, 1.0, 2, 2},
      {"a start after the in point", 2, 8, 10, 5, 1.0, 5, 5},
      {"a start before the in point", 2, 8, 10, 1, 1.0, 2, 2},
      {"backwards to the out point", 2, 8, 10, -1, -1.0, 8, 8},
      {"backwards without an out point", 2, 0, 10, -1, -1.0, -0.001, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PropsDoubleSet(file_->m_pXMLProps, u"file::in", &c.in, true, false);
    PropsDoubleSet(file_->m_pXMLProps, u"file::out", &c.out, true, false);
    PropsDoubleSet(file_->m_pXMLProps, u"file::duration", &c.duration, true, false);
    CComPtr<FeedingChain> chain = FeedingChain::Make(u"/clips/a.mp4");
    EXPECT_DOUBLE_EQ(c.returned, file_->FileRewind_I(static_cast<IVxObject_I*>(chain), -0.5, c.start, c.rate));
    const auto seeks = chain->Seeks();
    ASSERT_EQ(1u, seeks.size());
    EXPECT_DOUBLE_EQ(c.sought, seeks[0].position);
    EXPECT_DOUBLE_EQ(0.5, seeks[0].preroll);
  }
}

TEST_F(FileInputTest, NetworkGapsAndSideDataRaiseTheirEvents) {
  ASSERT_HR(S_OK, a_->Send(FrameNo(0, eVxFF_Net)));
  for (int i = 1; i < 4; ++i) ASSERT_HR(S_OK, a_->Send(FrameNo(i, eVxFF_Net | eVxFF_AddedFrame)));
  CComPtr<IQvFrame> scte = FrameNo(4, eVxFF_Net);
  scte->QvStrSet(CComBSTR(u"SCTE-35"), CComBSTR(u"/DAlAAAAAAAAAP/wFAUAAAABf+/+AAAAAH4AKTLgAAEAAAAAAAA="));
  ASSERT_HR(S_OK, a_->Send(scte));
  ASSERT_HR(S_OK, a_->Send(FrameNo(5, eVxFF_Net | eVxFF_AddedFrame)));
  EXPECT_EQ((std::vector<std::u16string>{u"connect/false", u"SCTE-35//DAlAAAAAAAAAP/wFAUAAAABf+/+AAAAAH4AKTLgAAEAAAAAAAA=",
                                         u"connect/true", u"connect/false"}),
            events_->Named({u"connect", u"SCTE"}));
}

TEST_F(FileInputTest, ContinuousTimesIgnoreTheChainsBreaksAndFlushes) {
  Set(u"file::no_breaks", u"true");
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));
  ASSERT_HR(S_OK, a_->Send(FrameNo(1)));
  ASSERT_HR(S_OK, a_->Send(FrameNo(50, eVxFF_Break)));  // the chain jumped (a seek, a loop)
  ASSERT_HR(S_OK, a_->Send(FrameNo(51)));
  const std::vector<LONGLONG> starts = output_->Starts();
  ASSERT_EQ(4u, starts.size());
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(kFrame, starts[i] - starts[i - 1]) << i;
  EXPECT_HR(S_FALSE, file_->MediaFlush(CComBSTR(u"a"), static_cast<IVxObject_I*>(a_), 1));
  EXPECT_HR(S_OK, file_->MediaEnd(nullptr, nullptr, 0));
  EXPECT_EQ(0, output_->ends_.load());
}

TEST_F(FileInputTest, TheFrameQueueHandsFramesOnFromItsOwnThread) {
  Set(u"object::experimental.buffers", u"3");
  for (int i = 0; i < 6; ++i) ASSERT_HR(S_OK, a_->Send(FrameNo(i)));
  corvane::test::Eventually([&] { return output_->Times().size() >= 6; });
  EXPECT_EQ((std::vector<LONGLONG>{0, kFrame, 2 * kFrame, 3 * kFrame, 4 * kFrame, 5 * kFrame}), output_->Starts());
}

TEST_F(FileInputTest, AnAudioOnlyFileShowsThePictureStubUntilItsOwnPictureArrives) {
  const std::string stub = (Dir() / "stub.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=red:s=32x16 -frames:v 1 '" + stub + "'"));
  Set(u"file::img_stub", std::u16string(stub.begin(), stub.end()).c_str());
  namespace frames = corvane::test::frames;
  VX_AV_PROPS soundOnly{};
  soundOnly.audProps = {2, 48000, 16, 0};
  for (int i = 0; i < 2; ++i) {
    CComPtr<IQvFrame> sound = frames::MakeFrame(soundOnly, 1920);
    VX_TIME t{i * kFrame, (i + 1) * kFrame, {}, static_cast<eVxFrameFlags>(0)};
    sound->QvTimeSet(&t);
    ASSERT_HR(S_OK, a_->Send(sound));
  }
  ASSERT_HR(S_OK, a_->Send(FrameNo(2)));
  ASSERT_HR(S_OK, a_->Send(FrameNo(3)));
  const auto sizes = output_->Sizes();
  EXPECT_EQ((std::vector<std::pair<LONG, LONG>>{{32, 16}, {32, 16}, {16, 8}, {16, 8}}), sizes);
  EXPECT_EQ((std::vector<LONG>{1920, 1920, 1920, 1920}), output_->Samples());
}

// The change of the picture stub names the loaded frame, or why there is none.
TEST_F(FileInputTest, AChangedPictureStubIsLoggedWithItsFrameOrWhyThereIsNone) {
  const std::string stub = (Dir() / "stub.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=red:s=32x16 -frames:v 1 '" + stub + "'"));
  const std::u16string path(stub.begin(), stub.end());
  corvane::test::LogCapture log;
  Set(u"file::img_stub", path.c_str());
  const auto loaded = log.Matching(u"Change image_stub for audio only:->" + path + u" [");
  ASSERT_EQ(1u, loaded.size());
  EXPECT_EQ(std::u16string::npos, loaded[0].find(u"QI FAILED")) << corvane::test::Narrow(loaded[0]);
  EXPECT_EQ(std::u16string::npos, loaded[0].find(u"[IQvFrame]")) << corvane::test::Narrow(loaded[0]);
  Set(u"file::img_stub", u"");
  EXPECT_EQ(1u, log.Matching(u"->" + std::u16string(u" [IQvFrame(0x00000000) QI FAILED hr=0x80004003]")).size());
}

TEST_F(FileInputTest, AStreamThatOpenedLateFillsInItsInformationFromItsFrames) {
  file_->CurrentPath().Store(u"udp://239.0.0.1:1234");
  PropsStringSet(file_->m_pXMLProps, u"file::info::width", u"0", true, false);
  a_->PropSet(u"network.open_async", u"true");
  a_->PropSet(u"", u"<m-props><info width=\"1920\" height=\"1080\"/></m-props>");
  auto info = [&](LPCWSTR key) {
    CComBSTR value;
    PropsGetStr(file_->m_pXMLProps, key, value);
    return std::u16string(value.m_str ? value.m_str : u"");
  };
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));
  EXPECT_EQ(u"1920", info(u"file::info::width"));
  EXPECT_EQ(u"1080", info(u"file::info::height"));
  // Once the bit rate is known the information stays as it is.
  a_->PropSet(u"", u"<m-props><info width=\"1920\" height=\"1080\" kbps_avg=\"4000\"/></m-props>");
  ASSERT_HR(S_OK, a_->Send(FrameNo(1)));
  EXPECT_EQ(u"4000", info(u"file::info::kbps_avg"));
  a_->PropSet(u"", u"<m-props><info width=\"720\"/></m-props>");
  ASSERT_HR(S_OK, a_->Send(FrameNo(2)));
  EXPECT_EQ(u"1920", info(u"file::info::width"));
}

TEST_F(FileInputTest, APausedObjectMutesTheSoundItReceives) {
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));
  __atomic_store_n(&file_->m_eState, static_cast<LONG>(eVxS_Paused), __ATOMIC_SEQ_CST);
  ASSERT_HR(S_OK, a_->Send(FrameNo(1)));
  Set(u"object::pause.mute_audio", u"false");
  ASSERT_HR(S_OK, a_->Send(FrameNo(2)));
  EXPECT_EQ((std::vector<SHORT>{100, 0, 100}), output_->FirstSamples());
}

TEST_F(FileInputTest, AnOldChainsFrameIsRefusedAtOnceWhileTheInputIsBusy) {
  file_->ChainSet(1, b_);
  output_->delayMs_ = 2000;
  std::thread current([&] { a_->Send(FrameNo(0)); });
  ASSERT_TRUE(corvane::test::Eventually([&] { return output_->entered_ > 0; }));  // in the input, held
  b_->SetInterface(file_->GetUnknown(), 0);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_HR(kOutOfSync, b_->Send(FrameNo(0)));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000)) << "not after the 2 s hold";
  current.join();
  EXPECT_EQ(1u, output_->Times().size());
}

TEST_F(FileInputTest, AReceivedStreamLoopsByRewindingItsOwnChain) {
  // A reference to another object makes the source a receiving one, whose end is followed by a
  // rewind (no object of that name sends here, so the open itself fails; the fake plays instead).
  __atomic_store_n(&file_->m_eState, static_cast<LONG>(eVxS_Stopped), __ATOMIC_SEQ_CST);
  file_->FileNameSet(CComBSTR(u"ts://nobody"), CComBSTR(u"in=1.5"));
  __atomic_store_n(&file_->m_eState, static_cast<LONG>(eVxS_Running), __ATOMIC_SEQ_CST);
  Play(0, a_);
  Set(u"loop", u"true");
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));
  EXPECT_HR(S_OK, a_->End());
  EXPECT_EQ(0, file_->ChainCurrent());
  const auto seeks = a_->Seeks();
  ASSERT_EQ(1u, seeks.size());
  EXPECT_DOUBLE_EQ(1.5, seeks[0].position);
  EXPECT_EQ((std::vector<std::u16string>{u"EOF/loop", u"start/loop"}), events_->Named({u"EOF", u"start"}));
  double position = 0;
  file_->FilePosGet(&position);
  EXPECT_DOUBLE_EQ(1.5, position);
}

TEST_F(FileInputTest, TheEndOfAFileNeverWaitsForAClientThatHoldsTheObject) {
  // A client stops the object and, holding its lock, waits for the chain's thread to end.
  Set(u"loop", u"true");
  file_->CurrentPath().Store(u"/missing/a.mp4");
  __atomic_store_n(&file_->m_eState, static_cast<LONG>(eVxS_Stopped), __ATOMIC_SEQ_CST);
  ASSERT_TRUE(file_->m_lockObject.WriteLock(true));
  std::atomic<bool> done{false};
  HRESULT hr = S_OK;
  std::thread chain([&] {
    hr = a_->Send(FrameNo(0, eVxFF_Last));
    done = true;
  });
  corvane::test::Eventually([&] { return done.load(); }, 30000);
  const bool endedAlone = done;
  file_->m_lockObject.WriteUnlock();
  chain.join();
  EXPECT_TRUE(endedAlone);
  EXPECT_HR(static_cast<HRESULT>(0x800700AA), hr);
  EXPECT_EQ((std::vector<std::u16string>{u"EOF/loop", u"EOF/stop"}), events_->Named({u"EOF", u"start"}));
}

// Closing resets every audio track: its levels, the gain and mode set on it, and its channel store.
TEST_F(FileInputTest, CloseResetsTheAudioTracksOfThePlayedFile) {
  for (int i = 0; i < 3; ++i) ASSERT_HR(S_OK, a_->Send(FrameNo(i)));
  CComQIPtr<IVxAudio> audio(file_->GetUnknown());
  LONG count = 0;
  ASSERT_HR(S_OK, audio->AudioTracksGetCount(&count));
  ASSERT_GE(count, 1);  // the stereo sound made a track
  CComPtr<IVxAudioTrack> track;
  ASSERT_HR(S_OK, audio->AudioTrackGetByIndex(0, &track));
  VX_AUDIO_TRACK_LOUDNESS in{}, out{};
  ASSERT_HR(S_OK, track->TrackLoudnessGet(&in, &out));
  const VX_AUDIO_TRACK_LOUDNESS silent{};
  ASSERT_NE(0, std::memcmp(&in, &silent, sizeof in));  // the frames were measured
  ASSERT_HR(S_OK, track->TrackGainSet(0, -6.0, 0));
  ASSERT_HR(S_OK, track->TrackModeSet(eVxAT_Exclusive, -1, 0));
  const std::unique_ptr<CCoVxTrack, void (*)(CCoVxTrack*)> inner(file_->TrackGet(0),
                                                                 [](CCoVxTrack* t) { t->Release(); });
  ASSERT_TRUE(inner && inner->ChannelPtrGet(0));

  ASSERT_HR(S_OK, file_->ObjectClose());
  ASSERT_HR(S_OK, audio->AudioTracksGetCount(&count));
  EXPECT_GE(count, 1);  // the list stays; each track starts again
  ASSERT_HR(S_OK, track->TrackLoudnessGet(&in, &out));
  EXPECT_EQ(0, std::memcmp(&in, &silent, sizeof in));
  EXPECT_EQ(0, std::memcmp(&out, &silent, sizeof out));
  double gain = -1;
  ASSERT_HR(S_OK, track->TrackGainGet(0, &gain));
  EXPECT_DOUBLE_EQ(0.0, gain);
  eVxAudioTrackMode mode = eVxAT_Disabled;
  ASSERT_HR(S_OK, track->TrackModeGet(&mode, nullptr, nullptr));
  EXPECT_EQ(eVxAT_Enabled, mode);
  EXPECT_FALSE(inner->ChannelPtrGet(0));
}

// The frame input logs the played address without its login and secret query values.
TEST_F(FileInputTest, TheFramePathLogsTheAddressMasked) {
  file_->CurrentPath().Store(u"rtmp://bob:s3cret@cdn.example/live?token=T0K");
  const double out = 0.08;
  PropsDoubleSet(file_->m_pXMLProps, u"file::out", &out, true, false);
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));
  b_->SetInterface(file_->GetUnknown(), 0);
  EXPECT_HR(kOutOfSync, b_->Send(FrameNo(1)));
  EXPECT_HR(kErrorSeek, a_->Send(FrameNo(1)));  // the last frame before the out point ends the file
  const auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines)
    for (const char16_t* secret : {u"bob", u"s3cret", u"T0K"})
      EXPECT_EQ(std::u16string::npos, line.text.find(secret)) << corvane::test::Narrow(line.text);
  EXPECT_FALSE(log.Matching(u"rtmp://***@cdn.example/live?token=***").empty());
  EXPECT_EQ((std::vector<std::u16string>{u"EOF/stop"}), events_->Named({u"EOF"}));
}

}  // namespace

// A closed and reopened object plays like a fresh one: the picture seen in the played file and an
// end its last frame had already handled are gone with the close.
TEST_F(FileInputTest, CloseForgetsWhatTheFrameInputKeptOfThePlayedFile) {
  const std::string stub = (Dir() / "stub.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=red:s=32x16 -frames:v 1 '" + stub + "'"));
  Set(u"file::img_stub", std::u16string(stub.begin(), stub.end()).c_str());
  const auto reopen = [&] {
    ASSERT_HR(S_OK, file_->ObjectClose());
    __atomic_store_n(&file_->m_eState, static_cast<LONG>(eVxS_Running), __ATOMIC_SEQ_CST);
    Play(0, a_);
  };
  ASSERT_HR(S_OK, a_->Send(FrameNo(0)));  // a picture of the file's own
  reopen();
  namespace frames = corvane::test::frames;
  VX_AV_PROPS soundOnly{};
  soundOnly.audProps = {2, 48000, 16, 0};
  CComPtr<IQvFrame> sound = frames::MakeFrame(soundOnly, 1920);
  VX_TIME t{0, kFrame, {}, static_cast<eVxFrameFlags>(0)};
  sound->QvTimeSet(&t);
  ASSERT_HR(S_OK, a_->Send(sound));
  EXPECT_EQ((std::vector<std::pair<LONG, LONG>>{{16, 8}, {32, 16}}), output_->Sizes());  // the stub again

  // The last frame ends the file; closed before the chain's own end came, no end is owed.
  const double out = 0.08;
  PropsDoubleSet(file_->m_pXMLProps, u"file::out", &out, true, false);
  EXPECT_HR(kErrorSeek, a_->Send(FrameNo(1)));
  reopen();
  XMLParse::PropsRemove(file_->m_pXMLProps, u"file::out");
  const int ends = output_->ends_.load();
  EXPECT_HR(S_OK, a_->End());  // the new pass's end of media, before any frame, ends the file
  EXPECT_EQ(ends + 1, output_->ends_.load());
}

// A frame in GPU memory shows the object's colour transform in the statistics; a frame without a
// transform (a frame in system memory, or no matrix set) removes it.
TEST_F(FileInputTest, TheColourTransformOfGpuFramesIsAStatistic) {
  const auto gpuFrame = [](int n) {
    CComPtr<IUnknown> made;
    EXPECT_HR(S_OK, FrameCreateSized(0, &made));
    CComQIPtr<IQvFrame> frame(made);
    VX_AV_PROPS props{};
    props.vidProps.nWidth = 64;
    props.vidProps.nHeight = 32;
    props.vidProps.fccType = eQvCC_ARGB32;
    props.vidProps.eGPUFlags = eGTF_GPU_BGRA32;
    EXPECT_HR(S_OK, frame->QvAVPropsSet(&props, nullptr));
    VX_TIME t{n * kFrame, (n + 1) * kFrame, {}, static_cast<eVxFrameFlags>(0)};
    frame->QvTimeSet(&t);
    return frame;
  };
  const auto shown = [&] {
    CComBSTR text;
    file_->PropsGet(CComBSTR(u"stat::gpu.rgb_transform_matrix"), &text);
    return std::u16string(text.m_str ? text.m_str : u"");
  };
  Set(u"object::gpu.rgb_transform_matrix", u"0.9, 0.05");
  a_->Send(gpuFrame(0));
  EXPECT_EQ(0u, shown().rfind(u"\r\n\t0.9000 0.0000 0.0000 0.0500 ", 0)) << std::string(shown().begin(), shown().end());
  a_->Send(FrameNo(1));  // in system memory: nothing to transform
  EXPECT_EQ(u"", shown());
  a_->Send(gpuFrame(2));
  ASSERT_NE(u"", shown());
  Set(u"object::gpu.rgb_transform_matrix", u"");
  a_->Send(gpuFrame(3));
  EXPECT_EQ(u"", shown());
}

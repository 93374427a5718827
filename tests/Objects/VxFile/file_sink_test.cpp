// The receiving sink source: sender references, another object's frames pushed into its input
// channel or pulled by its pull thread with a time line of its own, the duration flags, the
// channel table of its receiver part and its creation.
#include <gtest/gtest.h>

#include <atomic>

#include "../../Include/Base/FramesTest.h"
#include "CoVxFileSink_I.h"
#include "LogCapture.h"
#include "SourcesHost.h"
#include "VxFileSources.h"
#include "XML/XMLProps.h"

namespace sourcestest {
namespace {

constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kHrAlreadyConnected = static_cast<HRESULT>(0x80040204);
constexpr HRESULT kHrInvalidSender = static_cast<HRESULT>(0x80070050);

INT Outputs(CNamedSender* sender) {
  INT n = -1;
  sender->SenderChannelGetCount(&n);
  return n;
}

class FileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = XMLParse::XMLNodeNew(u"m-props");
    ASSERT_EQ(CreateVxFileSink_I(&object_, tree_), S_OK);
    file_ = CComQIPtr<IVxFile>(object_);
    sink_ = static_cast<CCoVxFileSink_I*>(file_.p);
    receiver_ = HostReceiver::Make();
  }
  void TearDown() override {
    object_->Close();
    for (auto& s : senders_) s->RegisterObject(false, false);
  }
  void Set(const char16_t* key, const char16_t* value) { XMLParse::PropsStringSet(tree_, key, value, true, false); }
  CComObject<CNamedSender>* Sender(const char16_t* name, bool push = true, bool pull = true) {
    senders_.push_back(CNamedSender::Make(name, push, pull));
    senders_.back()->PropsSet(CComBSTR(u"rate_control"), CComBSTR(u"0"));  // no pacing by the clock
    return senders_.back();
  }
  // Opens the source on "ts://<name>" in push mode.
  void OpenPush(const char16_t* name) {
    Set(u"rate_control", u"true");
    ASSERT_EQ(file_->FileNameSet(CComBSTR((std::u16string(u"ts://") + name).c_str()), nullptr), S_OK);
    ASSERT_EQ(object_->Init(receiver_), S_OK);
  }
  // A frame of this process with video and audio.
  static CComPtr<IUnknown> Frame(LONGLONG start, LONGLONG end, LONG flags = 0) {
    namespace frames = corvane::test::frames;
    CComPtr<IQvFrame> f = frames::MakeFrame(frames::AVProps(eQvCC_UYVY, 16, 8, 2), 1920);
    VX_TIME t{};
    t.rtStartTime = start;
    t.rtEndTime = end;
    t.eFFlags = eVxFrameFlags(flags);
    f->QvTimeSet(&t);
    return CComPtr<IUnknown>(f);
  }
  HRESULT Put(LONGLONG start, LONGLONG end, LONG flags = 0) {
    return CComQIPtr<IVxReceiver>(object_)->ReceiverPutFrame(nullptr, Frame(start, end, flags));
  }

  XMLNodePtr tree_;
  CComPtr<IVxObject_I> object_;
  CComPtr<IVxFile> file_;
  CCoVxFileSink_I* sink_ = nullptr;
  CComPtr<HostReceiver> receiver_;
  std::vector<CComPtr<CComObject<CNamedSender>>> senders_;
};

TEST_F(FileSinkTest, NamesMustBeSenderReferences) {
  const struct {
    const char16_t* name;
    HRESULT want;
  } cases[] = {{u"TS://cam1", S_OK},        {u"Tessaly://cam1", S_OK}, {u"ts://", S_OK},
               {u"cam1", E_INVALIDARG},     {u"file://cam1", E_INVALIDARG}, {u"ts:/cam1", E_INVALIDARG},
               {u"://cam1", E_INVALIDARG}};
  for (const auto& c : cases) EXPECT_EQ(file_->FileNameSet(CComBSTR(c.name), nullptr), c.want) << corvane::test::Narrow(c.name);
  // "ts://" is stored; connecting finds no sender of an empty name.
  EXPECT_EQ(object_->Init(receiver_), E_INVALIDARG);
  EXPECT_EQ(file_->FileNameSet(CComBSTR(u"ts://nobody-here"), nullptr), S_OK);
  EXPECT_EQ(object_->Init(receiver_), kHrNotFound);
  EXPECT_FALSE(sink_->IsConnected());
}

TEST_F(FileSinkTest, PlaysPushedFramesOnItsOwnTimeLine) {
  CComObject<CNamedSender>* src = Sender(u"srcA");
  OpenPush(u"srcA");
  ASSERT_TRUE(sink_->ChannelIDGet().Length());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(src->Send(100 * kSecond + i * 400000), S_OK);
  ASSERT_TRUE(receiver_->WaitFrames(3));
  auto frames = receiver_->Frames();
  EXPECT_EQ(frames[0].channel, u"ts://srcA");
  EXPECT_TRUE(frames[0].sender);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i].time.rtStartTime, LONGLONG(i) * 400000) << i;
  EXPECT_EQ(frames[0].time.eFFlags & eQvF_Break, eQvF_Break);
  EXPECT_EQ(frames[1].time.eFFlags & eQvF_Live, 0);
  // A seek makes the next frame start there, whatever its own time.
  ASSERT_EQ(file_->FilePosSet(10, 0), S_OK);
  ASSERT_EQ(src->Send(100 * kSecond + 3 * 400000), S_OK);
  ASSERT_TRUE(receiver_->WaitFrames(4));
  EXPECT_EQ(receiver_->Frames()[3].time.rtStartTime, 10 * kSecond);
  VX_VID_PROPS video{};
  EXPECT_EQ(object_->AVPropsGet(&video, nullptr), S_OK);  // the sender's format
  EXPECT_EQ(video.nWidth, 16);
}

TEST_F(FileSinkTest, PullsFramesFromASourceFoundByName) {
  CComObject<CNamedSender>* src = Sender(u"srcA");
  ASSERT_EQ(file_->FileNameSet(CComBSTR(u"ts://srcA"), nullptr), S_OK);
  ASSERT_EQ(object_->Init(receiver_), S_OK);  // "rate_control" false: pulled
  EXPECT_EQ(std::u16string(XMLParse::PropsStrGetBuf(tree_, u"pull_mode", u"")), u"true");
  LONG channels = -1;
  CComQIPtr<IVxReceiver>(object_)->ReceiverChannelGetCount(&channels);
  EXPECT_EQ(channels, 0);
  EXPECT_TRUE(sink_->Pull().IsPulling());
  corvane::test::Eventually([&] { return src->ReaderCount() != 0; });
  ASSERT_EQ(src->ReaderCount(), 1u);
  for (int i = 0; i < 3; ++i) {
    src->Send(50 * kSecond + i * 400000);
    ASSERT_TRUE(receiver_->WaitFrames(size_t(i) + 1));
  }
  auto frames = receiver_->Frames();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].time.rtStartTime, LONGLONG(i) * 400000) << i;
    EXPECT_EQ(frames[i].time.eFFlags & eQvF_Live, eQvF_Live) << i;
  }
  EXPECT_EQ(frames[0].time.eFFlags & eQvF_Break, eQvF_Break);
  EXPECT_EQ(frames[1].time.eFFlags & eQvF_Break, 0);
  // The end of the source's media ends the stream once; the next frame starts a segment.
  const int ends = receiver_->Ends();
  src->Source_EOS();
  ASSERT_TRUE(receiver_->WaitEnds(ends + 1));
  src->Send(60 * kSecond, eQvF_Break);
  ASSERT_TRUE(receiver_->WaitFrames(4));
  EXPECT_EQ(receiver_->Frames()[3].time.eFFlags & eQvF_Break, eQvF_Break);
  // Close stops the pull thread, which removes its reader.
  object_->Close();
  EXPECT_FALSE(sink_->Pull().IsPulling());
  EXPECT_EQ(src->ReaderCount(), 0u);
}

TEST_F(FileSinkTest, DurationMarksTheLastFrames) {
  Sender(u"srcD");
  Set(u"duration", u"2");
  OpenPush(u"srcD");
  for (int i = 0; i < 52; ++i) ASSERT_EQ(Put(i * 400000LL, (i + 1) * 400000LL), S_OK);
  const auto frames = receiver_->Frames();
  ASSERT_EQ(frames.size(), 52u);
  EXPECT_EQ(LONG(frames[48].time.eFFlags) & eQvF_Last_Pause, 0);
  EXPECT_EQ(LONG(frames[49].time.eFFlags) & eQvF_Last_Pause, eQvF_Last);  // ends at exactly 2.0 s
  EXPECT_EQ(LONG(frames[50].time.eFFlags) & eQvF_Last_Pause, eQvF_Last_Pause);
  EXPECT_EQ(LONG(frames[51].time.eFFlags) & eQvF_Last_Pause, eQvF_Last_Pause);
}

TEST_F(FileSinkTest, JumpsAndBreaksAfterASeek) {
  Sender(u"srcJ");
  OpenPush(u"srcJ");
  ASSERT_EQ(file_->FilePosSet(10, 0), S_OK);
  const LONGLONG base = 77 * kSecond;
  ASSERT_EQ(Put(base, base + 400000), S_OK);
  ASSERT_EQ(Put(base + 400000 + 500000, base + 1300000), S_OK);     // 0.05 s jump: kept
  ASSERT_EQ(Put(base + 1300000 + 2000000, base + 3700000), S_OK);   // 0.2 s jump: absorbed
  ASSERT_EQ(Put(base + 9 * kSecond, base + 9 * kSecond + 400000, eQvF_Break), S_OK);
  const auto frames = receiver_->Frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].time.rtStartTime, 10 * kSecond);
  EXPECT_EQ(frames[1].time.rtStartTime, 10 * kSecond + 900000);
  EXPECT_EQ(frames[2].time.rtStartTime, frames[1].time.rtEndTime);
  EXPECT_EQ(frames[3].time.rtStartTime, frames[2].time.rtEndTime);
}

// The receive line names the incoming time, the output time and the length, each on its own.
TEST_F(FileSinkTest, ReceiveLineNamesInputOutputAndLength) {
  Sender(u"srcR");
  Set(u"duration", u"2");
  OpenPush(u"srcR");
  ASSERT_EQ(file_->FilePosSet(1, 0), S_OK);
  corvane::test::LogCapture log;
  ASSERT_EQ(Put(77 * kSecond, 77 * kSecond + 400000), S_OK);
  const auto lines = log.Matching(u"CCoVxFileSink_I::OnReceiveAV(77.000->");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(u"CCoVxFileSink_I::OnReceiveAV(77.000->1.000) Len:2.000 [", 0), 0u)
      << corvane::test::Narrow(lines[0].c_str());
}

TEST_F(FileSinkTest, TrackSettingsDropVideoOrAudio) {
  Sender(u"srcT");
  Set(u"video_track", u"-1");
  OpenPush(u"srcT");
  ASSERT_EQ(Put(0, 400000), S_OK);
  const auto frames = receiver_->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].cbVideo, 0);
  EXPECT_EQ(frames[0].audio.size(), 1920u * 4);
}

TEST_F(FileSinkTest, PullModeWithoutReceiverDropsFrames) {
  Sender(u"srcP");
  ASSERT_EQ(file_->FileNameSet(CComBSTR(u"ts://srcP"), nullptr), S_OK);
  ASSERT_EQ(object_->Init(nullptr), S_OK);
  EXPECT_EQ(Put(0, 400000), S_OK);
  EXPECT_EQ(receiver_->Frames().size(), 0u);
  EXPECT_EQ(file_->FilePlayStart(), S_OK);
  EXPECT_EQ(file_->FilePlayStop(0), S_OK);
}

TEST_F(FileSinkTest, SenderDurationIsTakenUnlessEmpty) {
  CComObject<CNamedSender>* src = Sender(u"srcL");
  Set(u"duration", u"12");
  src->PropsSet(CComBSTR(u"duration"), CComBSTR(u""));
  OpenPush(u"srcL");
  double duration = 0;
  file_->FileInOutGet(nullptr, nullptr, &duration);
  EXPECT_EQ(duration, 12.0);
  object_->Close();
  src->PropsSet(CComBSTR(u"duration"), CComBSTR(u"33.5"));
  ASSERT_EQ(object_->Init(receiver_), S_OK);
  file_->FileInOutGet(nullptr, nullptr, &duration);
  EXPECT_EQ(duration, 33.5);
}

TEST_F(FileSinkTest, ChannelTableOfTheReceiverPart) {
  CComObject<CNamedSender>* a = Sender(u"chA", true, false);
  CComObject<CNamedSender>* b = Sender(u"chB", true, false);
  CComQIPtr<IVxReceiver> rx(object_);
  CComBSTR id;
  ASSERT_EQ(rx->ReceiverChannelAdd(a->GetUnknown(), &id, nullptr), S_OK);
  EXPECT_EQ(0u, std::u16string(id.m_str).rfind(u"auto-ch-", 0));  // a name of its own
  CComBSTR again;
  EXPECT_EQ(rx->ReceiverChannelAdd(a->GetUnknown(), &again, nullptr), kHrAlreadyConnected);
  LONG count = 0;
  rx->ReceiverChannelGetCount(&count);
  EXPECT_EQ(count, 1);
  // The same identifier with a new sender changes that channel's sender.
  CComBSTR same(id);
  ASSERT_EQ(rx->ReceiverChannelAdd(b->GetUnknown(), &same, nullptr), S_OK);
  EXPECT_EQ(std::u16string(same.m_str), std::u16string(id.m_str));
  rx->ReceiverChannelGetCount(&count);
  EXPECT_EQ(count, 1);
  // A frame from a sender that is not on the channel never reaches the packer.
  CComQIPtr<IVxReceiver_I> input(object_);
  EXPECT_EQ(input->MediaReceive(id, a->GetUnknown(), Frame(0, 400000)), kHrInvalidSender);
  EXPECT_EQ(input->MediaReceive(CComBSTR(u"nope"), b->GetUnknown(), Frame(0, 400000)), kHrNotFound);
  EXPECT_EQ(rx->ReceiverChannelGetByIndex(1, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  CComBSTR name;
  EXPECT_EQ(rx->ReceiverChannelGetByIndex(0, nullptr, &name, nullptr, nullptr), S_OK);
  EXPECT_EQ(rx->ReceiverPutEOS(nullptr, 1), S_OK);
  EXPECT_EQ(rx->ReceiverChannelAddByName(CComBSTR(u"chA"), &again, nullptr), E_NOINTERFACE);
  // With "multiple-senders" one sender may feed two channels.
  Set(u"multiple-senders", u"true");
  CComBSTR second;
  EXPECT_EQ(rx->ReceiverChannelAdd(b->GetUnknown(), &second, nullptr), S_OK);
  EXPECT_EQ(0u, std::u16string(second.m_str).rfind(u"auto-ch-", 0));
  EXPECT_NE(std::u16string(second.m_str), std::u16string(id.m_str));
  rx->ReceiverChannelGetCount(&count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Outputs(b), 2);
  EXPECT_EQ(rx->ReceiverChannelRemove(CComBSTR(u"")), E_NOTIMPL);
  EXPECT_EQ(rx->ReceiverChannelRemove(CComBSTR(u"nope")), kHrNotFound);
  EXPECT_EQ(rx->ReceiverChannelRemove(second), S_OK);
  EXPECT_EQ(Outputs(b), 1);  // the sender dropped its output channel
  sink_->ReceiverClearMap();
  rx->ReceiverChannelGetCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Outputs(b), 0);
}

// Each frame, end and flush names the channel and which of its senders it came from; one from a
// sender the channel does not hold names the sender it does hold.
TEST_F(FileSinkTest, ChannelLinesNameTheSenderOfEachCall) {
  CComObject<CNamedSender>* a = Sender(u"lnA", true, false);
  CComObject<CNamedSender>* b = Sender(u"lnB", true, false);
  CComQIPtr<IVxReceiver> rx(object_);
  CComBSTR id;
  ASSERT_EQ(rx->ReceiverChannelAdd(a->GetUnknown(), &id, nullptr), S_OK);
  const std::u16string channel = u"Channel:" + std::u16string(id.m_str);
  CComQIPtr<IVxReceiver_I> input(object_);
  corvane::test::LogCapture log;
  input->MediaReceive(id, a->GetUnknown(), Frame(0, 400000));
  EXPECT_EQ(log.Matching(channel + u" Index:0").size(), 1u);
  EXPECT_EQ(input->MediaFlush(id, a->GetUnknown(), 0), S_OK);
  EXPECT_EQ(input->MediaEnd(id, a->GetUnknown(), 0), S_OK);
  EXPECT_EQ(log.Matching(channel + u" TRANSITION TO").size(), 2u);
  EXPECT_EQ(input->MediaEnd(id, b->GetUnknown(), 0), kHrInvalidSender);
  EXPECT_EQ(input->MediaFlush(id, b->GetUnknown(), 0), kHrInvalidSender);
  EXPECT_EQ(log.Matching(u"INVALID SENDER (Cur:").size(), 2u);
  EXPECT_TRUE(log.Matching(u"INVALID SENDER (Cur:00000000)").empty()) << "the channel's own sender is named";
}

// The object that holds the source stands for it: the scan leaves it out and it cannot become a
// sender of the source's channels.
TEST_F(FileSinkTest, TheOwnerIsNeverASender) {
  CComObject<CNamedSender>* owner = Sender(u"own1");
  sink_->OwnerSet(owner->GetUnknown());
  Set(u"rate_control", u"true");  // pushed: the pull path makes no channel to refuse
  corvane::test::LogCapture log;
  ASSERT_EQ(file_->FileNameSet(CComBSTR(u"ts://own1"), nullptr), S_OK);
  EXPECT_EQ(object_->Init(receiver_), kHrNotFound);
  EXPECT_FALSE(log.Matching(u"(Name:own1)) - IS SAME OBJ - IGNORE").empty());
  CComQIPtr<IVxReceiver> rx(object_);
  CComBSTR id;
  EXPECT_EQ(rx->ReceiverChannelAdd(owner->GetUnknown(), &id, nullptr), static_cast<HRESULT>(0x80040231));
  EXPECT_EQ(log.Matching(u"- SAME OBJECT").size(), 1u);
  LONG count = -1;
  rx->ReceiverChannelGetCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Outputs(owner), 0);
  // Another sender is still found and connected.
  Sender(u"own2");
  ASSERT_EQ(file_->FileNameSet(CComBSTR(u"ts://own2"), nullptr), S_OK);
  EXPECT_EQ(object_->Init(receiver_), S_OK);
  EXPECT_TRUE(sink_->IsConnected());
}

TEST_F(FileSinkTest, ClearingTheMapEndsAndDisconnectsEveryChannel) {
  CComObject<CNamedSender>* open = Sender(u"clrO", true, false);
  OpenPush(u"clrO");
  Set(u"multiple-senders", u"true");
  CComQIPtr<IVxReceiver> rx(object_);
  std::vector<CComObject<CNamedSender>*> three = {Sender(u"clr1", true, false), Sender(u"clr2", true, false),
                                                  Sender(u"clr3", true, false)};
  for (auto* s : three) {
    CComBSTR id;
    ASSERT_EQ(rx->ReceiverChannelAdd(s->GetUnknown(), &id, nullptr), S_OK);
  }
  LONG count = 0;
  rx->ReceiverChannelGetCount(&count);
  EXPECT_EQ(count, 4);
  const int ends = receiver_->Ends();
  sink_->ReceiverClearMap();
  EXPECT_EQ(receiver_->Ends(), ends + 4);  // one end of media per channel
  for (auto* s : three) EXPECT_EQ(Outputs(s), 0);
  EXPECT_EQ(Outputs(open), 0);
  sink_->ReceiverClearMap();  // an empty map: nothing more
  EXPECT_EQ(receiver_->Ends(), ends + 4);
}

TEST_F(FileSinkTest, PullStartSwitchesTheRunningThreadAndStartsAgainAfterStop) {
  CComObject<CNamedSender>* a = Sender(u"swA", false, true);
  CComObject<CNamedSender>* b = Sender(u"swB", false, true);
  CComQIPtr<IVxReceiver> rx(object_);
  CComBSTR id;
  ASSERT_EQ(rx->ReceiverChannelAdd(a->GetUnknown(), &id, nullptr), S_OK);
  corvane::test::Eventually([&] { return a->ReaderCount() != 0; });
  const DWORD thread = sink_->Pull().ThreadId();
  sink_->Pull().Pull_Start(b->GetUnknown(), nullptr, CComBSTR(u"swB"));
  corvane::test::Eventually([&] { return b->ReaderCount() != 0; });
  EXPECT_EQ(b->ReaderCount(), 1u);
  EXPECT_EQ(sink_->Pull().ThreadId(), thread);
  EXPECT_EQ(sink_->Pull().ReaderNameGet(), CComBSTR(u"swB"));
  sink_->Pull().Pull_Start(nullptr, nullptr, nullptr);  // as a stop
  EXPECT_FALSE(sink_->Pull().IsPulling());
  sink_->Pull().Pull_Start(b->GetUnknown(), CComBSTR(u"reader-2"), CComBSTR(u"swB"));
  EXPECT_TRUE(sink_->Pull().IsPulling());
  EXPECT_EQ(sink_->Pull().ReaderNameGet(), CComBSTR(u"reader-2"));
}

TEST_F(FileSinkTest, PulledSourceGetsNoChannel) {
  CComObject<CNamedSender>* p = Sender(u"pullOnly", false, true);
  CComQIPtr<IVxReceiver> rx(object_);
  CComBSTR id;
  ASSERT_EQ(rx->ReceiverChannelAdd(p->GetUnknown(), &id, nullptr), S_OK);
  EXPECT_EQ(id.m_str, nullptr);
  LONG count = -1;
  rx->ReceiverChannelGetCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(sink_->Pull().IsPulling());
  EXPECT_EQ(sink_->Pull().SourceNameGet(), CComBSTR(u"pullOnly"));
  EXPECT_EQ(rx->ReceiverChannelRemove(CComBSTR(u"")), E_NOTIMPL);  // still stops pulling
  EXPECT_FALSE(sink_->Pull().IsPulling());
  EXPECT_EQ(rx->ReceiverChannelAdd(object_, &id, nullptr), E_NOINTERFACE);  // itself: neither face
}

// A pull source that fails every get: the pull thread drops it. Counts the gets for a frame (the
// start's get that makes the reader asks for none).
class FailingSource final : public CRefCounted<FailingSource, IVxSource> {
 public:
  STDMETHOD(SourceFrameGet)(LONGLONG, IVxFrame**, LONG) override { return E_FAIL; }
  STDMETHOD(SourceFrameGetEx)(LONGLONG*, LONGLONG, IVxFrame** frame, eFrameGetFlags) override {
    if (frame) ++m_nGets;
    return E_FAIL;
  }
  std::atomic<int> m_nGets{0};
};

TEST_F(FileSinkTest, LostSourceIsFoundAgainByName) {
  Sender(u"srcX");
  ASSERT_EQ(file_->FileNameSet(CComBSTR(u"ts://srcX"), nullptr), S_OK);
  ASSERT_EQ(object_->Init(receiver_), S_OK);
  CComPtr<FailingSource> failing;
  failing.Attach(new FailingSource);
  sink_->Pull().Pull_Start(failing, nullptr, CComBSTR(u"srcR"));
  corvane::test::Eventually([&] { return failing->m_nGets != 0; });
  EXPECT_EQ(failing->m_nGets.load(), 1);  // dropped after its first failure
  CComObject<CNamedSender>* back = Sender(u"srcR");
  corvane::test::Eventually([&] { return back->ReaderCount() != 0; });  // found again within 30 cycles
  ASSERT_EQ(back->ReaderCount(), 1u);
  back->Send(0);
  ASSERT_TRUE(receiver_->WaitFrames(1));
  EXPECT_EQ(receiver_->Frames()[0].time.eFFlags & eQvF_Break, eQvF_Break);
  EXPECT_EQ(failing->m_nGets.load(), 1);
}

// The last release of a pulling source, closed first or not: its pull thread ("PullThread - "
// and the source's name) is gone afterwards and the sender has no reader left.
TEST(FileSinkTeardown, EndsThePullThreadAndItsReader) {
  for (const bool closeFirst : {true, false}) {
    SCOPED_TRACE(closeFirst);
    CComPtr<CComObject<CNamedSender>> sender = CNamedSender::Make(u"tdA");
    sender->PropsSet(CComBSTR(u"rate_control"), CComBSTR(u"0"));
    CComPtr<IVxObject_I> object;
    ASSERT_EQ(CreateVxFileSink_I(&object, XMLParse::XMLNodeNew(u"m-props")), S_OK);
    ASSERT_EQ(CComQIPtr<IVxFile>(object)->FileNameSet(CComBSTR(u"ts://tdA"), nullptr), S_OK);
    CComPtr<HostReceiver> receiver = HostReceiver::Make();
    ASSERT_EQ(object->Init(receiver), S_OK);
    corvane::test::Eventually([&] { return sender->ReaderCount() != 0; });
    ASSERT_EQ(sender->ReaderCount(), 1u);
    // One pull thread, the same in two listings: a thread that it starts (the timer service) has its
    // name until it names itself, and one that returned may still be listed for a moment.
    std::vector<unsigned> threads;
    for (int i = 0; i < 200; ++i, Sleep(5)) {
      threads = corvane::test::ThreadsNamed("PullThread - td");
      if (threads.size() != 1) continue;
      Sleep(20);
      if (corvane::test::ThreadsNamed("PullThread - td") == threads) break;
    }
    ASSERT_EQ(threads.size(), 1u);
    if (closeFirst) object->Close();
    corvane::test::LogCapture log;
    object.Release();
    EXPECT_TRUE(corvane::test::ThreadGone(threads[0]));
    EXPECT_EQ(sender->ReaderCount(), 0u);
    EXPECT_FALSE(log.Matching(u"::Pull_Stop()").empty());
    sender->RegisterObject(false, false);
  }
}

TEST(FileSinkCreation, CreatesOnTheCallersTree) {
  EXPECT_EQ(CreateVxFileSink_I(nullptr, XMLNodePtr()), E_POINTER);
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  XMLParse::PropsStringSet(tree, u"in", u"1.5", true, false);
  CComPtr<IVxObject_I> object;
  ASSERT_EQ(CreateVxFileSink_I(&object, tree), S_OK);
  CComQIPtr<IVxFile> file(object);
  ASSERT_TRUE(file);
  double in = 0;
  file->FileInOutGet(&in, nullptr, nullptr);
  EXPECT_EQ(in, 1.5);
  CComPtr<IUnknown> identity;
  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  EXPECT_EQ(identity.p, static_cast<IUnknown*>(file.p));
  EXPECT_TRUE(CComQIPtr<IMarshal>(object));
  EXPECT_TRUE(CComQIPtr<IVxReceiver>(object));
  EXPECT_FALSE(CComQIPtr<IVxSenders>(object));
  EXPECT_EQ(file->FileRateSet(1), E_NOTIMPL);
  EXPECT_EQ(CCoVxFileSink_I::GetClassName(), std::u16string(u"CCoVxFileSink_I"));
}

// The object a sink source is aggregated into: it hands out the inner object's interfaces.
class Outer final : public CRefCounted<Outer, IUnknown> {
 public:
  CComPtr<IUnknown> m_inner;
};

TEST(FileSinkCreation, AggregatedFormAnswersForTheOuterObject) {
  CComPtr<IUnknown> inner;
  EXPECT_EQ(CreateVxFileSinkAggregated(nullptr, &inner, XMLNodePtr()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CreateVxFileSinkAggregated(nullptr, nullptr, XMLNodePtr()), E_POINTER);
  CComPtr<Outer> outer;
  outer.Attach(new Outer);
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  XMLParse::PropsStringSet(tree, u"duration", u"7", true, false);
  ASSERT_EQ(CreateVxFileSinkAggregated(outer, &outer->m_inner, tree), S_OK);
  CComPtr<IVxFile> file;
  ASSERT_EQ(outer->m_inner->QueryInterface(IID_IVxFile, reinterpret_cast<void**>(&file)), S_OK);
  double duration = 0;
  file->FileInOutGet(nullptr, nullptr, &duration);
  EXPECT_EQ(duration, 7.0);
  CComPtr<IUnknown> identity;
  file->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  EXPECT_EQ(identity.p, static_cast<IUnknown*>(outer.p));  // the outer object's identity
  identity.Release();
  file.Release();
  outer->m_inner.Release();
}

}  // namespace
}  // namespace sourcestest

// Sync mode's pull of one source over a scripted source: the wait of a get by role and rate, the
// get flags with kept buffers, a time-out followed by the stream fed the last frame as a pause and
// the frame that waited through it dropped, a seek's first frame muted, a forgotten reader renewed
// within the get (and a second refusal ending it), and the wait for many gets at once.
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Base/VxFrameHelpers.h"
#include "LogCapture.h"
#include "MixerTest.h"
#include "VxMixerPull.h"

namespace {
using namespace mixer_test;
using corvane::test::LogCapture;

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);

// A frame of 64 x 36 at 25 fps with the time flags and start given.
CComPtr<IVxFrame> Frame(LONG flags = 0, LONGLONG start = 0) {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_Custom;
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 64;
  props.vidProps.nHeight = 36;
  props.vidProps.dblRate = 25.0;
  std::vector<BYTE> picture(64 * 36 * 2, 0x80);
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, LONGLONG(reinterpret_cast<uintptr_t>(picture.data())), 0, 0, &made,
                                        nullptr);
  CComQIPtr<IQvFrame> qv(made);
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = start + 400'000;
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  if (qv) qv->QvTimeSet(&time);
  return CComPtr<IVxFrame>(CComQIPtr<IVxFrame>(made));
}

LONG FlagsOf(IUnknown* frame) {
  VX_TIME time{};
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvTimeGet(&time);
  return time.eFFlags;
}

// Answers the gets in turn from a script and records what it was asked; a new reader is 7.
class ScriptedSource : public CRefCounted<ScriptedSource, IVxSource> {
 public:
  struct Answer {
    HRESULT hr;
    CComPtr<IVxFrame> frame;
  };
  struct Call {
    LONGLONG reader, wait;
    LONG flags;
  };
  std::deque<Answer> answers;
  std::vector<Call> calls;

  STDMETHOD(SourceFrameGet)(LONGLONG, IVxFrame**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetEx)(LONGLONG* reader, LONGLONG wait, IVxFrame** frame, eFrameGetFlags flags) override {
    calls.push_back({*reader, wait, flags});
    if (flags == eFGT_Remove) return S_OK;
    if (answers.empty()) return kTimeout;
    Answer a = answers.front();
    answers.pop_front();
    if (SUCCEEDED(a.hr) && *reader == 0) *reader = 7;
    *frame = a.frame.Detach();
    return a.hr;
  }
};

struct Pull {
  CComPtr<ScriptedSource> source = ScriptedSource::Make();
  CAutoObj<VxPullSource> record{new VxPullSource(source, u"cam", nullptr)};
  VxPullSettings settings;
  Pull() {
    settings.output.dblRate = 25.0;
    settings.stats = XMLParse::XMLNodeNew(u"stat");
    record.Peek()->role = VxPullSource::eRole::Normal;
  }
  HRESULT Get(std::vector<ScriptedSource::Answer> answers) {
    source->answers.assign(answers.begin(), answers.end());
    source->calls.clear();
    return record.Peek()->FrameGet(settings);
  }
  XMLNodePtr Stats() {
    XMLNodePtr node;
    settings.stats.Peek()->NodeGetByPath(node, u"cam", false);
    return node;
  }
  std::u16string Stat(LPCWSTR name) {
    CComBSTR text;
    const XMLNodePtr node = Stats();
    if (node.IsEmpty() || !node.Peek()->AttrTextGet(name, text)) return u"(none)";
    return std::u16string(text);
  }
};

// The wait of a get: 1.5 output frames for a first frame, 250 ms for a master, none for an input
// that drops frames, 1.33 of the last frame's duration once one came, 250 ms with the legacy wait.
TEST(MixerPullTest, TheGetWaitsByRoleAndRate) {
  struct Case {
    const char* name;
    VxPullSource::eRole role;
    bool legacy;
    bool hadFrame;
    LONGLONG wait;
  };
  const Case cases[] = {
      {"a first get", VxPullSource::eRole::Normal, false, false, 600'000},
      {"a master", VxPullSource::eRole::Master, false, true, 2'500'000},
      {"drop_frames", VxPullSource::eRole::Dropping, false, false, 0},
      {"after a 25 fps frame", VxPullSource::eRole::Normal, false, true, 532'000},
      {"the legacy wait", VxPullSource::eRole::Normal, true, true, 2'500'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pull p;
    if (c.hadFrame) {
      ASSERT_HR(S_OK, p.Get({{S_OK, Frame()}}));
    }
    p.record.Peek()->role = c.role;
    p.settings.legacyWait = c.legacy;
    p.Get({{S_OK, Frame()}});
    ASSERT_EQ(1u, p.source->calls.size());
    EXPECT_EQ(c.wait, p.source->calls[0].wait);
    const std::u16string shown = p.Stat(u"pull_wait");
    EXPECT_EQ(c.wait / 1e4, std::stod(std::string(shown.begin(), shown.end())));
  }
}

TEST(MixerPullTest, KeptBuffersGoInTheGetFlagsAndTheFirstFrameIsABreak) {
  Pull p;
  p.settings.inputBuffers = 2;
  ASSERT_HR(S_OK, p.Get({{S_OK, Frame()}}));
  EXPECT_EQ(513, p.source->calls[0].flags);
  EXPECT_EQ(7, p.record.Peek()->ReaderId());
  EXPECT_EQ(eQvF_Break, FlagsOf(p.record.Peek()->LastFrame()) & 0x31);
  ASSERT_HR(S_OK, p.Get({{S_OK, Frame()}}));
  EXPECT_EQ(7, p.source->calls[0].reader) << "the reader is kept";
  EXPECT_EQ(0, FlagsOf(p.record.Peek()->LastFrame()) & eQvF_Break);
}

// A time-out feeds the last frame as a pause and counts; the next get does not wait, drops the
// frame that waited in the source and asks again for 1.33 output frames; that frame is a break.
TEST(MixerPullTest, AfterATimeoutTheWaitingFrameIsDroppedAndTheLastOneRepeatedMeanwhile) {
  LogCapture log;
  Pull p;
  ASSERT_HR(S_OK, p.Get({{S_OK, Frame(eQvF_Live)}}));
  EXPECT_HR(kTimeout, p.Get({{kTimeout, nullptr}}));
  EXPECT_EQ(1, p.record.Peek()->TimeoutCount());
  EXPECT_EQ(eQvF_Pause, FlagsOf(p.record.Peek()->LastFrame()) & eQvF_Pause);
  EXPECT_EQ(eQvF_Live, FlagsOf(p.record.Peek()->LastFrame()) & eQvF_Live) << "a time-out's repeat stays live";
  EXPECT_EQ(u"0x800705B4", p.Stat(u"get_error"));
  EXPECT_EQ(u"1", p.Stat(u"pull_timeouts"));
  EXPECT_HR(kTimeout, p.Get({}));
  EXPECT_EQ(0, p.source->calls[0].wait) << "a timed-out source is not waited for";
  EXPECT_EQ(u"2", p.Stat(u"pull_timeouts"));

  CComPtr<IVxFrame> waited = Frame(0, 800'000), fresh = Frame(0, 1'200'000);
  ASSERT_HR(S_OK, p.Get({{S_OK, waited}, {S_OK, fresh}}));
  ASSERT_EQ(2u, p.source->calls.size());
  EXPECT_EQ(0, p.source->calls[0].wait);
  EXPECT_EQ(532'000, p.source->calls[1].wait);
  EXPECT_EQ(1u, log.Matching(u"SKIP First frame after timeout:").size());
  EXPECT_TRUE(p.record.Peek()->LastFrame().IsEqualObject(fresh));
  EXPECT_EQ(eQvF_Break, FlagsOf(fresh) & eQvF_Break) << "the recovery starts a new segment";
  EXPECT_EQ(-1, p.record.Peek()->TimeoutCount());
  EXPECT_EQ(u"(none)", p.Stat(u"get_error"));
  ASSERT_HR(S_OK, p.Get({{S_OK, Frame(eQvF_Live, 1'600'000)}}));
  EXPECT_EQ(0, p.record.Peek()->TimeoutCount());
  EXPECT_EQ(532'000, p.source->calls[0].wait);
  // Another failure repeats the last frame as a pause that is no longer live.
  EXPECT_HR(E_FAIL, p.Get({{E_FAIL, nullptr}}));
  EXPECT_EQ(eQvF_Pause, FlagsOf(p.record.Peek()->LastFrame()) & eQvF_Pause);
  EXPECT_EQ(0, FlagsOf(p.record.Peek()->LastFrame()) & eQvF_Live);
  EXPECT_EQ(0, p.record.Peek()->TimeoutCount());
}

// The first frame after a seek (a break of a file's frame kinds past 10 ms, not live) comes as a
// pause unless "mute_seek" is off.
TEST(MixerPullTest, ASeeksFirstFrameComesAsAPause) {
  struct Case {
    const char* name;
    LONG flags;
    LONGLONG start;
    bool muteSeek;
    bool paused;
  };
  const Case cases[] = {
      {"after a seek", eQvF_Break | 0x10000, 200'000, true, true},
      {"mute_seek off", eQvF_Break | 0x10000, 200'000, false, false},
      {"at the start", eQvF_Break | 0x40000, 100'000, true, false},
      {"a live frame", eQvF_Break | 0x10000 | eQvF_Live, 200'000, true, false},
      {"no break", 0x10000, 200'000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pull p;
    ASSERT_HR(S_OK, p.Get({{S_OK, Frame()}}));
    p.settings.muteSeek = c.muteSeek;
    ASSERT_HR(S_OK, p.Get({{S_OK, Frame(c.flags, c.start)}}));
    EXPECT_EQ(c.paused, (FlagsOf(p.record.Peek()->LastFrame()) & eQvF_Pause) == eQvF_Pause);
  }
}

// A source that forgot the reader is asked again with a new one within the same get; one that
// refuses the new reader too ends the get as failed, the last frame repeated.
TEST(MixerPullTest, AForgottenReaderIsRenewedOnceWithinTheGet) {
  Pull p;
  ASSERT_HR(S_OK, p.Get({{S_OK, Frame()}}));
  ASSERT_HR(S_OK, p.Get({{kNotFound, nullptr}, {S_OK, Frame(0, 400'000)}}));
  ASSERT_EQ(2u, p.source->calls.size());
  EXPECT_EQ(7, p.source->calls[0].reader);
  EXPECT_EQ(0, p.source->calls[1].reader);
  EXPECT_HR(kNotFound, p.Get({{kNotFound, nullptr}, {kNotFound, nullptr}, {S_OK, Frame()}}));
  EXPECT_EQ(2u, p.source->calls.size()) << "no third ask";
  EXPECT_EQ(u"0x80070490", p.Stat(u"get_error"));
  EXPECT_EQ(eQvF_Pause, FlagsOf(p.record.Peek()->LastFrame()) & eQvF_Pause);
  p.record.Peek()->ReaderRemove();
  EXPECT_EQ(eFGT_Remove, p.source->calls.back().flags);
}

// More gets than one wait covers are waited for in groups.
TEST(MixerPullTest, TheWaitCoversMoreThanSixtyFourGets) {
  std::vector<HANDLE> events;
  for (int i = 0; i < 70; ++i) events.push_back(CreateEventW(nullptr, TRUE, i < 69, nullptr));
  std::thread last([&] { SetEvent(events.back()); });
  EXPECT_EQ(DWORD(WAIT_OBJECT_0), VxPullWaitAll(events, nullptr, u"test"));
  last.join();
  EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(events.back(), 0));
  for (HANDLE e : events) CloseHandle(e);
  EXPECT_EQ(DWORD(WAIT_OBJECT_0), VxPullWaitAll({}, nullptr, u"test"));
}

}  // namespace

namespace {

// The requests of a sync-mode mixer over generated colour sources.
// The requests are made by hand (MakeSync holds the mixing thread).
class MixerRequestTest : public MixerTest {
 protected:
  // The stream ids of the request's descriptors by input, "background" for position -1.
  static std::vector<std::u16string> Receivers(const CCoVxMixer::Request& request) {
    std::vector<std::u16string> ids;
    for (const auto& [frame, descriptors] : request.inputs)
      for (const auto& d : descriptors) {
        ids.push_back(d.Peek()->streamId + (frame ? u"" : u"(no frame)"));
        EXPECT_EQ(d.Peek()->position < 0, d.Peek()->stream.IsEmpty()) << "a stream for every input but the background";
      }
    return ids;
  }
};

// Each input's source is asked once per request, announced as connected with "rate_control" 4;
// a removed input's source, and one whose object was closed, is let go ("rate_control" 3,
// "source_disconnected", its reader removed) at the next request; the stop lets go of all.
TEST_F(MixerRequestTest, EachSourceIsPulledWhileItsInputIsOpenAndLetGoAfter) {
  for (const bool asyncGet : {true, false}) {
    SCOPED_TRACE(asyncGet ? "gets on the pool" : "gets in line");
    events->Clear();
    auto mixer = MakeSync(asyncGet);
    const CComPtr<IVxItem> one = AddColour(mixer, u"s1", u"red");
    const CComPtr<IVxItem> two = AddColour(mixer, u"s2", u"blue");
    const CComPtr<IUnknown> first = Inner(one), second = Inner(two);
    CAutoObj<CCoVxMixer::Request> request;
    ASSERT_HR(S_OK, mixer->Sync_Request(request));
    EXPECT_EQ((std::vector<std::u16string>{u"background", u"s1", u"s2"}), Receivers(*request.Peek()));
    EXPECT_EQ(3u, events->Named(u"source_connected").size());
    EXPECT_EQ(u"4", PropOf(first, u"rate_control"));
    ASSERT_HR(S_OK, mixer->Sync_Request(request));
    EXPECT_EQ(3u, events->Named(u"source_connected").size()) << "known sources are not announced again";
    EXPECT_EQ(3u, mixer->PullSourcesCount());

    CComQIPtr<IVxObject>(second)->ObjectClose();
    ASSERT_HR(S_OK, mixer->StreamsRemove(one, 0.0));
    {
      LogCapture capture;
      ASSERT_HR(S_OK, mixer->Sync_Request(request));
      EXPECT_EQ(2u, capture.Matching(u"::Sync_Disconnect() - UNUSED SOURCE:").size());
      // Gets on the pool are waited for, and the wait's lines name the step that waits.
      EXPECT_EQ(asyncGet ? 1u : 0u, capture.Matching(u") - BEGIN WAIT [Sync_Request] (MMR)").size());
      EXPECT_EQ(asyncGet ? 1u : 0u, capture.Matching(u") - DONE WAIT [Sync_Request] dwRes=0 (").size());
    }
    EXPECT_EQ((std::vector<std::u16string>{u"background"}), Receivers(*request.Peek()));
    EXPECT_EQ(2u, events->Named(u"source_disconnected").size());
    EXPECT_EQ(1u, mixer->PullSourcesCount());
    EXPECT_EQ(u"3", PropOf(second, u"rate_control"));

    {
      // The stop names itself in the line of each source it lets go.
      LogCapture capture;
      ASSERT_HR(S_OK, mixer->FilePlayStop(0.0));
      EXPECT_EQ(1u, capture.Matching(u"::Mixer_Stop() - UNUSED SOURCE:").size());
      EXPECT_TRUE(capture.Matching(u"::Sync_Disconnect() - UNUSED SOURCE:").empty());
    }
    EXPECT_EQ(0u, mixer->PullSourcesCount());
    EXPECT_EQ(3u, events->Named(u"source_disconnected").size());
    mixer->ObjectClose();
  }
}

// A receiver of the mixer's output that notes, at each flush, how many sources the mixer still pulls.
class FlushWatch : public CRefCounted<FlushWatch, IVxReceiver_I> {
 public:
  explicit FlushWatch(CCoVxMixer* mixer) : m_mixer(mixer) {}
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override { return S_OK; }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override {
    std::lock_guard lock(m_lock);
    m_pulled.push_back(m_mixer->PullSourcesCount());
    return S_OK;
  }
  std::vector<size_t> Pulled() {
    std::lock_guard lock(m_lock);
    return m_pulled;
  }

 private:
  CCoVxMixer* m_mixer;
  std::mutex m_lock;
  std::vector<size_t> m_pulled;
};

// The stop flushes the output path around the letting go of the sources: the receivers are told
// once while the background is still pulled and once after it is let go.
TEST_F(MixerRequestTest, TheStopFlushesTheOutputWhileItLetsGoOfTheSources) {
  auto mixer = MakeSync(true);
  CAutoObj<CCoVxMixer::Request> request;
  ASSERT_HR(S_OK, mixer->Sync_Request(request));
  ASSERT_EQ(1u, mixer->PullSourcesCount());
  CComPtr<FlushWatch> watch = FlushWatch::Make(mixer.p);
  mixer->Sender_ChannelAdd_I(watch, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
  ASSERT_HR(S_OK, mixer->FilePlayStop(0.0));
  EXPECT_EQ((std::vector<size_t>{1, 0}), watch->Pulled());
  mixer->ObjectClose();
}

// An input's "video" and "audio" switched off ask its source for no picture and no sound.
TEST_F(MixerRequestTest, AnInputsSwitchesGoIntoItsRequestedFormat) {
  auto mixer = MakeSync(true);
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), nullptr, CComBSTR(u"red"), CComBSTR(u"video=false audio=false"),
                                    &item.p, 0.0));
  CAutoObj<CCoVxMixer::Request> request;
  ASSERT_HR(S_OK, mixer->Sync_Request(request));
  ASSERT_EQ(2u, request.Peek()->inputs.size());
  const auto& d = request.Peek()->inputs[1].second.at(0);
  EXPECT_EQ(eVxVF_Disabled, d.Peek()->props.vidProps.eVideoFormat);
  EXPECT_EQ(-1, d.Peek()->props.audProps.nChannels);
  EXPECT_EQ(64, request.Peek()->props.vidProps.nWidth) << "the request carries the output format";
  mixer->ObjectClose();
}

// The puts of a request over a sync-mode mixer: the descriptors made by hand on the mixer's own
// inputs, so that each case shows one rule of the receive.
class MixerPutTest : public MixerRequestTest {
 protected:
  void SetUp() override {
    MixerRequestTest::SetUp();
    mixer = MakeSync(true);
    item = AddColour(mixer, u"s1", u"red");
    ASSERT_HR(S_OK, mixer->Sync_Request(request));  // the inputs' streams and items are made
  }
  void TearDown() override {
    request.Release();
    mixer->ObjectClose();
    mixer.Release();
    MixerRequestTest::TearDown();
  }
  CAutoObj<CCoVxItem> StreamItem(size_t index = 0) { return mixer->StreamItems_I().at(index); }
  // A request of one frame for one descriptor of the stream (or the background without `stream`),
  // the first stream's unless `streamIndex` says another.
  CAutoObj<CCoVxMixer::Request> One(IUnknown* frame, bool stream, CInputWait::eSide side,
                                    CAutoObj<CCoVxMixer::Descriptor>* made = nullptr, size_t streamIndex = 0) {
    CAutoObj<CCoVxMixer::Request> r(new CCoVxMixer::Request());
    r.Peek()->props = request.Peek()->props;
    CAutoObj<CCoVxMixer::Descriptor> d(new CCoVxMixer::Descriptor());
    d.Peek()->input = u"src";
    d.Peek()->streamId = stream ? u"s" + std::u16string(1, char16_t(u'1' + streamIndex)) : u"background";
    d.Peek()->item = stream ? StreamItem(streamIndex) : mixer->BackgroundItem_I();
    d.Peek()->source = streamIndex == 0 ? Inner(item) : CComPtr<IUnknown>(d.Peek()->item.Peek()->Inner());
    d.Peek()->props = r.Peek()->props;
    d.Peek()->side = side;
    if (stream) d.Peek()->stream = CCoVxMixer::ItemStreamGet(d.Peek()->item, true);
    d.Peek()->position = stream ? 0 : -1;
    r.Peek()->inputs.push_back({CComPtr<IUnknown>(frame), {d}});
    if (made) *made = d;
    return r;
  }
  void PutTimeSet(LONGLONG value) {
    CAutoObj<ObjectBase> held(new ObjectVal<LONGLONG>(value));
    StreamItem().Peek()->ObjectSet(u"mix_put_time", held.Peek());
  }
  LONG SkippedCount() {
    const XMLNodePtr stats = mixer->StatNodeGet(u"stat");
    return stats.IsEmpty() ? 0 : PropsIntGet(stats, u"s1.skipped_video", 0);
  }
  CComPtr<CComObject<CCoVxMixer>> mixer;
  CComPtr<IVxItem> item;
  CAutoObj<CCoVxMixer::Request> request;
};

// A request of the mixer's inputs: the background's frame becomes the base frame (the colour
// source's RGB picture converted into the output format), each stream takes its own reference of
// its frame, and the request's RGB input is noted.
TEST_F(MixerPutTest, TheBackgroundsFrameIsTheBaseAndEachStreamGetsItsFrame) {
  CComPtr<IUnknown> base;
  bool share = false;
  EXPECT_HR(E_INVALIDARG, mixer->Sync_PutInput(nullptr, -1, base, &share));
  LogCapture log;
  ASSERT_HR(S_OK, mixer->Sync_PutInput(request.Peek(), -1, base, &share));
  ASSERT_TRUE(base);
  VX_AV_PROPS props{};
  CComQIPtr<IQvFrame>(base)->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(eQvCC_UYVY, props.vidProps.fccType);
  for (const auto& [frame, descriptors] : request.Peek()->inputs)
    for (const auto& d : descriptors) {
      ASSERT_TRUE(d.Peek()->cpFrameIn);
      EXPECT_NE(frame.p, d.Peek()->cpFrameIn.p) << "a descriptor has its own reference";
    }
  EXPECT_EQ(1u, log.Matching(u"Stream:s1 Idx:0) (MMR) DONE").size());
  EXPECT_TRUE(mixer->SyncRgbInput());
}

// A background frame in the output format is stored as it comes (sharing its picture); one in
// another format is converted into the output format.
TEST_F(MixerPutTest, ABackgroundFrameInAnotherFormatIsConverted) {
  struct Case {
    const char* name;
    LONG width;
    bool shared;
    LPCWSTR logged;
  };
  const Case cases[] = {
      {"the output format", 64, true, u"BG FRAME UPDATED (Ref:"},
      {"another size", 32, false, u"BG FRAME UPDATED (CNV)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CComPtr<IVxFrame> frame = Frame();  // 64 x 36 at 25
    CAutoObj<CCoVxMixer::Request> r = One(frame, false, CInputWait::eSide::Normal);
    r.Peek()->props.vidProps.nWidth = c.width;
    r.Peek()->props.vidProps.nHeight = c.width * 36 / 64;
    r.Peek()->inputs[0].second[0].Peek()->props = r.Peek()->props;
    LogCapture log;
    CComPtr<IUnknown> base;
    bool share = !c.shared;
    ASSERT_HR(S_OK, mixer->Sync_PutInput(r.Peek(), -1, base, &share));
    ASSERT_TRUE(base);
    EXPECT_EQ(c.shared, share);
    EXPECT_EQ(1u, log.Matching(c.logged).size());
    VX_AV_PROPS props{};
    CComQIPtr<IQvFrame>(base)->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(c.width, props.vidProps.nWidth);
    EXPECT_EQ(c.width * 36 / 64, props.vidProps.nHeight);
  }
}

// Late video: at the step's first frame a stream whose last put took more than a quarter of a frame
// gets the frame without its picture, at the second more than a half; the mixing step's own index
// (-1) never skips. A skipped put leaves the measured put time as it was.
TEST_F(MixerPutTest, AStreamLateWithItsLastPutGetsTheFrameWithoutItsPicture) {
  struct Case {
    const char* name;
    INT index;
    LONGLONG putTime;
    bool skipped;
  };
  const Case cases[] = {
      {"first frame, within a quarter", 0, 100'000, false},
      {"first frame, above a quarter", 0, 100'001, true},
      {"second frame, above a quarter", 1, 150'000, false},
      {"second frame, above a half", 1, 200'001, true},
      {"the mixing step", -1, 10'000'000, false},
  };
  LONG counted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutTimeSet(c.putTime);
    CAutoObj<CCoVxMixer::Descriptor> d;
    CAutoObj<CCoVxMixer::Request> r = One(Frame(), true, CInputWait::eSide::Normal, &d);
    CComPtr<IUnknown> base;
    ASSERT_HR(S_OK, mixer->Sync_PutInput(r.Peek(), c.index, base, nullptr));
    EXPECT_FALSE(base) << "no background in the request";
    EXPECT_EQ(c.skipped, SideDataDataGet(d.Peek()->cpFrameIn, u"_skipped_vid_") != nullptr);
    counted += c.skipped ? 1 : 0;
    EXPECT_EQ(counted, SkippedCount());
    LONGLONG after = 0;
    StreamItem().Peek()->ObjectValGet(u"mix_put_time", after);
    if (c.skipped) {
      EXPECT_EQ(c.putTime, after);
    } else {
      EXPECT_NE(c.putTime, after) << "the put's own time is kept";
    }
  }
}

// A GPU frame put into a stream whose object was handed in gets the setting "remote=true"; one of a
// stream the mixer made from a path, and a frame in memory, do not.
TEST_F(MixerPutTest, AGpuFrameOfAHandedInObjectIsMarkedRemote) {
  CComPtr<IVxObject> object;
  ASSERT_HR(S_OK, CCoVxFile::CreateInternal_I(&object.p, 0));
  ASSERT_HR(S_OK, CComQIPtr<IVxFile>(object)->FileNameSet(CComBSTR(u"blue"), nullptr));
  CComPtr<IVxItem> handed;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s2"), object, nullptr, nullptr, &handed.p, 0.0));
  ASSERT_EQ(2u, mixer->StreamItems_I().size());
  EXPECT_TRUE(StreamItem(0).Peek()->IsLocal()) << "made by the mixer from its path";
  EXPECT_FALSE(StreamItem(1).Peek()->IsLocal()) << "handed in";
  CComPtr<IUnknown> onGpu;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameClone(Frame(), &onGpu, eQvC_Reference_ForceGPU, eQvCC_Default));
  ASSERT_NE(0, FrameGPUKind(onGpu));
  struct Case {
    const char* name;
    bool gpu;
    size_t stream;
    LPCWSTR remote;  // the received frame's setting, null when it has none
  };
  const Case cases[] = {
      {"GPU frame, handed-in object", true, 1, u"true"},
      {"GPU frame, object made by the mixer", true, 0, nullptr},
      {"frame in memory, handed-in object", false, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAutoObj<CCoVxMixer::Descriptor> d;
    CAutoObj<CCoVxMixer::Request> r =
        One(c.gpu ? onGpu : CComPtr<IUnknown>(Frame()), true, CInputWait::eSide::Normal, &d, c.stream);
    LogCapture log;
    CComPtr<IUnknown> base;
    ASSERT_HR(S_OK, mixer->Sync_PutInput(r.Peek(), -1, base, nullptr));
    EXPECT_EQ(1u, log.Matching(u"(MMR) DONE").size());
    const CComPtr<IUnknown> received = d.Peek()->cpFrameIn;
    ASSERT_TRUE(received);
    ASSERT_EQ(c.gpu, FrameGPUKind(received) != 0);
    CComPtr<IQvFrameGPU> gpu;
    FrameGPUGet(&gpu, received);
    ASSERT_EQ(c.gpu, gpu != nullptr);
    if (!gpu) continue;
    CComBSTR remote;
    EXPECT_HR(c.remote ? S_OK : S_FALSE, gpu->QvSettingsGet(CComBSTR(u"remote"), &remote.m_str));
    EXPECT_EQ(std::u16string(c.remote ? c.remote : u""), Text(remote));
  }
  CComPtr<IQvFrameGPU> source;
  FrameGPUGet(&source, onGpu);
  CComBSTR remote;
  EXPECT_HR(S_FALSE, source->QvSettingsGet(CComBSTR(u"remote"), &remote.m_str)) << "the pulled frame stays as it was";
  ASSERT_HR(S_OK, mixer->StreamsRemove(handed, 0.0));
  object->ObjectClose();
}

// The time flags on the way into the stream: a break gets the dup bits; with the transition
// cancelled (trans_pos below 0) the normal side is dropped and the outgoing side put as a break.
TEST_F(MixerPutTest, ABreakComesWithTheDupBitsAndACancelledTransitionPutsTheOutgoingSide) {
  struct Case {
    const char* name;
    LPCWSTR transPos;
    CInputWait::eSide side;
    LONG flags;
    LPCWSTR logged;
    LONG expected;  // the flags & 0x31 of the frame put, -1 when none is put
  };
  const Case cases[] = {
      {"a break", nullptr, CInputWait::eSide::Normal, eQvF_Break, u"(MMR) DONE hr=", 0x11},
      {"a plain frame", nullptr, CInputWait::eSide::Normal, 0, u"(MMR) DONE hr=", 0},
      {"cancelled, normal side", u"-1", CInputWait::eSide::Normal, 0, u"-> DROP", -1},
      {"cancelled, outgoing side", u"-1", CInputWait::eSide::Transition, 0x20, u"-> PUT", 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XMLNodePtr props = StreamItem().Peek()->Props();
    if (c.transPos)
      XMLParse::PropsStringSet(props.Peek(), u"trans_pos", c.transPos, true, false);
    else
      XMLParse::PropsRemove(props, u"trans_pos");
    CAutoObj<CCoVxMixer::Descriptor> d;
    CAutoObj<CCoVxMixer::Request> r = One(Frame(c.flags), true, c.side, &d);
    LogCapture log;
    CComPtr<IUnknown> base;
    ASSERT_HR(S_OK, mixer->Sync_PutInput(r.Peek(), -1, base, nullptr));
    EXPECT_EQ(1u, log.Matching(c.logged).size());
    EXPECT_EQ(c.expected < 0 ? 0u : 1u, log.Matching(u"(MMR) DONE").size());
    if (c.expected >= 0) {
      EXPECT_EQ(c.expected, FlagsOf(d.Peek()->cpFrameIn) & 0x31);
    }
  }
}

}  // namespace

namespace {

class MixerFieldsTest : public MixerTest {
 protected:
  // The frame factory's GPU pipeline for the life of the test.
  static void GpuPipeline(LPCWSTR value) {
    CComQIPtr<IVxProps> factory(QvFactory_Get());
    ASSERT_TRUE(factory);
    if (value) {
      ASSERT_HR(S_OK, factory->PropsSet(CComBSTR(u"runtime::gpu_pipeline"), CComBSTR(value)));
    } else {
      factory->PropsRemove(CComBSTR(u"runtime::gpu_pipeline"));
    }
  }
  void TearDown() override {
    GpuPipeline(nullptr);
    MixerTest::TearDown();
  }
};

// Fields processing: on the GPU pipeline in sync mode with "sync_mode.fields_processing", an
// interlaced output at half the rate of a progressive input.
TEST_F(MixerFieldsTest, AnInterlacedOutputTakesProgressiveInputsAtTwiceItsRate) {
  struct Case {
    const char* name;
    LPCWSTR gpu;
    LPCWSTR processing;
    eVxInterlace output;
    double inRate;
    eVxInterlace input;
    bool noInput;
    bool expected;
  };
  const Case cases[] = {
      {"50p into 25i", u"true", u"true", eVxI_Field1First, 50.0, eVxI_Progressive, false, true},
      {"bottom field first", u"true", u"true", eVxI_Field2First, 50.0, eVxI_Progressive, false, true},
      {"25p into 25i", u"true", u"true", eVxI_Field1First, 25.0, eVxI_Progressive, false, false},
      {"an interlaced input", u"true", u"true", eVxI_Field1First, 50.0, eVxI_Field1First, false, false},
      {"a progressive output", u"true", u"true", eVxI_Progressive, 50.0, eVxI_Progressive, false, false},
      {"no input: the settings alone", u"true", u"true", eVxI_Progressive, 0, eVxI_Progressive, true, true},
      {"without the GPU pipeline", u"false", u"true", eVxI_Field1First, 50.0, eVxI_Progressive, false, false},
      {"fields_processing off", u"true", u"false", eVxI_Field1First, 50.0, eVxI_Progressive, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuPipeline(c.gpu);
    auto mixer = Make();
    mixer->PropsSet(CComBSTR(u"object::sync_mode.fields_processing"), CComBSTR(c.processing));
    VX_VID_PROPS output{};
    output.eVideoFormat = eVxVF_Custom;
    output.fccType = eQvCC_UYVY;
    output.nWidth = 64;
    output.nHeight = 36;
    output.dblRate = 25.0;
    output.eInterlace = c.output;
    ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &output));
    VX_VID_PROPS input = output;
    input.dblRate = c.inRate;
    input.eInterlace = c.input;
    VX_VID_PROPS seen{};
    EXPECT_EQ(c.expected, mixer->Sync_FieldsProcessing(c.noInput ? nullptr : &input, &seen));
    if (c.expected && !c.noInput) {
      EXPECT_EQ(c.output, seen.eInterlace);
    }
  }
}

// ---- a file stream by path ----

// The mean luma of the middle of a UYVY frame's picture.
double MiddleLuma(IQvFrame* frame) {
  QV_VID_PTR planes{};
  if (!frame || FAILED(frame->QvVideoGetBytesEx(&planes)) || !planes.lpVideoPlanes[0]) return -1;
  const BYTE* row = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) +
                    ptrdiff_t(18) * planes.cbVideoRowBytes[0];
  double sum = 0;
  for (int x = 16; x < 48; ++x) sum += row[2 * x + 1];
  return sum / 32;
}

// A file decodes far faster than the mixer takes its frames: the reader the mixer holds on it
// makes the file's puts wait for each take, so that steps run one by one, long after the start,
// show the clip's pictures one after another rather than the latest of a queue that ran ahead.
class MixerFilePullRealClockTest : public MixerTest {};

TEST_F(MixerFilePullRealClockTest, AFileStreamGivesItsPicturesOneAStepHoweverFastItDecodes) {
  // Flat pictures whose level steps with every picture: 16 + 24 x (n mod 8).
  const std::string clip = (Dir() / "levels.mov").string();
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=64x36:r=25:d=8,format=yuv420p,"
      "geq=lum='16+24*mod(N\\,8)':cb=128:cr=128 -c:v libx264 -preset ultrafast -qp 0 '" + clip + "'"));
  auto mixer = MakeSync(false);
  const std::u16string path(clip.begin(), clip.end());
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), nullptr, CComBSTR(path.c_str()), nullptr, &item.p, 0.0));
  CComPtr<IVxElement> element;
  ASSERT_HR(S_OK, mixer->ActiveSceneGet_I().Peek()->ElementNodeGet(u"foreground", true).Peek()->ElementsAdd(
                      CComBSTR(u"v1"), CComBSTR(u"video"), CComBSTR(u"stream_id=s1"), &element, 0));
  CComPtr<Frames> sent = Frames::Make();
  mixer->Sender_ChannelAdd_I(sent, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
  Sleep(1000);  // a file that ran free would be seconds into its clip by now
  std::vector<int> levels;
  for (LONGLONG i = 0; i < 12; ++i) {
    ASSERT_HR(S_OK, mixer->DoMixing(nullptr, false, i));
    const double luma = MiddleLuma(sent->Wait(static_cast<size_t>(i)));
    ASSERT_GE(luma, 0) << "step " << i;
    levels.push_back(static_cast<int>(std::lround((luma - 16) / 24)) % 8);
  }
  // The first steps may show the first picture while the file starts; from then on each step
  // shows the next one.
  size_t from = 0;
  while (from + 1 < levels.size() && levels[from + 1] == levels[from]) ++from;
  EXPECT_LE(from, 3u);
  for (size_t i = from + 1; i < levels.size(); ++i) EXPECT_EQ((levels[i - 1] + 1) % 8, levels[i]) << "step " << i;
  mixer->ObjectClose();
}

}  // namespace

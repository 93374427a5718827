// The frame-level source's parts: the link finder's scan over a senders list the test makes (which
// senders qualify, their descriptions, the updates and the lookups), and the source handler on a
// real sink with one sound-only stream, with a reader that refuses to open, and a packer-paced
// renderer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ClassStandIn.h"
#include "FramesTest.h"
#include "HandlerAvTestKit.h"
#include "NvTraceCapture.h"
#include "TypeLib/QvSinkClasses.h"
#include "atlbase.h"
#include "com/activation.h"
#include "com/refcounted.h"
#include "nvkit/com/ComCalls.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/handlers/qv_bridge.win/zudo_source.h"
#include "src/handlers/qv_bridge.win/zudo_ts_finder.h"
#include "src/utilities/events_notificator_impl.h"

namespace nvkit::testing {
namespace {

using qv_bridge::ZrLinkFinder;

// A sender answering the faces of its mask (1 IVxSender_I, 2 IVxSource_I, 4 IQvSource_I).
class Sender final : public CRefCounted<Sender, IUnknown> {
 public:
  explicit Sender(int faces) : faces_(faces) {}

 protected:
  // The three interfaces are answered with the same IUnknown pointer, so the result only tells a
  // caller that the interface is there; none of that interface's own methods can be called through
  // it. With faces 4 only IID_IQvSource_I gets S_OK, with 7 all three do, and with 0 none.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    const bool answers = ((faces_ & 1) && IsEqualIID(riid, IID_IVxSender_I)) ||
                         ((faces_ & 2) && IsEqualIID(riid, IID_IVxSource_I)) ||
                         ((faces_ & 4) && IsEqualIID(riid, IID_IQvSource_I));
    return answers ? Answer(static_cast<IUnknown*>(this), ppv) : E_NOINTERFACE;
  }

 private:
  int faces_;
};

struct Entry {
  std::u16string name;
  int faces;
  VX_VID_PROPS video;
  VX_AUD_PROPS audio;
};

class Senders final : public CRefCounted<Senders, IVxSenders> {
 public:
  STDMETHOD(SendersGetCount)(LONG* count) override {
    *count = LONG(entries.size());
    return S_OK;
  }
  // The index is not checked, so a caller must stay below SendersGetCount. The name is a fresh
  // BSTR that the caller has to free.
  STDMETHOD(SendersGetByIndex)(LONG i, BSTR* name, VX_VID_PROPS* video, VX_AUD_PROPS* audio) override {
    *name = SysAllocString(entries[size_t(i)].name.c_str());
    *video = entries[size_t(i)].video;
    *audio = entries[size_t(i)].audio;
    return S_OK;
  }
  // A new Sender is made at each lookup; the reference taken by QueryInterface keeps it alive
  // after the temporary is gone. When names repeat, the first entry answers.
  STDMETHOD(SendersGet)(BSTR name, IUnknown** sender) override {
    for (const Entry& e : entries)
      if (e.name == name) return Sender::Make(e.faces)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(sender));
    return E_INVALIDARG;
  }
  std::vector<Entry> entries;
};

// The height is fixed at 36, which is why a description of Video(64) begins with fmt_v:64x36.
VX_VID_PROPS Video(LONG width) {
  VX_VID_PROPS video = corvane::test::frames::AVProps(eQvCC_UYVY, width, 36).vidProps;
  return video;
}
VX_AUD_PROPS Audio(LONG channels) { return corvane::test::frames::AVProps(eQvCC_UYVY, 1, 1, channels).audProps; }

// What the callback last saw. The maps are replaced at each report while calls goes on counting,
// so a test can tell a scan that reported nothing from one that reported the same again.
struct Report {
  SendersMap all, added, removed;
  int calls = 0;
};

// The sources of the lines whose function begins with `function`.
std::vector<std::string> SourcesOf(std::string_view function) {
  std::vector<std::string> sources;
  for (const TraceLine& line : TraceCapture::Lines()) {
    if (line.function.starts_with(function)) sources.push_back(line.source);
  }
  return sources;
}

TEST(ZudoLinkFinder, ScanListsQualifyingSendersOnceWithTheirFirstDescription) {
  // The capture is set up before the finder, so that the trace lines of the first scan are in it
  // when SourcesOf looks.
  TraceCapture capture;
  ZrLinkFinder finder(false);
  CComPtr<Senders> list = Senders::Make();
  // Each entry stands for one case: video with sound, zero sound channels, sound without video, an
  // empty name on a sender with all faces, and a named sender with no face. The last two must not
  // be listed.
  list->entries = {{u"cam1", 1, Video(64), Audio(2)},
                   {u"webcam2", 4, Video(32), Audio(0)},
                   {u"Cam3", 2, {}, Audio(2)},
                   {u"", 7, Video(64), {}},
                   {u"bare", 0, Video(64), {}}};
  Report report;
  const FinderCallback callback = [&](std::string_view protocol, const SendersMap& all, const SendersMap& added,
                                      const SendersMap& removed) {
    EXPECT_EQ(protocol, "zudo");
    // The right side is built from the old report before the assignment, so calls goes from 0 to 1
    // on the first report and to 2 on the next.
    report = {all, added, removed, report.calls + 1};
    return false;
  };
  EXPECT_FALSE(finder.Scan(list, callback));
  ASSERT_EQ(report.calls, 1);
  std::vector<std::string> names;
  for (const auto& [name, description] : report.added) names.push_back(name);
  // The names come in byte order, not list order: the capital C of Cam3 sorts before the small c
  // of cam1.
  EXPECT_EQ(names, (std::vector<std::string>{"Cam3", "cam1", "webcam2"}));
  // rfind with position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ(report.added.at("cam1").rfind("fmt_v:64x36", 0), 0u) << report.added.at("cam1");
  // The leading space shows that the sound part follows the video part; in Cam3, which has no
  // video, the sound part comes first without it.
  EXPECT_NE(report.added.at("cam1").find(" fmt_a:2"), std::string::npos);
  EXPECT_EQ(report.added.at("webcam2").find("fmt_a"), std::string::npos);
  EXPECT_EQ(report.added.at("Cam3").rfind("fmt_a:2", 0), 0u);
  // Comparing with a vector of one element checks two things: the scan wrote a single line from
  // the finder, and that line names this source.
  EXPECT_EQ(SourcesOf("nvkit::qv_bridge::ZrLinkFinder::"),
            std::vector<std::string>{"Submodules/nvmedia/src/handlers/qv_bridge.win/zudo_ts_finder"});

  // Nothing new: no report. A format change keeps the first description; a sender that went is removed.
  EXPECT_FALSE(finder.Scan(list, callback));
  EXPECT_EQ(report.calls, 1);
  // The new width alone is not what brings the next report. The sender erased below does, and its
  // report then shows that cam1 is still described as 64x36 and not 128x36.
  list->entries[0].video = Video(128);
  list->entries.erase(list->entries.begin() + 1);
  finder.Scan(list, callback);
  ASSERT_EQ(report.calls, 2);
  EXPECT_TRUE(report.added.empty());
  EXPECT_EQ(report.removed.size(), 1u);
  EXPECT_EQ(report.removed.count("webcam2"), 1u);
  EXPECT_EQ(report.all.at("cam1").rfind("fmt_v:64x36", 0), 0u);

  // Lookups by part of the name, for the two protocols or none.
  struct Case {
    std::set<std::string> protocols;
    const char* text;
    bool ignoreCase;
    size_t found;
  } cases[] = {{{}, "", false, 2},       {{}, "cam", false, 1},    {{}, "cam", true, 2},
               {{"ts"}, "cam1", false, 1}, {{"zudo"}, "Cam", false, 1}, {{"sdl"}, "", false, 0}};
  // cam1 and Cam3 are left by now. The empty text matches both, "cam" matches cam1 alone until
  // case is ignored, and "Cam" matches Cam3 alone. Both "ts" and "zudo" reach these senders, while
  // "sdl" finds none even with the empty text.
  for (const Case& c : cases) EXPECT_EQ(finder.MediaGet(c.protocols, c.text, c.ignoreCase).size(), c.found) << c.text;
  // The callback's true ends the polling.
  list->entries.push_back({u"late", 1, Video(64), {}});
  // The sender added just before is needed here: a scan with no change does not call the callback,
  // so its true could not come back.
  EXPECT_TRUE(finder.Scan(list, [](std::string_view, const SendersMap&, const SendersMap&, const SendersMap&) {
    return true;
  }));
}

// The real reader, unless the test asks it to refuse every open.
std::atomic<bool> g_refuseOpen{false};
// These counters belong to the whole process and are not reset between tests, so a test takes the
// value first and compares against that.
std::atomic<int> g_readersMade{0};
std::atomic<int> g_refusingAlive{0};
std::atomic<int> g_refusingClosed{0};

// The class object comes from the module itself, not from the registration of the CLSID, which
// SetUpTestSuite points at MakeReader. Creating the real reader through that registration would
// lead back to MakeReader.
CComPtr<IClassFactory> RealReaderClass() {
  static CComPtr<IClassFactory> factory = ModuleClassObject(u"Corvane.Platform.x64.dll", CLSID_QvSinkReaderEx);
  return factory;
}

// Construction and destruction keep the count of living readers and QvClose counts closings, so a
// test can tell a reader that was closed from one that was also released.
class RefusingReader final : public CRefCounted<RefusingReader, IQvReader, IQvObject> {
 public:
  RefusingReader() { ++g_refusingAlive; }
  ~RefusingReader() { --g_refusingAlive; }
  STDMETHOD(ReaderOpen)(BSTR, BSTR) override { return E_ACCESSDENIED; }
  STDMETHOD(ReaderDurationGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(SourceAVPropsGet)(VX_AV_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGet)(LONGLONG, IQvFrame**, BSTR) override { return E_UNEXPECTED; }
  STDMETHOD(SourceFrameConvertedGet)(VX_AV_PROPS*, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetByTime)(DOUBLE, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetByNumber)(LONG, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameConvertedGetByTime)(VX_AV_PROPS*, DOUBLE, LONGLONG, IQvFrame**, BSTR) override {
    return E_NOTIMPL;
  }
  STDMETHOD(SourceFrameConvertedGetByNumber)(VX_AV_PROPS*, LONG, LONGLONG, IQvFrame**, BSTR) override {
    return E_NOTIMPL;
  }
  STDMETHOD(QvStateGet)(eVxState*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QvCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvInternalGet)(BSTR, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(QvClose)() override {
    ++g_refusingClosed;
    return S_OK;
  }
};

// The flag is read when a reader is created, so changing it later does not alter readers already
// made. Both kinds are counted, and the caller owns the reference that QueryInterface or
// CreateInstance gives.
HRESULT MakeReader(REFIID riid, void** ppv) {
  ++g_readersMade;
  if (g_refuseOpen) return RefusingReader::Make()->QueryInterface(riid, ppv);
  return RealReaderClass()->CreateInstance(nullptr, riid, ppv);
}

// The packer properties are set before SinkInit, which puts the sink up under its name. A failed
// creation or init gives null.
CComPtr<IQvSink> SinkUnder(const char16_t* name, const char16_t* packer = u"false", const char16_t* fps = u"") {
  CComPtr<IQvSink> sink;
  if (FAILED(sink.CoCreateInstance(CLSID_QvSinkEx))) return nullptr;
  CComQIPtr<IQvProps> props(sink);
  props->PropsSet(CComBSTR(u"qvpacker"), CComBSTR(packer));
  props->PropsSet(CComBSTR(u"qvpacker.fps"), CComBSTR(fps));
  if (FAILED(sink->SinkInit(CComBSTR(name), nullptr, nullptr))) return nullptr;
  return sink;
}

// Looks every 5 ms, so 3000 ms means up to 600 looks, and the real time can be somewhat longer.
// The condition is asked once more for the result, so it has to bear being called again after it
// came true.
template <class F>
bool WaitFor(F done, int ms = 3000) {
  for (int i = 0; i < ms / 5 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// The path may name nested nodes: "video::enabled" puts the value under video, not in a key of
// that whole name.
std::shared_ptr<INode> Props(const char* path, NvValue value) {
  auto node = NodeFactoryCreate(1, "props");
  NvKeyPath keys = NvKeyPath::FromText(path);
  NodeValueSetAtPath(node, keys, value);
  return node;
}

struct ZudoSource : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_TRUE(RealReaderClass());
    corvane::com::SystemClassRegister(CLSID_QvSinkReaderEx, &StandInClass<&MakeReader>::Get);
  }
  // The flag is global; left set, it would make the next test's reader refuse as well.
  void TearDown() override { g_refuseOpen = false; }
  std::shared_ptr<IMediaHandler> Make() { return HandlersFactoryGet()->CreateByType("zudo_source", "in", nullptr, {}).Value(); }
};

TEST_F(ZudoSource, SoundOnlyGivesAudioUnitsAndKeepsNothing) {
  auto sink = SinkUnder(u"zs_sound");
  ASSERT_TRUE(sink);
  auto source = Make();
  ASSERT_TRUE(source->Init(std::string("ts://zs_sound"), Props("video::enabled", false), {}));
  // Init returns before the reader is open, so readiness has to be waited for before the streams
  // are asked.
  ASSERT_TRUE(WaitFor([&] { return source->HandlerStateGet() == State::Ready; }));
  ASSERT_EQ(source->OutputStreamsGet({}).size(), 1u);
  const uint64_t uid = source->OutputStreamsGet({})[0]->UidsGet().stm_uid.value_or(0);
  NvKeyPath written = NvKeyPath::FromText("audio::av_stream_uid");
  // The source writes the stream's uid into its own properties, and it must be the uid that the
  // stream and its units carry.
  EXPECT_EQ(NodeValueGetAtPathConst(source->PropsGet({}), written).value.ToUint64(0, 0), uid);
  // The frame holds a 16x8 picture as well as two sound channels, so a unit without video shows
  // that the disabled part was left out, not that it was never sent.
  CComPtr<IQvFrame> frame = corvane::test::frames::MakeFrame(corvane::test::frames::AVProps(eQvCC_UYVY, 16, 8, 2), 1920);
  ASSERT_EQ(S_OK, sink->ReceiverFramePut(frame, 1000000, nullptr));
  auto got = source->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(got.HasValue() && got.Value());
  EXPECT_TRUE(got.Value()->FormatGet()->AudioConst());
  EXPECT_FALSE(got.Value()->FormatGet()->VideoConst());
  EXPECT_EQ(got.Value()->UidsGet().stm_uid, uid);
  // The single frame was used up by the first call. A second one has to time out and not hand the
  // same sound out again.
  EXPECT_EQ(source->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::Timeout));
  source->Close();
}

TEST_F(ZudoSource, ARefusedOpenIsAnError) {
  auto sink = SinkUnder(u"zs_refused");
  g_refuseOpen = true;
  auto source = Make();
  // Init still succeeds although the open will be refused, because the refusal happens later and
  // shows only in the state and LastError.
  ASSERT_TRUE(source->Init(std::string("ts://zs_refused"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return source->HandlerStateGet() == State::Error; }));
  EXPECT_EQ(source->LastError(), std::make_error_code(std::errc::address_not_available));
  EXPECT_EQ(source->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::NotInitialized));
  source->Close();
  EXPECT_EQ(source->HandlerStateGet(), State::Closed);
}

// The apartment's worker busy while the source closes, and its queue then dropped: the reader that
// a refused open left is released on the closing thread instead.
TEST_F(ZudoSource, TheReaderGoesWhenTheApartmentDropsItsRelease) {
  auto sink = SinkUnder(u"zs_dropped");
  g_refuseOpen = true;
  const int before = g_refusingAlive;
  auto source = Make();
  ASSERT_TRUE(source->Init(std::string("ts://zs_dropped"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return source->HandlerStateGet() == State::Error; }));
  // The failed open leaves its reader alive inside the source; without that there would be nothing
  // for Close to release.
  ASSERT_EQ(g_refusingAlive, before + 1);
  IWorker* mta = MtaWorkerGet();
  auto* queue = dynamic_cast<WorkerImpl*>(mta);
  ASSERT_TRUE(queue);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // The task blocks the worker until the gate opens, so whatever is queued after it stays pending.
  // The uid 0 would mean that the task was not taken.
  ASSERT_NE(mta->TaskAdd([opened] {
    opened.wait();
    return IWorker::RepeatType::kDone;
  }),
            0u);
  const int closed = g_refusingClosed;
  // Close waits for the queued release of the reader, which cannot run while the worker is
  // blocked, so it needs a thread of its own.
  std::thread closing([&] { source->Close(); });
  // The busy task and the queued release of the reader; the source closes the reader once that
  // release is over, here after the drop.
  const bool queued = WaitFor([&] { return queue->PendingCount() >= 2; }, 20000);
  // ClearAndWait drops what is pending but also waits for the running task, and that one ends only
  // when the gate opens below. Called on the test's thread it would never return.
  std::thread dropping([&] { mta->ClearAndWait(); });
  // The gate is still shut here, so a closing counted now cannot have come from the blocked
  // worker.
  const bool dropped = WaitFor([&] { return g_refusingClosed > closed; }, 20000);
  // The gate opens before the joins, since both threads may depend on the worker. The two results
  // are kept and checked after the joins: an early return with a joinable std::thread would end
  // the process.
  gate.set_value();
  dropping.join();
  closing.join();
  EXPECT_TRUE(queued);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(g_refusingAlive, before) << "the reader is released";
  EXPECT_EQ(source->HandlerStateGet(), State::Closed);
}

TEST_F(ZudoSource, ClosingWhileWaitingMakesNoReader) {
  const int made = g_readersMade;
  auto source = Make();
  TraceCapture capture;
  ASSERT_TRUE(source->Init(std::string("ts://zs_nobody"), nullptr, {}));
  // No sink has this name, so the source stays waiting and has made no reader yet.
  EXPECT_EQ(source->HandlerStateGet(), State::WaitForData);
  const auto sources = SourcesOf("nvkit::impl::handlers::MediaSourceZudo::");
  ASSERT_FALSE(sources.empty());
  // The expected vector is as long as the lines found, so every line has to name this source,
  // however many there are.
  EXPECT_EQ(sources, std::vector<std::string>(sources.size(), "Submodules/nvmedia/src/handlers/qv_bridge.win/zudo_source"));
  source->Close();
  EXPECT_EQ(source->HandlerStateGet(), State::Closed);
  // A sender that comes now finds nobody waiting.
  auto late = SinkUnder(u"zs_nobody");
  // Gives a wait that wrongly survived Close time to notice the new sender before the count is
  // compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_readersMade, made);
}

// At the packer's rate of 25 a picture leaves every 40 ms, however fast they come.
TEST_F(ZudoSource, PackerRateSpacesThePicturesRealClock) {
  auto renderer = HandlersFactoryGet()->CreateByType("zudo_renderer", "out", nullptr, {}).Value();
  auto props = NodeFactoryCreate(1, "props");
  props->ValueSet(NvKey("qvpacker.fps"), NvValue::FromString("25"));
  ASSERT_TRUE(renderer->Init(std::string("ts://zs_paced"), props, {}));
  test::ClipPackets clip(test::Clip("uyvy.nut"));
  auto decoder = HandlersFactoryGet()->CreateByType("av_decoder", "dec", nullptr, {}).Value();
  ASSERT_TRUE(decoder->Init({}, nullptr, {clip.streams[0]}));
  auto frames = test::PutAll(*decoder, clip, 0);
  // The last item marks the end and is no picture; counted, it would spoil both the number read
  // and the expected time.
  frames.pop_back();  // the end
  ASSERT_GE(frames.size(), 8u);
  CComPtr<IQvReader> reader;
  // The creation passes through MakeReader, which hands out the real reader because the flag is
  // off.
  ASSERT_EQ(S_OK, reader.CoCreateInstance(CLSID_QvSinkReaderEx));
  ASSERT_EQ(S_OK, reader->ReaderOpen(CComBSTR(u"ts://zs_paced"), nullptr));
  const auto start = std::chrono::steady_clock::now();
  size_t read = 0;
  // Each picture is read back before the next is put, so the loop can run only as fast as the
  // packer lets pictures out.
  for (const auto& frame : frames) {
    ASSERT_EQ(renderer->MediaPut(frame, nullptr), std::error_code());
    CComPtr<IQvFrame> got;
    if (SUCCEEDED(reader->SourceFrameGet(1000000, &got, nullptr)) && got) ++read;
  }
  const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(read, frames.size());  // through the packer, every one
  // n pictures: n slots of 40 ms, the last one waited for too; never faster, and late only by load.
  EXPECT_GE(took, 40.0 * double(frames.size()) - 1.0);
  // With 8 pictures the run must take at least 319 ms and less than 720 ms; the 400 ms on top
  // allow for a busy machine.
  EXPECT_LT(took, 40.0 * double(frames.size()) + 400.0);
  renderer->Close();
}

}  // namespace
}  // namespace nvkit::testing

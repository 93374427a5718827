// What "zudo_renderer" hands its sink, watched through a recorder in place of the sink class: the
// recorder passes every call on to the platform module's real sink and notes the calls, and can
// refuse frames or leave out the settings interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ClassStandIn.h"
#include "HandlerAvTestKit.h"
#include "NvTraceCapture.h"
#include "TypeLib/QvSinkClasses.h"
#include "atlbase.h"
#include "com/activation.h"
#include "com/refcounted.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/factory/MediaHandlersFactory.h"

namespace nvkit::testing {
namespace {

std::error_code Err(NvError e) { return make_error_code(e); }

// What the recorders saw, and how they behave.
struct Seen {
  // Guards every plain member the recorder writes, since its calls need not come on the test's own
  // thread; refuse is atomic because ReceiverFramePut reads it after letting the lock go.
  std::mutex mutex;
  std::vector<std::u16string> inits;  // "name|virtual|props"
  int closes = 0;
  int puts = 0;
  // Counts down by one for each refused put, so a value of 3 refuses three frames and lets the
  // fourth through; refused frames still count in puts.
  std::atomic<int> refuse{0};  // frames to refuse with E_FAIL
  bool noProps = false;        // answer no IQvProps
  CComPtr<IQvProps> lastProps;  // the real sink's settings
};
// Shared by all recorders, because the renderer creates its sink through the class and the test
// never holds the recorder itself; SetUp has to clear it before each use.
Seen g_seen;

CComPtr<IClassFactory> RealSinkClass() {
  static CComPtr<IClassFactory> factory = ModuleClassObject(u"Corvane.Platform.x64.dll", CLSID_QvSinkEx);
  return factory;
}

// A null BSTR reads as empty text, so a missing virtual name or props string leaves nothing
// between the bars of an inits entry.
std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Each method notes its call under the lock and forwards it after the lock is released, so the
// real sink never runs while g_seen.mutex is held.
class Recorder final : public CRefCounted<Recorder, IQvSink> {
 public:
  Recorder() { RealSinkClass()->CreateInstance(nullptr, IID_IQvSink, reinterpret_cast<void**>(&real_.p)); }
  STDMETHOD(ReceiverFramePut)(IQvFrame* frame, LONGLONG wait, BSTR hints) override {
    {
      std::lock_guard lock(g_seen.mutex);
      ++g_seen.puts;
    }
    // The refusal comes before the real sink, so a refused frame is not published at all.
    if (g_seen.refuse > 0) {
      --g_seen.refuse;
      return E_FAIL;
    }
    return real_->ReceiverFramePut(frame, wait, hints);
  }
  STDMETHOD(SinkInit)(BSTR name, BSTR virtualName, BSTR props) override {
    {
      std::lock_guard lock(g_seen.mutex);
      g_seen.inits.push_back(Text(name) + u"|" + Text(virtualName) + u"|" + Text(props));
      // Taken from the real sink and kept after the renderer is done with it, so SinkProp can read
      // back what was set; SetUp drops the reference.
      g_seen.lastProps = CComQIPtr<IQvProps>(real_);
    }
    return real_->SinkInit(name, virtualName, props);
  }
  STDMETHOD(SinkClose)() override {
    {
      std::lock_guard lock(g_seen.mutex);
      ++g_seen.closes;
    }
    return real_->SinkClose();
  }

 protected:
  // Frames put through IQvReceiver still pass the recorder, because it answers with itself.
  // IQvProps leads straight to the real sink, so settings land there unrecorded and are checked by
  // reading them back.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IQvReceiver)) return Answer(static_cast<IQvSink*>(this), ppv);
    if (IsEqualIID(riid, IID_IQvProps) && !g_seen.noProps) return real_->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }

 private:
  CComPtr<IQvSink> real_;
};

HRESULT MakeRecorder(REFIID riid, void** ppv) { return Recorder::Make()->QueryInterface(riid, ppv); }

std::u16string SinkProp(const char16_t* name) {
  CComBSTR value;
  std::lock_guard lock(g_seen.mutex);
  if (!g_seen.lastProps || FAILED(g_seen.lastProps->PropsGet(CComBSTR(name), &value))) return u"<none>";
  return Text(value);
}

NvValue Stat(IMediaHandler& handler, const char* path) {
  NvKeyPath keys = NvKeyPath::FromText(path);
  return NodeValueGetAtPathConst(handler.StatGet({}), keys).value;
}

struct ZudoDestSink : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_TRUE(RealSinkClass());
    corvane::com::SystemClassRegister(CLSID_QvSinkEx, &StandInClass<&MakeRecorder>::Get);
  }
  // Also called by hand inside tests that open several renderers, so that counts and inits belong
  // to the latest one only.
  void SetUp() override {
    std::lock_guard lock(g_seen.mutex);
    g_seen.inits.clear();
    g_seen.closes = g_seen.puts = 0;
    g_seen.refuse = 0;
    g_seen.noProps = false;
    g_seen.lastProps.Release();
  }
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value; a failed
  // Init is reported and the renderer is returned all the same.
  std::shared_ptr<IMediaHandler> Opened(const std::string& url, INode::Batch values) {
    auto renderer = HandlersFactoryGet()->CreateByType("zudo_renderer", "out", nullptr, {}).Value();
    auto props = NodeFactoryCreate(1, "props");
    props->ValuesSet(values);
    auto init = renderer->Init(url, props, {});
    EXPECT_TRUE(init) << init.Error().message();
    return renderer;
  }
};

TEST_F(ZudoDestSink, SettingsAndOptionsReachTheSink) {
  struct Case {
    const char* name;
    INode::Batch props;
    // The first two are settings read back from the real sink; init is the "name|virtual|props"
    // entry. Without options the props part keeps its leading blank, and with "a='1'" one blank
    // separates the two options.
    std::u16string packer, fps, init;
  } cases[] = {
      {"defaults", {}, u"true", u"", u"zd_s1||" u" nm_mode='ts_nm_link'"},
      {"packer off at 25",
       {{"qvpacker.enabled", false}, {"qvpacker.fps", NvValue::FromString("25")}},
       u"false",
       u"25",
       u"zd_s2|| nm_mode='ts_nm_link'"},
      {"options without a blank",
       {{"qvsink_options", NvValue::FromString("a='1'")}, {"virtual_video", NvValue::FromString("vv")}},
       u"true",
       u"",
       u"zd_s3|vv|a='1' nm_mode='ts_nm_link'"},
  };
  // The counter makes the names zd_s1, zd_s2 and zd_s3, which the expected init texts repeat, so
  // cases have to stay in this order.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto renderer = Opened("ts://zd_s" + std::to_string(++n), c.props);
    EXPECT_EQ(SinkProp(u"qvpacker"), c.packer);
    EXPECT_EQ(SinkProp(u"qvpacker.fps"), c.fps);
    // Locked only after the SinkProp calls, which take the same non-recursive mutex. Being
    // declared after the renderer, it is released first, so a close during the renderer's
    // destruction can still lock it.
    std::lock_guard lock(g_seen.mutex);
    ASSERT_EQ(g_seen.inits.size(), 1u);
    EXPECT_EQ(g_seen.inits[0], c.init);
  }
  // A sink without settings is opened all the same.
  SetUp();
  // Must follow SetUp, which resets it, and precede Opened, because the sink is asked for its
  // settings while the renderer opens.
  g_seen.noProps = true;
  auto plain = Opened("ts://zd_plain", {});
  EXPECT_EQ(plain->HandlerStateGet(), State::Ready);
  // Closing twice closes the sink once.
  plain->Close();
  plain->Close();
  EXPECT_EQ(g_seen.closes, 1);
}

TEST_F(ZudoDestSink, RefusedFramesAreCountedAndTheLastAnswerKept) {
  test::ClipPackets probe(test::Clip("uyvy.nut"));
  auto decoder = HandlersFactoryGet()->CreateByType("av_decoder", "dec", nullptr, {}).Value();
  ASSERT_TRUE(decoder->Init({}, nullptr, {probe.streams[0]}));
  const auto frames = test::PutAll(*decoder, probe, 0);
  // Three frames to be refused and a fourth to be accepted.
  ASSERT_GE(frames.size(), 4u);
  auto renderer = Opened("ts://zd_refuse", {{"qvpacker.enabled", false}});
  g_seen.refuse = 3;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(renderer->MediaPut(frames[i], nullptr), Err(NvError::Unexpected));
  EXPECT_EQ(Stat(*renderer, "error::receiver_frame_put").ToInt64(0), 3);
  // This is E_FAIL, the recorder's answer, kept as hex text; the caller of MediaPut sees only the
  // general Unexpected.
  EXPECT_EQ(Stat(*renderer, "error::hr").ToString(""), "0x80004005");
  EXPECT_EQ(renderer->HandlerStateGet(), State::Ready);
  EXPECT_EQ(renderer->MediaPut(frames[3], nullptr), std::error_code());
  // An accepted frame neither raises the count nor clears it.
  EXPECT_EQ(Stat(*renderer, "error::receiver_frame_put").ToInt64(0), 3);
}

TEST_F(ZudoDestSink, FramesOfOtherKinds) {
  auto renderer = Opened("ts://zd_kinds", {{"qvpacker.enabled", false}, {"av_mux_correct_pts", true}});
  // A subtitle frame never reaches the sink.
  test::ClipPackets subs(test::Clip("subs.mkv"));
  auto decoder = HandlersFactoryGet()->CreateByType("av_decoder", "sub", nullptr, {}).Value();
  ASSERT_TRUE(decoder->Init({}, nullptr, {subs.streams[1]}));
  auto subtitles = test::PutAll(*decoder, subs, 1);
  ASSERT_FALSE(subtitles.empty());
  EXPECT_EQ(renderer->MediaPut(subtitles[0], nullptr), Err(NvError::WrongMediatype));
  // Zero puts show that the renderer turned the frame away itself, not the sink.
  EXPECT_EQ(g_seen.puts, 0);

  // A frame with picture and sound goes out but counts as neither.
  NvVideoFormat video;
  video.pixel_format = "uyvy422";
  video.width = 16;
  video.height = 8;
  NvAudioFormat audio;
  audio.sample_format = "s16";
  audio.channels = 2;
  audio.sample_rate = 48000;
  NvFormat both = NvFormat::FromVideo(&video);
  both.audio = audio;  // AudioSet would keep the sound alone
  IMediaObject::Uids uids;
  uids.stm_uid = NextUid();
  auto stream = ObjectsFactoryGet()->UnitCreate(uids, both, std::nullopt, {}, {}, nullptr).Value();
  // UYVY takes 2 bytes a pixel, so 16 pixels make a 32-byte row and 8 rows 256 bytes. The sound is
  // 1920 samples of 2 channels at 2 bytes, which at 48000 Hz lasts 40 ms, the 400000 units of 100
  // ns set as the duration.
  std::vector<uint8_t> picture(16 * 2 * 8, 0x80), sound(1920 * 4, 0);
  NvTime time;
  time.ts = 0;
  time.dur = 400000;
  auto frame = ObjectsFactoryGet()
                   ->FrameCreateEx(stream.get(), time, {{sound.data(), int32_t(sound.size())}},
                                   {{picture.data(), 16, 8, 32}}, {}, std::nullopt, {}, nullptr)
                   .Value();
  // The corrector's report is due (250 ms after the Init) and comes for this frame too.
  std::this_thread::sleep_for(std::chrono::milliseconds(260));
  // Started after the pause, so that the lines looked at belong to this one put.
  TraceCapture capture;
  EXPECT_EQ(renderer->MediaPut(frame, nullptr), std::error_code());
  EXPECT_EQ(g_seen.puts, 1);
  for (const TraceLine& line : TraceCapture::Lines()) {
    EXPECT_EQ(line.text.find(u"SENT:"), std::u16string::npos) << std::string(line.text.begin(), line.text.end());
    if (line.function.starts_with("nvkit::impl::handlers::MediaDestZudo::")) {
      EXPECT_EQ(line.source, "Submodules/nvmedia/src/handlers/qv_bridge.win/zudo_dest");
    }
  }
  EXPECT_FALSE(Stat(*renderer, "pts_correct_sync").ToString("").empty());
}

}  // namespace
}  // namespace nvkit::testing

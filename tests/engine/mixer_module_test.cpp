// The Mixer family on the mixer of Corvane.Mixer.x64 with a playlist of Corvane.Playlist.x64: a
// created mixer runs, its background, a playlist layer as a stream and a video element of the
// scene, a layer's settings, its removal, and the mixer's settings and formats; a layer by link
// on a running playlist; refused backgrounds and closed playlists; on the simulated DekTec card,
// refused and extreme layer geometry with every tick of the card filled.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DtKitControl.h"
#include "EngineTestSupport.h"
#include "support/Support.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::InProcessEngine;

namespace {

constexpr auto Id = corvane::test::IdArg;
constexpr auto Str = corvane::test::TextArg;

std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

class MixerModuleTest : public ::testing::Test {
 protected:
  static InProcessEngine::Options Real() {
    InProcessEngine::Options options;
    options.fakeMixers = false;
    options.fakePlaylists = false;
    options.fakeFiles = false;
    options.fakeFactory = false;
    options.wait = [](std::chrono::milliseconds) {};
    return options;
  }
  // A red H.264 clip of `size` ("320x180") at 25 frames a second, `seconds` long.
  static bool MakeRedClip(const std::string& path, const std::string& size, int seconds) {
    return corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=" + size +
                                     ":rate=25 -t " + std::to_string(seconds) +
                                     " -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" + path + "'");
  }
  static void Ok(InProcessEngine& e, const std::string& op, const std::vector<NamedValue>& values) {
    const CallResult r = e.Call(op, values);
    ASSERT_TRUE(r.ok) << op << ": " << r.error;
  }
  static CComPtr<IVxItem> Stream(IVxObject* mixer, LPCWSTR id) {
    CComPtr<IVxItem> item;
    LONG index = -1;
    CComQIPtr<IVxStreams>(mixer)->StreamsGet(CComBSTR(id), &index, &item.p);
    return item;
  }
  static CComPtr<IVxElement> Layer(IVxObject* mixer, LPCWSTR id) {
    CComPtr<IVxElement> first, layer;
    CComQIPtr<IVxElements>(mixer)->ElementsGetByIndex(0, &first.p);
    if (first) CComQIPtr<IVxElements>(first)->ElementsGetByID(CComBSTR(id), &layer.p);
    return layer;
  }
};

TEST_F(MixerModuleTest, TheFamilyOnTheRealMixer) {
  InProcessEngine engine(Real());
  const CallResult created = engine.Call("MixerCreate", {Str("Ident", u"")});
  ASSERT_TRUE(created.ok) << created.error;
  EXPECT_EQ(0, std::get<int32_t>(created.value));
  const CComPtr<IVxObject> mixer = engine.Server().Mixers().oTsMixer.Get(0);
  ASSERT_TRUE(mixer);
  eVxState state = eVxS_Closed;
  mixer->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Running, state) << "the mixer runs from its creation on";

  Ok(engine, "MixerBackgroundSet", {Id(0), Str("Background", u"blue"), Str("Params", u"")});
  CComBSTR background;
  CComQIPtr<IVxStreams>(mixer)->StreamsBackgroundGet(&background.m_str, nullptr);
  EXPECT_EQ(u"blue", Text(background));

  Ok(engine, "PlaylistCreate", {Str("Ident", u"")});
  const CallResult added = engine.Call("MixerLayerAddPlaylist", {Id(0), {"TargetID", int32_t(0)}, Str("TargetIdent", u"cam1")});
  ASSERT_TRUE(added.ok) << added.error;
  EXPECT_TRUE(std::get<bool>(added.value));
  const CComPtr<IVxItem> item = Stream(mixer, u"cam1");
  ASSERT_TRUE(item);
  CComPtr<IUnknown> inner;
  item->ItemInnerGet(&inner.p);
  EXPECT_TRUE(inner.IsEqualObject(CComPtr<IVxPlaylist>(engine.Server().Playlists().oTsPlaylist.Get(0))));
  const CComPtr<IVxElement> layer = Layer(mixer, u"cam1");
  ASSERT_TRUE(layer) << "a video element under the scene's first element";
  CComBSTR type, attributes;
  layer->ElementTypeGet(&type.m_str);
  EXPECT_EQ(u"video", Text(type));
  CComQIPtr<IVxAttributes>(layer)->AttributesSave(&attributes.m_str);
  for (LPCWSTR expected :
       {u"stream_id='cam1'", u"pos='top-left'", u"keep_aspect='false'", u"audio_gain='0'", u"show='0'"})
    EXPECT_NE(std::u16string::npos, Text(attributes).find(expected))
        << corvane::test::Narrow(expected) << " in " << corvane::test::Narrow(Text(attributes));

  Ok(engine, "MixerLayerPropSet", {Id(0), Str("TargetIdent", u"cam1"), Str("Key", u"letter-box"), Str("Value", u"true")});
  CComBSTR value;
  CComQIPtr<IVxProps>(item)->PropsGet(CComBSTR(u"letter-box"), &value.m_str);
  EXPECT_EQ(u"true", Text(value));
  Ok(engine, "MixerLayerDelete", {Id(0), Str("TargetIdent", u"cam1")});
  EXPECT_FALSE(Stream(mixer, u"cam1"));
  EXPECT_FALSE(Layer(mixer, u"cam1"));

  Ok(engine, "MixerPropSet", {Id(0), Str("Key", u"object::custom"), Str("Value", u"v")});
  const CallResult read = engine.Call("MixerPropGet", {Id(0), Str("Key", u"object::custom")});
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(u"v", std::get<std::u16string>(read.value));
  const CallResult formats = engine.Call("MixerVideoFormatGetList", {Id(0)});
  ASSERT_TRUE(formats.ok) << formats.error;
  EXPECT_FALSE(std::get<TextList>(formats.value).empty());
  Ok(engine, "MixerVideoFormatSet", {Id(0), {"TargetID", int32_t(1)}, Str("sColorSpace", u"auto")});
  const CallResult past = engine.Call("MixerVideoFormatPropsGet", {Id(0), {"TargetID", int32_t(100000)}});
  EXPECT_EQ(u" VideoWidth=0 VideoHeight=0 VideoFrameRate=0 VideoAspectX=0 VideoAspectY=0 VideoInterlace=0 "
            u"VideoScaleType=0 VideoColorSpace=",
            past.ok ? std::get<std::u16string>(past.value) : u"<error>");
  Ok(engine, "MixerAudioFormatCustomSet",
     {Id(0), {"Channels", int32_t(2)}, {"Samples", int32_t(48000)}, {"Bits", int32_t(16)}});
  VX_AUD_PROPS audio{};
  CComQIPtr<IVxFormat>(mixer)->FormatAudioGet(eVxFT_Convert, &audio, nullptr, nullptr);
  EXPECT_EQ(48000, audio.nSamplesPerSec);
  const CallResult channels = engine.Call("MixerPropGet", {Id(0), Str("Key", u"object::audio_channels")});
  ASSERT_TRUE(channels.ok);
  EXPECT_EQ(u"0,1", std::get<std::u16string>(channels.value)) << "the channels as a list of output channels";
  engine.Close();
}

// A layer added by link takes the running playlist of that name as its input: the stream's object
// is the playlist itself, its pictures (a red clip) reach the stream, and EngineClose while it
// plays ends the engine cleanly.
class MixerLinkRealClockTest : public MixerModuleTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(corvane::test::MakeTempDir("engine-mixer-link"));
    clip_ = (*dir_ / "red.mp4").string();
    ASSERT_TRUE(MakeRedClip(clip_, "320x180", 10));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // The U and V of the first pixel pair of the stream's current frame; -1 without one.
  static std::pair<int, int> StreamChroma(IVxObject* mixer, IUnknown* input) {
    CComPtr<IVxFrame> frame;
    CComPtr<IUnknown> local;
    CComQIPtr<IVxContainer_I>(mixer)->ContainerFrameGet(input, &frame.p, nullptr);
    if (frame) QvFactory_Get()->QvFrameClone(frame, &local, eQvC_Full_ForceCPU, eQvCC_UYVY);
    LONG bytes = 0;
    LONGLONG address = 0;
    CComQIPtr<IQvFrame> qv(local);
    if (!qv || FAILED(qv->QvVideoGetBytes(&bytes, &address)) || bytes < 4) return {-1, -1};
    const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
    return {p[0], p[2]};
  }
  static std::filesystem::path* dir_;
  static std::string clip_;
};
std::filesystem::path* MixerLinkRealClockTest::dir_ = nullptr;
std::string MixerLinkRealClockTest::clip_;

TEST_F(MixerLinkRealClockTest, ALayerByLinkMixesTheRunningPlaylistOfThatName) {
  InProcessEngine engine(Real());
  Ok(engine, "PlaylistCreate", {Str("Ident", u"link-list")});
  const std::u16string clip(clip_.begin(), clip_.end());
  const CallResult added = engine.Call("PlaylistItemAdd", {Id(0), Str("Item", clip.c_str()), Str("Params", u""),
                                                           {"Position", int32_t(-1)}, {"UniqueID", int32_t(0)}});
  ASSERT_TRUE(added.ok) << added.error;
  Ok(engine, "PlaylistPlay", {Id(0)});
  Ok(engine, "MixerCreate", {Str("Ident", u"mix")});
  const CallResult layer =
      engine.Call("MixerLayerAddPlaylistByLink", {Id(0), Str("TargetLink", u"link-list"), Str("TargetIdent", u"pip")});
  ASSERT_TRUE(layer.ok) << layer.error;
  EXPECT_TRUE(std::get<bool>(layer.value));

  const CComPtr<IVxObject> mixer = engine.Server().Mixers().oTsMixer.Get(0);
  const CComPtr<IVxPlaylist> list = engine.Server().Playlists().oTsPlaylist.Get(0);
  const CComPtr<IVxItem> item = Stream(mixer, u"pip");
  ASSERT_TRUE(item);
  CComPtr<IUnknown> inner;
  item->ItemInnerGet(&inner.p);
  EXPECT_TRUE(inner.IsEqualObject(list)) << "the running playlist itself, found by its name";
  // The clip's red reaches the stream: a high V, a low U.
  std::pair<int, int> chroma{-1, -1};
  EXPECT_TRUE(corvane::test::Eventually([&] {
    chroma = StreamChroma(mixer, inner);
    return chroma.first >= 0 && chroma.first < 110 && chroma.second > 200;
  })) << "U " << chroma.first << " V " << chroma.second;
  const CallResult pulled = engine.Call("PlaylistPropGet", {Id(0), Str("Key", u"rate_control")});
  ASSERT_TRUE(pulled.ok) << pulled.error;
  EXPECT_EQ(u"4", std::get<std::u16string>(pulled.value)) << "the mixer pulls it";

  // EngineClose while the playlist plays through the mixer.
  const auto closing = std::chrono::steady_clock::now();
  engine.Close();
  EXPECT_EQ(0, engine.Join());
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
}

// A background that the mixer refuses answers an error and leaves the one before: a file that does
// not exist, a scene list that does not load. A playlist that PlaylistClose closed takes no layer
// until it is played again; a new playlist, closed until played, takes one.
TEST_F(MixerModuleTest, RefusedBackgroundsAndClosedPlaylistsAnswerAnError) {
  const std::filesystem::path dir = corvane::test::MakeTempDir("engine-mixer-refusals");
  const std::string clip = (dir / "red.mp4").string(), broken = (dir / "broken.xml").string();
  ASSERT_TRUE(MakeRedClip(clip, "320x180", 4));
  std::ofstream(broken) << "<m_scenes><m_scene";
  InProcessEngine engine(Real());
  Ok(engine, "MixerCreate", {Str("Ident", u"")});
  const CComPtr<IVxObject> mixer = engine.Server().Mixers().oTsMixer.Get(0);
  Ok(engine, "MixerBackgroundSet", {Id(0), Str("Background", u"blue"), Str("Params", u"")});
  const struct {
    std::string path, error;
  } refused[] = {{(dir / "missing.mp4").string(), "Cannot set the background: 80070002"},
                 {(dir / "missing.xml").string(), "Cannot set the background: 80070002"},
                 {broken, "Cannot set the background: 80070057"}};
  for (const auto& [path, error] : refused) {
    const std::u16string wide(path.begin(), path.end());
    const CallResult r =
        engine.Call("MixerBackgroundSet", {Id(0), Str("Background", wide.c_str()), Str("Params", u"")});
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(error, r.error) << path;
  }
  CComBSTR background;
  CComQIPtr<IVxStreams>(mixer)->StreamsBackgroundGet(&background.m_str, nullptr);
  EXPECT_EQ(u"blue", Text(background)) << "the background before stays";

  const auto layer = [&](int32_t list, const char16_t* ident) {
    return engine.Call("MixerLayerAddPlaylist", {Id(0), {"TargetID", list}, Str("TargetIdent", ident)});
  };
  Ok(engine, "PlaylistCreate", {Str("Ident", u"")});
  Ok(engine, "PlaylistClose", {Id(0)});
  const CallResult closed = layer(0, u"a");
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ("Playlist 0 is closed", closed.error);
  EXPECT_FALSE(Stream(mixer, u"a"));
  EXPECT_FALSE(Layer(mixer, u"a"));
  // Played again, the closed playlist takes its layer.
  const std::u16string wide(clip.begin(), clip.end());
  Ok(engine, "PlaylistItemAdd",
     {Id(0), Str("Item", wide.c_str()), Str("Params", u""), {"Position", int32_t(-1)}, {"UniqueID", int32_t(0)}});
  Ok(engine, "PlaylistPlay", {Id(0)});
  ASSERT_TRUE(corvane::test::Eventually([&] {
    return corvane::test::TextOf(engine.Call("PlaylistStateGet", {Id(0)})).find(u" State=0 ") == std::u16string::npos;
  }));
  const CallResult replayed = layer(0, u"b");
  ASSERT_TRUE(replayed.ok) << replayed.error;
  EXPECT_TRUE(std::get<bool>(replayed.value));
  Ok(engine, "PlaylistCreate", {Str("Ident", u"")});
  const CallResult fresh = layer(1, u"c");
  ASSERT_TRUE(fresh.ok) << fresh.error;
  EXPECT_TRUE(std::get<bool>(fresh.value));
  engine.Close();
}

// ---- on the simulated card ----

// Under AddressSanitizer the code runs about three times slower and the real-clock mixer misses
// card ticks of its own: such a build leaves the ticks unchecked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What a recorded picture shows at its centre and in its top left corner.
enum class eShown { Centre, Nothing, Everything, Other };
const char* Name(eShown s) {
  constexpr const char* kNames[] = {"centre", "nothing", "everything", "other"};
  return kNames[static_cast<int>(s)];
}

// The engine with the real mixer, playlist, file, renderer and frame factory, its renderer playing
// the mixer to the simulated DekTec card's output on the real clock; the card records what it got.
class MixerOnCardRealClockTest : public MixerModuleTest {
 protected:
  void SetUp() override {
    dir_ = corvane::test::MakeTempDir("engine-mixer-card");
    record_ = dir_ / "card.mkv";
    const std::string config = "{\"clock\":\"real\",\"cards\":[{\"category\":0,\"serial\":" + std::to_string(Serial()) +
                               ",\"type\":2154,\"subtype\":0,\"channels\":[{\"index\":0,\"port\":1,\"out\":true,"
                               "\"output\":{\"record\":\"" + record_.string() + "\"}}]}]}";
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure(config, &error)) << error;
  }
  void TearDown() override { DtKit::DtKitConfigure(""); }
  // This run's own card: the kit's channel lock is a name shared by every process of the user.
  static long long Serial() { return 6000000 + getpid() % 1000000; }
  static InProcessEngine::Options OnCard() {
    InProcessEngine::Options options = Real();
    options.fakeRenderers = false;
    return options;
  }
  // The 0-based position of the first entry of an operation's list that holds `text`; -1 without.
  static int32_t Position(InProcessEngine& e, const std::string& op, int32_t id, const std::u16string& text) {
    const CallResult r = e.Call(op, {Id(id)});
    if (!r.ok) return -1;
    const TextList& list = std::get<TextList>(r.value);
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].find(text) != std::u16string::npos) return static_cast<int32_t>(i);
    return -1;
  }
  // A 1080p25 mixer with the playlist of `clip` as layer "pip" over the middle of the output,
  // shown; renderer 0 on the card's output at 1080p25, started on the mixer.
  static void PlayOnCard(InProcessEngine& e, const std::string& clip) {
    Ok(e, "MixerCreate", {Str("Ident", u"mix")});
    const int32_t format = Position(e, "MixerVideoFormatGetList", 0, u"HD1080-25p");
    ASSERT_GE(format, 0) << "the mixer offers no HD1080-25p";
    Ok(e, "MixerVideoFormatSet", {Id(0), {"TargetID", format}, Str("sColorSpace", u"")});
    Ok(e, "PlaylistCreate", {Str("Ident", u"pip")});
    const std::u16string wide(clip.begin(), clip.end());
    Ok(e, "PlaylistItemAdd",
       {Id(0), Str("Item", wide.c_str()), Str("Params", u""), {"Position", int32_t(-1)}, {"UniqueID", int32_t(0)}});
    const CallResult layer =
        e.Call("MixerLayerAddPlaylist", {Id(0), {"TargetID", int32_t(0)}, Str("TargetIdent", u"pip")});
    ASSERT_TRUE(layer.ok && std::get<bool>(layer.value)) << layer.error;
    Place(e, 0.25, 0.25, 0.5, 0.5);
    Ok(e, "PlaylistPlay", {Id(0)});
    Ok(e, "RendererCreate", {Str("Ident", u"out")});
    const int32_t device = Position(e, "RendererDeviceGetList", 0, u"DekTec");
    ASSERT_GE(device, 0) << "no DekTec output in the renderer's list";
    Ok(e, "RendererDeviceSet", {Id(0), {"TargetID", device}});
    const CallResult found = e.Call("RendererVideoFormatGet",
                                    {Id(0), {"VideoWidth", int32_t(1920)}, {"VideoHeight", int32_t(1080)},
                                     {"VideoAspectX", int32_t(-1)}, {"VideoAspectY", int32_t(-1)},
                                     {"VideoInterlace", int32_t(3)}, {"VideoFrameRate", 25.0}});
    ASSERT_TRUE(found.ok && std::get<int32_t>(found.value) > 0) << "the renderer offers no 1080p25";
    Ok(e, "RendererVideoFormatSet", {Id(0), {"TargetID", std::get<int32_t>(found.value) - 1}, Str("sColorSpace", u"")});
    Ok(e, "RendererStartMixer", {Id(0), {"TargetID", int32_t(0)}});
    Ok(e, "MixerLayerShow", {Id(0), Str("TargetIdent", u"pip"), {"Fade", 0.0}});
  }
  static void Place(InProcessEngine& e, double x, double y, double w, double h) {
    Ok(e, "MixerLayerSetSize", {Id(0), Str("TargetIdent", u"pip"), {"Width", w}, {"Height", h}});
    Ok(e, "MixerLayerSetPosition", {Id(0), Str("TargetIdent", u"pip"), {"Left", x}, {"Top", y}});
  }
  // The card's ticks as its frame list states them: false for one the renderer left unfilled.
  std::vector<bool> Filled() const { return corvane::test::RecordedTicksFilled(record_); }
  // What each recorded picture shows of a red layer on black, read at 48 x 27 (40 x 40 pixels a
  // sample): the centre alone, nothing, or everything.
  std::vector<eShown> Shown() const {
    constexpr int kW = 48, kH = 27;
    std::vector<eShown> shown;
    FILE* in = popen(("ffmpeg -nostdin -v error -i '" + record_.string() + "' -map 0:v -vf scale=" +
                      std::to_string(kW) + ":" + std::to_string(kH) + ":flags=area,format=rgb24 -f rawvideo -")
                         .c_str(),
                     "r");
    if (!in) return shown;
    std::vector<BYTE> picture(size_t(kW) * kH * 3);
    const auto red = [&](int x, int y) {
      const BYTE* p = &picture[(size_t(y) * kW + x) * 3];
      return p[0] > 150 && p[1] < 80 && p[2] < 80;
    };
    const auto black = [&](int x, int y) {
      const BYTE* p = &picture[(size_t(y) * kW + x) * 3];
      return p[0] < 40 && p[1] < 40 && p[2] < 40;
    };
    while (fread(picture.data(), 1, picture.size(), in) == picture.size()) {
      const int cx = kW / 2, cy = kH / 2;
      eShown s = eShown::Other;
      if (red(cx, cy) && black(2, 2)) s = eShown::Centre;
      else if (black(cx, cy) && black(2, 2)) s = eShown::Nothing;
      else if (red(cx, cy) && red(2, 2)) s = eShown::Everything;
      shown.push_back(s);
    }
    pclose(in);
    return shown;
  }

  std::filesystem::path dir_, record_;
};

// Absurd positions and sizes are refused with an error naming the parameter, while the channel
// stays on air; the extremes still taken are drawn (the layer far off the output, then over all of
// it) and the layer comes back to the middle. The card gets a picture at every tick throughout,
// and the engine answers and closes cleanly.
TEST_F(MixerOnCardRealClockTest, AbsurdLayerGeometryIsRefusedAndTheChannelStaysOnAir) {
  const std::string clip = (dir_ / "red.mp4").string();
  ASSERT_TRUE(MakeRedClip(clip, "640x360", 30));
  InProcessEngine engine(OnCard());
  PlayOnCard(engine, clip);
  const auto hold = [] { std::this_thread::sleep_for(std::chrono::seconds(2)); };
  hold();
  const struct {
    const char* op;
    const char* first;
    double x;
    const char* second;
    double y;
    const char* error;
  } refused[] = {
      {"MixerLayerSetPosition", "Left", 1e9, "Top", 0.25,
       "Parameter \"Left\" of operation MixerLayerSetPosition is outside -64 .. 64"},
      {"MixerLayerSetPosition", "Left", 0.25, "Top", std::nan(""),
       "Parameter \"Top\" of operation MixerLayerSetPosition is not a finite number"},
      {"MixerLayerSetSize", "Width", std::numeric_limits<double>::infinity(), "Height", 0.5,
       "Parameter \"Width\" of operation MixerLayerSetSize is not a finite number"},
      {"MixerLayerSetSize", "Width", 0.5, "Height", -1e9,
       "Parameter \"Height\" of operation MixerLayerSetSize is outside -64 .. 64"},
  };
  // Each refusal is held for a while: a value that got through would have a frame drawn with it.
  for (const auto& [op, first, x, second, y, error] : refused) {
    const CallResult r = engine.Call(op, {Id(0), Str("TargetIdent", u"pip"), {first, x}, {second, y}});
    EXPECT_FALSE(r.ok) << op;
    EXPECT_EQ(error, r.error);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  Place(engine, 64, -64, 0.5, 0.5);  // off the output
  hold();
  Place(engine, -32, -32, 64, 64);  // over all of it
  hold();
  Place(engine, 0.25, 0.25, 0.5, 0.5);
  hold();
  const CallResult rate = engine.Call("MixerPropGet", {Id(0), Str("Key", u"stat::fps_mix")});
  EXPECT_TRUE(rate.ok) << rate.error;
  Ok(engine, "RendererClose", {Id(0)});
  engine.Close();
  EXPECT_EQ(0, engine.Join());

  // The pictures: the layer in the middle, nothing, everything, the middle again (runs of at
  // least 10 frames; a run may be cut by the odd frame of a change).
  std::vector<eShown> runs;
  const std::vector<eShown> shown = Shown();
  for (size_t i = 0; i < shown.size();) {
    size_t end = i;
    while (end < shown.size() && shown[end] == shown[i]) ++end;
    const bool newRun = end - i >= 10 && shown[i] != eShown::Other && (runs.empty() || runs.back() != shown[i]);
    if (newRun) runs.push_back(shown[i]);
    i = end;
  }
  std::string seen;
  for (eShown s : runs) seen += std::string(" ") + Name(s);
  const std::vector<eShown> expected{eShown::Centre, eShown::Nothing, eShown::Everything, eShown::Centre};
  bool inOrder = true;
  for (auto at = runs.begin(); const eShown s : expected) {
    at = std::find(at, runs.end(), s);
    inOrder = inOrder && at != runs.end();
    if (at != runs.end()) ++at;
  }
  EXPECT_TRUE(inOrder) << "runs:" << seen << " of " << shown.size() << " pictures";
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(eShown::Centre, runs.back()) << "the layer is back in the middle; runs:" << seen;

  // The card gets a picture at every tick from a second into the play on (the renderer's start may
  // leave a few ticks while its buffers fill) to the end, on a busy machine too; a channel off air
  // leaves all of them.
  constexpr ptrdiff_t kStart = 25;
  const std::vector<bool> filled = Filled();
  const auto first = std::find(filled.begin(), filled.end(), true);
  ASSERT_GE(filled.end() - first, 200 + kStart);
  if (kSanitized) return;
  std::vector<ptrdiff_t> unfilled;
  for (auto tick = first + kStart; tick != filled.end(); ++tick)
    if (!*tick) unfilled.push_back(tick - first);
  EXPECT_TRUE(unfilled.empty()) << unfilled.size() << " ticks unfilled of " << filled.end() - first - kStart
                                << ", the first at tick " << (unfilled.empty() ? 0 : unfilled.front());
}

}  // namespace

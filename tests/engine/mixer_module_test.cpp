// The Mixer family on the mixer of Corvane.Mixer.x64 with a playlist of Corvane.Playlist.x64: a
// created mixer runs, its background, a playlist layer as a stream and a video element of the
// scene, a layer's settings, its removal, and the mixer's settings and formats; a layer by link
// on a running playlist.
#include <filesystem>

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
    ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=320x180:rate=25 "
                                          "-t 10 -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" + clip_ + "'"));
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

}  // namespace

// Input switches of a sync-mode mixer with a transition: the description from the parameters and
// the change time arms the new item (by time, or driven through "trans_pos"), the old object is
// kept for the transition and closed at its end (a handed-in one given back its own format), and a
// background switch takes a transition too.
#include <filesystem>

#include "LogCapture.h"
#include "MixerClips.h"

namespace {
using namespace mixer_test;
using corvane::test::LogCapture;

class MixerTransitionTest : public MixerTest {
 protected:
  static CCoVxItem* ItemOf(IVxItem* item) { return static_cast<CCoVxItem*>(item); }
  static bool Closed(IUnknown* object) {
    eVxState state = eVxS_Stopped;
    if (CComQIPtr<IVxObject> shell{object}) shell->ObjectStateGet(&state);
    return state == eVxS_Closed;
  }
  // Runs mixing steps by hand until `done` holds (at most `steps`); the steps run.
  template <class Done>
  static int RunUntil(CCoVxMixer* mixer, int steps, Done&& done) {
    int n = 0;
    for (; n < steps && !done(); ++n) mixer->DoMixing(nullptr, false, n);
    return n;
  }
};

// The replaced stream hands over to the new item through the described transition: a type with
// the change time, a manual one (negative time) starting at "trans_pos" 0, and none without a
// time, where the old object is closed at once.
TEST_F(MixerTransitionTest, AReplacedStreamHandsOverThroughTheDescribedTransition) {
  struct Case {
    const char* name;
    LPCWSTR params;
    double time;
    bool armed;
    LPCWSTR transPos;  // null: absent
  };
  const Case cases[] = {
      {"a slide of 0.5 s", u"transition=slide", 0.5, true, nullptr},
      {"an attribute list, its time replaced", u"transition='type=fade time=2'", 1, true, nullptr},
      {"manual", u"", -1, true, u"0.0"},
      {"no time", u"transition='type=fade time=2'", 0, false, nullptr},
      {"nothing", u"", 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mixer = MakeSync(true);
    const CComPtr<IVxItem> old = AddColour(mixer, u"s1", u"red");
    const CComPtr<IUnknown> oldObject = Inner(old);
    CAutoObj<CCoVxMixer::Request> request;
    ASSERT_HR(S_OK, mixer->Sync_Request(request));  // the old stream runs
    LogCapture log;
    CComPtr<IVxItem> made;
    ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), nullptr, CComBSTR(u"blue"), CComBSTR(c.params), &made.p, c.time));
    CCoVxItem* item = ItemOf(made);
    EXPECT_EQ(c.armed, ComSameObject(item->Transition_SourceGet(), oldObject));
    EXPECT_EQ(c.armed, !Closed(oldObject)) << "the transition keeps the old object open";
    EXPECT_EQ(c.time < 0 ? 1u : 0u, log.Matching(u"- MANUAL").size());
    EXPECT_EQ(c.transPos ? Text(CComBSTR(c.transPos)) : u"", PropOf(made, u"trans_pos"));
    EXPECT_FALSE(item->Transition_PushModeGet()) << "a sync-mode switch";
    request.Release();
    mixer->ObjectClose();
    EXPECT_TRUE(Closed(oldObject)) << "closed with the mixer at the latest";
  }
}

// A slide of 0.2 s over the sync-mode steps ends by itself: the old source is let go
// ("rate_control" 3) and closed; the stream goes on with the new item.
TEST_F(MixerTransitionTest, ATimedTransitionEndsAndLetsTheOldSourceGo) {
  auto mixer = MakeSync(true);
  const CComPtr<IVxItem> old = AddColour(mixer, u"s1", u"red");
  const CComPtr<IUnknown> oldObject = Inner(old);
  RunUntil(mixer, 2, [] { return false; });
  CComPtr<IVxItem> made;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), nullptr, CComBSTR(u"blue"), CComBSTR(u"transition=slide"), &made.p,
                                    0.2));
  CCoVxItem* item = ItemOf(made);
  ASSERT_TRUE(item->Transition_SourceGet());
  const int steps = RunUntil(mixer, 60, [&] { return !item->Transition_SourceGet(); });
  EXPECT_FALSE(item->Transition_SourceGet()) << "ended within " << steps << " steps";
  EXPECT_GE(steps, 4) << "0.2 s at 25 fps";
  EXPECT_EQ(u"3", PropOf(oldObject, u"rate_control"));
  RunUntil(mixer, 50, [&] { return Closed(oldObject); });
  EXPECT_TRUE(Closed(oldObject));
  EXPECT_EQ(std::vector<std::u16string>{u"s1"}, Ids(mixer));
  mixer->ObjectClose();
}

// A manual transition follows "trans_pos": the stream's pictures at 0.25 and 0.5 are the
// cross-fade of the old (red) and the new (blue) colour at that position; -1 cancels it, the old
// side going on.
TEST_F(MixerTransitionTest, AManualTransitionFollowsTransPos) {
  auto mixer = MakeSync(true);
  AddColour(mixer, u"s1", u"red");
  RunUntil(mixer, 2, [] { return false; });
  CComPtr<IVxItem> made;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), nullptr, CComBSTR(u"blue"), nullptr, &made.p, -1.0));
  const CAutoObj<VxMixerStream> stream = CCoVxMixer::ItemStreamGet(mixer->StreamItems_I().at(0), false);
  ASSERT_FALSE(stream.IsEmpty());
  // The red and the blue value of the stream's first pixel.
  auto colour = [&] {
    CComQIPtr<IQvFrame> last(stream.Peek()->FrameLast());
    VX_AV_PROPS props{};
    QV_VID_PTR planes{};
    EXPECT_TRUE(last && SUCCEEDED(last->QvAVPropsGet(&props, nullptr)) && SUCCEEDED(last->QvVideoGetBytesEx(&planes)));
    EXPECT_EQ(eQvCC_RGB32, props.vidProps.fccType) << "the colour sources' own format";
    const BYTE* pixel = reinterpret_cast<const BYTE*>(planes.lpVideoPlanes[0]);
    return pixel ? std::pair<int, int>{pixel[2], pixel[0]} : std::pair<int, int>{-1, -1};
  };
  for (const double position : {0.25, 0.5}) {
    SCOPED_TRACE(position);
    XMLParse::PropsDoubleSet(ItemOf(made)->Props(), u"trans_pos", &position, true, false);
    RunUntil(mixer, 2, [] { return false; });
    const auto [red, blue] = colour();
    EXPECT_NEAR(255 * (1 - position), red, 1);
    EXPECT_NEAR(255 * position, blue, 1);
  }
  const double cancel = -1;
  XMLParse::PropsDoubleSet(ItemOf(made)->Props(), u"trans_pos", &cancel, true, false);
  RunUntil(mixer, 2, [] { return false; });
  EXPECT_EQ((std::pair<int, int>{255, 0}), colour()) << "the old side alone";
  mixer->ObjectClose();
}

// A fade through a picture registered by name ("fade('name')") shows that picture, stretched to
// the output, at the middle of the transition.
TEST_F(MixerTransitionTest, AFadeThroughARegisteredPictureShowsItAtTheMiddle) {
  auto mixer = MakeSync(true);
  AddColour(mixer, u"s1", u"red");
  RunUntil(mixer, 2, [] { return false; });
  const CAutoObj<VxMixerStream> stream = CCoVxMixer::ItemStreamGet(mixer->StreamItems_I().at(0), false);
  ASSERT_FALSE(stream.IsEmpty());
  CComQIPtr<IQvFrame> red(stream.Peek()->FrameLast());
  ASSERT_TRUE(red);
  // A green picture of half the colour source's size.
  VX_AV_PROPS props{};
  red->QvAVPropsGet(&props, nullptr);
  props.audProps = VX_AUD_PROPS{};
  props.vidProps.nWidth /= 2;
  props.vidProps.nHeight /= 2;
  props.vidProps.nRowBytes = props.vidProps.nWidth * 4;
  props.vidProps.eVideoFormat = eVxVF_Custom;
  std::vector<BYTE> green(static_cast<size_t>(props.vidProps.nRowBytes) * std::abs(props.vidProps.nHeight));
  for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
  CComPtr<IUnknown> picture;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&props, LONGLONG(reinterpret_cast<uintptr_t>(green.data())), 0,
                                                         0, &picture, nullptr));
  CComQIPtr<IQvSideData> named(QvFactory_Get());
  ASSERT_HR(S_OK, named->QvObjSet(CComBSTR(u"mixer-test-green"), picture));

  CComPtr<IVxItem> made;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), nullptr, CComBSTR(u"blue"),
                                    CComBSTR(u"transition=\"fade('mixer-test-green')\""), &made.p, -1.0));
  const double middle = 0.5;
  XMLParse::PropsDoubleSet(ItemOf(made)->Props(), u"trans_pos", &middle, true, false);
  RunUntil(mixer, 2, [] { return false; });
  CComQIPtr<IQvFrame> last(stream.Peek()->FrameLast());
  QV_VID_PTR planes{};
  ASSERT_TRUE(last && SUCCEEDED(last->QvVideoGetBytesEx(&planes)) && planes.lpVideoPlanes[0]);
  VX_AV_PROPS shown{};
  last->QvAVPropsGet(&shown, nullptr);
  EXPECT_EQ(2 * props.vidProps.nWidth, shown.vidProps.nWidth) << "stretched to the output";
  const BYTE* pixel = reinterpret_cast<const BYTE*>(planes.lpVideoPlanes[0]);
  EXPECT_NEAR(0, pixel[2], 1) << "no red";
  EXPECT_NEAR(255, pixel[1], 1) << "the registered green";
  EXPECT_NEAR(0, pixel[0], 1) << "no blue";
  named->QvObjSet(CComBSTR(u"mixer-test-green"), nullptr);
  mixer->ObjectClose();
}

// A background switch from one colour to another with a transition arms the new background
// ("[BG READY]") and keeps the old one for it; without a time the old background goes at once.
TEST_F(MixerTransitionTest, ABackgroundSwitchTakesATransition) {
  for (const double time : {0.5, 0.0}) {
    SCOPED_TRACE(time);
    auto mixer = MakeSync(true);
    CComPtr<IVxItem> first;
    ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"red"), nullptr, &first.p, 0.0));
    const CComPtr<IUnknown> firstObject = Inner(first);
    CAutoObj<CCoVxMixer::Request> request;
    ASSERT_HR(S_OK, mixer->Sync_Request(request));
    LogCapture log;
    CComPtr<IVxItem> second;
    ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"blue"), CComBSTR(u"transition=fade"), &second.p,
                                                time));
    const bool armed = time > 0;
    EXPECT_EQ(armed ? 1u : 0u, log.Matching(u"[BG READY]").size());
    EXPECT_EQ(armed, ComSameObject(ItemOf(second)->Transition_SourceGet(), firstObject));
    EXPECT_EQ(armed, !Closed(firstObject));
    request.Release();
    mixer->ObjectClose();
  }
}

// A background switched with a manual transition cross-fades the base frame: at 0.5 its chroma
// lies between that of the old (red) and the new (blue) background.
TEST_F(MixerTransitionTest, ABackgroundSwitchCrossFadesTheBaseFrame) {
  auto mixer = MakeSync(true);
  // The first pixel pair's U and V of the request's base frame (UYVY in the output format).
  auto chroma = [&] {
    CAutoObj<CCoVxMixer::Request> request;
    EXPECT_HR(S_OK, mixer->Sync_Request(request));
    CComPtr<IUnknown> base;
    if (!request.IsEmpty()) mixer->Sync_PutInput(request.Peek(), -1, base, nullptr);
    LONG bytes = 0;
    LONGLONG address = 0;
    CComQIPtr<IQvFrame> frame(base);
    if (!frame || FAILED(frame->QvVideoGetBytes(&bytes, &address)) || bytes < 4) return std::pair<int, int>{-1, -1};
    const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
    return std::pair<int, int>{p[0], p[2]};
  };
  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"red"), nullptr, nullptr, 0.0));
  const auto red = chroma();
  CComPtr<IVxItem> second;
  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"blue"), CComBSTR(u"transition=fade"), &second.p, -1.0));
  const double middle = 0.5;
  XMLParse::PropsDoubleSet(ItemOf(second)->Props(), u"trans_pos", &middle, true, false);
  chroma();  // the outgoing side's first picture
  const auto mixed = chroma();
  const double end = 1.0;
  XMLParse::PropsDoubleSet(ItemOf(second)->Props(), u"trans_pos", &end, true, false);
  chroma();
  const auto blue = chroma();
  ASSERT_GT(blue.first, red.first) << "blue has the higher U";
  ASSERT_GT(red.second, blue.second) << "red has the higher V";
  EXPECT_NEAR((red.first + blue.first) / 2.0, mixed.first, 3);
  EXPECT_NEAR((red.second + blue.second) / 2.0, mixed.second, 3);
  mixer->ObjectClose();
}

// An object handed in and replaced through a transition: the new item keeps the object's own
// input format ("v_format.trans") for the transition's end, when the object lets go of its reader
// ("TRANS DONE", "rate_control" 3), takes that format back and stays open, being no object of
// the mixer's.
TEST_F(MixerTransitionTest, AtATransitionsEndAHandedInObjectTakesBackItsOwnFormat) {
  auto mixer = MakeSync(true);
  CComPtr<IVxObject> object;
  ASSERT_HR(S_OK, CCoVxFile::CreateInternal_I(&object.p, 0));
  static FfmpegFiles files("transition");
  const std::u16string clip = std::filesystem::path(files.Made(
      "clip.mov", "-f lavfi -i testsrc=size=320x180:rate=25 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p")).u16string();
  ASSERT_HR(S_OK, CComQIPtr<IVxFile>(object)->FileNameSet(CComBSTR(clip.c_str()), nullptr));
  CComQIPtr<IVxFormat> format(object);
  VX_VID_PROPS own{}, small{};
  small.eVideoFormat = eVxVF_Custom;
  small.fccType = eQvCC_UYVY;
  small.nWidth = 32;
  small.nHeight = 18;
  small.dblRate = 50.0;
  ASSERT_HR(S_OK, format->FormatVideoSet(eVxFT_Convert, &small));
  ASSERT_HR(S_OK, CComQIPtr<IVxFile>(object)->FilePlayStart());
  format->FormatVideoGet(eVxFT_Input, &own, nullptr, nullptr);
  ASSERT_EQ(320, own.nWidth) << "the clip's own pictures";
  CComPtr<IVxItem> old;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), object, nullptr, nullptr, &old.p, 0.0));
  RunUntil(mixer, 2, [] { return false; });

  CComPtr<IVxItem> made;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), nullptr, CComBSTR(u"blue"), CComBSTR(u"transition=slide"), &made.p,
                                    0.2));
  CCoVxItem* item = ItemOf(made);
  ASSERT_TRUE(ComSameObject(item->Transition_SourceGet(), object));
  VX_VID_PROPS kept{};
  ASSERT_TRUE(item->ObjectValGet(u"v_format.trans", kept)) << "the old item's saved input format handed over";
  EXPECT_EQ(own.nWidth, kept.nWidth);
  LogCapture log;
  RunUntil(mixer, 60, [&] { return !item->Transition_SourceGet(); });
  ASSERT_FALSE(item->Transition_SourceGet()) << "the slide ended";
  EXPECT_EQ(1u, log.Matching(u"TRANS DONE (FROM:").size());
  EXPECT_EQ(u"3", PropOf(object, u"rate_control"));
  EXPECT_FALSE(item->ObjectValGet(u"v_format.trans", kept)) << "applied once and removed";
  VX_VID_PROPS now{};
  format->FormatVideoGet(eVxFT_Convert, &now, nullptr, nullptr);
  EXPECT_EQ(own.nWidth, now.nWidth);
  EXPECT_EQ(own.nHeight, now.nHeight);
  RunUntil(mixer, 10, [] { return false; });
  EXPECT_FALSE(Closed(object)) << "a handed-in object is the caller's to close";
  mixer->ObjectClose();
  object->ObjectClose();
}

}  // namespace

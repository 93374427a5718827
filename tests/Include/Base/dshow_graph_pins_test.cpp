// Pin selectors and pin tests: the selectors' conditions on one filter of mixed pins, the walk that
// restarts when the pin set changes, broken connections and guarded category reads, and the
// splitter's pins of a file with two audio tracks and of a transport stream with two programs.
#include <functional>

#include "DSTL/DShowX/DSPinSelection.h"
#include "DShowTestSupport.h"
#include "GraphTestFilters.h"
#include "LogCapture.h"
#include "win/utf.h"

namespace {

using corvane::test::LogCapture;
using graphtest::CLoosePin;
using graphtest::CPinsFilter;
using graphtest::Type;

std::vector<std::u16string> Names(const CPinSelection& selection) { return graphtest::Names(selection.Pins()); }

// Upstream -> Mixed.In; Mixed.AOut2 -> Downstream. Mixed also has a free video output, a free
// audio output and a free video output of the capture category.
class PinSelectTest : public corvane::test::PrivateEnvTest {
 protected:
  // The order of the Add calls fixes the pin indexes the tests use: on Mixed, 0 is In, 1 VOut, 2
  // AOut, 3 AOut2 and 4 Cap. A pin inserted in the middle would shift the connections made below
  // and every Pin(n) in the tests.
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    const auto audio = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    const auto video = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    upstreamFilter = CPinsFilter::Make(&upstream);
    upstream->Add(u"Out", PINDIR_OUTPUT, {audio});
    mixedFilter = CPinsFilter::Make(&mixed);
    mixed->Add(u"In", PINDIR_INPUT, {audio});
    mixed->Add(u"VOut", PINDIR_OUTPUT, {video});
    mixed->Add(u"AOut", PINDIR_OUTPUT, {audio});
    mixed->Add(u"AOut2", PINDIR_OUTPUT, {audio});
    mixed->Add(u"Cap", PINDIR_OUTPUT, {video}, PIN_CATEGORY_CAPTURE);
    downstreamFilter = CPinsFilter::Make(&downstream);
    downstream->Add(u"In", PINDIR_INPUT, {audio});
    ASSERT_HR(S_OK, graph->AddFilter(upstreamFilter, u"up"));
    ASSERT_HR(S_OK, graph->AddFilter(mixedFilter, u"mixed"));
    ASSERT_HR(S_OK, graph->AddFilter(downstreamFilter, u"down"));
    // Direct connection needs both filters in the graph already, so it comes after the AddFilter
    // calls. The null media type leaves the choice to the pins, which offer only PCM audio here.
    ASSERT_HR(S_OK, graph->ConnectDirect(upstream->Pin(0), mixed->Pin(0), nullptr));
    ASSERT_HR(S_OK, graph->ConnectDirect(mixed->Pin(3), downstream->Pin(0), nullptr));
  }

  CComPtr<IGraphBuilder> graph;
  // The raw pointers hold no reference. They give access to the test-only members of the filters
  // that the smart pointers below keep alive.
  CPinsFilter* upstream = nullptr;
  CPinsFilter* mixed = nullptr;
  CPinsFilter* downstream = nullptr;
  CComPtr<IBaseFilter> upstreamFilter, mixedFilter, downstreamFilter;
};

// The filter has one connected input, one connected output and three free outputs, so a selector
// that drops one of its conditions picks up a pin too many. Expected names stand in the order in
// which the pins were added.
TEST_F(PinSelectTest, EachSelectorTakesThePinsOfItsConditions) {
  struct Case {
    const char* name;
    // A factory rather than an instance, so each case starts from an empty selector of its own
    // type.
    std::function<std::unique_ptr<CPinSelection>()> make;
    std::vector<std::u16string> expected;
  };
  // A GUID_NULL argument means "any": with RGB24 as subtype both video outputs match, with RGB32
  // none does, and the capture category alone narrows the free outputs to Cap. CPinSelForConnect
  // without arguments takes free outputs.
  const std::vector<Case> cases = {
      {"connected", [] { return std::make_unique<CPinSelConnect>(); }, {u"In", u"AOut2"}},
      {"not connected", [] { return std::make_unique<CPinSelConnect>(false); }, {u"VOut", u"AOut", u"Cap"}},
      {"inputs", [] { return std::make_unique<CPinSelDir>(PINDIR_INPUT); }, {u"In"}},
      {"outputs", [] { return std::make_unique<CPinSelDir>(PINDIR_OUTPUT); }, {u"VOut", u"AOut", u"AOut2", u"Cap"}},
      {"connected outputs", [] { return std::make_unique<CPinSelStd>(PINDIR_OUTPUT, true); }, {u"AOut2"}},
      {"free inputs", [] { return std::make_unique<CPinSelStd>(PINDIR_INPUT, false); }, {}},
      {"free audio outputs", [] { return std::make_unique<CPinSelOutFreeWithType>(MEDIATYPE_Audio); }, {u"AOut"}},
      {"connected audio inputs", [] { return std::make_unique<CPinSelConnectedWithType>(MEDIATYPE_Audio); }, {u"In"}},
      {"connected video inputs", [] { return std::make_unique<CPinSelConnectedWithType>(MEDIATYPE_Video); }, {}},
      {"for connect", [] { return std::make_unique<CPinSelForConnect>(); }, {u"VOut", u"AOut", u"Cap"}},
      {"for connect, video",
       [] { return std::make_unique<CPinSelForConnect>(PINDIR_OUTPUT, MEDIATYPE_Video); },
       {u"VOut", u"Cap"}},
      {"for connect, video RGB24",
       [] { return std::make_unique<CPinSelForConnect>(PINDIR_OUTPUT, MEDIATYPE_Video, MEDIASUBTYPE_RGB24); },
       {u"VOut", u"Cap"}},
      {"for connect, video RGB32",
       [] { return std::make_unique<CPinSelForConnect>(PINDIR_OUTPUT, MEDIATYPE_Video, MEDIASUBTYPE_RGB32); },
       {}},
      {"for connect, capture video",
       [] {
         return std::make_unique<CPinSelForConnect>(PINDIR_OUTPUT, MEDIATYPE_Video, GUID_NULL, PIN_CATEGORY_CAPTURE);
       },
       {u"Cap"}},
      {"for connect, capture of any type",
       [] { return std::make_unique<CPinSelForConnect>(PINDIR_OUTPUT, GUID_NULL, GUID_NULL, PIN_CATEGORY_CAPTURE); },
       {u"Cap"}},
      {"for connect, free inputs", [] { return std::make_unique<CPinSelForConnect>(PINDIR_INPUT); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto selection = c.make();
    // S_FALSE reports that no pin was added, which is not an error. An empty result and a repeated
    // selection therefore look alike in the return value, and GetCount() tells them apart.
    EXPECT_HR(c.expected.empty() ? S_FALSE : S_OK, selection->SelectPins(mixedFilter));
    EXPECT_EQ(c.expected, Names(*selection));
    // A second selection into the same selector adds nothing: the pins are held already.
    EXPECT_HR(S_FALSE, selection->SelectPins(mixedFilter));
    EXPECT_EQ(c.expected.size(), selection->GetCount());
  }
}

// Reselect drops the held pins and walks the filter again, where a second SelectPins would only
// add. On an unchanged filter it answers S_OK with the same pin, not the S_FALSE of a repeated
// selection.
TEST_F(PinSelectTest, ReselectGivesTheSameListAndFollowsAChange) {
  CPinSelOutFreeWithType audio(MEDIATYPE_Audio);
  ASSERT_HR(S_OK, audio.SelectPins(mixedFilter));
  const std::vector<IPin*> before{audio.GetAt(0)};
  ASSERT_HR(S_OK, audio.Reselect(mixedFilter));
  EXPECT_EQ(before, std::vector<IPin*>{audio.GetAt(0)});
  // Disconnect on the graph releases one end only, so both pins of the connection need their own
  // call before Downstream.In can be connected again.
  ASSERT_HR(S_OK, graph->Disconnect(mixed->Pin(3)));
  ASSERT_HR(S_OK, graph->Disconnect(downstream->Pin(0)));
  ASSERT_HR(S_OK, graph->ConnectDirect(mixed->Pin(2), downstream->Pin(0), nullptr));
  ASSERT_HR(S_OK, audio.Reselect(mixedFilter));
  // AOut is now connected and AOut2 free, so the list must hold AOut2 alone. AOut left in it would
  // mean that the old selection was kept.
  EXPECT_EQ((std::vector<std::u16string>{u"AOut2"}), Names(audio));
}

// The limit counts walks, not repeats. With 15 changes the sixteenth walk gets through and finds
// the four outputs; with 16 changes the sixteenth walk fails too and the enumerator's error goes
// back to the caller.
TEST_F(PinSelectTest, AWalkThatMeetsAChangedPinSetStartsAgainUpToSixteenTimes) {
  struct Case {
    int changes;
    HRESULT result;
    size_t pins;
  };
  for (const Case& c : {Case{1, S_OK, 4}, Case{15, S_OK, 4}, Case{16, VFW_E_ENUM_OUT_OF_SYNC, 0}}) {
    SCOPED_TRACE(c.changes);
    mixed->outOfSyncWalks = c.changes;
    CPinSelDir outputs(PINDIR_OUTPUT);
    EXPECT_HR(c.result, outputs.SelectPins(mixedFilter));
    // On failure the selector is left empty, so pins gathered by a broken-off walk are not
    // mistaken for a result.
    EXPECT_EQ(c.pins, outputs.GetCount());
    // The filter has used up all its announced changes. In the failing case this shows that the
    // selector did try sixteen times and did not give up earlier.
    EXPECT_EQ(0, mixed->outOfSyncWalks);
  }
}

TEST_F(PinSelectTest, PinTestsRefuseBadConditionsAndGuardTheCategoryRead) {
  LogCapture log;
  IPin* in = mixed->Pin(0);
  // Two null GUIDs leave nothing to compare. This is refused and logged rather than treated as a
  // match with any pin; one null GUID only drops that half of the condition, as the checks further
  // down show.
  EXPECT_HR(E_INVALIDARG, CPinSelection::TestMediaType(in, GUID_NULL, GUID_NULL));
  EXPECT_HR(E_INVALIDARG, CPinSelection::TestConnectionMediaType(in, GUID_NULL, GUID_NULL));
  EXPECT_EQ(1u, log.Matching(u"CPinSelection::TestMediaType(): Bad search conditions").size());
  EXPECT_EQ(1u, log.Matching(u"CPinSelection::TestConnectionMediaType(): Bad search conditions").size());
  EXPECT_HR(S_OK, CPinSelection::TestMediaType(in, GUID_NULL, MEDIASUBTYPE_PCM));
  EXPECT_HR(S_FALSE, CPinSelection::TestMediaType(in, MEDIATYPE_Video, MEDIASUBTYPE_PCM));
  EXPECT_HR(S_OK, CPinSelection::TestConnectionMediaType(in, MEDIATYPE_Audio, GUID_NULL));
  // VOut is free and offers video, so the type asked for would fit. The answer is still
  // VFW_E_NOT_CONNECTED, because this test looks at the type of the connection and not at the
  // types the pin offers.
  EXPECT_HR(VFW_E_NOT_CONNECTED, CPinSelection::TestConnectionMediaType(mixed->Pin(1), MEDIATYPE_Video, GUID_NULL));

  IPin* capture = mixed->Pin(4);
  EXPECT_HR(S_OK, CPinSelection::TestPinCategory(capture, PIN_CATEGORY_CAPTURE));
  EXPECT_HR(S_FALSE, CPinSelection::TestPinCategory(capture, PIN_CATEGORY_PREVIEW));
  EXPECT_HR(S_FALSE, CPinSelection::TestPinCategory(mixed->Pin(1), PIN_CATEGORY_CAPTURE));  // no property set
  // The same pin and category gave S_OK just above, so the exception alone turns the answer into
  // S_FALSE. A pin whose category read throws counts as not matching, and the exception does not
  // reach the caller.
  static_cast<graphtest::CTestPin*>(capture)->m_throwOnCategory = true;
  EXPECT_HR(S_FALSE, CPinSelection::TestPinCategory(capture, PIN_CATEGORY_CAPTURE));
}

TEST(PinSelection, AConnectionWhosePeerPointsElsewhereIsReportedBroken) {
  LogCapture log;
  auto a = CLoosePin::Make(PINDIR_OUTPUT);
  auto b = CLoosePin::Make(PINDIR_INPUT);
  auto c = CLoosePin::Make(PINDIR_OUTPUT);
  // Here a names b as its peer while b names c, so the two ends disagree.
  a->peer = b.p;
  b->peer = c.p;
  // A broken connection is neither connected nor free: both questions give E_FAIL, and each logs
  // one line.
  EXPECT_HR(E_FAIL, CPinSelection::TestConnection(a, true));
  EXPECT_HR(E_FAIL, CPinSelection::TestConnection(a, false));
  EXPECT_EQ(2u, log.Matching(u"CPinSelection::TestConnection(): connection broken, pin pointers are different").size());
  // Now both ends name each other, so the same two calls on a give a plain yes and no.
  b->peer = a.p;
  EXPECT_HR(S_OK, CPinSelection::TestConnection(a, true));
  EXPECT_HR(S_FALSE, CPinSelection::TestConnection(a, false));
  // No peer was ever set on c itself. That b pointed at it for a while does not make it connected.
  EXPECT_HR(S_OK, CPinSelection::TestConnection(c, false));
  EXPECT_HR(S_FALSE, CPinSelection::TestConnection(c, true));
  b->peer.Release();  // no cycle of references left behind
  a->peer.Release();
}

class SplitterPinsTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
  }
  // Returns a null pointer when the file can't be added. A fatal assertion can't be used in a
  // function that returns a value, so each caller has to check the pointer itself.
  CComPtr<IBaseFilter> Source(const char* media) {
    const std::u16string file = corvane::win::ToUtf16(corvane::test::dshow::Media(media).string());
    CComPtr<IBaseFilter> source;
    EXPECT_HR(S_OK, graph->AddSourceFilter(file.c_str(), u"source", &source));
    return source;
  }
  CComPtr<IGraphBuilder> graph;
};

// The second audio track must get a pin of its own with a number in its name. Both pins are free
// since nothing has been connected yet.
TEST_F(SplitterPinsTest, BothAudioTracksOfAFileAreFreeAudioOutputs) {
  CComPtr<IBaseFilter> source = Source("h264_2aac.mp4");
  ASSERT_TRUE(source);
  CPinSelOutFreeWithType audio(MEDIATYPE_Audio);
  ASSERT_HR(S_OK, audio.SelectPins(source));
  EXPECT_EQ((std::vector<std::u16string>{u"Audio", u"Audio 2"}), Names(audio));
  CPinSelForConnect video(PINDIR_OUTPUT, MEDIATYPE_Video, MEDIASUBTYPE_H264);
  ASSERT_HR(S_OK, video.SelectPins(source));
  EXPECT_EQ((std::vector<std::u16string>{u"Video"}), Names(video));
}

// The pin names carry the PID and the program number: 256 and 257 belong to program 1, 258 and 259
// to program 2. Without them the two video pins could not be told apart by name.
TEST_F(SplitterPinsTest, EachProgramOfATransportStreamHasItsVideoAndAudioPins) {
  CComPtr<IBaseFilter> source = Source("two_programs.ts");
  ASSERT_TRUE(source);
  CPinSelForConnect video(PINDIR_OUTPUT, MEDIATYPE_Video);
  ASSERT_HR(S_OK, video.SelectPins(source));
  EXPECT_EQ((std::vector<std::u16string>{u"Video PID 256 Pr 1", u"Video PID 258 Pr 2"}), Names(video));
  CPinSelOutFreeWithType audio(MEDIATYPE_Audio);
  ASSERT_HR(S_OK, audio.SelectPins(source));
  EXPECT_EQ((std::vector<std::u16string>{u"Audio PID 257 Pr 1", u"Audio PID 259 Pr 2"}), Names(audio));
}

}  // namespace

// Graph building: connecting filters pair by pair, bridging a removed filter, disconnecting, the
// walks over a rendered file's graph, saved-graph names, the chain builder's filters and error
// texts, and a rendered file whose video renderer is replaced by a test sink that receives the
// frames ffmpeg decodes.
#include "DSTL/DShowX/DSChainBuilder.h"
#include "DShowTestSupport.h"
#include "GraphTestFilters.h"
#include "LogCapture.h"
#include "win/utf.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::dshow::CTestSink;
using corvane::test::dshow::Media;
using graphtest::CLoosePin;
using graphtest::CPinsFilter;
using graphtest::Type;

using graphtest::Names;

// The result of ConnectedTo is dropped on purpose: for an unconnected pin the call fails and the
// pointer stays null, so tests can write EXPECT_FALSE(Peer(pin)) for a free pin.
CComPtr<IPin> Peer(IPin* pin) {
  CComPtr<IPin> peer;
  pin->ConnectedTo(&peer);
  return peer;
}

// Each test starts with an empty graph of its own. Add hands out raw pointers, and the references
// in filters keep them valid for the whole test, even after a filter has been removed from its
// graph.
class GraphBuildTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    graph = NewGraph();
  }
  // Static and separate from SetUp so that a test can make a second graph or swap the fixture's
  // graph halfway. A function that returns a value cannot use a fatal assertion, so a failure is
  // only recorded here and the caller goes on with a null pointer.
  static CComPtr<IGraphBuilder> NewGraph() {
    CComPtr<IGraphBuilder> g;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&g)));
    return g;
  }
  // A filter of the graph with pins of the given directions, each of the given type.
  CPinsFilter* Add(const char16_t* name, std::vector<PIN_DIRECTION> dirs, const GUID& subtype, IGraphBuilder* g = nullptr) {
    CPinsFilter* f = nullptr;
    // The vector takes the owning reference, while f is a plain pointer to the same object that
    // adds none.
    filters.push_back(CPinsFilter::Make(&f));
    int n = 0;
    // The counter runs over both directions, so an output followed by an input gives "Out0" and
    // "In1", and the number matches the index the tests pass to Pin(). It is added to the
    // character '0', so the names are digits only up to ten pins.
    for (PIN_DIRECTION d : dirs)
      f->Add((d == PINDIR_INPUT ? u"In" : u"Out") + std::u16string(1, u'0' + n++), d, {Type(MEDIATYPE_Audio, subtype)});
    // Only S_OK is accepted, and a name already taken in the graph gives VFW_S_DUPLICATE_NAME
    // instead. Names passed to Add must therefore be unique within one graph.
    EXPECT_HR(S_OK, (g ? g : graph.p)->AddFilter(filters.back(), name));
    return f;
  }
  static IBaseFilter* Filter(CPinsFilter* f) { return static_cast<IBaseFilter*>(f); }

  CComPtr<IGraphBuilder> graph;
  // Declared after graph, so these references are released before the graph's when the fixture is
  // destroyed.
  std::vector<CComPtr<IBaseFilter>> filters;
};

// The number of connections is the smaller count of free pins: two outputs against one input give
// 1 and leave the second output open, two against two give 2. Pins are paired in their order.
TEST_F(GraphBuildTest, ConnectFiltersPairsFreePinsUpToTheSmallerCount) {
  CPinsFilter* two = Add(u"two outs", {PINDIR_OUTPUT, PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
  CPinsFilter* one = Add(u"one in", {PINDIR_INPUT}, MEDIASUBTYPE_PCM);
  // Starts at a value that no call reports, so the check below proves that the count was written.
  int made = -1;
  EXPECT_HR(S_OK, CFilterHelp::ConnectFilters(Filter(two), Filter(one), &made));
  EXPECT_EQ(1, made);
  EXPECT_TRUE(Peer(two->Pin(0)) == one->Pin(0));
  EXPECT_FALSE(Peer(two->Pin(1)));

  CPinsFilter* twoIns = Add(u"two ins", {PINDIR_INPUT, PINDIR_INPUT}, MEDIASUBTYPE_PCM);
  CPinsFilter* twoOuts = Add(u"two more outs", {PINDIR_OUTPUT, PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
  EXPECT_HR(S_OK, CFilterHelp::ConnectFilters(Filter(twoOuts), Filter(twoIns), &made));
  EXPECT_EQ(2, made);
}

TEST_F(GraphBuildTest, ConnectFiltersRefusesWithoutTouchingTheGraph) {
  LogCapture log;
  CPinsFilter* out = Add(u"out", {PINDIR_OUTPUT, PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
  CPinsFilter* busy = Add(u"busy in", {PINDIR_INPUT}, MEDIASUBTYPE_PCM);
  CPinsFilter* feeder = Add(u"feeder", {PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
  // Occupies the only input of "busy in", so the call below finds two free outputs but no free
  // input, and the smaller count is 0.
  ASSERT_HR(S_OK, graph->ConnectDirect(feeder->Pin(0), busy->Pin(0), nullptr));
  int made = -1;
  EXPECT_HR(E_FAIL, CFilterHelp::ConnectFilters(Filter(out), Filter(busy), &made));
  // The count is written on failure too, as 0.
  EXPECT_EQ(0, made);
  EXPECT_FALSE(Peer(out->Pin(0)));
  EXPECT_TRUE(Peer(busy->Pin(0)) == feeder->Pin(0));
  // Checked before the other refusals run, so the one message can only come from the call above.
  EXPECT_EQ(1u, log.Matching(u"nMaxConnects > 0").size());

  // The filter has outputs only, so counting pins would also have refused it. The circular code
  // shows that the comparison of the two filters comes first.
  EXPECT_HR(VFW_E_CIRCULAR_GRAPH, CFilterHelp::ConnectFilters(Filter(out), Filter(out), &made));
  CComPtr<IGraphBuilder> other = NewGraph();
  // Direction and type would fit here, so belonging to another graph is the only thing that can
  // make the call fail.
  CPinsFilter* elsewhere = Add(u"elsewhere", {PINDIR_INPUT}, MEDIASUBTYPE_PCM, other);
  EXPECT_HR(E_FAIL, CFilterHelp::ConnectFilters(Filter(out), Filter(elsewhere), &made));
  // One free pin on each side gets past the count check, and the refusal comes only when the PCM
  // output meets the float input.
  CPinsFilter* otherType = Add(u"other type", {PINDIR_INPUT}, MEDIASUBTYPE_IEEE_FLOAT);
  EXPECT_HR(E_FAIL, CFilterHelp::ConnectFilters(Filter(out), Filter(otherType), &made));  // no pair connects
  EXPECT_HR(E_INVALIDARG, CFilterHelp::ConnectFilters(nullptr, Filter(out), &made));
  EXPECT_EQ(1u, log.Matching(u"pOut != 0").size());
}

TEST_F(GraphBuildTest, ConnectPinToFilterFindsAFreePinOfTheOtherDirection) {
  CPinsFilter* source = Add(u"source", {PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
  CPinsFilter* sink = Add(u"sink", {PINDIR_INPUT, PINDIR_INPUT}, MEDIASUBTYPE_PCM);
  CPinsFilter* more = Add(u"more", {PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
  // The first free input is taken, which leaves the second one for the next call.
  EXPECT_HR(S_OK, CFilterHelp::ConnectPinToFilter(source->Pin(0), Filter(sink)));
  EXPECT_TRUE(Peer(sink->Pin(0)) == source->Pin(0));
  EXPECT_HR(S_OK, CFilterHelp::ConnectPinToFilterIC(sink->Pin(1), Filter(more)));  // from the input side
  EXPECT_TRUE(Peer(sink->Pin(1)) == more->Pin(0));
  // Finding no free pin is reported as S_FALSE, which SUCCEEDED() accepts. Callers that need a
  // connection must compare with S_OK.
  EXPECT_HR(S_FALSE, CFilterHelp::ConnectPinToFilter(source->Pin(0), Filter(sink)));  // nothing free
  EXPECT_HR(VFW_E_CIRCULAR_GRAPH, CFilterHelp::ConnectPinToFilter(sink->Pin(0), Filter(sink)));
  LogCapture log;
  // A null graph is answered like a graph without the IGraphBuilder interface, not with E_POINTER.
  EXPECT_HR(E_NOINTERFACE, CFilterHelp::ConnectPinsIC(nullptr, source->Pin(0), sink->Pin(1)));
  EXPECT_EQ(1u, log.Matching(u"CFilterHelp::ConnectPinsIC(): QI( IGraphBuilder ) FAILED").size());
}

// Removing the middle filter of source, pass and sink must join source to sink directly. With PCM
// on both sides of the pass-through this works; with PCM in and float out the neighbours have no
// common type, so the call fails and the filter stays where it was.
TEST_F(GraphBuildTest, RemovingAPassThroughBridgesItsNeighboursOnlyForOneType) {
  for (const bool sameType : {true, false}) {
    SCOPED_TRACE(sameType ? "same type" : "different types");
    CPinsFilter* source = Add(u"source", {PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
    // Built by hand because Add gives all pins of a filter the same type, and this one needs a
    // different type on each side in the second round.
    CPinsFilter* pass = nullptr;
    filters.push_back(CPinsFilter::Make(&pass));
    pass->Add(u"In", PINDIR_INPUT, {Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    const GUID outType = sameType ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT;
    pass->Add(u"Out", PINDIR_OUTPUT, {Type(MEDIATYPE_Audio, outType)});
    ASSERT_HR(S_OK, graph->AddFilter(filters.back(), u"pass"));
    CPinsFilter* sink = Add(u"sink", {PINDIR_INPUT}, outType);
    ASSERT_HR(S_OK, graph->ConnectDirect(source->Pin(0), pass->Pin(0), nullptr));
    ASSERT_HR(S_OK, graph->ConnectDirect(pass->Pin(1), sink->Pin(0), nullptr));

    EXPECT_HR(sameType ? S_OK : E_FAIL, CFilterHelp::RemoveFilterAndBridge(Filter(pass)));
    // QueryFilterInfo returns the graph with a reference added, so a graph that is not null has to
    // be released below. A null graph means the filter has left it.
    FILTER_INFO info{};
    Filter(pass)->QueryFilterInfo(&info);
    EXPECT_EQ(!sameType, info.pGraph != nullptr);
    if (info.pGraph) info.pGraph->Release();
    EXPECT_TRUE(Peer(sink->Pin(0)) == (sameType ? source->Pin(0) : pass->Pin(1)));
    // The sink is connected in both rounds, to the source after bridging and to the pass-through
    // otherwise, so S_OK is expected either way.
    ASSERT_HR(S_OK, CFilterHelp::DisconnectPins(Filter(sink)));
    // The next round uses the names "source", "pass" and "sink" again. In the old graph they would
    // be renamed, and the S_OK checks would fail.
    graph = NewGraph();
  }
}

// A filter with only an input has no second neighbour to join, so removal succeeds without a new
// connection, and the upstream pin is left free.
TEST_F(GraphBuildTest, RemovingAFilterOpenOnOneSideNeedsNoBridge) {
  CPinsFilter* source = Add(u"source", {PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
  CPinsFilter* end = Add(u"end", {PINDIR_INPUT}, MEDIASUBTYPE_PCM);
  ASSERT_HR(S_OK, graph->ConnectDirect(source->Pin(0), end->Pin(0), nullptr));
  EXPECT_HR(S_OK, CFilterHelp::RemoveFilterAndBridge(Filter(end)));
  EXPECT_FALSE(Peer(source->Pin(0)));
  FilterArray left;
  EXPECT_HR(S_OK, CFilterHelp::FilterList(graph, left));
  EXPECT_EQ((std::vector<std::u16string>{u"source"}), Names(left));
}

TEST_F(GraphBuildTest, DisconnectingBreaksBothEndsAndReportsABrokenPeer) {
  CPinsFilter* source = Add(u"source", {PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
  CPinsFilter* sink = Add(u"sink", {PINDIR_INPUT}, MEDIASUBTYPE_PCM);
  ASSERT_HR(S_OK, graph->ConnectDirect(source->Pin(0), sink->Pin(0), nullptr));
  CComPtr<IPin> opposite;
  // The former peer is handed back so that a caller can reconnect it. The argument may be null, as
  // in the next call, where the pin is already free and the answer is S_FALSE.
  EXPECT_HR(S_OK, CFilterHelp::DisconnectPin(graph, sink->Pin(0), &opposite));
  EXPECT_TRUE(opposite == source->Pin(0));
  EXPECT_FALSE(Peer(source->Pin(0)));
  EXPECT_HR(S_FALSE, CFilterHelp::DisconnectPin(graph, sink->Pin(0), nullptr));
  ASSERT_HR(S_OK, graph->ConnectDirect(source->Pin(0), sink->Pin(0), nullptr));
  EXPECT_HR(S_OK, CFilterHelp::DisconnectPins(Filter(sink)));
  EXPECT_FALSE(Peer(source->Pin(0)));
  EXPECT_HR(S_FALSE, CFilterHelp::DisconnectPins(Filter(sink)));

  LogCapture log;
  auto a = CLoosePin::Make(PINDIR_OUTPUT);
  auto b = CLoosePin::Make(PINDIR_INPUT);
  auto c = CLoosePin::Make(PINDIR_OUTPUT);
  // An inconsistent pair: a names b as its peer, but b names c. Loose pins are used because the
  // test has to set each end by itself.
  a->peer = b.p;
  b->peer = c.p;
  EXPECT_HR(E_FAIL, CFilterHelp::DisconnectPin(graph, a, nullptr));
  EXPECT_EQ(1, a->disconnects);  // this side only
  EXPECT_EQ(0, b->disconnects);
  EXPECT_EQ(1u, log.Matching(u"CFilterHelp::DisconnectPins(): connection broken, pin pointers are different").size());
  // The end at b was never disconnected, so it still refers to c and is cleared by hand.
  b->peer.Release();
}

// The graph itself accepts a duplicate name by changing it and returns a success code. With the
// last argument true that counts as an error and the filter does not stay in the graph; with false
// the changed name "name 0001" is kept.
TEST_F(GraphBuildTest, AddFilterWithAUniqueNameTakesNoChangedName) {
  CPinsFilter* first = Add(u"name", {PINDIR_OUTPUT}, MEDIASUBTYPE_PCM);
  CPinsFilter* second = nullptr;
  // Add cannot be used here, since it expects S_OK and would put the filter into the graph itself.
  CComPtr<IBaseFilter> secondFilter = CPinsFilter::Make(&second);
  EXPECT_HR(VFW_E_DUPLICATE_NAME, CFilterHelp::AddFilter(graph, u"name", secondFilter, true));
  FilterArray all;
  CFilterHelp::FilterList(graph, all);
  EXPECT_EQ(1u, all.size());
  EXPECT_HR(VFW_S_DUPLICATE_NAME, CFilterHelp::AddFilter(graph, u"name", secondFilter, false));
  EXPECT_EQ(u"name 0001", graphtest::NameOf(secondFilter));
  EXPECT_HR(VFW_E_NOT_IN_GRAPH, [] {
    CPinsFilter* loose = nullptr;
    CComPtr<IBaseFilter> f = CPinsFilter::Make(&loose);
    CComPtr<IFilterGraph> g;
    return CFilterHelp::FilterGraphGet(f, &g);
  }());
  EXPECT_HR(E_POINTER, CFilterHelp::FilterGraphGet(Filter(first), nullptr));
  CComPtr<IFilterGraph> pinGraph;
  CComPtr<IBaseFilter> pinFilter;
  EXPECT_HR(S_OK, CFilterHelp::PinGraph(first->Pin(0), &pinGraph, &pinFilter));
  EXPECT_TRUE(pinFilter == Filter(first));
  // The two pointers are of different interface types, so the graph is asked for IGraphBuilder
  // before they are compared.
  EXPECT_TRUE(CComQIPtr<IGraphBuilder>(pinGraph) == graph);
  EXPECT_HR(E_POINTER, CFilterHelp::PinGraph(first->Pin(0), nullptr, nullptr));
  FilterArray none;
  // An empty graph is no error for FilterList, but it is told apart from a filled one by S_FALSE.
  EXPECT_HR(S_FALSE, CFilterHelp::FilterList(NewGraph(), none));
}

// A rendered file: source, two decoders, two renderers.
class RenderedGraphTest : public GraphBuildTest {
 protected:
  // The base class must run first because it creates the graph. RenderFile names the source filter
  // after the full path, and that is how it is found again.
  void SetUp() override {
    GraphBuildTest::SetUp();
    file = corvane::win::ToUtf16(Media("h264_aac.mp4").string());
    ASSERT_HR(S_OK, CFilterHelp::RenderFile(graph, file.c_str()));
    ASSERT_HR(S_OK, graph->FindFilterByName(file.c_str(), &source));
  }
  CComPtr<IPin> SourcePin(const GUID& major) {
    CPinSelStd outs(PINDIR_OUTPUT, true);
    outs.SelectPins(source);
    for (const CComPtr<IPin>& pin : outs.Pins())
      if (CPinSelection::TestConnectionMediaType(pin, major, GUID_NULL) == S_OK) return pin;
    // Null when no output carries the wanted major type, so callers assert the pin before using
    // it.
    return {};
  }
  std::u16string file;
  CComPtr<IBaseFilter> source;
};

// The same array is passed to each walk and compared as a whole, which holds only because a walk
// replaces the old contents instead of adding to them.
TEST_F(RenderedGraphTest, WalksFindSourcesRenderersAndNeighbours) {
  FilterArray found;
  EXPECT_HR(S_OK, CFilterHelp::EndFilters(graph, found, PINDIR_OUTPUT));
  EXPECT_EQ((std::vector<std::u16string>{file}), Names(found));
  EXPECT_HR(S_OK, CFilterHelp::EndFilters(graph, found, PINDIR_INPUT));
  EXPECT_THAT(Names(found), ::testing::UnorderedElementsAre(u"Video Renderer", u"Default DirectSound Device"));

  CComPtr<IPin> video = SourcePin(MEDIATYPE_Video);
  ASSERT_TRUE(video);
  EXPECT_HR(S_OK, CFilterHelp::TerminalFilters(video, found));
  EXPECT_EQ((std::vector<std::u16string>{u"Video Renderer"}), Names(found));
  // Keeps the renderer, as the next walk overwrites the array it came from.
  CComPtr<IBaseFilter> renderer = found[0];
  CPinSelDir rendererIn(PINDIR_INPUT);
  ASSERT_HR(S_OK, rendererIn.SelectPins(renderer));
  // The walk follows the direction of the pin it starts from: from the source's output it ran down
  // to the renderer, from the renderer's input it runs up to the source.
  EXPECT_HR(S_OK, CFilterHelp::TerminalFilters(rendererIn.GetAt(0), found));
  EXPECT_EQ((std::vector<std::u16string>{file}), Names(found));

  CPinSelStd outs(PINDIR_OUTPUT, true);
  // Neighbours are one connection away, so the decoders are found and the renderers behind them
  // are not.
  EXPECT_HR(S_OK, CFilterHelp::NeighbourFilters(source, found, outs));
  EXPECT_THAT(Names(found), ::testing::UnorderedElementsAre(u"Corvane Video Decoder", u"Corvane Audio Decoder"));
  CPinSelDir ins(PINDIR_INPUT);
  EXPECT_HR(S_FALSE, CFilterHelp::NeighbourFilters(source, found, ins));

  EXPECT_HR(S_OK, CFilterHelp::PinsAllDirection(source, PINDIR_OUTPUT));
  EXPECT_HR(S_FALSE, CFilterHelp::PinsAllDirection(renderer, PINDIR_OUTPUT));
  EXPECT_HR(S_OK, CFilterHelp::IsConnected(renderer));
  EXPECT_HR(S_OK, CFilterHelp::DisconnectPins(renderer));
  EXPECT_HR(S_FALSE, CFilterHelp::IsConnected(renderer));
  // The renderer does have an input, but it is no longer connected. S_FALSE therefore does not
  // prove that a filter has pins of the other direction.
  EXPECT_HR(S_FALSE, CFilterHelp::PinsAllDirection(renderer, PINDIR_INPUT));
}

TEST_F(RenderedGraphTest, TheVideoRendererReplacedByASinkReceivesTheDecodedFrames) {
  CComPtr<IPin> video = SourcePin(MEDIATYPE_Video);
  ASSERT_TRUE(video);
  FilterArray renderers;
  ASSERT_HR(S_OK, CFilterHelp::TerminalFilters(video, renderers));
  CPinSelConnect rendererIn;
  ASSERT_HR(S_OK, rendererIn.SelectPins(renderers[0]));
  // Must be read before the renderer is removed, since the connection is what leads from the
  // renderer back to the decoder.
  CComPtr<IPin> decoderOut = Peer(rendererIn.GetAt(0));
  ASSERT_HR(S_OK, CFilterHelp::RemoveFilterAndBridge(renderers[0]));

  CTestSink* sink = nullptr;
  CComPtr<IBaseFilter> sinkFilter = CTestSink::Create({MEDIASUBTYPE_I420}, &sink);
  ASSERT_HR(S_OK, CFilterHelp::AddFilter(graph, kSinkFilterName, sinkFilter, true));
  ASSERT_HR(S_OK, CFilterHelp::ConnectPinToFilter(decoderOut, sinkFilter));

  // Without a clock the graph does not pace the samples by their times, so the file runs through
  // as fast as it can be decoded.
  CComQIPtr<IMediaFilter>(graph)->SetSyncSource(nullptr);
  CComQIPtr<IMediaControl> control(graph);
  ASSERT_HR(S_OK, control->Run());
  EXPECT_EQ(EC_COMPLETE, corvane::test::dshow::WaitForCompletion(CComQIPtr<IMediaEvent>(graph), 30000));
  control->Stop();
  std::vector<std::string> md5s;
  // Lies below zero so that a first frame at time 0 passes the strict comparison. After that, a
  // repeated or backward start time fails.
  REFERENCE_TIME last = -1;
  for (const auto& s : sink->Samples()) {
    md5s.push_back(s.md5);
    EXPECT_GT(s.start, last);
    last = s.start;
  }
  // Compares the digests in order and number, so a lost, doubled or differently decoded frame
  // makes the test fail.
  EXPECT_EQ(corvane::test::dshow::FfmpegFrameMd5(Media("h264_aac.mp4")), md5s);
}

TEST_F(GraphBuildTest, SavedGraphNamesAreToldByTheirEndingInAnyCase) {
  LogCapture log;
  // The graph manager of this platform has no IPersistStream: a saved graph cannot be loaded.
  EXPECT_HR(E_NOINTERFACE, CFilterHelp::RenderFile(graph, u"/nowhere/Stored.GRF"));
  EXPECT_EQ(1u, log.Matching(u"CFilterHelp::RenderFile(): IGraphBuilder::QI(IPersistStream) FAILED").size());
  // Has ".grf" inside the name but not at its end, so it must be rendered as a media file.
  const auto renamed = corvane::test::MakeTempDir() / "clip.grf.mp4";
  std::filesystem::copy_file(Media("h264_aac.mp4"), renamed);
  EXPECT_HR(S_OK, CFilterHelp::RenderFile(graph, corvane::win::ToUtf16(renamed.string()).c_str()));
  EXPECT_HR(E_INVALIDARG, CFilterHelp::RenderFile(graph, nullptr));
  EXPECT_EQ(1u, log.Matching(u"pszFileName != 0").size());
}

// Counts the failed steps the chain is told about.
class CountingChain : public CChainBuilder {
 public:
  // The return value 0 does not replace the step's result: CheckResult still gives its caller the
  // original E_FAIL or S_FALSE.
  HRESULT OnChainHook(int step, HRESULT hr, const ChainErrorInfo*) override {
    hooks.push_back({step, hr});
    return 0;
  }
  std::vector<std::pair<int, HRESULT>> hooks;
};

TEST_F(GraphBuildTest, TheChainOwnsItsGraphAndAddsFiltersAndItsSink) {
  CountingChain chain;
  EXPECT_EQ(nullptr, chain.GetGraph());
  ASSERT_HR(S_OK, chain.CreateGraph());
  IGraphBuilder* first = chain.GetGraph();
  ASSERT_TRUE(first);
  CComPtr<IBaseFilter> a, b, none;
  EXPECT_HR(S_OK, chain.CreateAndAddFilter(CLSID_NullRenderer, u"null", &a));
  EXPECT_HR(S_OK, chain.CreateAndAddFilter(CLSID_NullRenderer, u"null", &b));  // renamed, still added
  EXPECT_EQ(u"null 0001", graphtest::NameOf(b));
  const CLSID unknown = {0x5C1F7E0B, 0x13A2, 0x4D7E, {0x9A, 0x51, 0x2E, 0x6B, 0x0C, 0x44, 0x87, 0x19}};
  EXPECT_HR(REGDB_E_CLASSNOTREG, chain.CreateAndAddFilter(unknown, u"unknown", &none));
  EXPECT_FALSE(none);

  CPinsFilter* sink = nullptr;
  CPinsFilter* other = nullptr;
  CComPtr<IBaseFilter> sinkFilter = CPinsFilter::Make(&sink), otherFilter = CPinsFilter::Make(&other);
  EXPECT_HR(S_OK, chain.AddSinkFilter(sinkFilter));
  EXPECT_EQ(u"Corvane VxSink", graphtest::NameOf(sinkFilter));
  // The sink's name is fixed and must be unique, so a second sink is refused and stays outside the
  // graph.
  EXPECT_HR(VFW_E_DUPLICATE_NAME, chain.AddSinkFilter(otherFilter));
  FILTER_INFO info{};
  otherFilter->QueryFilterInfo(&info);
  EXPECT_EQ(nullptr, info.pGraph);

  EXPECT_HR(S_OK, chain.CheckResult(eCS_Create, S_OK, nullptr));
  EXPECT_HR(E_FAIL, chain.CheckResult(eCS_Connect, E_FAIL, nullptr));
  EXPECT_HR(S_FALSE, chain.CheckResult(eCS_Render, S_FALSE, nullptr));
  // Everything other than S_OK reaches the hook, including the success code S_FALSE; the S_OK step
  // leaves no entry.
  EXPECT_EQ((std::vector<std::pair<int, HRESULT>>{{eCS_Connect, E_FAIL}, {eCS_Render, S_FALSE}}), chain.hooks);

  ASSERT_HR(S_OK, chain.CreateGraph());
  FilterArray left;
  EXPECT_HR(S_FALSE, CFilterHelp::FilterList(chain.GetGraph(), left));  // a new, empty graph
}

TEST(ChainBuilder, FormatErrorNamesTheStepAndItsFilters) {
  CChainBuilder chain;
  ChainErrorInfo pins;
  pins.pszFilterName = u"Interface Out";
  pins.pszFilterName2 = u"Interface In";
  ChainErrorInfo byClass;
  byClass.pClsid = &CLSID_NullRenderer;
  const CLSID unknown = {0x5C1F7E0B, 0x13A2, 0x4D7E, {0x9A, 0x51, 0x2E, 0x6B, 0x0C, 0x44, 0x87, 0x19}};
  ChainErrorInfo byUnknownClass;
  byUnknownClass.pClsid = &unknown;
  ChainErrorInfo oneName;
  oneName.pszFilterName = u"Splitter";
  const ChainErrorInfo empty;
  struct Case {
    int step;
    HRESULT hr;
    const ChainErrorInfo* info;
    const char16_t* text;
  };
  const Case cases[] = {
      {eCS_Connect, E_FAIL, &pins, u"Graph building error, Connect=0x80004005, filters: Interface Out -> Interface In"},
      {eCS_Connect, E_FAIL, &oneName, u"Graph building error, Connect=0x80004005, filters: Splitter -> ???"},
      {eCS_Insert, VFW_E_DUPLICATE_NAME, &oneName, u"Graph building error, Insert=0x8004022D, filter: Splitter"},
      {eCS_Create, REGDB_E_CLASSNOTREG, &byClass, u"Graph building error, Create=0x80040154, filter: Null Renderer"},
      {eCS_Create, REGDB_E_CLASSNOTREG, &byUnknownClass,
       u"Graph building error, Create=0x80040154, filter: {5C1F7E0B-13A2-4D7E-9A51-2E6B0C448719}"},
      {eCS_QI, E_NOINTERFACE, &empty, u"Graph building error, QI=0x80004002, filter: ???"},
      {eCS_Misc, E_FAIL, nullptr, u"Graph building error, Misc=0x80004005, filter: ???"},
      {9, E_FAIL, &oneName, u"Graph building error, ??" u"?=0x80004005"},
  };
  for (const Case& c : cases) {
    WCHAR text[CChainBuilder::kErrorTextSize];
    EXPECT_THAT(chain.FormatError(c.step, c.hr, c.info, text, CChainBuilder::kErrorTextSize),
                corvane::test::U16Eq(c.text));
  }
  // A long name is cut to the buffer.
  const std::u16string longName(600, u'x');
  ChainErrorInfo big;
  big.pszFilterName = longName.c_str();
  WCHAR text[CChainBuilder::kErrorTextSize];
  chain.FormatError(eCS_Render, E_FAIL, &big, text, CChainBuilder::kErrorTextSize);
  // The size includes the terminator, so a full buffer holds one character less. Likewise, the 20
  // below leave the 19 characters of "Graph building erro".
  EXPECT_EQ(511u, std::u16string(text).size());
  WCHAR small[20];
  chain.FormatError(eCS_Render, E_FAIL, &big, small, 20);
  EXPECT_THAT(small, corvane::test::U16Eq(u"Graph building erro"));
  EXPECT_EQ(nullptr, chain.FormatError(eCS_Render, E_FAIL, &big, nullptr, 0));
  EXPECT_EQ(nullptr, chain.FormatError(eCS_Render, E_FAIL, &big, nullptr, CChainBuilder::kErrorTextSize));  // no buffer
  EXPECT_EQ(nullptr, chain.FormatError(eCS_Render, E_FAIL, &big, small, 0));
}

}  // namespace

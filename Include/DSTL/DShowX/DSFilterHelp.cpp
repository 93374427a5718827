/*
 * Performs graph surgery through thin DirectShow call wrappers and checks the outcome instead of
 * relying on the returned code: a connected pin is asked whether it really is connected, and a
 * disconnection first compares both ends. Filter-level calls find the graph through FilterGraphGet
 * or CommonGraph, gather pins with the CPinSelection classes, and hand the pin lists to
 * ConnectFirstFreePair or ConnectPinsIC. The walks go from a pin to its peer and on to the peer's
 * filter through FilterFromPin. Objects are compared by COM identity, and references stay in smart
 * pointers until a successful end detaches them for the caller.
 */
#include "DSTL/DShowX/DSFilterHelp.h"

#include <algorithm>
#include <deque>

#include "Base/VxAutoObj.h"
#include "Base/VxLog.h"
#include "DSTL/DSCalls.h"
#include "DSTL/DSMediaType.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "win/text.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSFilterHelp";

// Two interface pointers to one COM object can have different values, so the identities are
// compared and not the pointers themselves.
bool SameObject(IUnknown* a, IUnknown* b) {
  return VxAutoObjDetail::SameIdentity(VxAutoObjDetail::IdentityOf(a), VxAutoObjDetail::IdentityOf(b));
}

// S_OK stays, failures stay, any other success code means nothing here and becomes E_FAIL.
HRESULT OkOrFail(HRESULT hr) { return hr == S_OK || FAILED(hr) ? hr : E_FAIL; }

// The length test keeps `name + length - 4` inside the string: "grf" (3) is turned down before the
// subtraction, while "a.GRF" (5) is compared from index 1 and matches.
bool IsSavedGraphName(LPCWSTR name) {
  const size_t length = std::char_traits<char16_t>::length(name);
  return length >= 4 && _wcsicmp(name + length - 4, u".grf") == 0;
}

bool Contains(const FilterArray& filters, IBaseFilter* filter) {
  return std::any_of(filters.begin(), filters.end(), [&](const CComPtr<IBaseFilter>& f) { return SameObject(f, filter); });
}

// The pins of the filter that the selector takes (none on a failure, which is returned).
HRESULT Select(CPinSelection& selector, IBaseFilter* filter) {
  // Success codes fold into S_OK, so an empty selection is no error here; callers see it in the
  // pin count or in an empty pin list.
  const HRESULT hr = selector.SelectPins(filter);
  return FAILED(hr) ? hr : S_OK;
}

// ConnectFilters calls this before and after its work, so that a connection lost on the way shows
// up as a difference.
size_t CountPins(IBaseFilter* filter, PIN_DIRECTION direction, bool connected) {
  CPinSelStd pins(direction, connected);
  pins.SelectPins(filter);
  return pins.GetCount();
}

HRESULT LoadSavedGraph(IGraphBuilder* graph, LPCWSTR) {
  CComQIPtr<IPersistStream> persist(graph);
  if (!persist) {
    VX_ASSERT_TEXT_AT(kSource, false, "CFilterHelp::RenderFile(): IGraphBuilder::QI(IPersistStream) FAILED");
    return E_NOINTERFACE;
  }
  // This platform has no structured storage, so the stream of a saved graph cannot be opened.
  return VFW_E_INVALID_FILE_FORMAT;
}

}  // namespace

HRESULT CFilterHelp::RenderFile(IGraphBuilder* graph, LPCWSTR fileName) {
  if (!VX_CHECK_TEXT_AT(kSource, graph != nullptr, "pGraphBuilder != 0")) return E_INVALIDARG;
  if (!VX_CHECK_TEXT_AT(kSource, fileName != nullptr, "pszFileName != 0")) return E_INVALIDARG;
  // Tested before rendering, so a saved graph's name does not reach the graph builder as a media
  // file.
  if (IsSavedGraphName(fileName)) return LoadSavedGraph(graph, fileName);
  return GraphBuilderRenderFile(graph, fileName);
}

HRESULT CFilterHelp::AddFilter(IFilterGraph* graph, LPCWSTR name, IBaseFilter* filter, bool uniqueName) {
  if (!VX_CHECK_TEXT_AT(kSource, graph != nullptr, "pGraph != 0")) return E_INVALIDARG;
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "pFilter != 0")) return E_INVALIDARG;
  const HRESULT hr = FilterGraphAddFilter(graph, filter, name);
  // VFW_S_DUPLICATE_NAME is a success code: the filter is already in the graph under a changed
  // name. It has to be taken out again before a failure is returned, or the caller would see an
  // error with the filter still present. Without `uniqueName` the code is passed on unchanged, so
  // a caller that accepts renaming must test with SUCCEEDED and not against S_OK.
  if (hr == VFW_S_DUPLICATE_NAME && uniqueName) {
    FilterGraphRemoveFilter(graph, filter);
    return VFW_E_DUPLICATE_NAME;
  }
  return hr;
}

HRESULT CFilterHelp::ConnectFilters(IBaseFilter* out, IBaseFilter* in, int* connections) {
  if (!VX_CHECK_TEXT_AT(kSource, out != nullptr, "pOut != 0")) return E_INVALIDARG;
  if (!VX_CHECK_TEXT_AT(kSource, in != nullptr, "pIn != 0")) return E_INVALIDARG;
  if (!VX_CHECK_TEXT_AT(kSource, !SameObject(out, in), "pOut != pIn")) return VFW_E_CIRCULAR_GRAPH;
  // Set after the argument checks, so those early returns leave the caller's variable untouched.
  // Later failures leave 0 in it, even when some pairs had been connected before the failure.
  if (connections) *connections = 0;
  CComPtr<IFilterGraph> graph;
  if (FAILED(CommonGraph(out, in, &graph))) return E_FAIL;

  // Baselines for the check at the end; the filters may already have connections of their own.
  const size_t outsBefore = CountPins(out, PINDIR_OUTPUT, true);
  const size_t insBefore = CountPins(in, PINDIR_INPUT, true);
  CPinSelStd freeOuts(PINDIR_OUTPUT, false), freeIns(PINDIR_INPUT, false);
  if (HRESULT hr = Select(freeOuts, out); FAILED(hr)) return hr;
  if (HRESULT hr = Select(freeIns, in); FAILED(hr)) return hr;
  // With 3 free outputs and 2 free inputs there are at most 2 rounds.
  const size_t maxConnects = std::min(freeOuts.GetCount(), freeIns.GetCount());
  if (!VX_CHECK_TEXT_AT(kSource, maxConnects > 0, "nMaxConnects > 0")) return E_FAIL;

  int made = 0;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < maxConnects; ++i) {
    // The same two lists can be passed in every round because ConnectFirstFreePair tests each pin
    // again and skips those that an earlier round connected.
    hr = ConnectFirstFreePair(graph, freeOuts.Pins(), freeIns.Pins());
    if (hr != S_OK) break;
    ++made;
  }
  // S_FALSE merely ends the loop and keeps what was made. A real failure is returned at once, and
  // connections from earlier rounds stay in the graph.
  if (FAILED(hr)) return hr;
  if (made == 0) return E_FAIL;

  // A filter may drop an existing connection while it accepts a new one. With 1 connected output
  // before and 2 pairs made, 3 are expected; a count of 2 means that one was lost.
  if (CountPins(out, PINDIR_OUTPUT, true) != outsBefore + static_cast<size_t>(made)) {
    VX_ASSERT_TEXT_AT(kSource, false, "CFilterHelp::ConnectFilters(): Some output pins disconnecting self");
    return E_FAIL;
  }
  if (CountPins(in, PINDIR_INPUT, true) != insBefore + static_cast<size_t>(made)) {
    VX_ASSERT_TEXT_AT(kSource, false, "CFilterHelp::ConnectFilters(): Some input pins disconnecting self");
    return E_FAIL;
  }
  if (connections) *connections = made;
  return S_OK;
}

HRESULT CFilterHelp::ConnectPins(IFilterGraph* graph, IPin* out, IPin* in) {
  if (!VX_CHECK_TEXT_AT(kSource, graph != nullptr, "pGraph != 0")) return E_INVALIDARG;
  if (!VX_CHECK_TEXT_AT(kSource, out != nullptr && in != nullptr, "pOut != 0 && pIn != 0")) return E_INVALIDARG;
  // The null media type leaves the choice of a format to the two pins.
  const HRESULT hr = FilterGraphConnectDirect(graph, out, in, nullptr);
  if (FAILED(hr)) return hr;
  // The output pin has the last word: a connect call that succeeded while the pin reports no
  // connection becomes E_FAIL.
  return CPinSelection::TestConnection(out, true) == S_OK ? S_OK : E_FAIL;
}

HRESULT CFilterHelp::ConnectPinsIC(IFilterGraph* graph, IPin* out, IPin* in) {
  if (!VX_CHECK_TEXT_AT(kSource, out != nullptr && in != nullptr, "pOut != 0 && pIn != 0")) return E_INVALIDARG;
  // Intelligent connect belongs to IGraphBuilder, not to IFilterGraph, so the graph must be asked
  // for that interface first.
  CComQIPtr<IGraphBuilder> builder(graph);
  if (!builder) {
    VX_ASSERT_TEXT_AT(kSource, false, "CFilterHelp::ConnectPinsIC(): QI( IGraphBuilder ) FAILED");
    return E_NOINTERFACE;
  }
  // The builder may insert transform filters between the pins. Success therefore means that `out`
  // is connected, not that its direct peer is `in`.
  const HRESULT hr = GraphBuilderConnect(builder, out, in);
  if (FAILED(hr)) return hr;
  return CPinSelection::TestConnection(out, true) == S_OK ? S_OK : E_FAIL;
}

HRESULT CFilterHelp::ConnectPinsIC(IFilterGraph* graph, const PinArray& outs, const PinArray& ins) {
  // A pair that fails does not end the search. With 2 outputs and 3 inputs up to 6 attempts are
  // made, the first output being tried on all inputs before the second gets its turn. The pins are
  // not tested for being free here; ConnectPinToFilterWith supplies a list already selected that
  // way for the target filter.
  for (const CComPtr<IPin>& out : outs)
    for (const CComPtr<IPin>& in : ins)
      if (ConnectPinsIC(graph, out, in) == S_OK) return S_OK;
  return S_FALSE;
}

HRESULT CFilterHelp::ConnectFirstFreePair(IFilterGraph* graph, const PinArray& outs, const PinArray& ins) {
  for (const CComPtr<IPin>& out : outs) {
    // The two kinds of failure are treated differently: when a pin's state cannot be read the
    // search stops with that error, while a refused connection just moves on to the next input.
    HRESULT hr = CPinSelection::TestConnection(out, false);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) continue;
    for (const CComPtr<IPin>& in : ins) {
      hr = CPinSelection::TestConnection(in, false);
      if (FAILED(hr)) return hr;
      if (hr == S_OK && ConnectPins(graph, out, in) == S_OK) return S_OK;
    }
  }
  return S_FALSE;
}

namespace {

// Connects the pin to the free pins of the other direction on the target filter with `connect`.
template <class Connect>
HRESULT ConnectPinToFilterWith(IPin* pin, IBaseFilter* filter, Connect connect) {
  if (!VX_CHECK_TEXT_AT(kSource, pin != nullptr, "pPin != 0")) return E_INVALIDARG;
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "pFilter != 0")) return E_INVALIDARG;
  CComPtr<IBaseFilter> own;
  if (HRESULT hr = PinFilterGet(pin, &own); FAILED(hr)) return hr;
  // Refused before any connection is tried, since joining a filter to itself would close a loop in
  // the graph.
  if (SameObject(own, filter)) return VFW_E_CIRCULAR_GRAPH;
  CComPtr<IFilterGraph> graph;
  if (FAILED(CFilterHelp::CommonGraph(own, filter, &graph))) return E_FAIL;
  PIN_DIRECTION direction = PINDIR_INPUT;
  if (HRESULT hr = PinQueryDirection(pin, &direction); FAILED(hr)) return hr;
  // Unconnected pins facing the given one. When the filter has none, the list is empty and both
  // connectors answer S_FALSE.
  CPinSelStd opposite(direction == PINDIR_OUTPUT ? PINDIR_INPUT : PINDIR_OUTPUT, false);
  if (HRESULT hr = Select(opposite, filter); FAILED(hr)) return hr;
  const PinArray single{CComPtr<IPin>(pin)};
  // The connectors expect outputs first, so the single pin goes on the left when it is an output
  // and on the right when it is an input.
  return direction == PINDIR_OUTPUT ? connect(graph, single, opposite.Pins()) : connect(graph, opposite.Pins(), single);
}

}  // namespace

HRESULT CFilterHelp::ConnectPinToFilter(IPin* pin, IBaseFilter* filter) {
  return ConnectPinToFilterWith(pin, filter, [](IFilterGraph* g, const PinArray& o, const PinArray& i) {
    return ConnectFirstFreePair(g, o, i);
  });
}

HRESULT CFilterHelp::ConnectPinToFilterIC(IPin* pin, IBaseFilter* filter) {
  // ConnectPinsIC is overloaded; calling it inside the lambda selects the version that takes pin
  // lists, which the bare name could not do as a template argument.
  return ConnectPinToFilterWith(pin, filter, [](IFilterGraph* g, const PinArray& o, const PinArray& i) {
    return ConnectPinsIC(g, o, i);
  });
}

HRESULT CFilterHelp::DisconnectPin(IFilterGraph* graph, IPin* pin, IPin** opposite) {
  if (!VX_CHECK_TEXT_AT(kSource, graph != nullptr, "pGraph != 0")) return E_INVALIDARG;
  if (!VX_CHECK_TEXT_AT(kSource, pin != nullptr, "pPin != 0")) return E_INVALIDARG;
  if (opposite) *opposite = nullptr;
  CComPtr<IPin> peer;
  HRESULT hr = PinConnectedTo(pin, &peer);
  // VFW_E_NOT_CONNECTED is itself a failure code, so it must be picked out before the general test
  // to become S_FALSE.
  if (hr == VFW_E_NOT_CONNECTED) return S_FALSE;
  if (FAILED(hr)) return hr;
  if (!peer) return E_FAIL;
  CComPtr<IPin> back;
  peer->ConnectedTo(&back);
  // Both ends must name each other. If the peer points elsewhere, just the given pin is
  // disconnected and the peer's other connection is left alone.
  if (!SameObject(back, pin)) {
    FilterGraphDisconnect(graph, pin);
    VX_ASSERT_TEXT_AT(kSource, false, "CFilterHelp::DisconnectPins(): connection broken, pin pointers are different");
    return E_FAIL;
  }
  PIN_DIRECTION direction = PINDIR_INPUT;
  if (hr = PinQueryDirection(pin, &direction); FAILED(hr)) return hr;
  // Borrowed pointers without references of their own; `peer` and the caller keep the pins alive.
  IPin* first = direction == PINDIR_OUTPUT ? pin : peer.p;
  IPin* second = direction == PINDIR_OUTPUT ? peer.p : pin;
  // Each pin holds its own half of a connection, and the graph's Disconnect clears one half per
  // call. Both calls are made before either result is examined, so a failure on the first does not
  // leave the second half untried.
  const HRESULT hrFirst = FilterGraphDisconnect(graph, first);
  const HRESULT hrSecond = FilterGraphDisconnect(graph, second);
  if (FAILED(hrFirst)) return hrFirst;
  if (FAILED(hrSecond)) return hrSecond;
  if (opposite) *opposite = peer.Detach();
  return S_OK;
}

HRESULT CFilterHelp::DisconnectPins(IBaseFilter* filter) {
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "pFilter != 0")) return E_INVALIDARG;
  CComPtr<IFilterGraph> graph;
  if (HRESULT hr = FilterGraphGet(filter, &graph); FAILED(hr)) return hr;
  bool any = false;
  // Unconnected pins answer S_FALSE and do not count. The first failure ends the work, with the
  // pins handled so far staying disconnected.
  for (const PIN_DIRECTION direction : {PINDIR_OUTPUT, PINDIR_INPUT}) {
    // Selected by direction only: a broken connection is reported by the disconnection itself.
    CPinSelDir pins(direction);
    if (HRESULT hr = Select(pins, filter); FAILED(hr)) return hr;
    for (const CComPtr<IPin>& pin : pins.Pins()) {
      const HRESULT hr = DisconnectPin(graph, pin, nullptr);
      if (FAILED(hr)) return hr;
      any = any || hr == S_OK;
    }
  }
  return any ? S_OK : S_FALSE;
}

// Despite the name, the pin's own filter is not the answer: the step to the peer comes first. An
// unconnected pin therefore gives a failure, which NeighbourFilters uses to skip it.
HRESULT CFilterHelp::FilterFromPin(IPin* pin, IBaseFilter** filter) {
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "ppFilter != 0")) return E_POINTER;
  *filter = nullptr;
  if (!VX_CHECK_TEXT_AT(kSource, pin != nullptr, "pPin != 0")) return E_INVALIDARG;
  CComPtr<IPin> peer;
  if (HRESULT hr = PinConnectedTo(pin, &peer); FAILED(hr)) return hr;
  return PinFilterGet(peer, filter);
}

HRESULT CFilterHelp::PinGraph(IPin* pin, IFilterGraph** graph, IBaseFilter** filter) {
  if (!VX_CHECK_TEXT_AT(kSource, graph != nullptr, "ppGraph != 0")) return E_POINTER;
  *graph = nullptr;
  if (filter) *filter = nullptr;
  if (!VX_CHECK_TEXT_AT(kSource, pin != nullptr, "pPin != 0")) return E_INVALIDARG;
  CComPtr<IBaseFilter> own;
  if (HRESULT hr = PinFilterGet(pin, &own); FAILED(hr)) return hr;
  if (HRESULT hr = FilterGraphGet(own, graph); FAILED(hr)) return hr;
  // Handed out last, so that a failure to find the graph leaves both results null.
  if (filter) *filter = own.Detach();
  return S_OK;
}

HRESULT CFilterHelp::FilterGraphGet(IBaseFilter* filter, IFilterGraph** graph) {
  if (!VX_CHECK_TEXT_AT(kSource, graph != nullptr, "ppGraph != 0")) return E_POINTER;
  *graph = nullptr;
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "pFilter != 0")) return E_INVALIDARG;
  FILTER_INFO info = {};
  const HRESULT hr = FilterQueryInfo(filter, &info);
  if (FAILED(hr)) return hr;
  // The query also succeeds for a filter outside a graph and then reports a null graph, which
  // needs an error code of its own.
  if (!info.pGraph) return VFW_E_NOT_IN_GRAPH;
  *graph = info.pGraph;  // the reference of the filter information passes to the caller
  return S_OK;
}

HRESULT CFilterHelp::CommonGraph(IBaseFilter* a, IBaseFilter* b, IFilterGraph** graph) {
  if (!VX_CHECK_TEXT_AT(kSource, graph != nullptr, "ppGraph != 0")) return E_POINTER;
  *graph = nullptr;
  CComPtr<IFilterGraph> graphA, graphB;
  // Any reason for not finding a graph, VFW_E_NOT_IN_GRAPH included, is reported as plain E_FAIL.
  if (FAILED(FilterGraphGet(a, &graphA)) || FAILED(FilterGraphGet(b, &graphB))) return E_FAIL;
  if (!SameObject(graphA, graphB)) return E_FAIL;
  *graph = graphA.Detach();
  return S_OK;
}

HRESULT CFilterHelp::FilterList(IFilterGraph* graph, FilterArray& filters) {
  filters.clear();
  if (!VX_CHECK_TEXT_AT(kSource, graph != nullptr, "pGraph != 0")) return E_INVALIDARG;
  CComPtr<IEnumFilters> list;
  HRESULT hr = FilterGraphEnumFilters(graph, &list);
  if (FAILED(hr)) return hr;
  for (;;) {
    // Declared inside the loop so that each round starts with a null pointer and drops its
    // reference at the end.
    CComPtr<IBaseFilter> filter;
    ULONG fetched = 0;
    hr = EnumNext(list, &filter, &fetched);
    if (FAILED(hr)) {
      // A list read halfway is not handed out, for instance when the enumerator fails because the
      // graph changed meanwhile.
      filters.clear();
      return hr;
    }
    if (hr != S_OK || !filter) break;
    if (!VX_CHECK_TEXT_AT(kSource, !Contains(filters, filter), "!arrFilters.IsInArray(spFilter)")) continue;
    filters.push_back(filter);
  }
  return filters.empty() ? S_FALSE : S_OK;
}

HRESULT CFilterHelp::NeighbourFilters(IBaseFilter* filter, FilterArray& filters, CPinSelection& selector) {
  filters.clear();
  // The caller's selector is reused and afterwards holds the pins it took from this filter.
  selector.RemoveAll();
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "pFilter != 0")) return E_INVALIDARG;
  if (HRESULT hr = Select(selector, filter); FAILED(hr)) return hr;
  for (const CComPtr<IPin>& pin : selector.Pins()) {
    CComPtr<IBaseFilter> neighbour;
    if (FAILED(FilterFromPin(pin, &neighbour)) || !neighbour) continue;  // not connected
    // Two pins leading to the same filter, such as video and audio entering one multiplexer, give
    // one entry.
    if (!Contains(filters, neighbour)) filters.push_back(neighbour);
  }
  return filters.empty() ? S_FALSE : S_OK;
}

HRESULT CFilterHelp::TerminalFilters(IPin* pin, FilterArray& filters) {
  filters.clear();
  if (!VX_CHECK_TEXT_AT(kSource, pin != nullptr, "pPin != 0")) return E_INVALIDARG;
  PIN_DIRECTION direction = PINDIR_INPUT;
  if (HRESULT hr = PinQueryDirection(pin, &direction); FAILED(hr)) return hr;
  CComPtr<IBaseFilter> start;
  if (HRESULT hr = FilterFromPin(pin, &start); FAILED(hr)) return hr;
  // The search runs breadth first, and `visited` makes each filter enter the queue once. If A
  // feeds B and C, and both feed D, then D is examined and listed once; a loop of connections also
  // ends.
  FilterArray visited{start};
  std::deque<CComPtr<IBaseFilter>> queue{start};
  while (!queue.empty()) {
    // Copied before the pop, which destroys the queue's element; a reference to the front would
    // dangle.
    const CComPtr<IBaseFilter> filter = queue.front();
    queue.pop_front();
    CPinSelStd onward(direction, true);
    FilterArray next;
    if (HRESULT hr = NeighbourFilters(filter, next, onward); FAILED(hr)) return hr;
    // Terminal means no neighbour at all in this direction. A filter whose neighbours were all
    // visited is not terminal, so a pure loop yields S_FALSE.
    if (next.empty()) filters.push_back(filter);
    for (const CComPtr<IBaseFilter>& n : next) {
      if (Contains(visited, n)) continue;
      visited.push_back(n);
      queue.push_back(n);
    }
  }
  return filters.empty() ? S_FALSE : S_OK;
}

HRESULT CFilterHelp::EndFilters(IFilterGraph* graph, FilterArray& filters, PIN_DIRECTION direction) {
  FilterArray all;
  const HRESULT hr = FilterList(graph, all);
  filters.clear();
  if (FAILED(hr)) return hr;
  // A filter whose pins cannot be read counts as no match and does not end the search.
  for (const CComPtr<IBaseFilter>& filter : all)
    if (PinsAllDirection(filter, direction) == S_OK) filters.push_back(filter);
  return filters.empty() ? S_FALSE : S_OK;
}

HRESULT CFilterHelp::PinsAllDirection(IBaseFilter* filter, PIN_DIRECTION direction) {
  CPinSelConnect connected(true);
  const HRESULT hr = connected.SelectPins(filter);
  // Anything but S_OK from the selection is read as no connected pin, so an isolated filter is not
  // taken for a source or a renderer.
  if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  for (const CComPtr<IPin>& pin : connected.Pins())
    if (CPinSelection::TestDirection(pin, direction) != S_OK) return S_FALSE;
  return S_OK;
}

HRESULT CFilterHelp::IsConnected(IBaseFilter* filter) {
  CPinSelConnect connected(true);
  const HRESULT hr = connected.SelectPins(filter);
  return FAILED(hr) ? hr : hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CFilterHelp::RemoveFilterAndBridge(IBaseFilter* filter) {
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "pFilter != 0")) return E_INVALIDARG;
  CComPtr<IFilterGraph> graph;
  if (HRESULT hr = FilterGraphGet(filter, &graph); FAILED(hr)) return hr;
  CPinSelStd ins(PINDIR_INPUT, true), outs(PINDIR_OUTPUT, true);
  if (HRESULT hr = Select(ins, filter); FAILED(hr)) return hr;
  if (HRESULT hr = Select(outs, filter); FAILED(hr)) return hr;
  // With no connection on one side there is nothing to bridge, so the filter is simply removed.
  if (ins.GetCount() == 0 || outs.GetCount() == 0) return OkOrFail(FilterGraphRemoveFilter(graph, filter));
  // One side with a single connection is enough: 1 input and 3 outputs pass, 2 and 2 are refused.
  // The bridge uses the first selected pin of each side.
  if (ins.GetCount() != 1 && outs.GetCount() != 1) return E_FAIL;

  CDSMediaType typeIn, typeOut;
  // Types and peers are read while the filter is still in the graph; removing it breaks its
  // connections, and this information could no longer be asked for.
  if (HRESULT hr = PinConnectionMediaType(ins.GetAt(0), &typeIn); FAILED(hr)) return hr;
  if (HRESULT hr = PinConnectionMediaType(outs.GetAt(0), &typeOut); FAILED(hr)) return hr;
  if (!MediaTypeEqual(&typeIn, &typeOut)) return E_FAIL;
  CComPtr<IPin> upstream, downstream;
  if (HRESULT hr = PinConnectedTo(ins.GetAt(0), &upstream); FAILED(hr)) return hr;
  if (HRESULT hr = PinConnectedTo(outs.GetAt(0), &downstream); FAILED(hr)) return hr;
  if (HRESULT hr = FilterGraphRemoveFilter(graph, filter); FAILED(hr)) return hr;
  // Naming the type makes the neighbours keep the format they already used. A failure at this
  // point leaves the filter removed.
  return OkOrFail(FilterGraphConnectDirect(graph, upstream, downstream, &typeIn));
}

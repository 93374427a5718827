// Stateless graph functions: render or load a graph, add filters, connect filters and pins,
// disconnect, remove a filter while bridging its neighbours, and walk the graph. Missing arguments
// are asserted and give E_INVALIDARG (E_POINTER for a missing out pointer where noted); a success
// code of DirectShow other than S_OK becomes E_FAIL unless a function says otherwise.
#pragma once
#include <vector>

#include "DSTL/DShowX/DSPinSelection.h"

using FilterArray = std::vector<CComPtr<IBaseFilter>>;

class CFilterHelp {
 public:
  CFilterHelp() = delete;

  // A name ending in ".grf" (any case) is a saved graph loaded through the graph's IPersistStream
  // from the stream "ActiveMovieGraph" of the structured storage; any other name is rendered.
  static HRESULT RenderFile(IGraphBuilder* graph, LPCWSTR fileName);
  // Adds the filter under the name; with `uniqueName` a name the graph had to change removes the
  // filter again and gives VFW_E_DUPLICATE_NAME.
  static HRESULT AddFilter(IFilterGraph* graph, LPCWSTR name, IBaseFilter* filter, bool uniqueName);
  // Connects the free outputs of `out` to the free inputs of `in`, pair by pair, as many as the
  // smaller count allows; `connections` receives the number made.
  static HRESULT ConnectFilters(IBaseFilter* out, IBaseFilter* in, int* connections);
  // Direct connection without a media type; the output must then report itself connected.
  static HRESULT ConnectPins(IFilterGraph* graph, IPin* out, IPin* in);
  // The same through the graph builder's intelligent connect.
  static HRESULT ConnectPinsIC(IFilterGraph* graph, IPin* out, IPin* in);
  // Every output against every input in order: S_OK at the first success, S_FALSE when none.
  static HRESULT ConnectPinsIC(IFilterGraph* graph, const PinArray& outs, const PinArray& ins);
  // The first free output connected directly to the first free input that takes it: S_OK after
  // one connection, S_FALSE when no pair connects.
  static HRESULT ConnectFirstFreePair(IFilterGraph* graph, const PinArray& outs, const PinArray& ins);
  // Connects the pin to a free pin of the opposite direction on the filter (VFW_E_CIRCULAR_GRAPH
  // for the pin's own filter, E_FAIL for a filter of another graph).
  static HRESULT ConnectPinToFilter(IPin* pin, IBaseFilter* filter);
  static HRESULT ConnectPinToFilterIC(IPin* pin, IBaseFilter* filter);
  // Disconnects every connected pin, outputs first: S_OK when one was connected, S_FALSE when none.
  static HRESULT DisconnectPins(IBaseFilter* filter);
  // Disconnects a connected pin and its peer (output side first) and gives the peer (optional out
  // pointer); S_FALSE for a pin that was not connected.
  static HRESULT DisconnectPin(IFilterGraph* graph, IPin* pin, IPin** opposite);
  // The filter at the other end of the pin's connection.
  static HRESULT FilterFromPin(IPin* pin, IBaseFilter** filter);
  // The graph of the pin's filter (and that filter, optional).
  static HRESULT PinGraph(IPin* pin, IFilterGraph** graph, IBaseFilter** filter);
  // VFW_E_NOT_IN_GRAPH for a filter in no graph.
  static HRESULT FilterGraphGet(IBaseFilter* filter, IFilterGraph** graph);
  // E_FAIL unless both filters are in one graph.
  static HRESULT CommonGraph(IBaseFilter* a, IBaseFilter* b, IFilterGraph** graph);
  // The graph's filters in enumeration order; S_FALSE for an empty graph.
  static HRESULT FilterList(IFilterGraph* graph, FilterArray& filters);
  // The filters connected to the pins the selector takes (each once); S_FALSE when none.
  static HRESULT NeighbourFilters(IBaseFilter* filter, FilterArray& filters, CPinSelection& selector);
  // From the filter at the other end of a connected pin, the filters where the connections in the
  // pin's direction end (downstream from an output, upstream from an input); S_FALSE when none.
  static HRESULT TerminalFilters(IPin* pin, FilterArray& filters);
  // Filters with a connected pin whose connected pins all have the direction (outputs: sources,
  // inputs: renderers); S_FALSE when none.
  static HRESULT EndFilters(IFilterGraph* graph, FilterArray& filters, PIN_DIRECTION direction);
  // S_OK when every connected pin has the direction; S_FALSE otherwise or when none is connected.
  static HRESULT PinsAllDirection(IBaseFilter* filter, PIN_DIRECTION direction);
  // S_OK when any pin is connected.
  static HRESULT IsConnected(IBaseFilter* filter);
  // Removes the filter; a filter with one connection on a side and the same type on both sides is
  // bridged: its upstream peer is connected to its downstream peer directly with that type. E_FAIL
  // (graph untouched) when the types differ or both sides have several connections.
  static HRESULT RemoveFilterAndBridge(IBaseFilter* filter);
};

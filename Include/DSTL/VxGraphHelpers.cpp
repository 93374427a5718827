/*
 * Small DirectShow graph tools: they test a capture pin's format, set a named property, splice a
 * decoder between a pin and a sink, and clear a graph.
 */
#include "DSTL/VxGraphHelpers.h"

#include "dshow/filters.h"

namespace VxGraphHelpers {

bool PinIsMJPEG(IPin* pin) {
  CComQIPtr<IAMStreamConfig> config(pin);
  if (!config) return false;
  AM_MEDIA_TYPE* type = nullptr;
  // GetFormat allocates the type it returns, so it has to be deleted once the subtype is read.
  if (FAILED(config->GetFormat(&type)) || !type) return false;
  const bool mjpeg = IsEqualGUID(type->subtype, MEDIASUBTYPE_MJPG);
  DeleteMediaType(type);
  return mjpeg;
}

HRESULT ObjectPropSet(IUnknown* object, LPCWSTR name, LPCWSTR value) {
  CComQIPtr<IVxProps> props(object);
  if (!props) return S_FALSE;
  CComBSTR key(name), text(value);
  // CComBSTR holds null for a null string too, so a null name or value throws just like a failed
  // allocation.
  if (!key.m_str || !text.m_str) throw E_OUTOFMEMORY;
  return props->PropsSet(key, text);
}

HRESULT MJPEGDecoderInsert(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IPin* pin, IBaseFilter* sink,
                           IBaseFilter** decoder, HRESULT* created) {
  CComPtr<IBaseFilter> filter;
  *created = filter.CoCreateInstance(clsid, nullptr, CLSCTX_ALL);
  if (FAILED(*created)) return *created;
  HRESULT hr = graph->AddFilter(filter, name);
  if (FAILED(hr)) return hr;
  hr = CFilterHelp::ConnectPinToFilter(pin, filter);
  if (SUCCEEDED(hr)) {
    int connections = 0;
    hr = CFilterHelp::ConnectFilters(filter, sink, &connections);
    // Success without a single connection would leave the decoder feeding nothing, so it counts as
    // failure and is undone below.
    if (hr == S_OK && connections == 0) hr = E_FAIL;
  }
  if (FAILED(hr)) {
    CFilterHelp::DisconnectPins(filter);
    graph->RemoveFilter(filter);
    return hr;
  }
  *decoder = filter.Detach();
  return S_OK;
}

void GraphEmpty(IGraphBuilder* graph) {
  if (!graph) return;
  // The filters are listed first because removing one while enumerating would invalidate the
  // enumerator.
  FilterArray filters;
  CFilterHelp::FilterList(graph, filters);
  for (const CComPtr<IBaseFilter>& filter : filters) {
    CFilterHelp::DisconnectPins(filter);
    graph->RemoveFilter(filter);
  }
}

}  // namespace VxGraphHelpers

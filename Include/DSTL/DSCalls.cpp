#include "DSTL/DSCalls.h"

#include "com/propbag.h"

#define DS_CALL(itf, call) ((itf) ? (itf)->call : E_INVALIDARG)

HRESULT FilterGraphAddFilter(IFilterGraph* pGraph, IBaseFilter* pFilter, LPCWSTR pName) {
  return DS_CALL(pGraph, AddFilter(pFilter, pName));
}
HRESULT FilterGraphRemoveFilter(IFilterGraph* pGraph, IBaseFilter* pFilter) {
  return DS_CALL(pGraph, RemoveFilter(pFilter));
}
HRESULT FilterGraphEnumFilters(IFilterGraph* pGraph, IEnumFilters** ppEnum) {
  return DS_CALL(pGraph, EnumFilters(ppEnum));
}
HRESULT FilterGraphConnectDirect(IFilterGraph* pGraph, IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt) {
  return DS_CALL(pGraph, ConnectDirect(pOut, pIn, pmt));
}
HRESULT FilterGraphDisconnect(IFilterGraph* pGraph, IPin* pPin) { return DS_CALL(pGraph, Disconnect(pPin)); }
HRESULT GraphBuilderConnect(IGraphBuilder* pGraph, IPin* pOut, IPin* pIn) {
  return DS_CALL(pGraph, Connect(pOut, pIn));
}
HRESULT GraphBuilderRenderFile(IGraphBuilder* pGraph, LPCWSTR pFileName) {
  return DS_CALL(pGraph, RenderFile(pFileName, nullptr));
}

HRESULT FilterEnumPins(IBaseFilter* pFilter, IEnumPins** ppEnum) { return DS_CALL(pFilter, EnumPins(ppEnum)); }
HRESULT FilterQueryInfo(IBaseFilter* pFilter, FILTER_INFO* pInfo) {
  return DS_CALL(pFilter, QueryFilterInfo(pInfo));
}

HRESULT PinConnectedTo(IPin* pPin, IPin** ppPeer) { return DS_CALL(pPin, ConnectedTo(ppPeer)); }
HRESULT PinConnectionMediaType(IPin* pPin, AM_MEDIA_TYPE* pmt) { return DS_CALL(pPin, ConnectionMediaType(pmt)); }
HRESULT PinQueryInfo(IPin* pPin, PIN_INFO* pInfo) { return DS_CALL(pPin, QueryPinInfo(pInfo)); }
HRESULT PinQueryDirection(IPin* pPin, PIN_DIRECTION* pDir) { return DS_CALL(pPin, QueryDirection(pDir)); }
HRESULT PinEnumMediaTypes(IPin* pPin, IEnumMediaTypes** ppEnum) { return DS_CALL(pPin, EnumMediaTypes(ppEnum)); }

HRESULT EnumNext(IEnumFilters* pEnum, IBaseFilter** ppItem, ULONG* pFetched) {
  return DS_CALL(pEnum, Next(1, ppItem, pFetched));
}
HRESULT EnumNext(IEnumPins* pEnum, IPin** ppItem, ULONG* pFetched) {
  return DS_CALL(pEnum, Next(1, ppItem, pFetched));
}
HRESULT EnumNext(IEnumMediaTypes* pEnum, AM_MEDIA_TYPE** ppItem, ULONG* pFetched) {
  return DS_CALL(pEnum, Next(1, ppItem, pFetched));
}
HRESULT EnumReset(IEnumFilters* pEnum) { return DS_CALL(pEnum, Reset()); }
HRESULT EnumReset(IEnumPins* pEnum) { return DS_CALL(pEnum, Reset()); }
HRESULT EnumReset(IEnumMediaTypes* pEnum) { return DS_CALL(pEnum, Reset()); }
HRESULT EnumReset(IEnumMoniker* pEnum) { return DS_CALL(pEnum, Reset()); }

HRESULT DevEnumCreateClassEnumerator(ICreateDevEnum* pDevEnum, REFCLSID category, IEnumMoniker** ppEnum) {
  return DS_CALL(pDevEnum, CreateClassEnumerator(category, ppEnum, 0));
}
HRESULT MonikerGetDisplayName(IMoniker* pMoniker, LPOLESTR* ppName) {
  return DS_CALL(pMoniker, GetDisplayName(nullptr, nullptr, ppName));
}
HRESULT PropertyBagReadFriendlyName(IPropertyBag* pBag, VARIANT* pValue) {
  return DS_CALL(pBag, Read(u"FriendlyName", pValue, nullptr));
}
HRESULT PersistStreamLoad(IPersistStream* pPersist, IStream* pStream) { return DS_CALL(pPersist, Load(pStream)); }
HRESULT KsPropertyGetPinCategory(IKsPropertySet* pProps, GUID* pCategory, DWORD* pcbReturned) {
  return DS_CALL(pProps, Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, pCategory, sizeof(GUID),
                             pcbReturned));
}

HRESULT CoCreateInstanceNoOuter(REFCLSID clsid, DWORD context, REFIID iid, void** ppv) {
  return CoCreateInstance(clsid, nullptr, context, iid, ppv);
}

LPCWSTR FilterStateName(LONG state) {
  switch (state) {
    case State_Stopped: return u"State_Stopped";
    case State_Paused: return u"State_Paused";
    case State_Running: return u"State_Running";
    default: return u"STATE UNKNOWN";
  }
}

LONG FilterDataWrite(HKEY hKey, const BYTE* data) {
  if (!data) return E_INVALIDARG;
  return RegSetValueExW(hKey, u"FilterData", 0, REG_BINARY, data, kFilterDataSize);
}

LONG FilterClsidWrite(HKEY hKey, REFCLSID clsid) {
  OLECHAR text[40];
  if (StringFromGUID2(clsid, text, 40) <= 0) return E_INVALIDARG;
  return RegSetValueExW(hKey, u"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>((wcslen(text) + 1) * sizeof(OLECHAR)));
}

// Uniform calls into DirectShow interfaces for the graph code: each refuses a null interface with
// E_INVALIDARG and otherwise returns the method's own result unchanged.
#pragma once
#include "dshow.h"
#include "win/registry.h"

struct IPropertyBag;

HRESULT FilterGraphAddFilter(IFilterGraph* pGraph, IBaseFilter* pFilter, LPCWSTR pName);
HRESULT FilterGraphRemoveFilter(IFilterGraph* pGraph, IBaseFilter* pFilter);
HRESULT FilterGraphEnumFilters(IFilterGraph* pGraph, IEnumFilters** ppEnum);
HRESULT FilterGraphConnectDirect(IFilterGraph* pGraph, IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt);
HRESULT FilterGraphDisconnect(IFilterGraph* pGraph, IPin* pPin);
HRESULT GraphBuilderConnect(IGraphBuilder* pGraph, IPin* pOut, IPin* pIn);
HRESULT GraphBuilderRenderFile(IGraphBuilder* pGraph, LPCWSTR pFileName);

HRESULT FilterEnumPins(IBaseFilter* pFilter, IEnumPins** ppEnum);
HRESULT FilterQueryInfo(IBaseFilter* pFilter, FILTER_INFO* pInfo);

HRESULT PinConnectedTo(IPin* pPin, IPin** ppPeer);
HRESULT PinConnectionMediaType(IPin* pPin, AM_MEDIA_TYPE* pmt);
HRESULT PinQueryInfo(IPin* pPin, PIN_INFO* pInfo);
HRESULT PinQueryDirection(IPin* pPin, PIN_DIRECTION* pDir);
HRESULT PinEnumMediaTypes(IPin* pPin, IEnumMediaTypes** ppEnum);

// Next with a count of 1.
HRESULT EnumNext(IEnumFilters* pEnum, IBaseFilter** ppItem, ULONG* pFetched);
HRESULT EnumNext(IEnumPins* pEnum, IPin** ppItem, ULONG* pFetched);
HRESULT EnumNext(IEnumMediaTypes* pEnum, AM_MEDIA_TYPE** ppItem, ULONG* pFetched);
HRESULT EnumReset(IEnumFilters* pEnum);
HRESULT EnumReset(IEnumPins* pEnum);
HRESULT EnumReset(IEnumMediaTypes* pEnum);
HRESULT EnumReset(IEnumMoniker* pEnum);

HRESULT DevEnumCreateClassEnumerator(ICreateDevEnum* pDevEnum, REFCLSID category, IEnumMoniker** ppEnum);
HRESULT MonikerGetDisplayName(IMoniker* pMoniker, LPOLESTR* ppName);
// Reads "FriendlyName".
HRESULT PropertyBagReadFriendlyName(IPropertyBag* pBag, VARIANT* pValue);
HRESULT PersistStreamLoad(IPersistStream* pPersist, IStream* pStream);
// The pin's category (AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY) into a 16-byte GUID.
HRESULT KsPropertyGetPinCategory(IKsPropertySet* pProps, GUID* pCategory, DWORD* pcbReturned);

HRESULT CoCreateInstanceNoOuter(REFCLSID clsid, DWORD context, REFIID iid, void** ppv);

// "State_Stopped", "State_Paused", "State_Running", or "STATE UNKNOWN".
LPCWSTR FilterStateName(LONG state);

// The filter registration data of a filter's key.
constexpr DWORD kFilterDataSize = 104;
// Sets "FilterData" (REG_BINARY) to the kFilterDataSize bytes of data; the registry call's result
// (E_INVALIDARG for null data).
LONG FilterDataWrite(HKEY hKey, const BYTE* data);
// Sets "CLSID" (REG_SZ) to the class id's registry text; the registry call's result.
LONG FilterClsidWrite(HKEY hKey, REFCLSID clsid);

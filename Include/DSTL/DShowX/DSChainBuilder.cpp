/*
 * Implements the graph steps of a chain: creating the graph, creating and adding filters,
 * connecting, rendering, and describing a failure. The work on the graph is passed to CFilterHelp
 * with the one graph held here, so CreateGraph comes before adding or rendering. The building
 * methods just return their result; a caller passes it to CheckResult, which tells the virtual
 * hook, and FormatError makes the text.
 */
#include "DSTL/DShowX/DSChainBuilder.h"

#include <algorithm>
#include <string>

#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "DSTL/DSCalls.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSChainBuilder";

bool HasText(LPCWSTR text) { return text && text[0]; }

// Creation by class id with a thrown exception of the creating module turned into E_UNEXPECTED.
HRESULT CreateGuarded(REFCLSID clsid, REFIID iid, void** object) {
  try {
    return CoCreateInstanceNoOuter(clsid, CLSCTX_INPROC_SERVER, iid, object);
  } catch (...) {
    *object = nullptr;
    return E_UNEXPECTED;
  }
}

}  // namespace

LPCWSTR CChainBuilder::StepName(int step) {
  switch (step) {
    case eCS_Create: return u"Create";
    case eCS_Insert: return u"Insert";
    case eCS_Connect: return u"Connect";
    case eCS_Render: return u"Render";
    case eCS_Misc: return u"Misc";
    case eCS_QI: return u"QI";
    default: return u"???";
  }
}

HRESULT CChainBuilder::CheckResult(int step, HRESULT hr, const ChainErrorInfo* info) {
  // The test is against S_OK and not FAILED, so success codes such as S_FALSE reach the hook too.
  // The hook's own result is ignored.
  if (hr != S_OK) OnChainHook(step, hr, info);
  return hr;
}

LPCWSTR CChainBuilder::GuidName(REFGUID guid, LPWSTR text, size_t size) {
  if (!text || size == 0) return u"";
  GuidTableSort();
  // The table is sorted before it is searched. A known name is cut to the buffer, and the returned
  // pointer is the caller's buffer.
  const LPCWSTR known = GuidNameLookup(&guid);
  if (HasText(known)) {
    wcsncpy_s(text, size, known, size - 1);
    return text;
  }
  return GuidToStr(&guid, text, size);
}

HRESULT CChainBuilder::OnChainHook(int, HRESULT, const ChainErrorInfo*) { return 0; }

HRESULT CChainBuilder::CreateGraph() {
  // The old graph goes first, so a failed creation leaves no graph rather than the previous one.
  m_spGraph.Release();
  return CreateGuarded(CLSID_FilterGraph, IID_IGraphBuilder, reinterpret_cast<void**>(&m_spGraph));
}

HRESULT CChainBuilder::CreateFilter(REFCLSID clsid, IBaseFilter** filter) {
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "ppFilter != 0")) return E_POINTER;
  *filter = nullptr;
  return CreateGuarded(clsid, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

HRESULT CChainBuilder::CreateAndAddFilter(REFCLSID clsid, LPCWSTR name, IBaseFilter** filter) {
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "ppFilter != 0")) return E_POINTER;
  *filter = nullptr;
  CComPtr<IBaseFilter> created;
  HRESULT hr = CreateFilter(clsid, &created);
  if (FAILED(hr)) return hr;
  // The local pointer owns the filter until it is in the graph, so a failed add releases it and
  // the caller's pointer stays null. Success codes other than S_OK pass this step and are returned
  // as S_OK.
  hr = CFilterHelp::AddFilter(m_spGraph, name, created, false);
  if (FAILED(hr)) return hr;
  *filter = created.Detach();
  return S_OK;
}

HRESULT CChainBuilder::AddSinkFilter(IBaseFilter* filter) {
  return CFilterHelp::AddFilter(m_spGraph, kSinkFilterName, filter, true);
}

HRESULT CChainBuilder::ConnectFilters(IBaseFilter* out, IBaseFilter* in, int* connections) {
  return CFilterHelp::ConnectFilters(out, in, connections);
}

HRESULT CChainBuilder::RenderFile(LPCWSTR fileName) { return CFilterHelp::RenderFile(m_spGraph, fileName); }

LPCWSTR CChainBuilder::FormatError(int step, HRESULT hr, const ChainErrorInfo* info, LPWSTR text, size_t size) {
  if (!VX_CHECK_TEXT_AT(kSource, text != nullptr && size > 0, "pszErr != 0 || cSize > 0")) return nullptr;
  if (size > kErrorTextSize) size = kErrorTextSize;
  WCHAR head[64];
  // 64 characters are enough: the longest step name and eight hex digits make 40.
  swprintf(head, 64, u"Graph building error, %s=0x%X", StepName(step), static_cast<DWORD>(hr));
  std::u16string all = head;
  const ChainErrorInfo none;
  const ChainErrorInfo& record = info ? *info : none;
  if (step == eCS_Connect) {
    all += u", filters: ";
    all += HasText(record.pszFilterName) ? record.pszFilterName : u"???";
    all += u" -> ";
    all += HasText(record.pszFilterName2) ? record.pszFilterName2 : u"???";
  } else if (step >= eCS_Create && step <= eCS_QI) {
    all += u", filter: ";
    WCHAR guidText[128];
    if (HasText(record.pszFilterName))
      all += record.pszFilterName;
    else if (record.pClsid && !IsEqualGUID(*record.pClsid, GUID_NULL))
      all += GuidName(*record.pClsid, guidText, 128);
    else
      all += u"???";
  }
  // Limiting the count to size - 1 makes wcsncpy_s cut a long text and terminate it instead of
  // treating it as an error.
  wcsncpy_s(text, size, all.c_str(), std::min(all.size(), size - 1));
  return text;
}

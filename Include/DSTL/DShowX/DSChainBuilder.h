// The base of a DirectShow chain: it owns one filter graph, creates and adds filters, and turns a
// failed building step into an error text.
#pragma once
#include "DSTL/DShowX/DSFilterHelp.h"

// The building steps, as error texts name them.
enum eChainStep : int {
  eCS_Create = 0,
  eCS_Insert = 1,
  eCS_Connect = 2,
  eCS_Render = 3,
  eCS_Misc = 4,
  eCS_QI = 5,
};

// What a failed building step was working on.
struct ChainErrorInfo {
  LPCWSTR pszFilterName = nullptr;
  const CLSID* pClsid = nullptr;
  DWORD_PTR dwParam = 0;
  LPCWSTR pszFilterName2 = nullptr;
  DWORD_PTR dwParam2 = 0;
};

// The graph name of the system's sink filter.
inline constexpr const char16_t* kSinkFilterName = u"Corvane VxSink";

class CChainBuilder {
 public:
  static constexpr size_t kErrorTextSize = 512;

  CChainBuilder() = default;
  virtual ~CChainBuilder() = default;
  CChainBuilder(const CChainBuilder&) = delete;
  CChainBuilder& operator=(const CChainBuilder&) = delete;

  // Calls the hook for a result other than S_OK; returns the result.
  virtual HRESULT CheckResult(int step, HRESULT hr, const ChainErrorInfo* info);
  // A readable name of the identifier: its name in the core's table, else its registry text.
  virtual LPCWSTR GuidName(REFGUID guid, LPWSTR text, size_t size);
  // Told about every failed step; 0.
  virtual HRESULT OnChainHook(int step, HRESULT hr, const ChainErrorInfo* info);

  // Drops a held graph and creates a new one (E_UNEXPECTED when the creation throws).
  HRESULT CreateGraph();
  // Lets the held graph go.
  void ReleaseGraph() { m_spGraph.Release(); }
  // The graph, without a reference of its own.
  IGraphBuilder* GetGraph() const { return m_spGraph; }
  HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter);
  // Creates and adds the filter; it is handed out only when it was added (also under a changed name).
  HRESULT CreateAndAddFilter(REFCLSID clsid, LPCWSTR name, IBaseFilter** filter);
  // Adds the sink under its graph name; a name already taken gives VFW_E_DUPLICATE_NAME.
  HRESULT AddSinkFilter(IBaseFilter* filter);
  HRESULT ConnectFilters(IBaseFilter* out, IBaseFilter* in, int* connections);
  HRESULT RenderFile(LPCWSTR fileName);

  // "Graph building error, <step>=0x<hr>" and the filter (or, for Connect, both filters) of the
  // record, cut to the buffer (at most kErrorTextSize characters with the terminator).
  LPCWSTR FormatError(int step, HRESULT hr, const ChainErrorInfo* info, LPWSTR text, size_t size);

  // The name of a step ("???" for an unknown one).
  static LPCWSTR StepName(int step);

 private:
  CComPtr<IGraphBuilder> m_spGraph;
};

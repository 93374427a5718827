// The process-wide decoder choice table: for a media file name or URL, the row that says which
// back-end decodes it ("ffmpeg" or "dshow") and which splitter and decoder filters a DirectShow
// chain tries, in order. The rows are a property node "m-decode" written from built-in defaults and
// overlaid with the values stored under the subkey "Decode" of the file object's registry key.
#pragma once
#include <map>
#include <string>

#include "Base/VxAutoObj.h"
#include "Base/VxSynchro.h"
#include "XML/XMLNode.h"
#include "dshow.h"

class CDecodeParser : public AutoObjBase<CDecodeParser, IUnknown> {
 public:
  // The table with one added reference, created on first call. E_POINTER without an out pointer.
  static HRESULT Instance(CDecodeParser** out);
  // The last release destroys the table and clears the process-wide pointer, so that a later
  // Instance starts an empty table.
  STDMETHOD_(ULONG, Release)() override;

  // Fills the table once: enumerates the installed filters (by friendly name), writes the defaults
  // and overlays the registry. S_OK, S_FALSE when already filled, or the failure of the DirectShow
  // filter enumeration (the table then stays unfilled and the next call tries again).
  HRESULT InitDecode();
  // Writes the default rows and overlays the values of "<key>\Decode".
  void UpdateDefaults(LPCWSTR key);
  // The row for a file name or URL (with a reference), or an empty pointer when no rule matches.
  XMLNodePtr GetFileType_new(LPCWSTR name);
  // Creates a filter named by a class id in braces, a moniker display name ("@...") or a friendly
  // name of the installed filters. The description (owned by the caller) is updated for its log
  // lines. E_INVALIDARG without a name or out pointer; 0x80070002 for an unknown friendly name.
  HRESULT CreateFilter(LPCWSTR name, IBaseFilter** filter, BSTR* description);

  // The table node (for the DirectShow source chain, which reads the "FCC" and "ACM" rows).
  XMLNodePtr Table();

 private:
  CDecodeParser() = default;
  ~CDecodeParser() override = default;

  void FiltersAdd(REFCLSID category, LPCWSTR label, HRESULT* result);
  XMLNodePtr RowGet(LPCWSTR rowName);
  HRESULT FilterByName(LPCWSTR name, IBaseFilter** filter, BSTR* description);

  CRWSynchroLiteRW m_lock;
  std::map<std::u16string, std::u16string> m_mapFilters;  // friendly name -> display name, lower-cased
  XMLNodePtr m_pNode;                                      // "m-decode"
  bool m_bInitialized = false;
};

// The registry key of the file object's defaults; the table's overlay is its subkey "Decode".
inline constexpr LPCWSTR kVxFileRegistryKey = u"Software\\Corvane\\Tessaly\\VxFile";

// The ticker content routines that live content hands its entries and rows to, until the
// generator's ticker content and table rows are built: they do nothing yet.
#include "CoZrCharGen.h"

HRESULT CCoCharGen::TickerAddContent_Int(CCGItem*, LPCWSTR, LPCWSTR) { return E_NOTIMPL; }

HRESULT CCoCharGen::TableRowsUpdate(CCGItem*, CoXMLNode*, LPCWSTR, LPCWSTR, LONG, CCGItem*) { return E_NOTIMPL; }

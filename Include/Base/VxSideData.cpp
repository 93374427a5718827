/*
 * Writes named strings and data items through IQvSideData, which SideDataOf looks up on the object
 * or on the frame factory. Both setters stop with E_NOINTERFACE before they copy a text.
 */
#include "Base/VxSideData.h"

#include "Base/VxModule.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"

namespace {
CComPtr<IQvSideData> SideDataOf(IUnknown* object) {
  CComPtr<IQvSideData> side;
  IUnknown* holder = object ? object : static_cast<IUnknown*>(QvFactory_Get());
  // The result is not checked: a failed query leaves the pointer null, which is what the callers
  // test.
  if (holder) holder->QueryInterface(IID_IQvSideData, reinterpret_cast<void**>(&side));
  return side;
}

CComBSTR TextCopy(LPCWSTR text) {
  CComBSTR copy(text);
  // Null stays null, so a removal is not mistaken for a failed copy.
  if (text && !copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}
}  // namespace

HRESULT SideDataStrSet(IUnknown* object, LPCWSTR id, LPCWSTR text) {
  CComPtr<IQvSideData> side = SideDataOf(object);
  if (!side) return E_NOINTERFACE;
  CComBSTR name = TextCopy(id);
  CComBSTR value = TextCopy(text);
  return side->QvStrSet(name, value);
}

HRESULT SideDataStartTimeClear(IUnknown* object) { return SideDataStrSet(object, u"SRMT_START_TIME", nullptr); }

HRESULT SideDataRemove(IUnknown* object, LPCWSTR id) {
  CComPtr<IQvSideData> side = SideDataOf(object);
  if (!side) return E_NOINTERFACE;
  CComBSTR name = TextCopy(id);
  return side->QvDataSet(name, -1, 0);
}

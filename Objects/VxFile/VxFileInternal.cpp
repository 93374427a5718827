// Internal objects handed out by the file object: its delay plug-in by the type "delay", else
// what the object shell gives (a new object of a registered class named by its identifier).
#include "CoVxFile.h"

STDMETHODIMP CCoVxFile::ObjectGetInternal(BSTR _bsType, IUnknown** _ppObject) {
  if (_bsType && lstrcmpiW(_bsType, u"delay") == 0) return DelayPluginGet(_ppObject);
  return GetInternal_(_bsType, _ppObject);
}

// Internal objects handed out by the file object: its delay plug-in by the type "delay", else
// what the object shell gives (a new object of a registered class named by its identifier); the
// file object made for use inside the module; frames as the internal frame interface.
#include "VxFileInternal.h"

#include <new>

#include "CoVxFile.h"
#include "DirectX/DXHelpers.h"

namespace {
constexpr char kSource[] = "VxFileInternal.cpp";
}

STDMETHODIMP CCoVxFile::ObjectGetInternal(BSTR _bsType, IUnknown** _ppObject) {
  if (_bsType && lstrcmpiW(_bsType, u"delay") == 0) return DelayPluginGet(_ppObject);
  return GetInternal_(_bsType, _ppObject);
}

HRESULT CCoVxFile::CreateInternal_I(IVxObject** _ppItem, INT mixer) {
  if (!VX_CHECK_TEXT_AT(kSource, _ppItem != nullptr, "_ppItem != 0")) return E_POINTER;
  *_ppItem = nullptr;
  CComObject<CCoVxFile>* made = nullptr;
  try {
    made = new (std::nothrow) CComObject<CCoVxFile>(nullptr);
  } catch (...) {
    made = nullptr;
  }
  if (!made) return E_OUTOFMEMORY;
  made->SetVoid(nullptr);
  made->InternalFinalConstructAddRef();
  HRESULT hr = made->_AtlInitialConstruct();
  if (SUCCEEDED(hr)) hr = made->FinalConstruct_I(true, mixer);
  made->InternalFinalConstructRelease();
  if (SUCCEEDED(hr)) hr = made->QueryInterface(IID_IVxObject, reinterpret_cast<void**>(_ppItem));
  if (FAILED(hr)) {
    *_ppItem = nullptr;
    delete made;
  }
  return hr;
}

HRESULT Frame_VxFrameGet(IUnknown* frame, IVxFrame_I** out) {
  if (!frame) return E_INVALIDARG;
  CComPtr<IQvFrame> local;
  if (SUCCEEDED(DXHelpers::FrameMakeLocal(frame, &local)) && local)
    return local->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(out));
  CComPtr<IQvBuffer> buffer;
  const HRESULT hr = Frame_BufferGetLocal(frame, &buffer);
  if (FAILED(hr)) return hr;
  return buffer->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(out));
}

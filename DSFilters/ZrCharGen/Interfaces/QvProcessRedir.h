// IQvProcess of a plug-in: each frame goes to the plug-in's own frame path, T::OnMediaReceive.
#pragma once
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"

template <class T>
class ATL_NO_VTABLE IQvProcessRedir : public IQvProcess {
 public:
  // No frames are held back: the rest count is always 0.
  STDMETHOD(ProcessFrame)(IQvFrame* _pFrameIn, IQvFrame** _ppFrameOut, LONG* _pnFramesRest, BSTR) override {
    if (_pnFramesRest) *_pnFramesRest = 0;
    IUnknown* result = nullptr;
    const HRESULT hr = static_cast<T*>(this)->OnMediaReceive(0, nullptr, _pFrameIn, _ppFrameOut ? &result : nullptr);
    if (_ppFrameOut) {
      *_ppFrameOut = nullptr;
      if (result) {
        result->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(_ppFrameOut));
        result->Release();
      }
    }
    return hr;
  }
};

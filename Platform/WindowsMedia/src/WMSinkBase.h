// What the three sinks share: the IWMWriterSink calls (the writer of this layer talks to its
// sinks through IWMPacketSink_I instead), the status callbacks and the interface map.
#pragma once
#include <sys/stat.h>

#include "WMMux.h"
#include "com/refcounted.h"

namespace corvane::wmf {

template <class Self, class Face>
class CWMSinkBase : public CRefCounted<Self, Face, IWMRegisterCallback, IWMPacketSink_I> {
 public:
  STDMETHOD(OnHeader)(INSSBuffer*) override { return S_OK; }
  STDMETHOD(IsRealTime)(BOOL* p) override {
    if (!p) return E_POINTER;
    *p = TRUE;
    return S_OK;
  }
  STDMETHOD(AllocateDataUnit)(DWORD, INSSBuffer** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(OnDataUnit)(INSSBuffer*) override { return S_OK; }
  STDMETHOD(OnEndWriting)() override { return S_OK; }

  STDMETHOD(Advise)(IWMStatusCallback* callback, void* context) override { return m_status.Advise(callback, context); }
  STDMETHOD(Unadvise)(IWMStatusCallback* callback, void* context) override {
    return m_status.Unadvise(callback, context);
  }

 protected:
  StatusCallbacks& Status() { return m_status; }
  // The bases of the sink interface answer for it.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IWMWriterSink) || IsSinkBase(riid))
      return this->Answer(static_cast<Face*>(this), ppv);
    return E_NOINTERFACE;
  }

 private:
  static bool IsSinkBase(REFIID riid) {
    if constexpr (std::is_base_of_v<IWMWriterFileSink, Face>) return IsEqualIID(riid, IID_IWMWriterFileSink);
    return false;
  }
  StatusCallbacks m_status;
};

}  // namespace corvane::wmf

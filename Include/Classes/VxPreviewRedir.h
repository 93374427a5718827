// IVxPreviewRedir<Co, I>: a media object's IVxPreview, answered by its preview object. Every call
// takes the preview object under a slim lock only long enough for a counted reference and then
// calls it without a lock; without a preview object each call answers Co::PreviewNone_I()
// (E_NOINTERFACE unless Co hides it).
#pragma once
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

template <class Co, class I = IVxPreview>
class IVxPreviewRedir : public I {
 public:
  IVxPreviewRedir() = default;
  IVxPreviewRedir(const IVxPreviewRedir&) = delete;
  IVxPreviewRedir& operator=(const IVxPreviewRedir&) = delete;
  ~IVxPreviewRedir() { PreviewObjectSet(nullptr); }

  HRESULT PreviewNone_I() { return E_NOINTERFACE; }

  // The preview object (null: none); the old one is released outside the lock.
  void PreviewObjectSet(IUnknown* preview) {
    if (preview) preview->AddRef();
    AcquireSRWLockExclusive(&m_lockPreview);
    IUnknown* old = m_pPreview;
    m_pPreview = preview;
    ReleaseSRWLockExclusive(&m_lockPreview);
    if (old) old->Release();
  }
  // The preview object with a reference, or null.
  CComPtr<IUnknown> PreviewObjectGet() {
    AcquireSRWLockShared(&m_lockPreview);
    CComPtr<IUnknown> preview(m_pPreview);
    ReleaseSRWLockShared(&m_lockPreview);
    return preview;
  }

  // The preview object's IVxPreview: E_NOINTERFACE without a preview object, E_UNEXPECTED when it
  // went between the first look and the locked read.
  HRESULT PreviewGet_I(IVxPreview** out) {
    *out = nullptr;
    if (!__atomic_load_n(&m_pPreview, __ATOMIC_ACQUIRE)) return E_NOINTERFACE;
    CComPtr<IUnknown> preview = PreviewObjectGet();
    if (!preview) return E_UNEXPECTED;
    return preview->QueryInterface(__uuidof(IVxPreview), reinterpret_cast<void**>(out));
  }

  STDMETHOD(PreviewEnable)(BSTR _bsChannelID, LONG _bAudio, LONG _bVideo) override {
    return Call([&](IVxPreview* p) { return p->PreviewEnable(_bsChannelID, _bAudio, _bVideo); });
  }
  STDMETHOD(PreviewWindowSet)(BSTR _bsChannelID, LONGLONG _llParentWnd) override {
    return Call([&](IVxPreview* p) { return p->PreviewWindowSet(_bsChannelID, _llParentWnd); });
  }
  STDMETHOD(PreviewFullScreen)(BSTR _bsChannelID, LONG _bFullScreen, LONG _nDisplay) override {
    return Call([&](IVxPreview* p) { return p->PreviewFullScreen(_bsChannelID, _bFullScreen, _nDisplay); });
  }
  STDMETHOD(PreviewIsFullScreen)(BSTR _bsChannelID, LONG* _pbFullScreen, LONG* _pnDisplay) override {
    return Call([&](IVxPreview* p) { return p->PreviewIsFullScreen(_bsChannelID, _pbFullScreen, _pnDisplay); });
  }
  STDMETHOD(PreviewAudioVolumeSet)(BSTR _bsChannelID, LONG _nAudioChannel, DOUBLE _dblAttenuationDb) override {
    return Call([&](IVxPreview* p) { return p->PreviewAudioVolumeSet(_bsChannelID, _nAudioChannel, _dblAttenuationDb); });
  }
  STDMETHOD(PreviewAudioVolumeGet)(BSTR _bsChannelID, LONG _nAudioChannel, DOUBLE* _pdblAttenuationDb) override {
    return Call(
        [&](IVxPreview* p) { return p->PreviewAudioVolumeGet(_bsChannelID, _nAudioChannel, _pdblAttenuationDb); });
  }
  STDMETHOD(PreviewSetCursor)(BSTR _bsChannelID, eVxCursorType _eCursor) override {
    return Call([&](IVxPreview* p) { return p->PreviewSetCursor(_bsChannelID, _eCursor); });
  }
  STDMETHOD(PreviewIsEnabled)(BSTR _bsChannelID, LONG* _pbAudio, LONG* _pbVideo) override {
    return Call([&](IVxPreview* p) { return p->PreviewIsEnabled(_bsChannelID, _pbAudio, _pbVideo); });
  }
  STDMETHOD(PreviewWindowSetVB6)(BSTR _bsChannelID, LONG _nParentWnd) override {
    return Call([&](IVxPreview* p) { return p->PreviewWindowSetVB6(_bsChannelID, _nParentWnd); });
  }

 private:
  template <class Fn>
  HRESULT Call(Fn&& fn) {
    CComPtr<IVxPreview> preview;
    HRESULT hr = PreviewGet_I(&preview);
    if (hr == E_NOINTERFACE && !preview) hr = static_cast<Co*>(this)->PreviewNone_I();
    if (FAILED(hr)) return hr;
    return fn(preview);
  }

  SRWLOCK m_lockPreview = SRWLOCK_INIT;
  IUnknown* m_pPreview = nullptr;
};

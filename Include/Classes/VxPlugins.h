// The plug-in list of a media object: IVxPluginsImpl<T, IVxPlugins_I> answers IVxPlugins and its
// internal extension IVxPlugins_I, tells the plug-ins when the object's stream ends or is flushed,
// and passes every frame the object sends through them (Plugins_OnMediaReceive), newest plug-in
// first, after the built-in overlays.
//
// A plug-in is any object that answers IVxPlugin; each entry keeps one reference to it and the
// caller's 64-bit user value, which goes back to the plug-in with every call. Two plug-ins are the
// same when their IUnknown pointers are equal; the list never holds one twice.
//
// One slim reader/writer lock guards the list: reads take it shared, changes and the frame pass
// take it exclusive. Plug-ins are called with the lock held and must not call the host's
// IVxPlugins from there (the lock is not re-entrant).
//
// The template is thin: the state and the work lie in the non-template CVxPluginsCore
// (VxPlugins.cpp). T (which also derives from IVxPropsImpl) may hide these hooks:
//   LPCWSTR PluginsClassName_I()                 class name in log lines ("CCoVxPlaylist")
//   XMLNodePtr PluginsSettingsNode_I()           where the pass reads its settings (the root)
//   XMLNodePtr PluginsStatNode_I()               where the pass writes its statistics ("stat")
//   HRESULT OverlayAudioRms_I(IUnknown* frame, IUnknown** newFrame, const XMLNodePtr& settings)
//   HRESULT OverlayAudioWaveform_I(IUnknown* frame, IUnknown** newFrame, const XMLNodePtr& settings)
//     the drawing of the level bars and of the waveform: with `newFrame` a drawn copy comes back
//     there, without it the frame itself is drawn on. The defaults draw nothing.
#pragma once
#include "Base/VxAverage.h"
#include "Base/VxMaps.h"
#include "TypeLib/Internal.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"


// The built-in overlays of the frame pass.
enum eVxPluginsOverlay : INT {
  eVxPO_AudioRms = 0,
  eVxPO_AudioWaveform = 1,
};

// The non-template state and work of IVxPluginsImpl.
class CVxPluginsCore {
 public:
  using CPluginsMap = CSimpleMap2<CComPtr<IVxPlugin>, LONGLONG, false>;

  CVxPluginsCore();
  virtual ~CVxPluginsCore();
  CVxPluginsCore(const CVxPluginsCore&) = delete;
  CVxPluginsCore& operator=(const CVxPluginsCore&) = delete;

  // ---- IVxPlugins / IVxPlugins_I ----
  HRESULT PluginsGetCount_(LONG* count);
  HRESULT PluginsGetByIndex_(LONG index, IUnknown** plugin, LONGLONG* userData);
  HRESULT PluginsAdd_(IUnknown* plugin, LONGLONG userData);
  // A null plug-in removes them all and answers E_INVALIDARG.
  HRESULT PluginsRemove_(IUnknown* plugin);
  HRESULT PluginsGetByIndexVB6_(LONG index, IUnknown** plugin, LONG* userData);
  HRESULT PluginsReorder_(IUnknown* plugin, LONG orderChange);
  HRESULT PluginsQueryInterface_(REFIID riid, void** ppv);

  // ---- for the object itself ----
  // Tells every plug-in, in list order, that the stream ended (was flushed); the first failure
  // stops the pass and is returned.
  HRESULT Plugins_OnMediaEnd(IUnknown* sender, ULONG flags);
  HRESULT Plugins_OnMediaFlush(IUnknown* sender, ULONG flags);
  // Passes one frame (it must answer IVxFrame_I) through the overlays and the plug-ins. On success
  // *result holds the frame the pass produced (the input frame when nothing replaced it), or null
  // when a plug-in left no frame; S_FALSE when the list is empty after the pass. A plug-in's
  // failure ends the pass with that failure; plug-ins that answer RPC_S_SERVER_UNAVAILABLE or
  // RPC_S_CALL_FAILED are dropped and the pass goes on.
  HRESULT Plugins_OnMediaReceive(IUnknown* sender, IUnknown* frame, IVxFrame_I** result);
  // The first plug-in in list order that is a character generator (asked under the shared lock);
  // E_NOINTERFACE when none is.
  HRESULT Plugins_CharGenGet(IZrCharGen** charGen);
  // Hands an event of the object to every plug-in that answers IVxCallback, in list order, with
  // the plug-in's user value (under the shared lock). The result of the last call; S_FALSE when no
  // plug-in takes events.
  HRESULT Plugins_OnEvent(BSTR channel, BSTR name, BSTR param, IUnknown* object);

  // ---- the filter plug-ins of the object's input ----
  // Each creates its filter (VxAudioFFM, VxFilterFFM) on first use, hands it the description
  // ("afilter", "vfilter") and passes the frame through it. S_FALSE when nothing was filtered (an
  // empty description, no filter, no IVxProps on it, or no output frame); otherwise the result of
  // asking the output for IVxFrame_I. The caller passes on the results in order, or the input
  // frame when there is none.
  HRESULT AudioFilterCreate(LPCWSTR description, IUnknown* frame, IVxFrame_I** result);
  // A video filter may give two frames for one input (a doubled frame rate): the input's time is
  // split at its middle between them, both carry twice the input's rate, and only the first keeps
  // the break flag. `second` is written only then.
  HRESULT _VFilterUpdate(LPCWSTR description, IUnknown* frame, IVxFrame_I** first, IVxFrame_I** second);

  // Members in this order (the filter plug-ins are created by the object, see AudioFilterCreate).
  SRWLOCK m_srwLock = SRWLOCK_INIT;
  CPluginsMap m_mapPlugins;      // plug-ins in list order with their user values
  CComPtr<IVxPlugin> m_pVFilter;  // "vfilter"
  CComPtr<IVxPlugin> m_pAFilter;  // "afilter"
  VxAverageTime m_avgPass{30};    // durations of the frame pass

 protected:
  // The object side, answered by IVxPluginsImpl from T.
  virtual IUnknown* PluginsHostUnknown() = 0;
  virtual LPCWSTR PluginsHostClass() = 0;
  virtual XMLNodePtr PluginsHostSettings() = 0;
  virtual XMLNodePtr PluginsHostStatNode() = 0;
  virtual HRESULT PluginsHostOverlay(eVxPluginsOverlay kind, IUnknown* frame, IUnknown** newFrame,
                                     const XMLNodePtr& settings) = 0;

 private:
  // Under the exclusive lock: the first entry that is the same object as `identity`, or -1.
  int FindLocked(IUnknown* identity);
  // Under the exclusive lock: the end notice of entry `index`, then its removal.
  void EndEntryLocked(int index);
  HRESULT NoticePass(bool flush, IUnknown* sender, ULONG flags);
  // The filter in `member` (created when still empty) with `description` set under `key`; null when
  // it cannot be created or does not answer IVxProps.
  static CComPtr<IVxPlugin> FilterPrepare(CComPtr<IVxPlugin>& member, REFCLSID clsid, LPCWSTR key,
                                          LPCWSTR description);
};

template <class T, class I = IVxPlugins_I>
class IVxPluginsImpl : public I, public CVxPluginsCore {
 public:
  // ---- hooks T may hide ----
  LPCWSTR PluginsClassName_I() { return u"IVxPluginsImpl"; }
  XMLNodePtr PluginsSettingsNode_I() { return Self()->_GetXMLNode(nullptr); }
  XMLNodePtr PluginsStatNode_I() { return Self()->StatNodeGet(u"stat"); }
  HRESULT OverlayAudioRms_I(IUnknown*, IUnknown**, const XMLNodePtr&) { return S_FALSE; }
  HRESULT OverlayAudioWaveform_I(IUnknown*, IUnknown**, const XMLNodePtr&) { return S_FALSE; }

  // ---- IVxPlugins ----
  STDMETHOD(PluginsGetCount)(LONG* _pnCount) override { return PluginsGetCount_(_pnCount); }
  STDMETHOD(PluginsGetByIndex)(LONG _nIndex, IUnknown** _ppPlugin, LONGLONG* _pllUserData) override {
    return PluginsGetByIndex_(_nIndex, _ppPlugin, _pllUserData);
  }
  STDMETHOD(PluginsAdd)(IUnknown* _pPlugin, LONGLONG _llUserData) override {
    return PluginsAdd_(_pPlugin, _llUserData);
  }
  STDMETHOD(PluginsRemove)(IUnknown* _pPlugin) override { return PluginsRemove_(_pPlugin); }
  STDMETHOD(PluginsAddVB6)(IUnknown* _pPlugin, LONG _nUserData) override {
    return PluginsAdd_(_pPlugin, static_cast<LONGLONG>(_nUserData));
  }
  STDMETHOD(PluginsGetByIndexVB6)(LONG _nIndex, IUnknown** _ppPlugin, LONG* _pnUserData) override {
    return PluginsGetByIndexVB6_(_nIndex, _ppPlugin, _pnUserData);
  }
  STDMETHOD(PluginsReorder)(IUnknown* _pPlugin, LONG _nOrderChange) override {
    return PluginsReorder_(_pPlugin, _nOrderChange);
  }
  // ---- IVxPlugins_I ----
  STDMETHOD(PluginsQueryInterface)(REFIID _riid, void** _ppv) override { return PluginsQueryInterface_(_riid, _ppv); }

 protected:
  T* Self() { return static_cast<T*>(this); }

  IUnknown* PluginsHostUnknown() final { return Self()->GetUnknown(); }
  LPCWSTR PluginsHostClass() final { return Self()->PluginsClassName_I(); }
  XMLNodePtr PluginsHostSettings() final { return Self()->PluginsSettingsNode_I(); }
  XMLNodePtr PluginsHostStatNode() final { return Self()->PluginsStatNode_I(); }
  HRESULT PluginsHostOverlay(eVxPluginsOverlay kind, IUnknown* frame, IUnknown** newFrame,
                             const XMLNodePtr& settings) final {
    return kind == eVxPO_AudioRms ? Self()->OverlayAudioRms_I(frame, newFrame, settings)
                                  : Self()->OverlayAudioWaveform_I(frame, newFrame, settings);
  }
};

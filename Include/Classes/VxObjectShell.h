// The object shell of the media objects: IVxObjectImpl<Co, I> answers IVxObject for every media
// object class: name, start on an optional source, close, state, the client's callbacks, commands
// (VxObjectCommands.h), the newest frame, virtual capture sources (VxVirtualSources.h), access to
// an inner component, and the object's entry in the Running Object Table.
//
// The template is thin: the state machine and the locking lie in the non-template
// CVxObjectShellCore (VxObjectShell.cpp). Co derives from IVxPropsImpl (its property tree) and
// answers these hooks (the shell gives defaults for all but the first two):
//   HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state)
//       opens and starts the object on `source` (may be null); may replace the name (a copy of
//       the current one that becomes the object's name; a hook that replaces it frees the old
//       copy) and set the state
//   HRESULT OnObjectClose()                      stops and releases what the start built
//   void VirtualSourcesUpdate()                  removes the object's virtual capture sources
//   LPCWSTR ObjectClassName_I()                  class name in log lines ("CCoVxPlaylist")
//   HRESULT ObjectCGCommand_I(CoXMLNode* params) the "cg" command (keyed parameters)
// Events go through the event proxy CProxyIVxEvents_VB2<Co>, whose hooks Co may hide as well.
#pragma once
#include <atomic>

#include "Classes/VxEvents.h"
#include "Classes/VxObjectCommands.h"
#include "Classes/VxVirtualSources.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"

// The non-template state and work of IVxObjectImpl.
class CVxObjectShellCore : protected IVxObjectCommandSite {
 public:
  CVxObjectShellCore();
  virtual ~CVxObjectShellCore();
  CVxObjectShellCore(const CVxObjectShellCore&) = delete;
  CVxObjectShellCore& operator=(const CVxObjectShellCore&) = delete;

  // ---- IVxObject halves ----
  // A name copy that cannot be made throws E_OUTOFMEMORY.
  HRESULT NameSet_(BSTR name);
  HRESULT NameGet_(BSTR* name);
  // S_FALSE on a started object; the start hook's result otherwise (after a full close and
  // eVxS_Error when it failed).
  HRESULT Start_(IUnknown* source);
  // S_OK, or the close hook's failure (state unchanged).
  HRESULT Close_();
  HRESULT StateGet_(eVxState* state);
  HRESULT CommandExecute_(BSTR command, BSTR param, IUnknown* paramUnk);
  HRESULT VirtualSourceCreate_(LONG create, BSTR name, BSTR param);
  HRESULT FrameGet_(IVxFrame** frame, BSTR param) { return m_lastFrame.FrameGet(frame, param); }
  HRESULT GetInternal_(BSTR type, IUnknown** object);

  // Enters the object in the Running Object Table under "<external_access.prefix>Corvane_VxSender
  // [PID=0x%08X, Ptr=0x%08X]" (an earlier entry is revoked first), or removes its entry. Removal
  // always answers S_OK.
  HRESULT RegisterObject(bool registerIt);

  // The frame path's record of the newest frame (Object_OnFrame).
  HRESULT LastFrameSet(IUnknown* frame) { return m_lastFrame.Put(frame); }

  eVxState StateRead() const { return static_cast<eVxState>(__atomic_load_n(&m_eState, __ATOMIC_SEQ_CST)); }
  DWORD RotCookie() const { return m_dwROTCookie; }
  CVxLastFrame& LastFrame() { return m_lastFrame; }

  // Members in this order.
  CRWSynchroLiteRW m_lockObject;  // ObjectStart and ObjectClose hold it for writing
  CRITICAL_SECTION m_csName;      // the name
  BSTR m_bsName = nullptr;
  LONG m_eState = eVxS_Closed;    // eVxState; written under the object lock
  CVxLastFrame m_lastFrame;       // the newest frame and its event
  CRITICAL_SECTION m_csRegister;  // the cookie
  DWORD m_dwROTCookie = 0;
  CVxVirtualServing m_virtualServing;  // the virtual devices' pipe while they are registered

 protected:
  // Puts `name` (taken over) in place of the current name; the old one is freed outside the lock.
  void NameReplace(BSTR name);
  // ---- the object side, answered by IVxObjectImpl from Co ----
  virtual CVxEventsProxy& ShellEvents() = 0;
  virtual IUnknown* ShellUnknown() = 0;
  virtual LPCWSTR ShellClassName() = 0;
  virtual XMLNodePtr ShellProps() = 0;
  virtual HRESULT ShellStart(IUnknown* source, BSTR* name, eVxState* state) = 0;
  virtual HRESULT ShellClose() = 0;
  virtual void ShellVirtualSourcesUpdate() = 0;
  virtual void ShellRaise(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object) = 0;
};

template <class Co, class I = IVxObject>
class IVxObjectImpl : public I, public CProxyIVxEvents_VB2<Co>, public CVxObjectShellCore {
 public:
  // ---- hooks Co may hide ----
  void VirtualSourcesUpdate() { VirtualSourcesRemoveNamed(Self()->m_pXMLProps); }
  LPCWSTR ObjectClassName_I() { return u"IVxObjectImpl"; }
  HRESULT ObjectCGCommand_I(CoXMLNode*) { return S_OK; }
  // The proxy's last-frame hook: the shell keeps the newest frame (VxObjectCommands.h).
  HRESULT Object_OnFrame(IUnknown* frame) { return LastFrameSet(frame); }

  // ---- IVxObject ----
  STDMETHOD(ObjectNameSet)(BSTR _bsName) override { return NameSet_(_bsName); }
  STDMETHOD(ObjectNameGet)(BSTR* _pbsName) override { return NameGet_(_pbsName); }
  STDMETHOD(ObjectStart)(IUnknown* _pSource) override { return Start_(_pSource); }
  STDMETHOD(ObjectClose)() override { return Close_(); }
  STDMETHOD(ObjectStateGet)(eVxState* _peState) override { return StateGet_(_peState); }
  STDMETHOD(ObjectCallbackSet)(IVxCallback* _pCallback, LONGLONG _llCallbackUserData) override {
    return this->CallbackSet(_pCallback, _llCallbackUserData);
  }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG _lpPFOnEvent, LONGLONG _lpPFOnFrame, LONGLONG _llCallbackUserData) override {
    return this->CallbackSetFunc(_lpPFOnEvent, _lpPFOnFrame, _llCallbackUserData);
  }
  STDMETHOD(ObjectCommandExecute)(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pParamUnk, BSTR*) override {
    return CommandExecute_(_bsCommand, _bsParam, _pParamUnk);
  }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG _bCreate, BSTR _bsName, BSTR _bsParam) override {
    return VirtualSourceCreate_(_bCreate, _bsName, _bsParam);
  }
  STDMETHOD(ObjectFrameGet)(IVxFrame** _ppFrame, BSTR _bsParam) override { return FrameGet_(_ppFrame, _bsParam); }
  STDMETHOD(ObjectGetInternal)(BSTR _bsType, IUnknown** _ppObject) override { return GetInternal_(_bsType, _ppObject); }

 protected:
  Co* Self() { return static_cast<Co*>(this); }

  CVxEventsProxy& ShellEvents() final { return *this; }
  IUnknown* ShellUnknown() final { return Self()->GetUnknown(); }
  LPCWSTR ShellClassName() final { return Self()->ObjectClassName_I(); }
  XMLNodePtr ShellProps() final { return Self()->m_pXMLProps; }
  HRESULT ShellStart(IUnknown* source, BSTR* name, eVxState* state) final {
    return Self()->OnObjectStart(source, name, state);
  }
  HRESULT ShellClose() final { return Self()->OnObjectClose(); }
  void ShellVirtualSourcesUpdate() final { Self()->VirtualSourcesUpdate(); }
  void ShellRaise(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object) final {
    const bool sync = Self()->EventsSettingRead(u"on_event.sync", false);
    Self()->Events_OnEvent(channel, name, param, object, sync);
  }
  HRESULT CommandCG(CoXMLNode* params) final { return Self()->ObjectCGCommand_I(params); }
};

// The browser a Flash control believes it runs in: a browser object, the page window with its
// document and location, and the window's script channel, through which the movie's external calls
// reach the Flash shell. They carry only what the control relies on; every other operation of
// their interfaces answers E_NOTIMPL.
#pragma once
#include "Base/VxAutoObj.h"
#include "Flash/FlashObject.h"
#include "Flash/FlashShell.h"
#include "atlcom.h"
#include "com/mshtml.h"
#include "com/webbrowser.h"

// The receiver of the movie's script calls (the Flash shell); the window does not own it.
struct CFlashExternalCall : IUnknown {
  STDMETHOD(RunScript)(BSTR script) PURE;
};

class CWebBrowserApp : public CComObjectRootEx<CComSingleThreadModel>,
                       public IDebugQueryInterface,
                       public WebBrowserAppBase {
 public:
  BEGIN_COM_MAP(CWebBrowserApp)
  COM_INTERFACE_ENTRY(IDebugQueryInterface)
  COM_INTERFACE_ENTRY2(IDispatch, IWebBrowserApp)
  COM_INTERFACE_ENTRY(IWebBrowser)
  COM_INTERFACE_ENTRY(IWebBrowserApp)
  END_COM_MAP()

  STDMETHOD(get_LocationURL)(BSTR* url) override;
};

class CHTMLDocument2 : public CComObjectRootEx<CComSingleThreadModel>,
                       public IDebugQueryInterface,
                       public HTMLDocument2Base {
 public:
  BEGIN_COM_MAP(CHTMLDocument2)
  COM_INTERFACE_ENTRY(IDebugQueryInterface)
  COM_INTERFACE_ENTRY2(IDispatch, IHTMLDocument2)
  COM_INTERFACE_ENTRY(IHTMLDocument)
  COM_INTERFACE_ENTRY(IHTMLDocument2)
  END_COM_MAP()

  STDMETHOD(get_title)(BSTR* title) override;
};

class CHTMLLocation : public CComObjectRootEx<CComSingleThreadModel>,
                      public IDebugQueryInterface,
                      public HTMLLocationBase {
 public:
  BEGIN_COM_MAP(CHTMLLocation)
  COM_INTERFACE_ENTRY(IDebugQueryInterface)
  COM_INTERFACE_ENTRY2(IDispatch, IHTMLLocation)
  COM_INTERFACE_ENTRY(IHTMLLocation)
  END_COM_MAP()

  STDMETHOD(get_hash)(BSTR* hash) override;
};

class CHTMLWindow2 : public CComObjectRootEx<CComSingleThreadModel>,
                     public IDebugQueryInterface,
                     public HTMLWindow2Base {
 public:
  BEGIN_COM_MAP(CHTMLWindow2)
  COM_INTERFACE_ENTRY(IDebugQueryInterface)
  COM_INTERFACE_ENTRY2(IDispatch, IHTMLWindow2)
  COM_INTERFACE_ENTRY(IHTMLFramesCollection2)
  COM_INTERFACE_ENTRY(IHTMLWindow2)
  END_COM_MAP()

  void FinalRelease();

  STDMETHOD(get_location)(IHTMLLocation** location) override;
  STDMETHOD(get_document)(IHTMLDocument2** document) override;
  // Hands the script text to the script handler, as it stands and at once; the language is not read.
  STDMETHOD(execScript)(BSTR code, BSTR language, VARIANT* result) override;

  void SetScriptHandler(CFlashExternalCall* handler) { m_scriptHandler = handler; }

 private:
  CAutoObjLocked<CComObject<CHTMLDocument2>> m_document;
  CAutoObjLocked<CComObject<CHTMLLocation>> m_location;
  CFlashExternalCall* m_scriptHandler = nullptr;
};

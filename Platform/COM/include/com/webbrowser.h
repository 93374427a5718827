// The web browser control's automation interfaces, as a hosted control asks its container for them:
// `IWebBrowser` and `IWebBrowserApp` whole, in slot order, and the identifier of `IWebBrowser2`.
#pragma once
#include "com/oleauto.h"
#include "com/unknown.h"
#include "objbase.h"

using SHANDLE_PTR = LONG_PTR;

// Callers reach these methods by vtable position, so order and signatures are the binary contract:
// inserting, removing or swapping one shifts later calls onto the wrong method. IUnknown fills
// slots 0 to 2 (its QueryInterface template is not virtual and takes none) and IDispatch 3 to 6,
// so GoBack is slot 7 and get_Busy slot 31.
struct IWebBrowser : IDispatch {
  STDMETHOD(GoBack)() PURE;
  STDMETHOD(GoForward)() PURE;
  STDMETHOD(GoHome)() PURE;
  STDMETHOD(GoSearch)() PURE;
  // By COM convention the arguments stay the caller's: an implementation that needs the URL or a
  // VARIANT after returning must copy it.
  STDMETHOD(Navigate)(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData, VARIANT* Headers) PURE;
  STDMETHOD(Refresh)() PURE;
  STDMETHOD(Refresh2)(VARIANT* Level) PURE;
  STDMETHOD(Stop)() PURE;
  // An object handed out here or by the next three getters carries a reference that the caller
  // must release, as is usual for COM out parameters.
  STDMETHOD(get_Application)(IDispatch** ppDisp) PURE;
  STDMETHOD(get_Parent)(IDispatch** ppDisp) PURE;
  STDMETHOD(get_Container)(IDispatch** ppDisp) PURE;
  STDMETHOD(get_Document)(IDispatch** ppDisp) PURE;
  // VARIANT_BOOL is a 16-bit type whose true value is -1, not 1; implementations should store
  // VARIANT_TRUE or VARIANT_FALSE.
  STDMETHOD(get_TopLevelContainer)(VARIANT_BOOL* pBool) PURE;
  STDMETHOD(get_Type)(BSTR* Type) PURE;
  STDMETHOD(get_Left)(LONG* pl) PURE;
  STDMETHOD(put_Left)(LONG Left) PURE;
  STDMETHOD(get_Top)(LONG* pl) PURE;
  STDMETHOD(put_Top)(LONG Top) PURE;
  STDMETHOD(get_Width)(LONG* pl) PURE;
  STDMETHOD(put_Width)(LONG Width) PURE;
  STDMETHOD(get_Height)(LONG* pl) PURE;
  STDMETHOD(put_Height)(LONG Height) PURE;
  // Strings returned through BSTR* belong to the caller, who frees them with SysFreeString.
  STDMETHOD(get_LocationName)(BSTR* LocationName) PURE;
  STDMETHOD(get_LocationURL)(BSTR* LocationURL) PURE;
  STDMETHOD(get_Busy)(VARIANT_BOOL* pBool) PURE;
};
// Ties the identifier to the type, so that typed QueryInterface and IID_PPV_ARGS can find it from
// a pointer's type alone.
CORVANE_INTERFACE_ID(IWebBrowser, "EAB22AC1-30C1-11CF-A7EB-0000C05BAE0B");

// Its own methods follow the inherited ones, with Quit in slot 32 and put_FullScreen in slot 51.
// Through single inheritance one pointer serves as IWebBrowserApp, IWebBrowser, IDispatch and
// IUnknown, so anything added to IWebBrowser would move all the slots here.
struct IWebBrowserApp : IWebBrowser {
  STDMETHOD(Quit)() PURE;
  // Both values travel by address, so an implementation can replace them in place.
  STDMETHOD(ClientToWindow)(int* pcx, int* pcy) PURE;
  STDMETHOD(PutProperty)(BSTR Property, VARIANT vtValue) PURE;
  STDMETHOD(GetProperty)(BSTR Property, VARIANT* pvtValue) PURE;
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  // The handle is returned as a pointer-sized integer; a LONG would cut it to 32 bits on a 64-bit
  // build.
  STDMETHOD(get_HWND)(SHANDLE_PTR* pHWND) PURE;
  STDMETHOD(get_FullName)(BSTR* FullName) PURE;
  STDMETHOD(get_Path)(BSTR* Path) PURE;
  STDMETHOD(get_Visible)(VARIANT_BOOL* pBool) PURE;
  STDMETHOD(put_Visible)(VARIANT_BOOL Value) PURE;
  STDMETHOD(get_StatusBar)(VARIANT_BOOL* pBool) PURE;
  STDMETHOD(put_StatusBar)(VARIANT_BOOL Value) PURE;
  STDMETHOD(get_StatusText)(BSTR* StatusText) PURE;
  STDMETHOD(put_StatusText)(BSTR StatusText) PURE;
  // The tool bar pair uses int where the neighbouring switches use VARIANT_BOOL; the widths differ
  // (4 bytes against 2), so the types must not be made uniform.
  STDMETHOD(get_ToolBar)(int* Value) PURE;
  STDMETHOD(put_ToolBar)(int Value) PURE;
  STDMETHOD(get_MenuBar)(VARIANT_BOOL* Value) PURE;
  STDMETHOD(put_MenuBar)(VARIANT_BOOL Value) PURE;
  STDMETHOD(get_FullScreen)(VARIANT_BOOL* pbFullScreen) PURE;
  STDMETHOD(put_FullScreen)(VARIANT_BOOL bFullScreen) PURE;
};
CORVANE_INTERFACE_ID(IWebBrowserApp, "0002DF05-0000-0000-C000-000000000046");

// Only its identifier: the system's browser substitutes do not answer it.
CORVANE_GUID(IID_IWebBrowser2, "D30C1661-CDAF-11D0-8A3E-00C04FC9E26E");

// Every operation of the browser, the four of IDispatch included, answers E_NOTIMPL; a browser object overrides what it serves.
struct WebBrowserAppBase : IWebBrowserApp {
  using Interface = IWebBrowserApp;
  // The three IUnknown methods are left pure, so a derived class must supply identity and
  // reference counting before it can be created. Its QueryInterface has to answer each interface
  // of the chain it wants callers to find.
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // These stubs write nothing to their out parameters, so a caller must test the HRESULT before
  // reading a result. A derived class should mark its replacements override: with a differing
  // signature the method would merely hide the stub, and calls through the interface would still
  // get E_NOTIMPL.
  STDMETHOD(GoBack)() override { return E_NOTIMPL; }
  STDMETHOD(GoForward)() override { return E_NOTIMPL; }
  STDMETHOD(GoHome)() override { return E_NOTIMPL; }
  STDMETHOD(GoSearch)() override { return E_NOTIMPL; }
  STDMETHOD(Navigate)(BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(Refresh)() override { return E_NOTIMPL; }
  STDMETHOD(Refresh2)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(Stop)() override { return E_NOTIMPL; }
  STDMETHOD(get_Application)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_Parent)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_Container)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_Document)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_TopLevelContainer)(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(get_Type)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_Left)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(put_Left)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(get_Top)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(put_Top)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(get_Width)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(put_Width)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(get_Height)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(put_Height)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(get_LocationName)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_LocationURL)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_Busy)(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(Quit)() override { return E_NOTIMPL; }
  STDMETHOD(ClientToWindow)(int*, int*) override { return E_NOTIMPL; }
  // The VARIANT comes by value, so a replacement must repeat that exact form, not a pointer or
  // reference.
  STDMETHOD(PutProperty)(BSTR, VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(GetProperty)(BSTR, VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(get_Name)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_HWND)(SHANDLE_PTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_FullName)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_Path)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_Visible)(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(put_Visible)(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHOD(get_StatusBar)(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(put_StatusBar)(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHOD(get_StatusText)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_StatusText)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_ToolBar)(int*) override { return E_NOTIMPL; }
  STDMETHOD(put_ToolBar)(int) override { return E_NOTIMPL; }
  STDMETHOD(get_MenuBar)(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(put_MenuBar)(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHOD(get_FullScreen)(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(put_FullScreen)(VARIANT_BOOL) override { return E_NOTIMPL; }
};

// OLE embedding of controls: the client site, in-place activation (windowed and windowless), the
// object, its view, quick activation, control information, and service lookup through a site.
#pragma once
#include "com/rot.h"
#include "com/unknown.h"
#include "objbase.h"
#include "win/message.h"

// Handles of the drawing layer, declared here as that layer declares them so either may come first.
struct HDC__;
using HDC = HDC__*;
// The tag struct is left incomplete; it gives the handle a pointer type of its own, so passing an
// HDC where an HRGN is wanted doesn't compile.
struct HRGN__;
using HRGN = HRGN__*;
struct HPALETTE__;
using HPALETTE = HPALETTE__*;
struct HACCEL__;
using HACCEL = HACCEL__*;
using HOLEMENU = HGLOBAL;

// Forward declarations are enough here because the interfaces pass these types by pointer; code
// that reads their members needs the full definitions.
struct FORMATETC;
struct STGMEDIUM;
struct IDataObject;
struct IDropTarget;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IOleContainer;
struct IOleInPlaceActiveObject;
struct IFont;
struct IOleUndoManager;
struct IBindHost;
struct IOleControlSite;
struct LOGPALETTE;

using SIZEL = SIZE;
using LPSIZEL = SIZEL*;
// A type distinct from RECT, so a RECT pointer needs a conversion before it can go to
// IViewObject::Draw.
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;
using BORDERWIDTHS = RECT;
using LPCBORDERWIDTHS = const RECT*;
using OLE_COLOR = DWORD;

// A variable-length block: the offsets count bytes from the start of the struct, and 0 marks an
// absent name. Copy tdSize bytes, since sizeof covers just the first byte of tdData and its
// padding.
struct DVTARGETDEVICE {
  DWORD tdSize;
  WORD tdDriverNameOffset;
  WORD tdDeviceNameOffset;
  WORD tdPortNameOffset;
  WORD tdExtDevmodeOffset;
  BYTE tdData[1];
};

// The menu groups of container and object alternate: the container fills widths 0, 2 and 4 in
// InsertMenus, the object 1, 3 and 5.
struct OLEMENUGROUPWIDTHS {
  LONG width[6];
};
using LPOLEMENUGROUPWIDTHS = OLEMENUGROUPWIDTHS*;

// The object sets cb before GetWindowContext; the site fills the rest, so that the container's
// accelerators can still be recognised while the object is active.
struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL haccel;
  UINT cAccelEntries;
};
using LPOLEINPLACEFRAMEINFO = OLEINPLACEFRAMEINFO*;

struct CONTROLINFO {
  ULONG cb;
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

// Verbs, close options and aspects.
constexpr LONG OLEIVERB_PRIMARY = 0;
// Negative verbs are predefined by OLE; zero and positive numbers are left to the object's class.
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;
constexpr LONG OLEIVERB_UIACTIVATE = -4;
// Activates in place without the menus and toolbars that OLEIVERB_UIACTIVATE also brings up.
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
// The close options are alternatives passed as one value, not bits to combine.
constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD OLECLOSE_PROMPTSAVE = 2;
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD ACTIVATE_WINDOWLESS = 1;
// The literal exceeds a signed 32-bit range, hence the cast; the result is negative, which is what
// FAILED tests.
constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004);
constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = static_cast<HRESULT>(0x80040010);
constexpr HRESULT OLEOBJ_E_INVALIDVERB = static_cast<HRESULT>(0x80040181);
constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006B);
// Ambient flags of a quick activation's container record.
constexpr DWORD QACONTAINER_SHOWHATCHING = 0x0001;
constexpr DWORD QACONTAINER_SHOWGRABHANDLES = 0x0002;
constexpr DWORD QACONTAINER_USERMODE = 0x0004;
constexpr DWORD QACONTAINER_DISPLAYASDEFAULT = 0x0008;
constexpr DWORD QACONTAINER_UIDEAD = 0x0010;
constexpr DWORD QACONTAINER_AUTOCLIP = 0x0020;
constexpr DWORD QACONTAINER_MESSAGEREFLECT = 0x0040;
constexpr DWORD QACONTAINER_SUPPORTSMNEMONICS = 0x0080;

// What an object tells its container about its data and view; the calls return nothing.
struct IAdviseSink : IUnknown {
  // The medium stays the sender's: the sink copies what it wants and doesn't release it.
  STDMETHOD_(void, OnDataChange)(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) PURE;
  STDMETHOD_(void, OnViewChange)(DWORD dwAspect, LONG lindex) PURE;
  STDMETHOD_(void, OnRename)(IMoniker* pmk) PURE;
  STDMETHOD_(void, OnSave)() PURE;
  STDMETHOD_(void, OnClose)() PURE;
};
CORVANE_INTERFACE_ID(IAdviseSink, "0000010F-0000-0000-C000-000000000046");

struct IAdviseSinkEx : IAdviseSink {
  STDMETHOD_(void, OnViewStatusChange)(DWORD dwViewStatus) PURE;
};
CORVANE_INTERFACE_ID(IAdviseSinkEx, "3AF24290-0C96-11CE-A0CF-00AA00600AB8");

// OnRequestEdit comes before a change, and S_FALSE from it refuses the new value; OnChanged
// follows once the value is stored. DISPID_UNKNOWN stands for several properties at once.
struct IPropertyNotifySink : IUnknown {
  STDMETHOD(OnChanged)(DISPID dispID) PURE;
  STDMETHOD(OnRequestEdit)(DISPID dispID) PURE;
};
CORVANE_INTERFACE_ID(IPropertyNotifySink, "9BFBBC02-EFF1-101A-84ED-00AA00341D07");

struct IServiceProvider : IUnknown {
  // guidService picks the service and riid the interface wanted on it; the two may differ. The
  // caller releases the pointer it receives.
  STDMETHOD(QueryService)(REFGUID guidService, REFIID riid, void** ppvObject) PURE;
};
CORVANE_INTERFACE_ID(IServiceProvider, "6D5140C1-7436-11CE-8034-00AA006009FA");

struct IOleClientSite : IUnknown {
  STDMETHOD(SaveObject)() PURE;
  STDMETHOD(GetMoniker)(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) PURE;
  STDMETHOD(GetContainer)(IOleContainer** ppContainer) PURE;
  STDMETHOD(ShowObject)() PURE;
  STDMETHOD(OnShowWindow)(BOOL fShow) PURE;
  STDMETHOD(RequestNewObjectLayout)() PURE;
};
CORVANE_INTERFACE_ID(IOleClientSite, "00000118-0000-0000-C000-000000000046");

struct IOleWindow : IUnknown {
  // A windowless object fails this call while it is active without a window, which is how a
  // container can tell the two cases apart.
  STDMETHOD(GetWindow)(HWND* phwnd) PURE;
  STDMETHOD(ContextSensitiveHelp)(BOOL fEnterMode) PURE;
};
CORVANE_INTERFACE_ID(IOleWindow, "00000114-0000-0000-C000-000000000046");

struct IOleInPlaceObject : IOleWindow {
  STDMETHOD(InPlaceDeactivate)() PURE;
  STDMETHOD(UIDeactivate)() PURE;
  // The position is the object's full rectangle, the clip the part that may show, both in the
  // parent window's client coordinates. The object's window is sized to their intersection but
  // keeps its scale from the position.
  STDMETHOD(SetObjectRects)(LPCRECT lprcPosRect, LPCRECT lprcClipRect) PURE;
  STDMETHOD(ReactivateAndUndo)() PURE;
};
CORVANE_INTERFACE_ID(IOleInPlaceObject, "00000113-0000-0000-C000-000000000046");

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
  // S_OK means the message is handled and plResult holds the answer; S_FALSE leaves the default
  // processing to the container.
  STDMETHOD(OnWindowMessage)(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) PURE;
  STDMETHOD(GetDropTarget)(IDropTarget** ppDropTarget) PURE;
};
CORVANE_INTERFACE_ID(IOleInPlaceObjectWindowless, "1C2056CC-5EF4-101B-8BC8-00AA003E3B29");

struct IOleInPlaceUIWindow : IOleWindow {
  STDMETHOD(GetBorder)(LPRECT lprectBorder) PURE;
  // Border space is negotiated: the object asks here, then claims the same widths with
  // SetBorderSpace before it places its tools.
  STDMETHOD(RequestBorderSpace)(LPCBORDERWIDTHS pborderwidths) PURE;
  STDMETHOD(SetBorderSpace)(LPCBORDERWIDTHS pborderwidths) PURE;
  STDMETHOD(SetActiveObject)(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) PURE;
};
CORVANE_INTERFACE_ID(IOleInPlaceUIWindow, "00000115-0000-0000-C000-000000000046");

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
  // Shared menus go in order: InsertMenus by the container, the object's own insertions, then
  // SetMenu. On the way out the object takes its items back before RemoveMenus.
  STDMETHOD(InsertMenus)(HMENU hmenuShared, LPOLEMENUGROUPWIDTHS lpMenuWidths) PURE;
  STDMETHOD(SetMenu)(HMENU hmenuShared, HOLEMENU holemenu, HWND hwndActiveObject) PURE;
  STDMETHOD(RemoveMenus)(HMENU hmenuShared) PURE;
  STDMETHOD(SetStatusText)(LPCOLESTR pszStatusText) PURE;
  STDMETHOD(EnableModeless)(BOOL fEnable) PURE;
  STDMETHOD(TranslateAccelerator)(LPMSG lpmsg, WORD wID) PURE;
};
CORVANE_INTERFACE_ID(IOleInPlaceFrame, "00000116-0000-0000-C000-000000000046");

// Activation runs CanInPlaceActivate, OnInPlaceActivate, GetWindowContext, OnUIActivate;
// deactivation reports in reverse, OnUIDeactivate before OnInPlaceDeactivate.
struct IOleInPlaceSite : IOleWindow {
  STDMETHOD(CanInPlaceActivate)() PURE;
  STDMETHOD(OnInPlaceActivate)() PURE;
  STDMETHOD(OnUIActivate)() PURE;
  // ppDoc receives null when the document window is the frame itself. The object releases the
  // interfaces it gets here.
  STDMETHOD(GetWindowContext)
  (IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect, LPRECT lprcClipRect,
   LPOLEINPLACEFRAMEINFO lpFrameInfo) PURE;
  STDMETHOD(Scroll)(SIZE scrollExtant) PURE;
  STDMETHOD(OnUIDeactivate)(BOOL fUndoable) PURE;
  STDMETHOD(OnInPlaceDeactivate)() PURE;
  STDMETHOD(DiscardUndoState)() PURE;
  STDMETHOD(DeactivateAndUndo)() PURE;
  // The object asks for a new rectangle and waits: the container answers with SetObjectRects,
  // possibly with another size.
  STDMETHOD(OnPosRectChange)(LPCRECT lprcPosRect) PURE;
};
CORVANE_INTERFACE_ID(IOleInPlaceSite, "00000119-0000-0000-C000-000000000046");

struct IOleInPlaceSiteEx : IOleInPlaceSite {
  // ACTIVATE_WINDOWLESS in dwFlags tells the site that the object has no window, so messages must
  // come through OnWindowMessage.
  STDMETHOD(OnInPlaceActivateEx)(BOOL* pfNoRedraw, DWORD dwFlags) PURE;
  STDMETHOD(OnInPlaceDeactivateEx)(BOOL fNoRedraw) PURE;
  // S_FALSE denies the activation, and the object then doesn't go on to OnUIActivate.
  STDMETHOD(RequestUIActivate)() PURE;
};
CORVANE_INTERFACE_ID(IOleInPlaceSiteEx, "9C2CAD80-3424-11CF-B670-00AA004CD6D8");

// Stands in for the window a windowless object lacks. The object asks CanWindowlessActivate first
// and falls back to a window of its own unless the answer is S_OK.
struct IOleInPlaceSiteWindowless : IOleInPlaceSiteEx {
  STDMETHOD(CanWindowlessActivate)() PURE;
  // The answer is the HRESULT itself: S_OK when this object holds the capture, S_FALSE when it
  // doesn't. SUCCEEDED is true for both, so compare with S_OK; GetFocus works alike.
  STDMETHOD(GetCapture)() PURE;
  STDMETHOD(SetCapture)(BOOL fCapture) PURE;
  STDMETHOD(GetFocus)() PURE;
  STDMETHOD(SetFocus)(BOOL fFocus) PURE;
  // Each successful call needs its ReleaseDC before the next GetDC, because the site may be
  // drawing off screen and finishes that work on release.
  STDMETHOD(GetDC)(LPCRECT pRect, DWORD grfFlags, HDC* phDC) PURE;
  STDMETHOD(ReleaseDC)(HDC hDC) PURE;
  // A null rectangle stands for the object's whole area.
  STDMETHOD(InvalidateRect)(LPCRECT pRect, BOOL fErase) PURE;
  STDMETHOD(InvalidateRgn)(HRGN hRGN, BOOL fErase) PURE;
  STDMETHOD(ScrollRect)(INT dx, INT dy, LPCRECT pRectScroll, LPCRECT pRectClip) PURE;
  STDMETHOD(AdjustRect)(LPRECT prc) PURE;
  // Takes the place of DefWindowProc, which needs a window handle the object doesn't have.
  STDMETHOD(OnDefWindowMessage)(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) PURE;
};
CORVANE_INTERFACE_ID(IOleInPlaceSiteWindowless, "922EADA0-3424-11CF-B670-00AA004CD6D8");

struct IOleObject : IUnknown {
  // A null site detaches the object; this breaks the reference cycle between object and container.
  STDMETHOD(SetClientSite)(IOleClientSite* pClientSite) PURE;
  STDMETHOD(GetClientSite)(IOleClientSite** ppClientSite) PURE;
  STDMETHOD(SetHostNames)(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) PURE;
  STDMETHOD(Close)(DWORD dwSaveOption) PURE;
  STDMETHOD(SetMoniker)(DWORD dwWhichMoniker, IMoniker* pmk) PURE;
  STDMETHOD(GetMoniker)(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) PURE;
  STDMETHOD(InitFromData)(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) PURE;
  STDMETHOD(GetClipboardData)(DWORD dwReserved, IDataObject** ppDataObject) PURE;
  // pActiveSite is the site for this verb; hwndParent and lprcPosRect give the place for in-place
  // activation.
  STDMETHOD(DoVerb)
  (LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent, LPCRECT lprcPosRect) PURE;
  STDMETHOD(EnumVerbs)(IEnumOLEVERB** ppEnumOleVerb) PURE;
  STDMETHOD(Update)() PURE;
  STDMETHOD(IsUpToDate)() PURE;
  STDMETHOD(GetUserClassID)(CLSID* pClsid) PURE;
  STDMETHOD(GetUserType)(DWORD dwFormOfType, LPOLESTR* pszUserType) PURE;
  // Extents are in HIMETRIC, hundredths of a millimetre: 96 pixels at 96 dpi are one inch, or 2540
  // units.
  STDMETHOD(SetExtent)(DWORD dwDrawAspect, SIZEL* psizel) PURE;
  STDMETHOD(GetExtent)(DWORD dwDrawAspect, SIZEL* psizel) PURE;
  // The number stored in pdwConnection is what Unadvise needs to end this connection.
  STDMETHOD(Advise)(IAdviseSink* pAdvSink, DWORD* pdwConnection) PURE;
  STDMETHOD(Unadvise)(DWORD dwConnection) PURE;
  STDMETHOD(EnumAdvise)(IEnumSTATDATA** ppenumAdvise) PURE;
  STDMETHOD(GetMiscStatus)(DWORD dwAspect, DWORD* pdwStatus) PURE;
  STDMETHOD(SetColorScheme)(LOGPALETTE* pLogpal) PURE;
};
CORVANE_INTERFACE_ID(IOleObject, "00000112-0000-0000-C000-000000000046");

struct IOleControl : IUnknown {
  STDMETHOD(GetControlInfo)(CONTROLINFO* pCI) PURE;
  STDMETHOD(OnMnemonic)(MSG* pMsg) PURE;
  STDMETHOD(OnAmbientPropertyChange)(DISPID dispID) PURE;
  // Calls nest: after two with TRUE, events stay frozen until two with FALSE.
  STDMETHOD(FreezeEvents)(BOOL bFreeze) PURE;
};
CORVANE_INTERFACE_ID(IOleControl, "B196B288-BAB4-101A-B69C-00AA00341D07");

struct IViewObject : IUnknown {
  // pfnContinue may be null; otherwise a long drawing calls it with dwContinue now and then and
  // stops when it returns FALSE. lprcWBounds matters just for a metafile hdcDraw.
  STDMETHOD(Draw)
  (DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw,
   LPCRECTL lprcBounds, LPCRECTL lprcWBounds, BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue),
   ULONG_PTR dwContinue) PURE;
  STDMETHOD(GetColorSet)
  (DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hicTargetDev, LOGPALETTE** ppColorSet) PURE;
  STDMETHOD(Freeze)(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) PURE;
  STDMETHOD(Unfreeze)(DWORD dwFreeze) PURE;
  // Holds one sink at a time: a new one replaces the last, and null ends the notifications.
  STDMETHOD(SetAdvise)(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) PURE;
  STDMETHOD(GetAdvise)(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) PURE;
};
CORVANE_INTERFACE_ID(IViewObject, "0000010D-0000-0000-C000-000000000046");

// The container sets cbSize and leaves null what it doesn't offer. The pointers are lent for the
// call, so the control adds a reference to each one it keeps.
struct QACONTAINER {
  ULONG cbSize;
  IOleClientSite* pClientSite;
  IAdviseSinkEx* pAdviseSink;
  IPropertyNotifySink* pPropertyNotifySink;
  IUnknown* pUnkEventSink;
  DWORD dwAmbientFlags;
  OLE_COLOR colorFore;
  OLE_COLOR colorBack;
  IFont* pFont;
  IOleUndoManager* pUndoMgr;
  DWORD dwAppearance;
  LONG lcid;
  HPALETTE hpal;
  IBindHost* pBindHost;
  IOleControlSite* pOleControlSite;
  IServiceProvider* pServiceProvider;
};

// Filled by the control. The two cookies identify the event and property connections made during
// the call, and the container needs them to disconnect.
struct QACONTROL {
  ULONG cbSize;
  DWORD dwMiscStatus;
  DWORD dwViewStatus;
  DWORD dwEventCookie;
  DWORD dwPropNotifyCookie;
  DWORD dwPointerActivationPolicy;
};

struct IQuickActivate : IUnknown {
  // Folds the site, advise and status calls into one exchange. It comes before the control's state
  // is loaded or initialised, which remains a separate step.
  STDMETHOD(QuickActivate)(QACONTAINER* pQaContainer, QACONTROL* pQaControl) PURE;
  STDMETHOD(SetContentExtent)(LPSIZEL pSizel) PURE;
  STDMETHOD(GetContentExtent)(LPSIZEL pSizel) PURE;
};
CORVANE_INTERFACE_ID(IQuickActivate, "CF51ED10-62FE-11CF-BF86-00A0C9034836");

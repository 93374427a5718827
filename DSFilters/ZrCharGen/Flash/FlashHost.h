// The container of one Flash item's control: a windowless in-place site with a hidden message-only
// window as its frame, the substitute browser, DirectDraw and timer objects the control asks for,
// and the frame path: the rectangles the control invalidates are redrawn on each render step into
// the drawing surface, which a frame read converts into the item's pixel format.
#pragma once
#include <vector>

#include "Base/VxAutoObj.h"
#include "Flash/FlashBrowser.h"
#include "Flash/FlashControl.h"
#include "Flash/FlashDirectDraw.h"
#include "Flash/FlashShell.h"
#include "Flash/FlashTimer.h"
#include "atlcom.h"
#include "com/oleembed.h"

// Failures of the control's creation.
inline constexpr HRESULT FLASH_E_NOCONTROL = static_cast<HRESULT>(0x83630001);   // cannot be created
// The wait ends with S_OK on a published width or on a status, so this code means that neither
// came.
inline constexpr HRESULT FLASH_E_STREAMSIZE = static_cast<HRESULT>(0x83630004);  // no picture size in 10 s

// The COM map answers this id with the site's IDispatch, so the control finds the event interface
// it looks for, although Invoke takes no event.
CORVANE_GUID(DIID__IShockwaveFlashEvents, "D27CDB6D-AE6D-11CF-96B8-444553540000");

// Configuration and frame access of the site, for the Flash shell.
struct IFlashHost : IUnknown {
  // _pInit is the property bag or stream to load and must not be null; _dwReserved is ignored and
  // _ppControl may be null. The caller owns the reference it gets.
  STDMETHOD(CreateControl)(IUnknown* _pInit, DWORD _dwReserved, IShockwaveFlash** _ppControl) PURE;
  // Succeeds also when nothing was created, so it can be called after a failed CreateControl or
  // twice in a row.
  STDMETHOD(DestroyControl)() PURE;
  // Odd sides are rounded up and the size is only stored. An automatic view takes it up at the
  // next CreateControl or SetViewSize(0, 0).
  STDMETHOD(SetDefaultSize)(UINT _nWidth, UINT _nHeight) PURE;
  // 0 x 0 means automatic. Otherwise both sides must be even and nonzero: 640 x 480 is taken, 641
  // x 480 is E_INVALIDARG.
  STDMETHOD(SetViewSize)(UINT _nWidth, UINT _nHeight) PURE;
  // With _bNatural the movie's own size, otherwise the view size, which reads as 320 x 240 until
  // it is set.
  STDMETHOD(GetViewSize)(BOOL _bNatural, int* _pnWidth, int* _pnHeight) PURE;
  STDMETHOD(SetBackgroundColor)(DWORD _dwArgb) PURE;
  STDMETHOD(GetBackgroundColor)(DWORD* _pdwArgb) PURE;
  // A null _hSemaphore makes GetFrame render by itself.
  STDMETHOD(SetClock)(IReferenceClock* _pClock, HANDLE _hSemaphore) PURE;
  STDMETHOD(ResetTimer)() PURE;
  // S_OK when something was redrawn, S_FALSE when rendering is off or nothing changed, and an
  // error when there is no timer service, surface or drawable control.
  STDMETHOD(RenderFrame)() PURE;
  STDMETHOD(SetTickListener)(IUnknown* _pListener) PURE;
  STDMETHOD(GetFrameInterval)(int* _pnMilliseconds) PURE;
  // Needs a control. Rendering starts switched off, so RenderFrame does nothing until this is
  // called.
  STDMETHOD(EnableRendering)(BOOL _bEnable) PURE;
  STDMETHOD(SetKeepPremultiplied)(BOOL _bKeep) PURE;
  // A null _pBuffer is allowed and copies nothing, though a rendering step may still run.
  STDMETHOD(GetFrame)(BYTE* _pBuffer, DWORD _dwFormat, int _nStride) PURE;
  // Signalled after each redrawn frame. The site neither duplicates nor closes the handle, so it
  // must stay open until it is replaced or DestroyControl has run.
  STDMETHOD(SetFrameEvent)(HANDLE _hEvent) PURE;
  STDMETHOD(SetNotifyWindow)(HWND _hWnd, UINT _uMsg) PURE;
  STDMETHOD(SetScriptHandler)(CFlashExternalCall* _pHandler) PURE;
};
CORVANE_INTERFACE_ID(IFlashHost, "796B4630-E904-47B4-919C-D9102F144AED");

// One object plays client site, in-place site, frame and event sink, so the control reaches all of
// them from a single pointer. Calls may come from several threads: the reference count is
// thread-safe, the substitutes sit in locked holders, and m_renderLock covers rendering and timer
// changes.
class CFlashHost : public CComObjectRootEx<CComMultiThreadModel>,
                   public IDebugQueryInterface,
                   public IDispatch,
                   public IServiceProvider,
                   public IOleClientSite,
                   public IAdviseSinkEx,
                   public IPropertyNotifySink,
                   public IOleInPlaceSiteWindowless,
                   public IOleInPlaceFrame,
                   public IFlashHost {
 public:
  // ATL answers IUnknown with the first entry, so that must stay a plain interface. IOleWindow is
  // inherited through both the site and the frame, which is why its entry names the branch to use.
  BEGIN_COM_MAP(CFlashHost)
  COM_INTERFACE_ENTRY(IDebugQueryInterface)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY_IID(DIID__IShockwaveFlashEvents, IDispatch)
  COM_INTERFACE_ENTRY(IServiceProvider)
  COM_INTERFACE_ENTRY(IOleClientSite)
  COM_INTERFACE_ENTRY(IAdviseSinkEx)
  COM_INTERFACE_ENTRY(IAdviseSink)
  COM_INTERFACE_ENTRY(IPropertyNotifySink)
  COM_INTERFACE_ENTRY(IOleInPlaceSiteWindowless)
  COM_INTERFACE_ENTRY(IOleInPlaceSiteEx)
  COM_INTERFACE_ENTRY(IOleInPlaceSite)
  COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceSiteWindowless)
  COM_INTERFACE_ENTRY(IOleInPlaceFrame)
  COM_INTERFACE_ENTRY(IOleInPlaceUIWindow)
  COM_INTERFACE_ENTRY(IFlashHost)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_marshaler)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  CFlashHost();
  ~CFlashHost();
  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- IFlashHost ----
  STDMETHOD(CreateControl)(IUnknown* init, DWORD reserved, IShockwaveFlash** control) override;
  STDMETHOD(DestroyControl)() override;
  STDMETHOD(SetDefaultSize)(UINT width, UINT height) override;
  STDMETHOD(SetViewSize)(UINT width, UINT height) override;
  STDMETHOD(GetViewSize)(BOOL natural, int* width, int* height) override;
  STDMETHOD(SetBackgroundColor)(DWORD argb) override;
  STDMETHOD(GetBackgroundColor)(DWORD* argb) override;
  STDMETHOD(SetClock)(IReferenceClock* clock, HANDLE semaphore) override;
  STDMETHOD(ResetTimer)() override;
  STDMETHOD(RenderFrame)() override;
  STDMETHOD(SetTickListener)(IUnknown* listener) override;
  STDMETHOD(GetFrameInterval)(int* milliseconds) override;
  STDMETHOD(EnableRendering)(BOOL enable) override;
  STDMETHOD(SetKeepPremultiplied)(BOOL keep) override;
  STDMETHOD(GetFrame)(BYTE* buffer, DWORD format, int stride) override;
  STDMETHOD(SetFrameEvent)(HANDLE event) override;
  STDMETHOD(SetNotifyWindow)(HWND window, UINT message) override;
  STDMETHOD(SetScriptHandler)(CFlashExternalCall* handler) override;

  // ---- IDispatch: the control's events, which the site does not take ----
  STDMETHOD(GetTypeInfoCount)(UINT* count) override;
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override;
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return TYPE_E_ELEMENTNOTFOUND; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // ---- IServiceProvider ----
  STDMETHOD(QueryService)(REFGUID service, REFIID riid, void** object) override;

  // ---- IOleClientSite ----
  STDMETHOD(SaveObject)() override { return E_NOTIMPL; }
  STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHOD(GetContainer)(IOleContainer**) override { return E_NOTIMPL; }
  STDMETHOD(ShowObject)() override { return S_OK; }
  STDMETHOD(OnShowWindow)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(RequestNewObjectLayout)() override { return E_NOTIMPL; }

  // ---- IAdviseSinkEx ----
  STDMETHOD_(void, OnDataChange)(FORMATETC*, STGMEDIUM*) override {}
  STDMETHOD_(void, OnViewChange)(DWORD, LONG) override {}
  STDMETHOD_(void, OnRename)(IMoniker*) override {}
  STDMETHOD_(void, OnSave)() override {}
  STDMETHOD_(void, OnClose)() override {}
  STDMETHOD_(void, OnViewStatusChange)(DWORD) override {}

  // ---- IPropertyNotifySink ----
  STDMETHOD(OnChanged)(DISPID) override { return S_OK; }
  STDMETHOD(OnRequestEdit)(DISPID) override { return E_NOTIMPL; }

  // ---- IOleWindow (of the site and of the frame) ----
  STDMETHOD(GetWindow)(HWND* window) override;
  STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }

  // ---- IOleInPlaceSite ----
  STDMETHOD(CanInPlaceActivate)() override { return E_NOTIMPL; }
  STDMETHOD(OnInPlaceActivate)() override { return E_NOTIMPL; }
  STDMETHOD(OnUIActivate)() override { return E_UNEXPECTED; }
  STDMETHOD(GetWindowContext)(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position, LPRECT clip,
                              LPOLEINPLACEFRAMEINFO info) override;
  STDMETHOD(Scroll)(SIZE) override { return E_NOTIMPL; }
  STDMETHOD(OnUIDeactivate)(BOOL) override { return S_OK; }
  STDMETHOD(OnInPlaceDeactivate)() override { return S_OK; }
  STDMETHOD(DiscardUndoState)() override { return E_NOTIMPL; }
  STDMETHOD(DeactivateAndUndo)() override { return E_NOTIMPL; }
  STDMETHOD(OnPosRectChange)(LPCRECT) override { return E_NOTIMPL; }

  // ---- IOleInPlaceSiteEx ----
  STDMETHOD(OnInPlaceActivateEx)(BOOL* noRedraw, DWORD) override;
  STDMETHOD(OnInPlaceDeactivateEx)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(RequestUIActivate)() override { return E_NOTIMPL; }

  // ---- IOleInPlaceSiteWindowless ----
  STDMETHOD(CanWindowlessActivate)() override { return S_OK; }
  STDMETHOD(GetCapture)() override { return E_NOTIMPL; }
  STDMETHOD(SetCapture)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetFocus)() override { return E_NOTIMPL; }
  STDMETHOD(SetFocus)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetDC)(LPCRECT, DWORD, HDC* dc) override;
  STDMETHOD(ReleaseDC)(HDC dc) override;
  STDMETHOD(InvalidateRect)(LPCRECT rect, BOOL) override;
  // Refused, so the dirty list is fed by InvalidateRect alone.
  STDMETHOD(InvalidateRgn)(HRGN, BOOL) override { return E_NOTIMPL; }
  STDMETHOD(ScrollRect)(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
  STDMETHOD(AdjustRect)(LPRECT) override { return E_NOTIMPL; }
  STDMETHOD(OnDefWindowMessage)(UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }

  // ---- IOleInPlaceUIWindow, IOleInPlaceFrame: only the window is served ----
  STDMETHOD(GetBorder)(LPRECT) override { return E_NOTIMPL; }
  STDMETHOD(RequestBorderSpace)(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHOD(SetBorderSpace)(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHOD(SetActiveObject)(IOleInPlaceActiveObject*, LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHOD(InsertMenus)(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHOD(SetMenu)(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  STDMETHOD(RemoveMenus)(HMENU) override { return E_NOTIMPL; }
  STDMETHOD(SetStatusText)(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHOD(EnableModeless)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(TranslateAccelerator)(LPMSG, WORD) override { return E_NOTIMPL; }

 private:
  using Surface = CComPtr<CComObject<CDirectDrawSurface>>;
  using Timer = CComPtr<CComObject<COleTimer>>;

  // Needs m_className empty or stale: it writes a new name, which DestroyHiddenWindow later uses
  // to unregister the class.
  HRESULT CreateHiddenWindow();
  void DestroyHiddenWindow();
  HRESULT Activate(IUnknown* init);
  HRESULT QuickActivate();
  HRESULT LoadControl(IUnknown* init);
  HRESULT WaitForStreamSize();
  void ProbeMovieSize();
  // Passes the view size to the control first and to the surface second; both need the same size,
  // or drawing and copying would not match.
  HRESULT Resize();
  void DrawWholeView();
  void DrawRects(HDC dc, IViewObject* view);
  void AutoViewSize(int* width, int* height) const;

  // Null until DirectDraw() has made the substitute, so callers test the result. The pointer holds
  // a reference for as long as the caller keeps it.
  Surface DrawingSurface() const;
  // The OLE timer; null before the control asked for one, unless `make` has the service make it.
  Timer OleTimer(bool make) const;
  CComPtr<CComObject<CDirectDraw3>> DirectDraw();

  // Frame window of the control, and the mark that CreateControl has run.
  HWND m_window = nullptr;
  CComPtr<IUnknown> m_marshaler;
  // Kept as IUnknown; each method queries the interface it needs and copes with its absence.
  CComPtr<IUnknown> m_control;
  bool m_activating = false;
  // 0 x 0 until a size is set or worked out; otherwise SetViewSize and the automatic choice supply
  // both sides together.
  int m_viewWidth = 0, m_viewHeight = 0;
  bool m_autoSize = true;
  // From SetDefaultSize or the stream's published size; rounded up to even, 0 when unknown.
  int m_defaultWidth = 0, m_defaultHeight = 0;
  bool m_probing = false;
  // Largest right and bottom edges seen in the probing tick, less the margin that InvalidateRect
  // takes off.
  int m_probedWidth = 0, m_probedHeight = 0;
  // Filled on the control's first request. Several methods take an empty holder as the sign that
  // the movie cannot be ticked.
  CAutoObjLocked<CComObject<CTimerService>> m_timerService;
  CAutoObjLocked<CComObject<CHTMLWindow2>> m_browserWindow;
  CAutoObjLocked<CComObject<CWebBrowserApp>> m_browser;
  CAutoObjLocked<CComObject<CDirectDraw3>> m_directDraw;
  // A critical section lets its owning thread enter again, so a call back from the control during
  // a tick does not block itself.
  CRITICAL_SECTION m_renderLock;
  bool m_enabled = false;
  // Rectangles in view coordinates, in the order of arrival; DrawRects and DestroyControl empty
  // the list.
  std::vector<RECT> m_dirtyRects;
  HANDLE m_frameEvent = nullptr;
  HWND m_notifyWindow = nullptr;
  UINT m_notifyMessage = 0;
  // True until SetClock brings a semaphore, so by default GetFrame drives the movie.
  bool m_noClock = true;
  bool m_keepPremultiplied = true;
  // Plain pointer without a reference: the handler must outlive its use here or be replaced with
  // null first.
  CFlashExternalCall* m_scriptHandler = nullptr;
  // Render steps taken, and those among them that found nothing to redraw; CreateControl sets both
  // back to 0.
  DWORD m_renderCalls = 0, m_idleCalls = 0;
  // Kept because unregistering needs the same name; empty when there is no class to remove.
  std::u16string m_className;
};

// CCoQvOverlayHTML: the HTML overlay plug-in. A web page (a CoCEFObject made on first use) is put
// over the frames of the object that carries the plug-in (a playlist or a mixer): each frame gets
// the page's frame pulled at the destination size and composited premultiplied at the destination
// with the overlay's opacity.
//
// Settings of its own ("dst.*"): "dst.alpha" (per cent with "%", else 0..1; above 1 read as per
// cent), "dst.x", "dst.y" (top-left corner, pixels), "dst.w", "dst.h" (size; 0 the frame's size),
// "dst.border_width" (kept, never drawn). Every other key is the browser object's.
#pragma once
#include <mutex>
#include <string>

#include "TypeLib/QvOverlayHTMLLib.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"

// Where and how strongly the page goes on the frame.
struct QvOverlayPlacement {
  double alpha = 1.0;
  LONG x = 0, y = 0, width = 0, height = 0, border = 0;
};

class ATL_NO_VTABLE CCoQvOverlayHTML : public CComObjectRootEx<CComMultiThreadModel>,
                                       public CComCoClass<CCoQvOverlayHTML, &CLSID_QvOverlayHTML>,
                                       public IQvBrowser,
                                       public IVxProps,
                                       public IVxPlugin,
                                       public IQvProcess {
 public:
  BEGIN_COM_MAP(CCoQvOverlayHTML)
  COM_INTERFACE_ENTRY(IQvBrowser)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPlugin)
  COM_INTERFACE_ENTRY(IQvProcess)
  END_COM_MAP()

  void FinalRelease();

  // ---- IQvBrowser: the browser object's ----
  STDMETHOD(BrowserPageLoad)(BSTR _bsFilenameOrUrl) override;
  STDMETHOD(BrowserHtmlDisplay)(BSTR _bsHTMLAsString) override;
  STDMETHOD(BrowserCSSSet)(BSTR _bsCSSAsString) override;
  STDMETHOD(BrowserJavascriptExecute)(BSTR _bsJScriptAsString) override;
  STDMETHOD(BrowserClose)() override;
  STDMETHOD(BrowserCommand)(eQvBrowserCommand _eCommand, BSTR _bsParams) override;
  STDMETHOD(BrowserMouseClick)(QV_MOUSE_EVENT* _pMouseProps, eQvMouseButtons _eMouseButtons, LONG _bMouseUp,
                               LONG _nClickCount) override;
  STDMETHOD(BrowserMouseMove)(QV_MOUSE_EVENT* _pMouseProps, LONG _bMouseLeave) override;
  STDMETHOD(BrowserMouseWheel)(QV_MOUSE_EVENT* _pMouseProps, LONG _nDeltaX, LONG _nDeltaY) override;
  STDMETHOD(BrowserKeyEvent)(QV_KEY_EVENT* _pKeyEvent) override;

  // ---- IVxProps: "dst.*" here, the rest the browser object's ----
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) override;
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;
  STDMETHOD(PropsGetCount)(BSTR _bsNodeName, LONG* _pnCount) override;
  STDMETHOD(PropsGetByIndex)(BSTR _bsNodeName, LONG _nIndex, BSTR* _pbsPropName, BSTR* _pbsPropValue,
                             LONG* _pbNode) override;
  STDMETHOD(PropsRemove)(BSTR _bsPropName) override;
  STDMETHOD(PropsInfoGet)(BSTR _bsPropName, eVxInfoType _eType, BSTR* _pbsInfo) override;
  STDMETHOD(PropsOptionGetCount)(BSTR _bsPropName, LONG* _pnOptionCount) override;
  STDMETHOD(PropsOptionGetByIndex)(BSTR _bsPropName, LONG _nOptionIdx, BSTR* _pbsOptionValue, BSTR* _pbsHelp) override;
  STDMETHOD(PropsOptionSetByIndex)(BSTR _bsPropName, LONG _nOptionInx) override;
  STDMETHOD(PropsOptionGet)(BSTR _bsPropName, LONG* _pnOptionIdx, BSTR* _pbsOptionValue, BSTR* _pbsHelp) override;

  // ---- IVxPlugin: the page on every frame of the host ----
  STDMETHOD(OnMediaReceive)(LONGLONG _llUserData, IUnknown* _pSender, IUnknown* _pFrame,
                            IUnknown** _ppFrameResult) override;
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }

  // ---- IQvProcess: the page on a copy of the frame ----
  STDMETHOD(ProcessFrame)(IQvFrame* _pFrameIn, IQvFrame** _ppFrameOut, LONG* _pnFramesRest, BSTR _bsPropsList) override;

  // The opacity of a "dst.alpha" text; false when it holds no number.
  static bool AlphaParse(LPCWSTR text, double* alpha);
  QvOverlayPlacement PlacementGet();

 private:
  // The browser object, made and told its plug-in on first use; null when it cannot be made.
  HRESULT GetCEFObject(IQvBrowser** browser);
  CComPtr<IVxProps> BrowserProps();
  void HostChanged(IUnknown* host);
  CComPtr<IQvFrame> PageFrame(const VX_AV_PROPS& frameProps, const VX_TIME& time, const QvOverlayPlacement& at);
  HRESULT Composite(IQvFrame* target, const QvOverlayPlacement& at);

  std::recursive_mutex m_csBrowser;
  CComPtr<IQvBrowser> m_cpBrowser;
  CComPtr<IVxProps> m_cpBrowserProps;
  CComPtr<IQvSource> m_cpSource;
  IUnknown* m_pHost = nullptr;  // identity only: the browser object holds the host
  std::mutex m_csPlacement;
  QvOverlayPlacement m_placement;
};


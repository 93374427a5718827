// The HTML overlay plug-in's browser interface: an off-screen web page drawn over video, with
// pointer input passed to the page.
#pragma once
#include "TypeLib/Quorvel.h"

// Handed unchanged to the browser library.
enum eQvMouseButtons : LONG { eQvMB_None = -1, eQvMB_Left = 0, eQvMB_Right = 1, eQvMB_Middle = 2 };

// The browser library's event-flag bits (keys and buttons held).
enum eQvEventsFlags : LONG {};

enum eQvBrowserCommand : LONG;
struct QV_KEY_EVENT;

struct QV_MOUSE_EVENT {
  LONG bAbsolutePos;  // 1: the position is in absolute pixels
  eQvEventsFlags eFlags;
  DOUBLE dblPosX;
  DOUBLE dblPosY;
};

struct IQvBrowser : IUnknown {
  STDMETHOD(BrowserPageLoad)(BSTR _bsFilenameOrUrl) PURE;
  STDMETHOD(BrowserHtmlDisplay)(BSTR _bsHTMLAsString) PURE;
  STDMETHOD(BrowserCSSSet)(BSTR _bsCSSAsString) PURE;
  // Runs the script in the page.
  STDMETHOD(BrowserJavascriptExecute)(BSTR _bsJScriptAsString) PURE;
  STDMETHOD(BrowserClose)() PURE;
  STDMETHOD(BrowserCommand)(eQvBrowserCommand _eCommand, BSTR _bsParams) PURE;
  STDMETHOD(BrowserMouseClick)(QV_MOUSE_EVENT* _pMouseProps, eQvMouseButtons _eMouseButtons, LONG _bMouseUp,
                               LONG _nClickCount) PURE;
  STDMETHOD(BrowserMouseMove)(QV_MOUSE_EVENT* _pMouseProps, LONG _bMouseLeave) PURE;
  STDMETHOD(BrowserMouseWheel)(QV_MOUSE_EVENT* _pMouseProps, LONG _nDeltaX, LONG _nDeltaY) PURE;
  STDMETHOD(BrowserKeyEvent)(QV_KEY_EVENT* _pKeyEvent) PURE;
};
CORVANE_INTERFACE_ID(IQvBrowser, "D4BA348C-2C10-47D8-923C-4B780683F39D");

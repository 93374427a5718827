// The HTML overlay plug-in's browser interface: an off-screen web page drawn over video, with
// pointer input passed to the page.
#pragma once
#include "TypeLib/Quorvel.h"

// Handed unchanged to the browser library.
enum eQvMouseButtons : LONG { eQvMB_None = -1, eQvMB_Left = 0, eQvMB_Right = 1, eQvMB_Middle = 2 };

// The browser library's event-flag bits (keys and buttons held).
enum eQvEventsFlags : LONG {
  eQvEF_None = 0,
  eQvEF_CapsLockOn = 1 << 0,
  eQvEF_ShiftDown = 1 << 1,
  eQvEF_ControlDown = 1 << 2,
  eQvEF_AltDown = 1 << 3,
  eQvEF_LeftMouseButton = 1 << 4,
  eQvEF_MiddleMouseButton = 1 << 5,
  eQvEF_RightMouseButton = 1 << 6,
  eQvEF_CommandDown = 1 << 7,
  eQvEF_NumLockOn = 1 << 8,
  eQvEF_IsKeyPad = 1 << 9,
  eQvEF_IsLeft = 1 << 10,
  eQvEF_IsRight = 1 << 11,
  eQvEF_AltGrDown = 1 << 12,
  eQvEF_IsRepeat = 1 << 13,
};

// The browser library's key-event types.
enum eQvKeyEventType : LONG { eQvKET_RawKeyDown = 0, eQvKET_KeyDown = 1, eQvKET_KeyUp = 2, eQvKET_Char = 3 };

enum eQvBrowserCommand : LONG { eQvBC_Reload = 0, eQvBC_GoForward = 1, eQvBC_GoBack = 2, eQvBC_StopLoad = 3 };

struct QV_KEY_EVENT {
  eQvKeyEventType eType;
  LONG nModifiers;         // eQvEventsFlags bits
  LONG nWindowsKeyCode;
  LONG nNativeKeyCode;
  LONG bIsSystemKey;
  LONG nCharacter;         // low 16 bits used
  LONG nUnmodifiedCharacter;
  LONG bFocusOnEditableField;
};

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

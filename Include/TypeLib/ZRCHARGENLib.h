// The character generator plug-in's interfaces, records and enumerations that other modules use.
// Times are in milliseconds unless a method says seconds. Item identifiers may not hold a blank,
// tab, CR, LF or any of & ; , < > : ? * ' " [ ] { } ( ) \ / (ZR_E_BAD_IDENTIFIER); an identifier
// in use is ZR_E_IDENTIFIER_IN_USE and an unknown one ZR_E_NO_ITEM. Content read from a file or
// an address (a ticker's, a table's or a block's text, CSV, feed or XML) is taken up to
// ZR_CONTENT_MAX_BYTES; a larger source is ZR_E_CONTENT_TOO_LARGE, and content past the bounds of
// its shape (lines, cells, elements) is refused as well.
#pragma once
#include "TypeLib/Quorvel.h"
#include "win/message.h"

inline constexpr HRESULT ZR_E_BAD_IDENTIFIER = static_cast<HRESULT>(0x8007007B);    // Windows error 123
inline constexpr HRESULT ZR_E_IDENTIFIER_IN_USE = static_cast<HRESULT>(0x80070050);  // Windows error 80
inline constexpr HRESULT ZR_E_NO_ITEM = static_cast<HRESULT>(0x80070002);            // Windows error 2
// A position, size, indent, font size, outline or number of sides past its bound, or a number that
// is NaN or infinite: the call changes nothing (the automation code "out of present range").
inline constexpr HRESULT ZR_E_OUT_OF_RANGE = static_cast<HRESULT>(0x8002000A);

// The bounds of what an item may ask for. Items may be larger than the output (zooms, wide
// crawls): a side, or a side of an indent, of up to kCGItemSideMax pixels either way, and a
// position up to kCGItemPosMax pixels either way (a float still places it to a sixteenth of a pixel
// there). Font sizes run from 0 (none: the default height) to kCGFontSizeMax points, outlines up
// to kCGOutlineMax pixels, polygons and stars up to kCGSidesMax sides.
inline constexpr LONG kCGItemSideMax = 16384;
inline constexpr LONG kCGItemPosMax = 1000000;
inline constexpr LONG kCGFontSizeMax = 2000;
inline constexpr LONG kCGOutlineMax = 1000;
inline constexpr LONG kCGSidesMax = 1000;

// Content larger than this is refused.
inline constexpr HRESULT ZR_E_CONTENT_TOO_LARGE = static_cast<HRESULT>(0x800700DF);  // Windows error 223
inline constexpr LONGLONG ZR_CONTENT_MAX_BYTES = 64ll << 20;

// The shape of content, whatever its size in bytes: each line becomes an item of the ticker or
// table, each cell an item of its line, and a ticker moves all its lines every frame. A content of
// more lines (rows of a table, items of a feed, lines of a text or of a block) than
// ZR_CONTENT_MAX_LINES, of more cells in all its lines together (a table's cells, the elements of a
// block's lines) than ZR_CONTENT_MAX_CELLS, or a text read as XML (a feed, an XML file or text) of
// more elements than ZR_CONTENT_MAX_ELEMENTS is refused with the bound's code; the item keeps what
// it had.
inline constexpr LONG ZR_CONTENT_MAX_LINES = 2000;
inline constexpr LONG ZR_CONTENT_MAX_CELLS = 5000;
inline constexpr LONG ZR_CONTENT_MAX_ELEMENTS = 100000;
inline constexpr HRESULT ZR_E_CONTENT_TOO_MANY_LINES = static_cast<HRESULT>(0x80040A01);
inline constexpr HRESULT ZR_E_CONTENT_TOO_MANY_CELLS = static_cast<HRESULT>(0x80040A02);
inline constexpr HRESULT ZR_E_CONTENT_TOO_MANY_ELEMENTS = static_cast<HRESULT>(0x80040A03);
// A text laid out at its own size (not fitted into a size given to its item) wider or taller than
// kCGItemSideMax pixels: no picture can hold it, so the text is refused and the item keeps what it
// had (an add makes no item).
inline constexpr HRESULT ZR_E_TEXT_TOO_LARGE = static_cast<HRESULT>(0x80040A04);
// Whether the code refuses content for its size or its shape.
inline constexpr bool ZrContentRefused(HRESULT hr) {
  return hr == ZR_E_CONTENT_TOO_LARGE || hr == ZR_E_CONTENT_TOO_MANY_LINES || hr == ZR_E_CONTENT_TOO_MANY_CELLS ||
         hr == ZR_E_CONTENT_TOO_MANY_ELEMENTS;
}

enum eCG_ItemType : LONG {
  eCGIT_Empty = 0,
  eCGIT_Text = 1,
  eCGIT_Flash = 2,
  eCGIT_Image = 3,
  eCGIT_Graphics = 4,
  eCGIT_MediaFile = 5,
  eCGIT_Group = 256,
  eCGIT_Text_Group = 257,
  eCGIT_Flash_Group = 258,
  eCGIT_Image_Group = 259,
  eCGIT_Graphics_Group = 260,
  eCGIT_Reference = 512,
  eCGIT_Text_Reference = 513,
  eCGIT_Flash_Reference = 514,
  eCGIT_Image_Reference = 515,
  eCGIT_Graphics_Reference = 516,
};

// A picture buffer: pixel-format code (FourCC in memory order; the RGB formats the first 32 bits
// of their subtype), width, height (the sign gives the row order) and row length in pixels (0: the
// width).
struct PIC_PROPS {
  DWORD fccType = 0;
  LONG nWidth = 0;
  LONG nHeight = 0;
  LONG nRowWidth = 0;
};

enum eCG_PlayingMode : LONG { eCGPM_Loop = 0, eCGPM_OneTime = 1, eCGPM_OneTime_n_Hide = 2 };

enum eCG_Scale : LONG {
  eCGS_FitAR = 0,
  eCGS_ExactFit = 1,
  eCGS_NoScale = 2,
  eCGS_ShrinkToFit = 3,
  eCGS_ShrinkToFitAR = 4,
  eCGS_CoverAR = 5,
  eCGS_Text = 6,
};

enum eCG_Interlace : LONG { eCGI_Auto = 0, eCGI_Field1First = 1, eCGI_Field2First = 2, eCGI_Progressive = 3 };

enum eCG_Align : LONG {
  eCGA_Center = 0,
  eCGA_Left = 1,
  eCGA_Right = 2,
  eCGA_Top = 4,
  eCGA_TopLeft = 5,
  eCGA_TopRight = 6,
  eCGA_Bottom = 8,
  eCGA_BottomLeft = 9,
  eCGA_BottomRight = 10,
  eCGA_Auto = 15,
  eCGA_Safe = 16,
  eCGA_SafeLeft = 17,
  eCGA_SafeRight = 18,
  eCGA_SafeTop = 20,
  eCGA_SafeTopLeft = 21,
  eCGA_SafeTopRight = 22,
  eCGA_SafeBottom = 24,
  eCGA_SafeBottomLeft = 25,
  eCGA_SafeBottomRight = 26,
};

enum eCG_TextType : LONG {
  eCGTT_Text = 0,
  eCGTT_DateTime = 1,
  eCGTT_Timecode = 2,
  eCGTT_Timecode_NDF = 3,
  eCGTT_FrameTime = 4,
  eCGTT_Subtitles = 5,
  eCGTT_FrameNumber = 6,
  eCGTT_Counter = 7,
  eCGTT_Timer = 8,
  eCGTT_StopWatch = 9,
};

enum eCG_DTFlags : LONG {
  eCGDT_TOP_LEFT = 0,
  eCGDT_CENTER = 1,
  eCGDT_RIGHT = 2,
  eCGDT_VCENTER = 4,
  eCGDT_BOTTOM = 8,
  eCGDT_WORDBREAK = 16,
  eCGDT_SINGLELINE = 32,
  eCGDT_NO_TAB = 128,
  eCGDT_PATH_ELLIPSIS = 16384,
  eCGDT_END_ELLIPSIS = 32768,
  eCGDT_TRIMMING_CHAR = 65536,
  eCGDT_RTLREADING = 131072,
  eCGDT_WORD_ELLIPSIS = 262144,
  eCGDT_TRIMMING_WORD = 524288,
  eCGDT_VERTICAL = 2097152,
  eCGDT_MEASURE_TRAILING_SPACE = 4194304,
  eCGDT_UPPERCASE = 8388608,
  eCGDT_LOWERCASE = 16777216,
  eCGDT_FLIP_VERT = 67108864,
  eCGDT_FLIP_HORZ = 134217728,
};

// The base properties of an item.
struct CG_ITEM_PROPS {
  POINT ptPos;
  SIZE szItem;
  RECT rcIndent;
  eCG_ItemType eType;
  LONG nAlpha;
  LONG nBackColor;
  LONG nEdgesSmooth;
  DOUBLE dblPixelAR;
  LONG bShowItem;
  LONG bPauseItem;
  eCG_PlayingMode ePlayingMode;
  eCG_Interlace eInterlace;
  eCG_Scale eScale;
  eCG_Align eAlign;
};

// The text properties of a text item; the texts belong to the record's holder.
struct CG_TEXT_PROPS {
  BSTR bsTextString;
  BSTR bsFontFace;
  eCG_TextType eTextType;
  LONG nFontHeight;
  LONG nTextColor;
  LONG nOutlineColor;
  eCG_DTFlags nDTFlags;
  DOUBLE dblOutlineWidth;
  LONG nTimeOffset;  // BCD hh:mm:ss for the date and timer types
};

enum eCG_FileType : LONG { eCGFT_BMP32 = 0, eCGFT_PNG = 1, eCGFT_GIF = 2, eCGFT_JPG = 3, eCGFT_TIFF = 4 };

enum eCG_GroupItemsRemoveType : LONG { eCGRT_Ungroup = 0, eCGRT_RemoveOnlyGroup = 1, eCGRT_RemoveOnlyItems = 2 };

enum eCG_TimelineState : LONG { eCGTS_Stopped = 0, eCGTS_Paused = 1, eCGTS_Running = 2 };

// The output video of the generator; `bsColorSpace` is a FourCC name or "Any".
struct CG_VIDEO_PROPS {
  DOUBLE dblFPS;
  BSTR bsColorSpace;
  LONG nWidth;
  LONG nHeight;
  eCG_Interlace eInterlace;
  LONG nApsectX;
  LONG nApsectY;
};

// One entry of a schedule (seconds); `nShowHide` 1 shows, 0 hides.
struct CG_SCHEDULE_TIMES {
  DOUBLE dblScheduledTime;
  DOUBLE dblIntroTime;
  DOUBLE dblShowTime;
  DOUBLE dblExitTime;
  LONG nShowHide;
};

// The automatic blinking of an item (milliseconds).
struct CG_AUTO_BLEND {
  LONG nMsecStart;
  LONG nMsecRamp;
  LONG nMsecOn;
  LONG nMsecOff;
  LONG bRepeat;
  LONG bRewind;
};

struct CG_ITEM_MOVEMENT {
  DOUBLE dblXSpeed;
  DOUBLE dblYSpeed;
};

// The callback a caller registers with AddCallback; each call carries the caller's cookie.
struct IZrCharGenCallback : IUnknown {
  STDMETHOD(OnFrame)(LONGLONG _llCallbackCookie, DOUBLE _dblTime, LONG _nMediaTime, LONG _nFrameNum) PURE;
  STDMETHOD(OnEndOfClip)(LONGLONG _llCallbackCookie, BSTR _bsItemID) PURE;
  STDMETHOD(OnTransitionDone)(LONGLONG _llCallbackCookie, BSTR _bsItemID, VARIANT_BOOL _bShow) PURE;
  STDMETHOD(OnFlashCallback)(LONGLONG _llCallbackCookie, BSTR _bsItemID, BSTR _bsMethodName, BSTR _bsParameters) PURE;
  STDMETHOD(OnCGEvent)(LONGLONG _llCallbackCookie, BSTR _bsItemOrCompositionID, BSTR _bsEventType,
                       BSTR _bsEventParam) PURE;
};
CORVANE_INTERFACE_ID(IZrCharGenCallback, "19E97AA0-BB5A-4446-897A-6A6177AF963E");

// The character generator's main interface, slots 3 to 84 in order. The methods that callers of
// this system use are pure; every other one answers E_NOTIMPL unless the plug-in serves it. The
// type library fixes the slots of most methods; the 22 whose slot it leaves open (LoadConfig to
// RemoveCallback, RemoveCallback2 to CompositionsGetItem, CompositionsRemoveItem) fill the free
// slots 58-60, 64-81 and 83 in the order the library lists them. Slots whose parameters the library
// does not give take none here.
struct IZrCharGen : IUnknown {
  STDMETHOD(UseExtraBuffer)(LONG _nUse) { return E_NOTIMPL; }       // 3
  STDMETHOD(IsUseExtraBuffer)(LONG* _pnUse) { return E_NOTIMPL; }  // 4
  STDMETHOD(SetVideoProperties)(CG_VIDEO_PROPS* _pVideoProps) { return E_NOTIMPL; }
  // The record set and the record of the connected input (each may be null).
  STDMETHOD(GetVideoProperties)(CG_VIDEO_PROPS* _pVideoPropsSet, CG_VIDEO_PROPS* _pVideoPropsOrigin) {
    return E_NOTIMPL;
  }
  STDMETHOD(SetVideoOutputRect)(RECT* _prcSource, RECT* _prcTarget, LONG _crBackColor, LONG _bTopmostVideo) {
    return E_NOTIMPL;
  }
  STDMETHOD(GetVideoOutputRect)(RECT* _prcSource, RECT* _prcTarget, LONG* _pcrBackColor, LONG* _pbTopmostVideo) {
    return E_NOTIMPL;
  }
  // A non-empty identifier on entry is the one the item gets; an empty one is filled in.
  STDMETHOD(AddNewItem)(BSTR _bsFileNameOrItemDesc, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize,
                        LONG _bShow, BSTR* _pbsItemID) PURE;  // 9
  STDMETHOD(AddNewTextItem)(CG_TEXT_PROPS* _pTextProps, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize,
                            LONG _bShow, BSTR* _pbsItemID) PURE;
  // A picture item from a GDI bitmap, which the item owns from then on.
  STDMETHOD(AddImageByHandle)(LONG _hBitmap, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize, LONG _bShow,
                              BSTR* _pbsItemID) {
    return E_NOTIMPL;
  }  // 11
  // An empty identifier removes every top-level item.
  STDMETHOD(RemoveItem)(BSTR _bsItemID, LONG _nMsecFadeOut) PURE;
  STDMETHOD(RemoveItemWithDelay)(BSTR _bsItemID, LONG _nMsecDelay, LONG _nMsecFadeOut) { return E_NOTIMPL; }
  STDMETHOD(CloneItem)(BSTR _bsOriginalItemID, LONG _bMakeReference, BSTR* _pbsNewItemID) { return E_NOTIMPL; }
  STDMETHOD(ChangeItemID)(BSTR _bsItemID, BSTR _bsNewItemID) { return E_NOTIMPL; }
  STDMETHOD(GetItemsCount)(LONG* _pnItems) { return E_NOTIMPL; }
  STDMETHOD(GetItem)(LONG _nIndex, BSTR* _pbsItemID) { return E_NOTIMPL; }
  STDMETHOD(GetItemBaseProps)(BSTR _bsItemID, BSTR* _pbsItemDesc, CG_ITEM_PROPS* _pProps) PURE;  // 18
  STDMETHOD(GetItemProperties)(BSTR _bsItemID, BSTR _bsPropName, BSTR* _pbsPropValue) { return E_NOTIMPL; }
  STDMETHOD(GetItemOriginalSize)(BSTR _bsItemID, SIZE* _pSize) { return E_NOTIMPL; }
  // A positive change moves the item towards the top.
  STDMETHOD(ChangeItemZOrder)(BSTR _bsItemID, LONG _nChange) PURE;  // 21
  STDMETHOD(SetItemBaseProps)(BSTR _bsItemID, CG_ITEM_PROPS* _pProps, LONG _nMsecForChange) PURE;
  // An empty property name sets a whole parameter text.
  STDMETHOD(SetItemProperties)(BSTR _bsItemID, BSTR _bsPropName, BSTR _bsPropValue, BSTR _bsChangeType,
                               LONG _nMsecForChange) PURE;
  STDMETHOD(ShowItem)(BSTR _bsItemID, LONG _bShow, LONG _nMsecForChange) PURE;
  STDMETHOD(ShowItemWithDelay)(BSTR _bsItemID, LONG _bShow, LONG _nMsecDelay, LONG _nMsecForChange) {
    return E_NOTIMPL;
  }  // 25
  STDMETHOD(SetItemPos)(BSTR _bsItemID, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelative, LONG _nMsecForChange) PURE;
  STDMETHOD(SetItemAlpha)(BSTR _bsItemID, LONG _nNewAlpha, LONG _nMsecForChange) PURE;
  STDMETHOD(SetItemSize)(BSTR _bsItemID, DOUBLE _dblWidth, DOUBLE _dblHeight, LONG _bRelative,
                         LONG _nMsecForChange) PURE;
  STDMETHOD(SetItemBackground)(BSTR _bsItemID, LONG _nBackground, LONG _nMsecForChange) { return E_NOTIMPL; }
  STDMETHOD(SetItemAnchorPos)(BSTR _bsItemID, eCG_Align _eItemAnchor, eCG_Align _eScreenAnchor) PURE;  // 30
  STDMETHOD(GetItemAnchorPos)(BSTR _bsItemID, eCG_Align* _peItemAnchor, eCG_Align* _peScreenAnchor) {
    return E_NOTIMPL;
  }
  STDMETHOD(PauseItem)(BSTR _bsItemID, LONG _bPause) { return E_NOTIMPL; }
  STDMETHOD(RewindItem)(BSTR _bsItemID) { return E_NOTIMPL; }
  STDMETHOD(SetPlayingFrame)(BSTR _bsItemID, LONG _nFrame) { return E_NOTIMPL; }
  // The name of the picture shown (`_pbsCurrentImage`) is not written.
  STDMETHOD(GetPlayingFrame)(BSTR _bsItemID, LONG* _pnFrame, BSTR* _pbsCurrentImage) { return E_NOTIMPL; }  // 35
  STDMETHOD(GroupAddItem)(BSTR _bsItemID, LONG _bAddAsReference, BSTR _bsGroupType, BSTR* _pbsGroupID) {
    return E_NOTIMPL;
  }
  STDMETHOD(GroupItemsCount)(BSTR _bsGroupID, LONG* _pnItemsCount) { return E_NOTIMPL; }
  STDMETHOD(GroupGetItem)(BSTR _bsGroupID, LONG _nIndex, BSTR* _pbsItemID) { return E_NOTIMPL; }
  STDMETHOD(GroupRemoveItem)(BSTR _bsGroupID, BSTR _bsItemID) { return E_NOTIMPL; }
  STDMETHOD(GroupRemoveAll)(BSTR _bsGroupID, eCG_GroupItemsRemoveType _eRemoveType) { return E_NOTIMPL; }  // 40
  STDMETHOD(GroupGetItemGroup)(BSTR _bsItemID, BSTR* _pbsGroupID) { return E_NOTIMPL; }
  STDMETHOD(FlashGetClipInfo)(BSTR _bsItemID, LONG* _pnTotalFrames, DOUBLE* _pdblFrameRate) { return E_NOTIMPL; }
  STDMETHOD(FlashSetVariable)(BSTR _bsItemID, BSTR _bsName, BSTR _bsValue) { return E_NOTIMPL; }
  STDMETHOD(FlashGetVariable)(BSTR _bsItemID, BSTR _bsName, BSTR* _pbsValue) { return E_NOTIMPL; }
  STDMETHOD(FlashGetVariablesCount)(BSTR _bsItemID, LONG* _pnCount) { return E_NOTIMPL; }  // 45
  STDMETHOD(FlashGetVariableName)(BSTR _bsItemID, LONG _nIndex, BSTR* _pbsName) { return E_NOTIMPL; }
  STDMETHOD(FlashCallFunction)(BSTR _bsItemID, BSTR _bsRequest, BSTR* _pbsResponse) { return E_NOTIMPL; }
  STDMETHOD(FlashGoToLabel)(BSTR _bsItemID, BSTR _bsTarget, BSTR _bsLabel) { return E_NOTIMPL; }
  STDMETHOD(FlashGoToFrame)(BSTR _bsItemID, BSTR _bsTarget, LONG _nFrame) { return E_NOTIMPL; }
  // `_bFitSize` asks the plug-in to fit the item's size to the text.
  STDMETHOD(TextSetProps)(BSTR _bsItemID, CG_TEXT_PROPS* _pTextProps, LONG _bFitSize, LONG _nMsecForChange) PURE;  // 50
  // The texts of the record are the caller's to free.
  STDMETHOD(TextGetProps)(BSTR _bsItemID, CG_TEXT_PROPS* _pTextProps) PURE;
  STDMETHOD(SetAutoBlend)(BSTR _bsItemID, CG_AUTO_BLEND* _pAutoBlend) { return E_NOTIMPL; }
  STDMETHOD(GetAutoBlend)(BSTR _bsItemID, CG_AUTO_BLEND* _pAutoBlend) { return E_NOTIMPL; }
  STDMETHOD(SetItemMovement)(BSTR _bsItemID, CG_ITEM_MOVEMENT* _pMovement) { return E_NOTIMPL; }
  STDMETHOD(GetItemMovement)(BSTR _bsItemID, CG_ITEM_MOVEMENT* _pMovement) { return E_NOTIMPL; }  // 55
  STDMETHOD(SetItemRate)(BSTR _bsItemID, LONG _bOriginalRate, DOUBLE _dblSpeed) { return E_NOTIMPL; }
  STDMETHOD(GetItemRate)(BSTR _bsItemID, LONG* _pbOriginalRate, DOUBLE* _pdblSpeed) { return E_NOTIMPL; }
  // Loads a configuration (items, compositions, schedule) with a parameter text of the caller.
  STDMETHOD(LoadConfig)(BSTR _bsConfigPathXML, LONG _bDefaultClear, BSTR _bsParam) { return E_NOTIMPL; }  // 58
  STDMETHOD(AddCallback)(IZrCharGenCallback* _pCallback, LONG _nCookie) { return E_NOTIMPL; }
  STDMETHOD(RemoveCallback)(IZrCharGenCallback* _pCallback) { return E_NOTIMPL; }  // 60
  STDMETHOD(TickerAddNew)(BSTR _bsTickerDesc, DOUBLE _dblPosX, DOUBLE _dblPosY, DOUBLE _dblWidth, DOUBLE _dblHeight,
                          LONG _bRelativePosAndSize, LONG _bShow, BSTR* _pbsItemID) PURE;
  // `_bsAddType`: "multiline" adds, "remove-all" replaces the whole content.
  STDMETHOD(TickerAddContent)(BSTR _bsTickerItemID, BSTR _bsTickerTextOrFile, BSTR _bsAddType) PURE;
  // Writes the item's picture to the file in the format of the file type.
  STDMETHOD(CaptureItemImage)(BSTR _bsItemID, BSTR _bsFileName, eCG_FileType _eFileType) { return E_NOTIMPL; }  // 63
  STDMETHOD(RemoveCallback2)(LONG _nCookie) { return E_NOTIMPL; }
  STDMETHOD(EnableKeyingMode)(LONG _bEnable) { return E_NOTIMPL; }  // 65
  STDMETHOD(IsKeyingMode)(LONG* _pbEnabled) { return E_NOTIMPL; }
  // The time (seconds) of what plays under the graphics; `_bStreamTime` marks a stream time.
  STDMETHOD(SetTimeOffset)(DOUBLE _dblTimeOffset, LONG _bStreamTime) { return E_NOTIMPL; }
  STDMETHOD(ShowPropertiesPage)(LONG _hParentWnd) { return E_NOTIMPL; }
  STDMETHOD(CompositionsGetCount)(LONG* _pnCount) { return E_NOTIMPL; }
  STDMETHOD(CompositionsGetByIndex)(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsComment) { return E_NOTIMPL; }  // 70
  STDMETHOD(CompositionsAddItems)(BSTR _bsItemIDs, LONG _bClear, BSTR _bsComment, BSTR* _pbsName) {
    return E_NOTIMPL;
  }
  STDMETHOD(CompositionsSaveToFile)(BSTR _bsName, BSTR _bsFileName) { return E_NOTIMPL; }
  STDMETHOD(CompositionsSaveToString)(BSTR _bsName, BSTR* _pbsXML) { return E_NOTIMPL; }
  STDMETHOD(CompositionsLoadOne)(BSTR _bsFileOrXML, BSTR* _pbsName) { return E_NOTIMPL; }
  STDMETHOD(CompositionsLoadAll)(BSTR _bsFileOrXML, LONG _bClear) { return E_NOTIMPL; }  // 75
  // Times in seconds; a negative intro takes the composition off.
  STDMETHOD(CompositionsDisplay)(BSTR _bsName, BSTR _bsParams, DOUBLE _dblIntro, DOUBLE _dblShow, DOUBLE _dblExit) {
    return E_NOTIMPL;
  }
  STDMETHOD(CompositionsDisplayInLayer)(BSTR _bsName, BSTR _bsParams, BSTR _bsLayer, DOUBLE _dblIntro,
                                        DOUBLE _dblShow, DOUBLE _dblExit) {
    return E_NOTIMPL;
  }
  STDMETHOD(CompositionsChangeName)(BSTR _bsName, BSTR _bsNewName, BSTR _bsNewComment) { return E_NOTIMPL; }
  STDMETHOD(CompositionsRemove)(BSTR _bsName) { return E_NOTIMPL; }
  // S_OK tells that a composition of that name exists.
  STDMETHOD(CompositionsGetItemsCount)(BSTR _bsName, LONG* _pnCount) { return E_NOTIMPL; }  // 80
  STDMETHOD(CompositionsGetItem)(BSTR _bsName, LONG _nIndex, BSTR* _pbsItemID, BSTR* _pbsXML) { return E_NOTIMPL; }
  STDMETHOD(SetVideoOutputRectWithDelay)(RECT* _prcSource, RECT* _prcTarget, LONG _crBackColor, LONG _bTopmostVideo,
                                         LONG _nMsecDelay, LONG _nMsecForChange) {
    return E_NOTIMPL;
  }
  STDMETHOD(CompositionsRemoveItem)(BSTR _bsName, BSTR _bsItemID) { return E_NOTIMPL; }  // 83
  STDMETHOD(FlashSetReturnValueCB)(BSTR _bsReturnValue) { return E_NOTIMPL; }      // 84
};
CORVANE_INTERFACE_ID(IZrCharGen, "19E97A91-BB5A-4446-897A-6A6177AF963E");

// The schedule of the character generator: timelines of timed entries, and the basic schedule of
// one item or composition. Times in seconds.
struct IZrCharGenSchedule : IUnknown {
  STDMETHOD(ScheduleGetCount)(BSTR _bsTimeline, LONG* _pnCount) { return E_NOTIMPL; }
  STDMETHOD(ScheduleGet)(BSTR _bsTimeline, LONG _nIndex, BSTR* _pbsItemID, BSTR* _pbsParams,
                         CG_SCHEDULE_TIMES* _pTimes) {
    return E_NOTIMPL;
  }
  STDMETHOD(ScheduleAdd)(BSTR _bsTimeline, BSTR _bsItemID, BSTR _bsParamsOrXML, CG_SCHEDULE_TIMES* _pTimes) {
    return E_NOTIMPL;
  }
  STDMETHOD(ScheduleRemove)(BSTR _bsTimeline, LONG _nIndex) { return E_NOTIMPL; }
  STDMETHOD(ScheduleTimelineStart)(BSTR _bsTimeline, DOUBLE _dblStartTime, DOUBLE _dblCycleTime,
                                   LONG _bStopAllOthers) PURE;
  STDMETHOD(ScheduleTimelinePause)(BSTR _bsTimeline) { return E_NOTIMPL; }
  STDMETHOD(ScheduleTimelineContinue)(BSTR _bsTimeline, DOUBLE _dblSeek) { return E_NOTIMPL; }
  STDMETHOD(ScheduleTimelineStop)(BSTR _bsTimeline) { return E_NOTIMPL; }
  STDMETHOD(ScheduleTimelineGetCount)(LONG* _pnCount) { return E_NOTIMPL; }
  STDMETHOD(ScheduleTimelineGetID)(LONG _nIndex, BSTR* _pbsTimeline) { return E_NOTIMPL; }
  STDMETHOD(ScheduleTimelineGetTimes)(BSTR _bsTimeline, DOUBLE* _pdblTime, DOUBLE* _pdblCycle,
                                      eCG_TimelineState* _peState) {
    return E_NOTIMPL;
  }
  STDMETHOD(ScheduleSaveToString)(BSTR _bsTimeline, BSTR* _pbsXML) { return E_NOTIMPL; }
  STDMETHOD(ScheduleSaveToFile)(BSTR _bsTimeline, BSTR _bsFileName, LONG _bUnicode) { return E_NOTIMPL; }
  STDMETHOD(ScheduleLoadFromXML)(BSTR _bsPathOrXML, LONG _bRemoveAllTimelines) { return E_NOTIMPL; }
  STDMETHOD(ScheduleBasic)(BSTR _bsItemID, LONG _bIsItem, BSTR _bsParams, CG_SCHEDULE_TIMES* _pTimes) PURE;
  STDMETHOD(ScheduleBasicCancel)(BSTR _bsItemID, LONG _bIsItem, LONG _nShowHide) PURE;
};
CORVANE_INTERFACE_ID(IZrCharGenSchedule, "19E97A92-BB5A-4446-897A-6A6177AF963E");

// The plug-in's settings (tree root "zr-props").
struct IZrProperties : IUnknown {
  STDMETHOD(SetZrProps)(BSTR _bsPropName, BSTR _bsPropValue) PURE;
  STDMETHOD(GetZrProps)(BSTR _bsPropName, BSTR* _pbsPropValue) PURE;
};
CORVANE_INTERFACE_ID(IZrProperties, "4D4C7A00-473F-4AD5-A5C2-428FE0C8E03E");

CORVANE_GUID(LIBID_ZRCHARGENLib, "A792045E-B55C-473B-8C61-861E93A1D370");

// The generator's events (connection point; called through IDispatch::Invoke with these DISPIDs).
struct IZrCharGenEvents : IDispatch {
  // OnFrame(double dblTime, long nMediaTime, long nFrameNum)
  static constexpr DISPID DISPID_OnFrame = 1;
  // OnEndOfClip(BSTR bsItemID)
  static constexpr DISPID DISPID_OnEndOfClip = 2;
  // OnTransitionDone(BSTR bsItemID, VARIANT_BOOL bShow)
  static constexpr DISPID DISPID_OnTransitionDone = 3;
  // OnFlashCallback(BSTR bsItemID, BSTR bsMethodName, BSTR bsParameters)
  static constexpr DISPID DISPID_OnFlashCallback = 4;
  // OnCGEvent(BSTR bsItemOrCompositionID, BSTR bsEventType, BSTR bsEventParam)
  static constexpr DISPID DISPID_OnCGEvent = 5;
};
CORVANE_INTERFACE_ID(IZrCharGenEvents, "19E97A90-BB5A-4446-897A-6A6177AF963E");

// Direct drawing on memory or a 32-bit GDI bitmap, after MixingStart (times in seconds).
struct IZrCGObject : IUnknown {
  STDMETHOD(MixingStart)() PURE;
  STDMETHOD(MixingStop)() PURE;
  STDMETHOD(DoMixingOnBitmap)(LONG _hBitmap, LONG* _phBitmapOut, LONG _bDeleteInput, DOUBLE _dblTime) PURE;
  // The buffer is in the generator's video format with its default stride.
  STDMETHOD(DoMixingOnMemory)(BYTE* _pbPixels, LONG _bTopDown, DOUBLE _dblTime) PURE;
  STDMETHOD(DoMixingOnMemoryAligned)(BYTE* _pbPixels, LONG _nStrideBytes, LONG _bTopDown, DOUBLE _dblTime) PURE;
};
CORVANE_INTERFACE_ID(IZrCGObject, "19E97AB0-BB5A-4446-897A-6A6177AF963E");

// Editing: items by point or rectangle (frame pixels), item rectangles, the selection. Identifier
// lists are comma-separated.
struct IZrCharGenEdit : IUnknown {
  STDMETHOD(EditItemGetByPoint)(BSTR _bsGroupID, LONG _nX, LONG _nY, BSTR* _pbsItemIDs) PURE;
  STDMETHOD(EditItemsGetByRect)(BSTR _bsGroupID, LONG _nLeft, LONG _nTop, LONG _nRight, LONG _nBottom,
                                BSTR* _pbsItemIDs) PURE;
  STDMETHOD(EditItemAbsoluteRectGet)(BSTR _bsItemID, RECT* _prcItem) PURE;
  STDMETHOD(EditItemAbsoluteRectSet)(BSTR _bsItemID, RECT* _prcItem) PURE;
  STDMETHOD(EditSelectionGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(EditSelectionGetByIndex)(LONG _nIndex, BSTR* _pbsItemID, BSTR* _pbsColor) PURE;
  STDMETHOD(EditSelectionAdd)(BSTR _bsItemID, BSTR _bsColor, LONG _bClear) PURE;
  STDMETHOD(EditSelectionRemove)(BSTR _bsItemID) PURE;
};
CORVANE_INTERFACE_ID(IZrCharGenEdit, "19E97AC0-BB5A-4446-897A-6A6177AF963E");

// The generator's whole state as XML (root "zr-chargen"): to a file or a text, and back.
struct IZrXMLPersist : IUnknown {
  STDMETHOD(SaveToXMLFile)(BSTR _bsFileName, LONG _bUnicode) PURE;
  STDMETHOD(SaveToXMLString)(BSTR* _pbsXMLDesc, LONG _nTabs) PURE;
  STDMETHOD(LoadFromXML)(BSTR _bsXMLDescOrFile, LONG _nLength) PURE;
  STDMETHOD(SaveToXMLFileParam)(BSTR _bsFileName, LONG _bUnicode, BSTR _bsAdditionParam) PURE;
  STDMETHOD(SaveToXMLStringParam)(BSTR* _pbsXMLDesc, LONG _nTabs, BSTR _bsAdditionParam) PURE;
};
CORVANE_INTERFACE_ID(IZrXMLPersist, "3D8D5BCD-714F-4E15-B74B-ECB20D6A1134");

// The character generator plug-in's interfaces, records and enumerations that other modules use.
// Times are in milliseconds unless a method says seconds. Item identifiers may not hold a blank,
// tab, CR, LF or any of & ; , < > : ? * ' " [ ] { } ( ) \ / (ZR_E_BAD_IDENTIFIER); an identifier
// in use is ZR_E_IDENTIFIER_IN_USE and an unknown one ZR_E_NO_ITEM.
#pragma once
#include "TypeLib/Quorvel.h"
#include "win/message.h"

inline constexpr HRESULT ZR_E_BAD_IDENTIFIER = static_cast<HRESULT>(0x8007007B);    // Windows error 123
inline constexpr HRESULT ZR_E_IDENTIFIER_IN_USE = static_cast<HRESULT>(0x80070050);  // Windows error 80
inline constexpr HRESULT ZR_E_NO_ITEM = static_cast<HRESULT>(0x80070002);            // Windows error 2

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

// The character generator's main interface. ZrReserved* hold slots whose methods are not placed
// yet; they answer E_NOTIMPL.
struct IZrCharGen : IUnknown {
  STDMETHOD(ZrReserved3)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved4)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved5)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved6)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved7)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved8)() { return E_NOTIMPL; }
  // A non-empty identifier on entry is the one the item gets; an empty one is filled in.
  STDMETHOD(AddNewItem)(BSTR _bsFileNameOrItemDesc, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize,
                        LONG _bShow, BSTR* _pbsItemID) PURE;
  STDMETHOD(AddNewTextItem)(CG_TEXT_PROPS* _pTextProps, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize,
                            LONG _bShow, BSTR* _pbsItemID) PURE;
  STDMETHOD(ZrReserved11)() { return E_NOTIMPL; }
  // An empty identifier removes every top-level item.
  STDMETHOD(RemoveItem)(BSTR _bsItemID, LONG _nMsecFadeOut) PURE;
  STDMETHOD(ZrReserved13)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved14)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved15)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved16)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved17)() { return E_NOTIMPL; }
  STDMETHOD(GetItemBaseProps)(BSTR _bsItemID, BSTR* _pbsItemDesc, CG_ITEM_PROPS* _pProps) PURE;
  STDMETHOD(ZrReserved19)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved20)() { return E_NOTIMPL; }
  // A positive change moves the item towards the top.
  STDMETHOD(ChangeItemZOrder)(BSTR _bsItemID, LONG _nChange) PURE;
  STDMETHOD(SetItemBaseProps)(BSTR _bsItemID, CG_ITEM_PROPS* _pProps, LONG _nMsecForChange) PURE;
  // An empty property name sets a whole parameter text.
  STDMETHOD(SetItemProperties)(BSTR _bsItemID, BSTR _bsPropName, BSTR _bsPropValue, BSTR _bsChangeType,
                               LONG _nMsecForChange) PURE;
  STDMETHOD(ShowItem)(BSTR _bsItemID, LONG _bShow, LONG _nMsecForChange) PURE;
  STDMETHOD(ZrReserved25)() { return E_NOTIMPL; }
  STDMETHOD(SetItemPos)(BSTR _bsItemID, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelative, LONG _nMsecForChange) PURE;
  STDMETHOD(SetItemAlpha)(BSTR _bsItemID, LONG _nNewAlpha, LONG _nMsecForChange) PURE;
  STDMETHOD(SetItemSize)(BSTR _bsItemID, DOUBLE _dblWidth, DOUBLE _dblHeight, LONG _bRelative,
                         LONG _nMsecForChange) PURE;
  STDMETHOD(ZrReserved29)() { return E_NOTIMPL; }
  STDMETHOD(SetItemAnchorPos)(BSTR _bsItemID, eCG_Align _eItemAnchor, eCG_Align _eScreenAnchor) PURE;
  STDMETHOD(ZrReserved31)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved32)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved33)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved34)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved35)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved36)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved37)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved38)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved39)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved40)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved41)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved42)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved43)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved44)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved45)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved46)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved47)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved48)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved49)() { return E_NOTIMPL; }
  // `_bFitSize` asks the plug-in to fit the item's size to the text.
  STDMETHOD(TextSetProps)(BSTR _bsItemID, CG_TEXT_PROPS* _pTextProps, LONG _bFitSize, LONG _nMsecForChange) PURE;
  // The texts of the record are the caller's to free.
  STDMETHOD(TextGetProps)(BSTR _bsItemID, CG_TEXT_PROPS* _pTextProps) PURE;
  STDMETHOD(ZrReserved52)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved53)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved54)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved55)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved56)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved57)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved58)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved59)() { return E_NOTIMPL; }
  STDMETHOD(ZrReserved60)() { return E_NOTIMPL; }
  STDMETHOD(TickerAddNew)(BSTR _bsTickerDesc, DOUBLE _dblPosX, DOUBLE _dblPosY, DOUBLE _dblWidth, DOUBLE _dblHeight,
                          LONG _bRelativePosAndSize, LONG _bShow, BSTR* _pbsItemID) PURE;
  // `_bsAddType`: "multiline" adds, "remove-all" replaces the whole content.
  STDMETHOD(TickerAddContent)(BSTR _bsTickerItemID, BSTR _bsTickerTextOrFile, BSTR _bsAddType) PURE;
};
CORVANE_INTERFACE_ID(IZrCharGen, "19E97A91-BB5A-4446-897A-6A6177AF963E");

// The plug-in's settings (tree root "zr-props").
struct IZrProperties : IUnknown {
  STDMETHOD(SetZrProps)(BSTR _bsPropName, BSTR _bsPropValue) PURE;
  STDMETHOD(GetZrProps)(BSTR _bsPropName, BSTR* _pbsPropValue) PURE;
};
CORVANE_INTERFACE_ID(IZrProperties, "4D4C7A00-473F-4AD5-A5C2-428FE0C8E03E");

// The item dialogs of text items: CDlgText edits a text item's record (and, for an existing item,
// its XML description), CDlgTickerText takes a piece of ticker content and the way it is added.
// Both are modal dialogs run by the property page; they change a live item through the generator.
#pragma once
#include <initializer_list>

#include "TypeLib/ZRCHARGENLib.h"
#include "atlcom.h"
#include "atlwin.h"
#include "wingdi.h"

// Styles and helpers of the item dialogs' templates and handlers.
namespace cgdlg {
constexpr WORD kNoId = 0xFFFF;  // labels
constexpr DWORD kTab = WS_TABSTOP;
constexpr DWORD kCheck = WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kNumber = WS_TABSTOP | ES_NUMBER;
constexpr DWORD kSpin = UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
constexpr DWORD kMultiLine = WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;
constexpr DWORD kDialogStyle = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
LONG RoundHalfAway(double value);
}  // namespace cgdlg

// Registers the dialog templates of the item dialogs (201, 109, 203) once.
void CGDialogsRegister();

// What the item dialogs share: the modal run from the registered templates, and Cancel.
template <class T>
class CItemDialogImpl : public CDialogImpl<T> {
 public:
  INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM init = 0) {
    CGDialogsRegister();
    return CDialogImpl<T>::DoModal(parent, init);
  }

 protected:
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&) {
    this->EndDialog(IDCANCEL);
    return 0;
  }
};

class CDlgText : public CItemDialogImpl<CDlgText> {
 public:
  enum { IDD = 201 };

  CDlgText();
  ~CDlgText() override;

  // Fields the page sets before the run and reads after IDOK.
  CComBSTR m_bsCaption;
  CComBSTR m_bsItemID;  // null while a new item is added
  CComPtr<IZrCharGen> m_cpCharGen;
  CComBSTR m_bsText;
  CComBSTR m_bsFontFace{u"Arial"};
  CG_TEXT_PROPS m_props{};  // the numeric fields; its texts stay null (m_bsText, m_bsFontFace hold them)
  LONG m_bDescriptionMode = 0;
  LONG m_bUpdateItemSize = 1;

  // Copies the record in (a null record copies nothing).
  void SetProps(const CG_TEXT_PROPS* props);
  // Fills the caller's record; its texts are lent from the dialog.
  void GetProps(CG_TEXT_PROPS* props) const;

  BEGIN_MSG_MAP(CDlgText)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_HANDLER(225, BN_CLICKED, OnFont)
    COMMAND_HANDLER(251, BN_CLICKED, OnColor)
    COMMAND_HANDLER(263, BN_CLICKED, OnColor)
    COMMAND_CODE_HANDLER(EN_CHANGE, OnEditChange)
    COMMAND_HANDLER(265, CBN_SELCHANGE, OnOutlineSelected)
    COMMAND_HANDLER(265, CBN_EDITCHANGE, OnOutlineTyped)
    COMMAND_HANDLER(244, CBN_SELCHANGE, OnTypeSelected)
    COMMAND_HANDLER(269, CBN_SELCHANGE, OnFlagsChanged)
    COMMAND_CODE_HANDLER(BN_CLICKED, OnFlagsChanged)
    COMMAND_HANDLER(283, BN_CLICKED, OnApply)
    COMMAND_HANDLER(322, BN_CLICKED, OnUpdateViaXML)
  END_MSG_MAP()

 private:
  HBRUSH m_hWhiteBrush = nullptr;
  HFONT m_hTextFont = nullptr;

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
  LRESULT OnFont(WORD, WORD, HWND, BOOL&);
  LRESULT OnColor(WORD, WORD id, HWND, BOOL&);
  LRESULT OnEditChange(WORD, WORD id, HWND, BOOL& handled);
  LRESULT OnOutlineSelected(WORD, WORD, HWND, BOOL&);
  LRESULT OnOutlineTyped(WORD, WORD, HWND, BOOL&);
  LRESULT OnTypeSelected(WORD, WORD, HWND, BOOL&);
  LRESULT OnFlagsChanged(WORD, WORD id, HWND, BOOL& handled);
  LRESULT OnApply(WORD, WORD, HWND, BOOL&);
  LRESULT OnUpdateViaXML(WORD, WORD, HWND, BOOL&);

  void FillLists();
  void FieldsToControls();
  void ColorEditsFill();
  void EnableStates();
  void TextBoxDirection();
  void TextBoxFont();
  void DescriptionLoad();
  void ApplyEnable();
  bool FocusOn(std::initializer_list<INT> ids) const;
  static void SelectByData(HWND combo, LRESULT data, INT fallback);
};

class CDlgTickerText : public CItemDialogImpl<CDlgTickerText> {
 public:
  enum { IDD = 203 };

  CDlgTickerText();
  ~CDlgTickerText() override;

  CComBSTR m_bsContent;
  CComBSTR m_bsAddType;

  BEGIN_MSG_MAP(CDlgTickerText)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
  END_MSG_MAP()

 private:
  HBRUSH m_hWhiteBrush = nullptr;

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
};

// The window text of a dialog control.
CComBSTR DlgItemText(HWND dialog, INT id);

// The graphics item dialog CDlgRect: edits the XML description of a graphics (shape) item through
// its controls and as text, rebuilding the description after every user change; Apply hands the
// description to a live item. A modal dialog run by the property page.
#pragma once
#include <initializer_list>

#include "DlgTextCG.h"

class CDlgRect : public CItemDialogImpl<CDlgRect> {
 public:
  enum { IDD = 109 };

  CDlgRect();
  ~CDlgRect() override;

  // Fields the page sets before the run and reads after IDOK.
  CComBSTR m_bsCaption;
  CComBSTR m_bsItemID;  // null while a new item is added
  CComPtr<IZrCharGen> m_cpCharGen;
  CComBSTR m_bsDescription;  // the graphics element as XML text
  DWORD m_nOutlineColor = 0;
  DWORD m_nFillColor;
  DWORD m_nGradColor1;
  DWORD m_nGradColor2;

  // The description an empty or unreadable one is replaced by.
  static const char16_t* DefaultDescription();

  BEGIN_MSG_MAP(CDlgRect)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_HANDLER(283, BN_CLICKED, OnApply)
    COMMAND_HANDLER(290, EN_CHANGE, OnDescriptionTyped)
    COMMAND_CODE_HANDLER(STN_CLICKED, OnClicked)
    COMMAND_CODE_HANDLER(CBN_SELCHANGE, OnControlChanged)
    COMMAND_CODE_HANDLER(EN_CHANGE, OnControlChanged)
  END_MSG_MAP()

 private:
  enum Swatch { kOutline = 0, kFill, kGrad1, kGrad2, kSwatches };
  HBRUSH m_hBrushes[kSwatches] = {};
  bool m_bTyped = false;

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
  LRESULT OnApply(WORD, WORD, HWND, BOOL&);
  LRESULT OnDescriptionTyped(WORD, WORD, HWND, BOOL&);
  LRESULT OnClicked(WORD code, WORD id, HWND control, BOOL& handled);
  LRESULT OnControlChanged(WORD code, WORD id, HWND control, BOOL& handled);

  void DescriptionToControls();
  void ControlsToDescription();
  void SwatchPick(Swatch swatch);
  void BrushesRebuild();
  bool UserChange() const;
  DWORD& ColorOf(Swatch swatch);
};

// The generator's property page (coclass ZrCharGenPage): an operator's console for one generator,
// shown in a property frame. A list of the generator's items with navigation into groups, commands
// that add, group, remove and reorder items, editors for the selected item, compositions and
// configuration files. It works only through IZrCharGen and keeps no item data beyond its rows.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "DlgRectCG.h"
#include "DlgTextCG.h"
#include "TypeLib/TESSALYLib.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "atlcom.h"
#include "atlctl.h"
#include "atlwin.h"
#include "commctrl.h"

// Registers dialog 107 with the page's icons and strings once, under the page's module handle.
void CGPageResourcesRegister();
HINSTANCE CGPageModule();
// What the page asks of an open or save dialog.
struct CGFileQuestion {
  bool save = false;
  std::u16string filters;  // pairs of name and patterns, each ended by a zero, and a last zero
  LPCWSTR defaultExt = nullptr;
  DWORD flags = 0;
  DWORD nameBuffer = 66560;
  LPCWSTR title = nullptr;
};
// The filters text of the file dialogs from pairs of name and patterns.
std::u16string CGPageFilters(std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> filters);

// A text in the printf dialect of the page's messages.
std::u16string CGPageText(const char16_t* format, ...);

class ATL_NO_VTABLE CCharGenPage : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CCharGenPage, &CLSID_ZrCharGenPage>,
                                   public IPropertyPageImpl<CCharGenPage>,
                                   public CDialogImpl<CCharGenPage> {
 public:
  enum { IDD = 107 };
  // The refresh timer: its identifier and period.
  static constexpr UINT_PTR kRefreshTimer = 1;
  static constexpr UINT kRefreshMs = 1000;

  CCharGenPage();
  ~CCharGenPage() override;

  DECLARE_AGGREGATABLE(CCharGenPage)
  BEGIN_COM_MAP(CCharGenPage)
  COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  STDMETHOD(Apply)() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

  // The list of items: rebuilt or updated in place, then the row of `select` (null: the selected
  // one) selected.
  void RefreshItemList(bool rebuild, LPCWSTR select);
  void RefreshCompositions();
  // Loads the editors from the selected item and sets the commands' state; leaves the page clean.
  void ShowCurrentItem();

 private:
  CComPtr<IZrCharGen> m_cpCharGen;
  CComBSTR m_bsCurrentGroup;
  HIMAGELIST m_hImages = nullptr;
  HBRUSH m_hWhiteBrush = nullptr;
  HBRUSH m_hColorBrush = nullptr;
  DWORD m_nColor = 0;
  CComPtr<IUnknown> m_cpKeyer;
  CDlgText m_dlgText;
  CDlgRect m_dlgBackground;
  CDlgRect m_dlgGraphics;
  CDlgTickerText m_dlgTicker;
  UINT_PTR m_nTimer = 0;
  bool m_bSuppress = false;

  // ---- messages ----
  LRESULT OnInitDialog();
  void OnDestroy();
  void OnTimer();
  LRESULT OnCtlColorStatic(WPARAM dc, LPARAM control, BOOL& handled);
  LRESULT OnItemNotify(const NMHDR* header);
  void OnCommand(WORD code, WORD id);
  void OnCellDoubleClick(INT row, INT column);

  // ---- the list ----
  void InitControls();
  void ImageListCreate();
  void ListColumnsAdd();
  void FillItemRow(INT row, BSTR description, const CG_ITEM_PROPS& props, LONG originalRate, double frameRate,
                   LONG totalFrames, eCG_Align itemAnchor, eCG_Align screenAnchor);
  bool FillItemRowFromGenerator(INT row);
  void ListUpdateRows();
  void ListAddMissing();
  void ListSelect(LPCWSTR id);
  void EnableItemControls();
  void CommandState();
  void DirtyMark(WORD id);
  void DirtyClear(DWORD status);

  // ---- the editors ----
  void EditorsLoad(BSTR item, const CG_ITEM_PROPS& props);
  void ApplyBaseProps(LONG msecForChange);
  void ColorBrushSet(DWORD color);
  void ColorBrushClear();

  // ---- the editors that write at once ----
  bool EditorCommand(WORD code, WORD id);
  void ApplyMovement();
  void ApplyAutoBlend(bool set);
  void ApplySpeed();
  void UpdateViaDescription();
  void LoadPropertyValue(bool selectedEntry);
  void SetPropertyValue();
  void PickPropertyFile();
  CComBSTR TransitionText(bool onShow) const;
  void ApplyTransitions();
  void ApplyEffects();
  void EffectsShow(BSTR effectsXml);
  void ApplyTickerType(WORD clicked);
  void ApplyDelays();
  void ChooseBackColor();
  bool EditItemDialog(BSTR item, const CG_ITEM_PROPS& props);
  void FillFlashVariables(BSTR item);
  void LoadFlashVariable();
  void FlashNameRemember(BSTR name);
  void FlashCommand(WORD id);

  // ---- compositions, files, picture and keying ----
  bool FileCommand(WORD id);
  // The names the dialog answered: one full path, or the folder and then the names; empty when
  // cancelled. The filter chosen in `chosen`.
  std::vector<std::u16string> FileAsk(const CGFileQuestion& question, DWORD* chosen = nullptr);
  CComBSTR SelectedComposition() const;
  void CompositionAddUpdate();
  void CompositionDisplay(bool exit);
  void CompositionRemove();
  void CompositionsSave();
  void CompositionsLoad();
  void ConfigSave();
  void ConfigLoad();
  void ImageSave();
  void FindKeyer();
  void KeyingSwitch();

  // ---- the item commands ----
  bool ItemCommand(WORD id);
  void AddFiles();
  void AddFileItem(LPCWSTR file);
  void AddText();
  void AddGraphics();
  void AddTicker();
  void AddTickerText();
  void AddTickerFile();
  void RemoveSelected();
  void MoveSelected(LONG change);
  void EnterGroup();
  void Ungroup();
  void CloneSelected();
  void GroupOrLayer();
  void AddBackground();
  void AddViewArea();
  std::vector<CComBSTR> CheckedItems() const;
  std::vector<CComBSTR> GroupTargets() const;
  CComBSTR IdentifierField() const;
  bool AsReference() const;
  void Warn(const std::u16string& text, bool error);

  // ---- values of the page ----
  HWND ItemList() const { return GetDlgItem(232); }
  CComBSTR SelectedItem() const;  // empty when no row (or "..") is selected
  // The selected item for a command: false without a generator or a selected item.
  bool SelectedTarget(CComBSTR& item) const;
  INT SelectedRow() const;
  bool RowChecked(INT row) const;
  bool AnyRowChecked() const;
  CComBSTR RowText(INT row) const;
  LONG EditInt(INT id) const;
  bool HasFocus(INT id) const;
  void Enable(INT id, bool enable);
};

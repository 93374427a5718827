// The lower panel of the property page: compositions built from items, displayed, exited, removed,
// saved and loaded; the configuration saved and loaded; the item's picture captured; and the keying
// switch of a DeckLink renderer found downstream of the generator.
#include <string>

#include "DSTL/DShowX/DSFilterHelp.h"
#include "Interfaces/DeckLinkKeyer.h"
#include "Interfaces/ZrCharGenPage.h"
#include "commdlg.h"
#include "win/text.h"

namespace {

using Filter = std::pair<LPCWSTR, LPCWSTR>;
// Each pair is the name shown in the dialog and its patterns. The pairs hold no terminators, since
// CGPageFilters adds those the dialog needs.
constexpr Filter kAllFiles{u"All Files (*.*)", u"*.*"};
constexpr Filter kCompositions{u"Character Generator composition (*.zr-cgs)", u"*.zr-cgs;"};
constexpr Filter kConfig{u"Character Generator config (*.zr-cgc)", u"*.zr-cgc;"};
// The order must match the filter list in ImageSave, which turns the chosen filter's position into
// an index here. A format added or moved in one place has to change in the other too.
constexpr eCG_FileType kImageTypes[] = {eCGFT_BMP32, eCGFT_PNG, eCGFT_TIFF, eCGFT_JPG, eCGFT_GIF};

}  // namespace

// Builds the list that the Windows file dialogs read: each name and pattern ends in a null, and
// one more null ends the list. kAllFiles alone gives "All Files (*.*)", null, "*.*", null, null.
// The nulls are appended as single characters because appending a C string stops at its first
// null.
std::u16string CGPageFilters(std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> filters) {
  std::u16string text;
  for (const auto& [name, patterns] : filters) {
    text += name;
    text += u'\0';
    text += patterns;
    text += u'\0';
  }
  return text + u'\0';
}

// Shows the save or open dialog and returns the names it left in the buffer; a cancelled or failed
// dialog gives an empty vector, which callers take as "do nothing". If `chosen` is given, it
// receives the one-based filter index in either case.
std::vector<std::u16string> CCharGenPage::FileAsk(const CGFileQuestion& question, DWORD* chosen) {
  std::u16string buffer(question.nameBuffer, u'\0');
  std::u16string title(260, u'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = question.filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = question.nameBuffer;
  ofn.lpstrFileTitle = title.data();
  ofn.nMaxFileTitle = 260;
  ofn.lpstrTitle = question.title;
  ofn.lpstrDefExt = question.defaultExt;
  ofn.Flags = question.flags;
  const BOOL ok = question.save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (chosen) *chosen = ofn.nFilterIndex;
  std::vector<std::u16string> names;
  // Names are separated by nulls and an empty one ends the list, so a single path gives one entry.
  // The test of `ok` comes first, so the buffer is not read after a cancel.
  for (size_t at = 0; ok && at < buffer.size() && buffer[at];) {
    const size_t end = buffer.find(u'\0', at);
    names.push_back(buffer.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Returns the text of the first column in the selected row, or an empty string when no row is
// selected. Callers test the length to tell the two apart.
CComBSTR CCharGenPage::SelectedComposition() const {
  const HWND list = GetDlgItem(246);
  const INT row = ListView_GetNextItem(list, -1, LVNI_SELECTED);
  if (row < 0) return CComBSTR();
  WCHAR name[1024];
  name[0] = 0;
  ListView_GetItemText(list, row, 0, name, 1024);
  return CComBSTR(name);
}

void CCharGenPage::CompositionAddUpdate() {
  if (!m_cpCharGen) return;
  CComBSTR name = IdentifierField();
  // A typed identifier wins; the selected composition is used only when that field is empty.
  if (name.Length() == 0) name = SelectedComposition();
  HRESULT hr = S_OK;
  const std::vector<CComBSTR> checked = CheckedItems();
  for (const CComBSTR& item : checked) hr = m_cpCharGen->CompositionsAddItems(item, FALSE, nullptr, &name);
  // With no item checked the loop makes no call, so this single call passes a null item under the
  // same name.
  if (checked.empty()) hr = m_cpCharGen->CompositionsAddItems(nullptr, FALSE, nullptr, &name);
  if (FAILED(hr)) Warn(CGPageText(u"Error add composition.\r\nError code: 0x%08X", static_cast<unsigned>(hr)), false);
  RefreshCompositions();
  const HWND list = GetDlgItem(246);
  const INT last = ListView_GetItemCount(list) - 1;
  if (last >= 0) ListView_SetItemState(list, last, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Displays the composition, or with `exit` hides it over the change time; a selected item whose
// identifier holds "layer" is the layer.
void CCharGenPage::CompositionDisplay(bool exit) {
  CComBSTR name = SelectedComposition();
  if (!m_cpCharGen || name.Length() == 0) return;
  CComBSTR item = SelectedItem();
  // Only this copy is lowered for the search. An item "Layer-2" matches as "layer-2" but is passed
  // on with its own spelling.
  std::u16string lower(item.m_str ? item.m_str : u"");
  for (char16_t& c : lower) c = corvane::win::AsciiLower(c);
  CComBSTR layer = lower.find(u"layer") != std::u16string::npos ? item : CComBSTR();
  CComBSTR param = DlgItemText(m_hWnd, 326);
  // The fields hold milliseconds and the call takes seconds, with a negative time for the exit:
  // 500 in field 221 becomes -0.5. Dividing by 1000.0 rather than 1000 keeps the fraction.
  if (exit)
    m_cpCharGen->CompositionsDisplayInLayer(name, param, layer, -EditInt(221) / 1000.0, 0, 0);
  else
    m_cpCharGen->CompositionsDisplayInLayer(name, param, layer, EditInt(269) / 1000.0, EditInt(270) / 1000.0,
                                            EditInt(271) / 1000.0);
}

void CCharGenPage::CompositionRemove() {
  CComBSTR name = SelectedComposition();
  if (!m_cpCharGen || name.Length() == 0) return;
  const HWND list = GetDlgItem(246);
  // The row is read before the deletion, because afterwards the selection no longer tells where
  // the composition stood.
  const INT row = ListView_GetNextItem(list, -1, LVNI_SELECTED);
  m_cpCharGen->CompositionsRemove(name);
  ListView_DeleteItem(list, row);
  const INT count = ListView_GetItemCount(list);
  // The selection stays at the same position, or moves to the new last row if the last one went.
  // With three rows, removing row 0 selects the new row 0, while removing row 2 leaves a count of
  // 2 and selects row 1. An emptied list gets no selection.
  if (count > 0) ListView_SetItemState(list, row < count ? row : count - 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CCharGenPage::CompositionsSave() {
  const std::vector<std::u16string> names = FileAsk({true, CGPageFilters({kCompositions, kAllFiles}), u"zr-cgs"});
  if (!m_cpCharGen || names.empty()) return;
  CComBSTR file(names.front().c_str());
  CComBSTR name = SelectedComposition();
  // With no composition selected a null name is passed, not an empty string.
  m_cpCharGen->CompositionsSaveToFile(name.Length() > 0 ? name.m_str : nullptr, file);
}

void CCharGenPage::CompositionsLoad() {
  const std::vector<std::u16string> names = FileAsk(
      {false, CGPageFilters({{u"Character Generator compositions (*.zr-cgs)", u"*.zr-cgs;"}, kConfig, kAllFiles}), u"zr-cgs"});
  if (!m_cpCharGen || names.empty()) return;
  CComBSTR file(names.front().c_str());
  // The selected composition is (re)loaded from the file under its own name.
  if (CComBSTR name = SelectedComposition(); name.Length() > 0) {
    m_cpCharGen->CompositionsLoadOne(file, &name);
  } else {
    m_cpCharGen->CompositionsLoadAll(file, FALSE);
  }
  RefreshCompositions();
}

void CCharGenPage::ConfigSave() {
  const std::vector<std::u16string> names = FileAsk({true, CGPageFilters({kConfig, kAllFiles}), u"zr-cgc"});
  if (!m_cpCharGen || names.empty()) return;
  CComBSTR file(names.front().c_str());
  // Saving goes through a separate interface of the generator; if the query for it fails, nothing
  // is written.
  if (CComQIPtr<IZrXMLPersist> persist(m_cpCharGen); persist) persist->SaveToXMLFile(file, TRUE);
}

void CCharGenPage::ConfigLoad() {
  const std::vector<std::u16string> names = FileAsk(
      {false,
       CGPageFilters({{u"Character Generator config (*.zr-cgc), Character Generator compositions (*.zr-cgs)", u"*.zr-cgc;*.zr-cgs;"},
                      kAllFiles}),
       nullptr, OFN_FILEMUSTEXIST});
  if (!m_cpCharGen || names.empty()) return;
  CComBSTR file(names.front().c_str());
  // The filter offers both configurations and compositions, and either kind goes through this same
  // call. Both lists are then rebuilt from the generator.
  if (CComQIPtr<IZrXMLPersist> persist(m_cpCharGen); persist) persist->LoadFromXML(file, 0);
  RefreshItemList(true, nullptr);
  RefreshCompositions();
}

void CCharGenPage::ImageSave() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  DWORD chosen = 1;
  const std::vector<std::u16string> names =
      FileAsk({true,
               CGPageFilters({{u"Windows Bitmap Files (32-bits, with alpha) (*.bmp)", u"*.bmp;"},
                              {u"PNG Files (with alpha) (*.png)", u"*.png;"},
                              {u"TIFF Files (with alpha) (*.tiff)", u"*.tiff;"},
                              {u"JPG Files (no alpha) (*.jpg)", u"*.jpg;"},
                              {u"GIF Files (not alpha) (*.gif)", u"*.gif;"}}),
               u"bmp"},
              &chosen);
  if (names.empty()) return;
  CComBSTR file(names.front().c_str());
  // The dialog counts filters from 1, so PNG, the second filter, gives 2 and index 1, eCGFT_PNG.
  // An index outside the table falls back to the bitmap type. The filter decides the type, not the
  // extension typed in the name.
  const size_t index = chosen >= 1 && chosen <= std::size(kImageTypes) ? chosen - 1 : 0;
  const HRESULT hr = m_cpCharGen->CaptureItemImage(item, file, kImageTypes[index]);
  if (FAILED(hr)) Warn(CGPageText(u"Error save '%s' file\r\n\nError code: 0x%08X", file.m_str, static_cast<unsigned>(hr)), true);
}

// The first filter at the downstream ends of the generator's first output that offers the keyer.
void CCharGenPage::FindKeyer() {
  // The switch is disabled first, so each early return below leaves it disabled; only a keyer that
  // reports support enables it.
  Enable(356, false);
  CComQIPtr<IBaseFilter> filter(m_cpCharGen);
  if (!filter) return;
  CPinSelDir outputs(PINDIR_OUTPUT);
  if (outputs.SelectPins(filter) != S_OK || outputs.GetCount() == 0) return;
  FilterArray ends;
  CFilterHelp::TerminalFilters(outputs.GetAt(0), ends);
  for (const CComPtr<IBaseFilter>& end : ends) {
    CComQIPtr<IDeckLinkKeyer> keyer(end);
    if (!keyer) continue;
    m_cpKeyer = keyer;
    // The comparison is with S_OK because S_FALSE also counts as success under SUCCEEDED. The
    // search ends at the first keyer, even if it does not support keying.
    Enable(356, keyer->KeyingSupported() == S_OK);
    return;
  }
}

void CCharGenPage::KeyingSwitch() {
  // Depends on FindKeyer having stored a keyer; without one the check box has no effect.
  CComQIPtr<IDeckLinkKeyer> keyer(m_cpKeyer);
  if (!keyer) return;
  if (IsDlgButtonChecked(356) == BST_CHECKED) {
    // The level is set before keying is turned on, so keying does not start with an earlier level.
    keyer->AlphaLevelSet(255);
    keyer->KeyingOn(0);
  } else {
    keyer->KeyingOff();
  }
}

// The buttons of this panel; false for any other control.
bool CCharGenPage::FileCommand(WORD id) {
  // True means that the control belongs to this panel, not that the command succeeded: the
  // handlers return nothing, and a cancelled dialog also ends in true.
  switch (id) {
    case 266: CompositionAddUpdate(); return true;
    case 248: CompositionDisplay(false); return true;
    case 256: CompositionDisplay(true); return true;
    case 254: CompositionRemove(); return true;
    case 277: CompositionsSave(); return true;
    case 278: CompositionsLoad(); return true;
    case 273: ConfigSave(); return true;
    case 274: ConfigLoad(); return true;
    case 275: ImageSave(); return true;
    case 356: KeyingSwitch(); return true;
    default: return false;
  }
}

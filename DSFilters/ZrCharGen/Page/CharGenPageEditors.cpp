// The editors of the selected item that write at once: movement, auto-blend, speed, the XML
// description and property keys, transitions, effects, ticker type, delays, the colour, the cell
// commands of the item list and the Flash variables.
#include <cmath>
#include <string>

#include "Base/VxStrUtil.h"
#include "Interfaces/ZrCharGenPage.h"
#include "XML/XMLFromText.h"
#include "XML/XMLNode.h"
#include "XML/XMLValueText.h"
#include "commdlg.h"

namespace {

// EditorCommand turns a notification code and a control number into a call of one editor, which
// reads the page's controls and writes to the selected item through m_cpCharGen. Edit 236 holds
// the item's XML and is shared: the transition, effect and ticker editors parse it, change the
// tree, write the text back and then send the generator just the part that changed.
// ChooseBackColor differs, as it only marks the page as changed. OnCellDoubleClick works on the
// clicked row, steps one setting on and reads the row back from the generator.
constexpr LPCWSTR kFlashImages =
    u"Flash files (*.swf), Image Files or Images Sequnces (*.bmp,*.jpg,*.tga,*.gif,*.png,*.tiff,*.wmf,*.emf,*.exif)";

// The description of edit 236 read into a node; text that does not read gives an empty node.
XMLNodePtr DescriptionNode(const CComBSTR& text) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"");
  // A failed read may leave parts of the text in the node, so a fresh one replaces it. Callers use
  // Peek() on the result without testing it.
  if (text.Length() > 0 && FAILED(XMLParse::XMLNode::FromText(text, nullptr, node.Peek())))
    node = XMLParse::XMLNodeNew(u"");
  return node;
}

CComBSTR SavedXML(XMLParse::CoXMLNode* node) {
  CComBSTR xml;
  node->NodeSaveXML(&xml);
  return xml;
}

// The child element of that name; made when missing and asked for.
XMLNodePtr ChildElement(XMLParse::CoXMLNode* node, LPCWSTR name, bool create) {
  // Stays empty when the element is missing and create is false, so such callers have to test
  // Peek() first.
  XMLNodePtr child;
  if (!node->NodeGetByPath(child, name, false) && create) {
    child = XMLParse::XMLNodeNew(name);
    // Appended while still empty: callers set attributes on the child afterwards and then save the
    // parent, which works because both refer to the same node.
    node->ChildAppend(child);
  }
  return child;
}

void AttrSet(XMLParse::CoXMLNode* node, LPCWSTR name, LPCWSTR value) {
  node->AttrStringSet(XMLParse::XMLName(name), value, true);
}
// Unlike AttrSet, leaves a value that is already there untouched, so the user's own settings
// survive.
void AttrDefault(XMLParse::CoXMLNode* node, LPCWSTR name, LPCWSTR value) {
  CComBSTR existing;
  if (!node->AttrTextGet(XMLParse::XMLName(name), existing)) node->AttrStringSet(XMLParse::XMLName(name), value, true);
}
void AttrRemove(XMLParse::CoXMLNode* node, LPCWSTR name) {
  // The list of names ends with a null pointer.
  const LPCWSTR names[] = {name, nullptr};
  node->AttrRemove(names);
}

struct EffectBox {
  INT id;
  LPCWSTR element;
  // Shorter lists leave null pairs at the end, which ApplyEffects skips. "shadow" fills all five
  // places, so a sixth default needs a larger array.
  std::pair<LPCWSTR, LPCWSTR> defaults[5];
};
const EffectBox kEffects[] = {
    {339, u"shadow", {{u"blur", u"6"}, {u"alpha", u"200"}, {u"color", u"Black"}, {u"offset-x", u"3"}, {u"offset-y", u"3"}}},
    {340, u"blur", {{u"size-x", u"3"}, {u"size-y", u"3"}, {u"align", u"center"}}},
    {341, u"glow", {{u"size-x", u"8"}, {u"size-y", u"8"}, {u"value", u"1.45"}, {u"blend", u"0.40"}}},
    {342, u"motion-blur", {{u"blend", u"0.25"}, {u"auto-speed", u"1.0"}, {u"speed-x", u"0.0"}, {u"speed-y", u"0.0"}}},
};

struct TransitionSide {
  // moveWay, blurAxis and squeezeAxis are lists whose text is read; the others are check boxes.
  // The tables below fill the fields by position, so a swapped number would still compile.
  INT fade, move, moveWay, blur, blurAxis, squeeze, squeezeAxis, items;
};
constexpr TransitionSide kShowSide{327, 329, 330, 328, 345, 331, 332, 350};
constexpr TransitionSide kHideSide{333, 335, 336, 334, 346, 337, 338, 355};

// The next alignment of a cycle that skips the unused values 3 and 7.
LONG NextAlign(LONG value, LONG last, LONG wrap) {
  // With last 10 and wrap 0 the cycle runs 0, 1, 2, 4, 5, 6, 8, 9, 10, 0: after 2 comes 3, which
  // is skipped, and 11 exceeds 10.
  LONG next = value + 1;
  if (next == 3 || next == 7) ++next;
  return next > last ? wrap : next;
}

}  // namespace

// ---- the editors' commands ----

bool CCharGenPage::EditorCommand(WORD code, WORD id) {
  if (code == EN_CHANGE) {
    // EN_CHANGE also comes when the program sets the text. The focus test lets through what the
    // user types and keeps a refill of the page from being written back to the item.
    if ((id == 249 || id == 251) && HasFocus(id)) ApplyMovement();
    else if ((id == 279 || id == 280 || id == 281) && HasFocus(id)) ApplyDelays();
    else return false;
    return true;
  }
  if (code == CBN_SELCHANGE) {
    switch (id) {
      case 330: case 332: case 336: case 338: case 345: case 346: ApplyTransitions(); return true;
      case 353: LoadPropertyValue(true); return true;
      case 227: LoadFlashVariable(); return true;
      default: return false;
    }
  }
  // STN_CLICKED and BN_CLICKED are both 0, so the number 216 alone tells this static control from
  // the buttons below.
  if (code == STN_CLICKED && id == 216) {
    ChooseBackColor();
    return true;
  }
  if (code != BN_CLICKED) return false;
  switch (id) {
    case 327: case 328: case 329: case 331: case 333: case 334: case 335: case 337: case 350: case 355:
      ApplyTransitions();
      return true;
    case 339: case 340: case 341: case 342: ApplyEffects(); return true;
    case 343: case 344: ApplyTickerType(id); return true;
    // Button 315 sends the values of the fields, 316 a structure of zeros.
    case 315: case 316: ApplyAutoBlend(id == 315); return true;
    case 320: ApplySpeed(); return true;
    case 268:
      // The click counts as handled even when no item is selected.
      if (CComBSTR item = SelectedItem(); m_cpCharGen && item.Length() > 0) m_cpCharGen->RewindItem(item);
      return true;
    case 324: UpdateViaDescription(); return true;
    case 282: SetPropertyValue(); return true;
    case 354: PickPropertyFile(); return true;
    case 242: case 229: case 241: FlashCommand(id); return true;
    default: return false;
  }
}

void CCharGenPage::ApplyMovement() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  // The casts are required, because braces do not allow an implicit change from a run-time integer
  // to double.
  CG_ITEM_MOVEMENT movement{static_cast<double>(EditInt(249)), static_cast<double>(EditInt(251))};
  m_cpCharGen->SetItemMovement(item, &movement);
}

void CCharGenPage::ApplyAutoBlend(bool set) {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  CG_AUTO_BLEND blend{};
  if (set)
    blend = CG_AUTO_BLEND{EditInt(245), EditInt(247), EditInt(253), EditInt(255), IsDlgButtonChecked(317) == BST_CHECKED,
                          IsDlgButtonChecked(318) == BST_CHECKED};
  m_cpCharGen->SetAutoBlend(item, &blend);
}

void CCharGenPage::ApplySpeed() {
  CComBSTR item = SelectedItem();
  CComBSTR text = DlgItemText(m_hWnd, 321);
  if (!m_cpCharGen || item.Length() == 0 || text.Length() == 0) return;
  // Read first and passed back unchanged, so that setting the speed does not alter the
  // original-rate flag, which column 14 of the list toggles.
  LONG originalRate = 0;
  m_cpCharGen->GetItemRate(item, &originalRate, nullptr);
  // wcstod reads up to the first character that does not fit: "1.5x" gives 1.5, and text without a
  // number gives 0. Empty text has already been turned away above.
  m_cpCharGen->SetItemRate(item, originalRate, wcstod(text.m_str, nullptr));
}

void CCharGenPage::UpdateViaDescription() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  // With a null key the value is a piece of XML for the item; with a key it is the value of that
  // one property. The other editors use both forms.
  m_cpCharGen->SetItemProperties(item, nullptr, DlgItemText(m_hWnd, 236), nullptr, EditInt(221));
  DirtyClear(PROPPAGESTATUS_DIRTY);
  RefreshItemList(true, nullptr);
}

// The value of the key: the selected entry's after a choice in the list, else the typed key's.
void CCharGenPage::LoadPropertyValue(bool selectedEntry) {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  CComBSTR key;
  const LRESULT entry = SendDlgItemMessage(353, CB_GETCURSEL);
  // During CBN_SELCHANGE the edit part of a combo box still shows the previous text, so the key
  // has to come from the chosen entry. A typed key has no entry and is read from the edit part.
  if (selectedEntry && entry != CB_ERR) {
    WCHAR text[256];
    SendDlgItemMessage(353, CB_GETLBTEXT, static_cast<WPARAM>(entry), reinterpret_cast<LPARAM>(text));
    key = text;
  } else {
    key = DlgItemText(m_hWnd, 353);
  }
  CComBSTR value;
  const HRESULT hr = m_cpCharGen->GetItemProperties(item, key, &value);
  // A failed read or a null value clears the field, so the value of the key shown before does not
  // stay next to the new key.
  SetDlgItemText(348, SUCCEEDED(hr) && value.m_str ? value.m_str : u"");
}

void CCharGenPage::SetPropertyValue() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  CComBSTR key = DlgItemText(m_hWnd, 353);
  m_cpCharGen->SetItemProperties(item, key, DlgItemText(m_hWnd, 348), nullptr, EditInt(221));
  // Read back after writing, so the field shows what the generator holds and not merely what was
  // typed.
  CComBSTR value;
  const HRESULT hr = m_cpCharGen->GetItemProperties(item, key, &value);
  SetDlgItemText(348, SUCCEEDED(hr) && value.m_str ? value.m_str : u"");
  ShowCurrentItem();
}

void CCharGenPage::PickPropertyFile() {
  const std::vector<std::u16string> names = FileAsk(
      {false,
       CGPageFilters({{u"All Supported Files (*.bmp,*.jpg,*.tga,*.ico,*.gif,*.png,*.tiff,*.wmf,*.emf,*.exif)",
                       u"*.swf;*.bmp;*.jpg;*.tga;*.gif;*.png;*.tif;*.tiff;*.wmf;*.emf;*.exif;*.srt;*.txt;*.csv"},
                      {kFlashImages, u"*.swf;*.bmp;*.jpg;*.tga;*.gif;*.png;*.tif;*.tiff;*.wmf;*.emf;*.exif"},
                      {u"Text Files (*.txt) & Tables (*.cvs)", u"*.txt;*.csv"},
                      {u"Subtitles (*.srt)", u"*.srt"},
                      {u"All Files (*.*)", u"*.*"}}),
       nullptr, OFN_FILEMUSTEXIST, 260});
  // Fills the value field and nothing more; the path reaches the item when button 282 calls
  // SetPropertyValue.
  if (!names.empty()) SetDlgItemText(348, names.front().c_str());
}

// ---- transitions, effects, ticker type, delays ----

CComBSTR CCharGenPage::TransitionText(bool onShow) const {
  // Builds a list in fixed order: fade, blur with "X" chosen, and items give "fade, blur-x,
  // items". Without a checked box the result is empty, which ApplyTransitions relies on.
  const TransitionSide& s = onShow ? kShowSide : kHideSide;
  std::u16string text;
  const auto add = [&](const std::u16string& part) { text += (text.empty() ? u"" : u", ") + part; };
  const auto checked = [&](INT id) { return IsDlgButtonChecked(id) == BST_CHECKED; };
  const auto axis = [&](INT combo, const std::u16string& base) {
    // The text is copied into a string in the same statement, because the temporary BSTRs are gone
    // when it ends.
    const std::u16string chosen(DlgItemText(m_hWnd, combo).m_str ? DlgItemText(m_hWnd, combo).m_str : u"");
    // Any choice other than "X" or "Y" gives the bare word, such as "blur".
    return chosen == u"X" ? base + u"-x" : chosen == u"Y" ? base + u"-y" : base;
  };
  if (checked(s.fade)) add(u"fade");
  // Moving has no word of its own: the text chosen in the list is itself the name of the
  // transition.
  if (checked(s.move)) add(std::u16string(DlgItemText(m_hWnd, s.moveWay).m_str ? DlgItemText(m_hWnd, s.moveWay).m_str : u""));
  if (checked(s.blur)) add(axis(s.blurAxis, u"blur"));
  if (checked(s.squeeze)) add(axis(s.squeezeAxis, u"squeeze"));
  if (checked(s.items)) add(u"items");
  return CComBSTR(text.c_str());
}

void CCharGenPage::ApplyTransitions() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  // Both sides are read and sent whichever control changed, so the callers need not say which side
  // it was.
  const CComBSTR onShow = TransitionText(true), onHide = TransitionText(false);
  XMLNodePtr node = DescriptionNode(DlgItemText(m_hWnd, 236));
  for (const auto& [name, value] : {std::pair<LPCWSTR, const CComBSTR*>{u"on-show", &onShow}, {u"on-hide", &onHide}}) {
    // An empty list removes the attribute instead of leaving on-show="" in the description.
    if (value->Length() > 0) AttrSet(node.Peek(), name, *value);
    else AttrRemove(node.Peek(), name);
  }
  SetDlgItemText(236, SavedXML(node.Peek()));
  // Sent even when empty, so that unchecking the last box also reaches the generator.
  m_cpCharGen->SetItemProperties(item, CComBSTR(u"on-show"), onShow, nullptr, 0);
  m_cpCharGen->SetItemProperties(item, CComBSTR(u"on-hide"), onHide, nullptr, 0);
}

void CCharGenPage::ApplyEffects() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  XMLNodePtr node = DescriptionNode(DlgItemText(m_hWnd, 236));
  XMLNodePtr effects = ChildElement(node.Peek(), u"effects", true);
  for (const EffectBox& box : kEffects) {
    const bool checked = IsDlgButtonChecked(box.id) == BST_CHECKED;
    // Only a checked box creates its element. An unchecked effect that was never in the
    // description stays out of it.
    XMLNodePtr effect = ChildElement(effects.Peek(), box.element, checked);
    if (!effect.Peek()) continue;
    // An unchecked effect that exists is marked "no" and not removed, so its settings are still
    // there when the box is checked again.
    AttrSet(effect.Peek(), u"enabled", checked ? u"yes" : u"no");
    if (!checked) continue;
    // Defaults fill gaps only: a shadow with blur 10 keeps the 10 and gains alpha 200 if it had
    // none. Null names are the unused places of the table.
    for (const auto& [name, value] : box.defaults)
      if (name) AttrDefault(effect.Peek(), name, value);
  }
  SetDlgItemText(236, SavedXML(node.Peek()));
  // Sends the effects element alone, so the rest of the edited description is not applied by this
  // click.
  m_cpCharGen->SetItemProperties(item, nullptr, SavedXML(effects.Peek()), nullptr, 0);
}

// Checked boxes for the enabled effects of the description ("enabled" missing counts as enabled).
void CCharGenPage::EffectsShow(BSTR effectsXml) {
  // Expects the effects element itself as the root, since the effects are looked up directly below
  // it.
  XMLNodePtr node = DescriptionNode(CComBSTR(effectsXml));
  for (const EffectBox& box : kEffects) {
    XMLNodePtr effect = ChildElement(node.Peek(), box.element, false);
    CComBSTR enabled;
    const bool on = effect.Peek() && (!effect.Peek()->AttrTextGet(XMLParse::XMLName(u"enabled"), enabled) || StrIsTrue(enabled.m_str));
    // CheckDlgButton sends no BN_CLICKED, so showing the state does not call ApplyEffects.
    CheckDlgButton(box.id, on ? BST_CHECKED : BST_UNCHECKED);
  }
}

void CCharGenPage::ApplyTickerType(WORD clicked) {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  XMLNodePtr node = DescriptionNode(DlgItemText(m_hWnd, 236));
  // Boxes 343 and 344 exclude each other, and 343 is tested first below. Without this line,
  // clicking 344 while 343 is checked would give a crawl again.
  if (clicked == 344 && IsDlgButtonChecked(344) == BST_CHECKED) CheckDlgButton(343, BST_UNCHECKED);
  // Created even when both boxes are off, so that ChildRemove below has a node to take out.
  XMLNodePtr ticker = ChildElement(node.Peek(), u"ticker", true);
  // These four are common to both types and overwrite values the element already has.
  for (const auto& [name, value] : {std::pair<LPCWSTR, LPCWSTR>{u"speed", u"-2.0"}, {u"set-scale", u"yes"}, {u"align", u"center"},
                                    {u"start-time", u"0.0"}})
    AttrSet(ticker.Peek(), name, value);
  bool keep = true;
  if (IsDlgButtonChecked(343) == BST_CHECKED) {
    CheckDlgButton(344, BST_UNCHECKED);
    for (const auto& [name, value] : {std::pair<LPCWSTR, LPCWSTR>{u"type", u"crawl"}, {u"distance", u"2.0"},
                                      {u"scale-type", u"fit-ar"}, {u"line-height", u"0.8"}})
      AttrSet(ticker.Peek(), name, value);
  } else if (IsDlgButtonChecked(344) == BST_CHECKED) {
    CheckDlgButton(343, BST_UNCHECKED);
    for (const auto& [name, value] : {std::pair<LPCWSTR, LPCWSTR>{u"type", u"roll"}, {u"distance", u"1.0"},
                                      {u"line-width", u"0.9"}, {u"scale-type", u"shrink-to-fit"}})
      AttrSet(ticker.Peek(), name, value);
  } else {
    // With both boxes off the element leaves the description, and keep tells the last step to send
    // the key "ticker" with a null value instead of XML.
    node.Peek()->ChildRemove(ticker.Peek());
    keep = false;
  }
  SetDlgItemText(236, SavedXML(node.Peek()));
  if (keep) m_cpCharGen->SetItemProperties(item, nullptr, SavedXML(ticker.Peek()), nullptr, 0);
  else m_cpCharGen->SetItemProperties(item, CComBSTR(u"ticker"), nullptr, nullptr, 0);
}

// The delays go to the keys their fields show, in seconds.
void CCharGenPage::ApplyDelays() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  static constexpr std::pair<INT, LPCWSTR> kDelays[] = {{279, u"exit-time"}, {280, u"intro-delay"}, {281, u"exit-delay"}};
  // Typing in one field writes all three keys, the other two with the values their fields show.
  for (const auto& [id, key] : kDelays) {
    WCHAR seconds[XML_VALUE_TEXT_MAX];
    // The fields count thousandths of a second: 1500 becomes 1.5. Dividing by 1000.0 matters, as a
    // whole-number division would give 1.
    DoubleToStr(EditInt(id) / 1000.0, seconds, 3);
    m_cpCharGen->SetItemProperties(item, CComBSTR(key), CComBSTR(seconds), nullptr, 0);
  }
}

void CCharGenPage::ChooseBackColor() {
  // Static because ChooseColorW stores the user's custom colours here; they stay available the
  // next time the dialog opens.
  static COLORREF customColors[16];
  CComBSTR item = SelectedItem();
  CG_ITEM_PROPS props{};
  if (!m_cpCharGen || item.Length() == 0 || m_cpCharGen->GetItemBaseProps(item, nullptr, &props) != S_OK) return;
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof(cc);
  cc.hwndOwner = m_hWnd;
  // A COLORREF uses the low 24 bits, so the top byte of m_nColor is masked off.
  cc.rgbResult = m_nColor & 0x00FFFFFFu;
  cc.lpCustColors = customColors;
  // CC_RGBINIT makes the dialog start with rgbResult; without it the current colour would be
  // ignored.
  cc.Flags = CC_FULLOPEN | CC_ANYCOLOR | CC_SOLIDCOLOR | CC_RGBINIT;
  if (!ChooseColorW(&cc)) return;
  ColorBrushSet(cc.rgbResult);
  // Nothing is written to the item here. The brush shows the new colour, the page site is told of
  // the change, and control 220 is enabled.
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
  Enable(220, true);
}

// ---- the cells of the item list ----

void CCharGenPage::OnCellDoubleClick(INT row, INT column) {
  CComBSTR item = RowText(row);
  CG_ITEM_PROPS props{};
  // A row whose text is not an item's name fails here and the double click does nothing. The props
  // read now are the base for the changes below: one field is altered and the whole structure is
  // written back.
  if (!m_cpCharGen || FAILED(m_cpCharGen->GetItemBaseProps(item, nullptr, &props))) return;
  bool acted = true;
  switch (column) {
    case 0: acted = EditItemDialog(item, props); break;
    case 1:
      m_cpCharGen->ShowItem(item, props.bShowItem ? FALSE : TRUE, 0);
      break;
    case 2: m_cpCharGen->PauseItem(item, props.bPauseItem ? FALSE : TRUE); break;
    case 3:
      // Cycles 0, 1, 2, 0. The scale and interlace cells work the same way, with the last values 6
      // and 3.
      props.ePlayingMode = static_cast<eCG_PlayingMode>(props.ePlayingMode + 1 > 2 ? 0 : props.ePlayingMode + 1);
      m_cpCharGen->SetItemBaseProps(item, &props, 0);
      break;
    case 8:
      props.eScale = static_cast<eCG_Scale>(props.eScale + 1 > 6 ? 0 : props.eScale + 1);
      m_cpCharGen->SetItemBaseProps(item, &props, 0);
      break;
    case 9:
      props.eAlign = static_cast<eCG_Align>(NextAlign(props.eAlign, 10, 0));
      m_cpCharGen->SetItemBaseProps(item, &props, 0);
      break;
    case 10:
      props.eInterlace = static_cast<eCG_Interlace>(props.eInterlace + 1 > 3 ? 0 : props.eInterlace + 1);
      m_cpCharGen->SetItemBaseProps(item, &props, 0);
      break;
    case 11:
    case 12: {
      eCG_Align itemAnchor = static_cast<eCG_Align>(0), screenAnchor = static_cast<eCG_Align>(0);
      // The setter takes both anchors, so both are read, and the one that was not clicked goes
      // back unchanged.
      m_cpCharGen->GetItemAnchorPos(item, &itemAnchor, &screenAnchor);
      // The item anchor's cycle ends at "auto" and goes on from 0 after it.
      if (column == 11) itemAnchor = static_cast<eCG_Align>(itemAnchor == 15 ? 0 : NextAlign(itemAnchor, 10, 15));
      else screenAnchor = static_cast<eCG_Align>(NextAlign(screenAnchor, 10, 0));
      m_cpCharGen->SetItemAnchorPos(item, itemAnchor, screenAnchor);
      break;
    }
    case 13: {
      // Steps by one up to 7 and by two after it: 6 gives 7, 7 gives 9, and 15 gives 17, which is
      // over 16 and returns to 0.
      LONG smooth = props.nEdgesSmooth <= 6 ? props.nEdgesSmooth + 1 : props.nEdgesSmooth + 2;
      props.nEdgesSmooth = smooth > 16 ? 0 : smooth;
      m_cpCharGen->SetItemBaseProps(item, &props, 0);
      break;
    }
    case 14: {
      LONG originalRate = 0;
      double speed = 0;
      m_cpCharGen->GetItemRate(item, &originalRate, &speed);
      // Turns the original-rate flag round and keeps the speed just read, the reverse of
      // ApplySpeed.
      m_cpCharGen->SetItemRate(item, originalRate ? FALSE : TRUE, speed);
      break;
    }
    default: acted = false; break;
  }
  if (!acted) return;
  // Filled from the generator and not from props, so the row shows what was really taken over.
  FillItemRowFromGenerator(row);
  ShowCurrentItem();
}

// The item's own dialog: text and graphics items are refilled also after Cancel, an image only
// when a file was chosen.
bool CCharGenPage::EditItemDialog(BSTR item, const CG_ITEM_PROPS& props) {
  // Without bit 0x100, an item that is also a group opens the dialog of its underlying type.
  switch (props.eType & ~0x100) {
    case eCGIT_Text: {
      CG_TEXT_PROPS text{};
      m_cpCharGen->TextGetProps(item, &text);
      m_dlgText.SetProps(&text);
      // The two strings returned by TextGetProps are released here, right after SetProps, so the
      // dialog has to hold copies of its own.
      SysFreeString(text.bsTextString);
      SysFreeString(text.bsFontFace);
      m_dlgText.m_bsItemID = item;
      m_dlgText.m_cpCharGen = m_cpCharGen;
      m_dlgText.m_bsCaption = u"Edit text item";
      if (m_dlgText.DoModal(m_hWnd) == IDOK) {
        // A new structure is needed, because the strings in text have already been freed.
        CG_TEXT_PROPS edited{};
        m_dlgText.GetProps(&edited);
        m_cpCharGen->TextSetProps(item, &edited, m_dlgText.m_bUpdateItemSize, 0);
      }
      return true;
    }
    case eCGIT_Graphics: {
      CComBSTR description;
      // The call is made for the description alone; its other output has to go somewhere, and the
      // caller's props are const.
      CG_ITEM_PROPS unused{};
      m_cpCharGen->GetItemBaseProps(item, &description, &unused);
      m_dlgGraphics.m_bsItemID = item;
      m_dlgGraphics.m_cpCharGen = m_cpCharGen;
      m_dlgGraphics.m_bsDescription = description;
      m_dlgGraphics.m_bsCaption = u"Update Graphics Item";
      if (m_dlgGraphics.DoModal(m_hWnd) == IDOK)
        m_cpCharGen->SetItemProperties(item, nullptr, m_dlgGraphics.m_bsDescription, nullptr, 0);
      return true;
    }
    case eCGIT_Image: {
      const std::vector<std::u16string> names = FileAsk(
          {false,
           CGPageFilters({{kFlashImages, u"*.swf;*.bmp;*.jpg;*.tga;*.gif;*.png;*.tif;*.tiff;*.wmf;*.emf;*.exif;*.srt"},
                          {u"All Files (*.*)", u"*.*"}}),
           nullptr, OFN_FILEMUSTEXIST});
      // False makes OnCellDoubleClick skip the refill, as nothing has changed.
      if (names.empty()) return false;
      // Replaces the "path" property alone, so the item is kept and not added anew.
      m_cpCharGen->SetItemProperties(item, CComBSTR(u"path"), CComBSTR(names.front().c_str()), nullptr, 0);
      return true;
    }
    default: return false;
  }
}

// ---- Flash variables ----

void CCharGenPage::FillFlashVariables(BSTR item) {
  SendDlgItemMessage(227, CB_RESETCONTENT);
  SetDlgItemText(227, u"");
  SetDlgItemText(239, u"");
  LONG count = 0;
  // Reset after a failure, because the call may have written something to count; the list then
  // stays empty.
  if (FAILED(m_cpCharGen->FlashGetVariablesCount(item, &count))) count = 0;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    if (SUCCEEDED(m_cpCharGen->FlashGetVariableName(item, i, &name)) && name.m_str)
      SendDlgItemMessage(227, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.m_str));
  }
  if (SendDlgItemMessage(227, CB_GETCOUNT) > 0) {
    SendDlgItemMessage(227, CB_SETCURSEL, 0);
    // Selecting an entry by program sends no CBN_SELCHANGE, so the value is loaded by hand.
    // LoadFlashVariable asks for SelectedItem, so the item passed in has to be the selected one.
    LoadFlashVariable();
  }
}

void CCharGenPage::LoadFlashVariable() {
  CComBSTR item = SelectedItem();
  const LRESULT entry = SendDlgItemMessage(227, CB_GETCURSEL);
  // A name that was typed but not chosen has no entry and ends here; button 242 reads such a
  // variable.
  if (!m_cpCharGen || item.Length() == 0 || entry == CB_ERR) return;
  WCHAR name[256];
  SendDlgItemMessage(227, CB_GETLBTEXT, static_cast<WPARAM>(entry), reinterpret_cast<LPARAM>(name));
  CComBSTR value;
  const HRESULT hr = m_cpCharGen->FlashGetVariable(item, CComBSTR(name), &value);
  SetDlgItemText(239, SUCCEEDED(hr) && value.m_str ? value.m_str : u"");
}

void CCharGenPage::FlashNameRemember(BSTR name) {
  // Finding nothing while ignoring case proves that the name is new, which saves the loop. With
  // "Score" in the list, "score" is found here, matches no entry exactly and is added as a second
  // name.
  if (SendDlgItemMessage(227, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name)) != CB_ERR) {
    // The list's search ignores case: only the same text counts as the same name.
    const LRESULT count = SendDlgItemMessage(227, CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
      WCHAR text[256];
      SendDlgItemMessage(227, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      if (std::u16string_view(text) == std::u16string_view(name)) return;
    }
  }
  SendDlgItemMessage(227, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
}

void CCharGenPage::FlashCommand(WORD id) {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  CComBSTR name = DlgItemText(m_hWnd, 227);
  if (id == 242 && name.Length() > 0) {
    CComBSTR value;
    if (SUCCEEDED(m_cpCharGen->FlashGetVariable(item, name, &value))) {
      // A name enters the list only after the generator has accepted it, so mistyped names that
      // fail are not collected.
      FlashNameRemember(name);
      SetDlgItemText(239, value.m_str ? value.m_str : u"");
    }
  } else if (id == 229 && name.Length() > 0) {
    std::u16string value(DlgItemText(m_hWnd, 239).m_str ? DlgItemText(m_hWnd, 239).m_str : u"");
    // A multi-line edit ends its lines with \r\n; the variable receives \n alone, so "a\r\nb" is
    // sent as "a\nb".
    std::erase(value, u'\r');
    if (SUCCEEDED(m_cpCharGen->FlashSetVariable(item, name, CComBSTR(value.c_str())))) FlashNameRemember(name);
  } else if (id == 241) {
    // Edit 239 holds the request and then takes the response. An empty response leaves the request
    // standing, ready to be sent again.
    CComBSTR request = DlgItemText(m_hWnd, 239);
    if (request.Length() == 0) return;
    CComBSTR response;
    m_cpCharGen->FlashCallFunction(item, request, &response);
    if (response.Length() > 0) SetDlgItemText(239, response);
  }
}

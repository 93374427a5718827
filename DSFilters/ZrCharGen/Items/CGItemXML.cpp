// An item's state and its description "cg-item": saving the state into it, loading the state back,
// and the element a composition keeps of the item.
#include <cmath>
#include <cwchar>
#include <utility>

#include "CGItem.h"
#include "Base/VxColors.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

namespace {

using Item = CCoCharGen::CCGItem;

// Group kinds first: the first found wins.
constexpr LPCWSTR kContentNames[] = {u"table", u"line", u"block", u"ticker", u"text", u"img", u"graphics"};
// The first four names of `kContentNames` (table, line, block, ticker). ContentNodeGet compares an
// index with this count, so a group kind added to the table must stand before "text" and raise the
// count.
constexpr size_t kGroupKinds = 4;
constexpr double kUnitsPerSecond = 10000000.0;
// LoadFromNode copies these attributes from the content element to the item's node, and
// BasePropsSave takes them from there.
constexpr LPCWSTR kActions[] = {u"on-show", u"on-hide", u"group-show", u"group-hide"};

void Set(CoXMLNode* node, LPCWSTR path, const std::u16string& value) {
  XMLParse::PropsStringSet(node, path, value.c_str(), true, false);
}
void YesNo(CoXMLNode* node, LPCWSTR path, bool value) { Set(node, path, value ? u"yes" : u"no"); }

// An absent attribute returns false and leaves `align` as it was, so callers pass in the value
// that shall stay.
bool AlignRead(CoXMLNode* node, LPCWSTR path, eCG_Align& align) {
  LPCWSTR text = XMLParse::PropsStrGetBuf(node, path);
  return text && CGAlignFromName(text, align);
}

// A null node gives an empty pointer, which lets BasePropsSave ask for children of a content that
// does not exist.
XMLNodePtr Child(CoXMLNode* node, LPCWSTR name) {
  XMLNodePtr child;
  if (!node || !node->NodeGetByPath(child, name, false)) return {};
  return child;
}

// A deep copy of `source` under `name`, appended to `target`.
void CopyAs(CoXMLNode* source, LPCWSTR name, CoXMLNode* target) {
  XMLNodePtr copy;
  if (FAILED(source->CloneDeep(copy)) || !copy.Peek()) return;
  // The clone is renamed, not the source, so the item's "graphics" can be saved as "background"
  // while its own node keeps its name.
  copy.Peek()->NameSet(name);
  target->ChildAppend(copy);
}

// The attributes, the text and deep copies of the element children of `source`, into `target`.
void ContentCopyInto(CoXMLNode* source, CoXMLNode* target) {
  // Attributes are merged into `target`, but children are appended. A child of the same name
  // already there would stand twice, which is why BasePropsSave checks the content before it adds
  // one of its own.
  source->AttributesCopyTo(target, eVxUT_Update);
  CComBSTR value;
  if (source->NodeValueGetStr(value) && value.Length()) target->TextAppend(value.m_str);
  for (int i = 0; i < source->ChildCount(); ++i) {
    XMLNodePtr child;
    if (!source->ChildAt(i, child) || !child.Peek() || child.Peek()->IsText()) continue;
    CopyAs(child.Peek(), child.Peek()->NameRef(), target);
  }
}

// A group's "background" becomes the item's own drawing, put first: a picture ("img") when it has a
// path, else a shape ("graphics"), drawn under the members. A reload replaces the copy made before.
HRESULT GroupBackgroundInsert(CoXMLNode* node, CoXMLNode* content) {
  const XMLNodePtr background = Child(content, u"background");
  if (!background.Peek()) return S_OK;
  const LPCWSTR name = XMLParse::PropsStrGetBuf(background.Peek(), u"path") ? u"img" : u"graphics";
  // Only the child about to be made again is removed. The group element remains the item's content
  // afterwards, because ContentNodeGet looks for the group names before "img" and "graphics".
  CCoCharGen::CCGItem::DescriptionChildRemove(node, name);
  XMLNodePtr drawing;
  if (FAILED(XMLParse::ChildInsertAt(node, name, 0, &drawing)) || !drawing.Peek()) return E_OUTOFMEMORY;
  ContentCopyInto(background.Peek(), drawing.Peek());
  return S_OK;
}

// An attribute the source lacks is skipped, so the target keeps the value it had.
void AttributesCopy(CoXMLNode* source, CoXMLNode* target, const LPCWSTR* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (LPCWSTR value = XMLParse::PropsStrGetBuf(source, names[i])) Set(target, names[i], value);
}

// The size test comes first, so the subtraction cannot run below zero. The comparison reads up to
// a terminator, so both views must end at one. With "intro.SWF" and ".swf", 9 - 4 = 5 and the text
// from index 5, ".SWF", matches.
bool EndsNoCase(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && _wcsicmp(text.data() + text.size() - end.size(), end.data()) == 0;
}

// The node must not be null.
bool Empty(CoXMLNode* node) { return node->AttrCount() == 0 && node->ChildCount() == 0; }

}  // namespace

// The table's order decides, not the order in the XML: a node with an "img" followed by a "block"
// yields "block", index 2, hence a group. `isGroup` is set to false up front, so it is defined
// even when nothing is found.
XMLNodePtr Item::ContentNodeGet(bool* isGroup) const {
  if (isGroup) *isGroup = false;
  if (!Node()) return {};
  for (size_t i = 0; i < std::size(kContentNames); ++i) {
    XMLNodePtr child = Child(Node(), kContentNames[i]);
    if (!child.Peek()) continue;
    if (isGroup) *isGroup = i < kGroupKinds;
    return child;
  }
  return {};
}

// Rate, auto-blend and movement, each only when it differs from its default; `removeDefaults`
// takes the element of a value at its default away.
void Item::PlaybackWrite(CoXMLNode* node, bool removeDefaults) const {
  if (!m_bOriginalRate || m_dblSpeed != 1.0) {
    YesNo(node, u"rate::original", m_bOriginalRate);
    Set(node, u"rate::speed", CGNumberText(std::fabs(m_dblSpeed)));
  } else if (removeDefaults) {
    DescriptionChildRemove(node, u"rate");
  }
  const AutoBlend& blend = m_autoBlend;
  // A start, repeat or rewind alone does not count as a blend: with ramp, on and off all zero
  // nothing is written. LoadFromNode derives `bEnabled` from the same three values.
  if (blend.nRamp || blend.nOn || blend.nOff) {
    const std::pair<LPCWSTR, LONG> frames[] = {
        {u"auto-blend::start", blend.nStart}, {u"auto-blend::ramp", blend.nRamp}, {u"auto-blend::on", blend.nOn},
        {u"auto-blend::off", blend.nOff}};
    for (const auto& [name, value] : frames) Set(node, name, CGIntText(value));
    YesNo(node, u"auto-blend::repeat", blend.bRepeat);
    YesNo(node, u"auto-blend::rewind", blend.bRewind);
  } else if (removeDefaults) {
    DescriptionChildRemove(node, u"auto-blend");
  }
  if (m_ptMovement.x != 0 || m_ptMovement.y != 0) {
    Set(node, u"movement::speed-x", CGNumberText(m_ptMovement.x));
    Set(node, u"movement::speed-y", CGNumberText(m_ptMovement.y));
  } else if (removeDefaults) {
    DescriptionChildRemove(node, u"movement");
  }
}

HRESULT Item::XMLPropsUpdate(LPCWSTR) {
  CoXMLNode* node = Node();
  if (!node) return E_UNEXPECTED;
  if (m_pRefItem && m_pRefItem->m_cbsItemID.m_str) Set(node, u"ref-id", m_pRefItem->m_cbsItemID.m_str);
  if (m_cbsItemID.m_str) Set(node, u"id", m_cbsItemID.m_str);
  // The item's node outlives this call, so elements left from an earlier save are removed once
  // their values return to the default; otherwise the next load would bring the old values back.
  PlaybackWrite(node, true);
  if (m_eItemAnchor != eCGA_Auto || m_eScreenAnchor != eCGA_TopLeft) {
    Set(node, u"anchor::item", CGAlignName(m_eItemAnchor));
    Set(node, u"anchor::screen", CGAlignName(m_eScreenAnchor));
  }
  if (m_pItemGroup) YesNo(node, u"group-eos", m_bGroupEOS);
  // Indices are stored as seconds. With an average frame of 400000 units one index is 0.04 s, so
  // index 25 is written as 1 second. Without a frame duration there is no conversion, and the
  // stored times stay untouched.
  if (m_rtAvgFrame > 0) {
    const double perIndex = static_cast<double>(m_rtAvgFrame) / kUnitsPerSecond;
    Set(node, u"img::in", CGNumberText(m_nImgIn * perIndex));
    Set(node, u"img::out", CGNumberText(m_nImgOut * perIndex));
  }
  XMLNodePtr cgProps;
  if (!node->NodeGetByPath(cgProps, u"cg-props", true) || !cgProps.Peek()) return E_OUTOFMEMORY;
  CGPropsWrite(PropsInForce(), cgProps.Peek());
  return S_OK;
}

// Most values fall back to what the item already holds, so loading a partial description changes
// only what it names. The order matters: the content's settings are first copied into "cg-props",
// and only then is "cg-props" read into `m_cgProps`.
HRESULT Item::LoadFromNode() {
  CoXMLNode* node = Node();
  if (!node) return E_UNEXPECTED;
  bool group = false;
  const XMLNodePtr content = ContentNodeGet(&group);
  m_bOriginalRate = XMLParse::PropsBoolGet(node, u"rate::original", m_bOriginalRate);
  m_dblSpeed = XMLParse::PropsDoubleGet(node, u"rate::speed", m_dblSpeed);
  m_nTopField = XMLParse::PropsIntGet(node, u"img::top-field", 0);
  if (m_rtAvgFrame > 0) {
    // The last index is read with a little slack, so that a time written with three decimals
    // comes back to its index.
    const double average = static_cast<double>(m_rtAvgFrame);
    const double in = XMLParse::PropsDoubleGet(node, u"img::in", 0.0);
    const double out = XMLParse::PropsDoubleGet(node, u"img::out", 0.0);
    m_nImgIn = CGTruncate(in * kUnitsPerSecond / average);
    // The slack is 30000 units, or 3 ms. With a frame of 333667 units index 1 is written as 0.033
    // s, which is 330000 units and would truncate to 0; 360000 / 333667 is 1.08 and gives 1 again.
    m_nImgOut = CGTruncate((out * kUnitsPerSecond + 30000.0) / average);
  }
  if (const XMLNodePtr blend = Child(node, u"auto-blend"); blend.Peek()) {
    AutoBlend& b = m_autoBlend;
    b.nStart = XMLParse::PropsIntGet(blend.Peek(), u"start", b.nStart);
    b.nRamp = XMLParse::PropsIntGet(blend.Peek(), u"ramp", b.nRamp);
    b.nOn = XMLParse::PropsIntGet(blend.Peek(), u"on", b.nOn);
    b.nOff = XMLParse::PropsIntGet(blend.Peek(), u"off", b.nOff);
    b.bRepeat = XMLParse::PropsBoolGet(blend.Peek(), u"repeat", b.bRepeat);
    b.bRewind = XMLParse::PropsBoolGet(blend.Peek(), u"rewind", b.bRewind);
    b.bEnabled = b.nRamp || b.nOn || b.nOff;
  }
  if (const XMLNodePtr movement = Child(node, u"movement"); movement.Peek()) {
    m_ptMovement.x = XMLParse::PropsDoubleGet(movement.Peek(), u"speed-x", m_ptMovement.x);
    m_ptMovement.y = XMLParse::PropsDoubleGet(movement.Peek(), u"speed-y", m_ptMovement.y);
  }
  m_bGroupEOS = XMLParse::PropsBoolGet(node, u"group-eos", m_bGroupEOS);
  // The content's own anchor wins over the item's anchor element.
  if (eCG_Align screen = m_eScreenAnchor; content.Peek() && AlignRead(content.Peek(), u"anchor", screen)) {
    m_eScreenAnchor = screen;
    // Reset before the read, so that a content naming only "anchor" does not combine its screen
    // anchor with an item anchor from an earlier state.
    m_eItemAnchor = eCGA_Auto;
    AlignRead(content.Peek(), u"item-anchor", m_eItemAnchor);
  } else {
    AlignRead(node, u"anchor::item", m_eItemAnchor);
    AlignRead(node, u"anchor::screen", m_eScreenAnchor);
  }
  XMLNodePtr cgProps;
  if (!node->NodeGetByPath(cgProps, u"cg-props", true) || !cgProps.Peek()) return E_OUTOFMEMORY;
  if (content.Peek() && group)
    if (const HRESULT hr = GroupBackgroundInsert(node, content.Peek()); FAILED(hr)) return hr;
  if (content.Peek()) {
    // The content's base settings, in this order; "color" and "group-indent" only for groups.
    constexpr LPCWSTR kPlain[] = {u"bg-color", u"align", u"scale", u"move-type", u"indent", u"play-mode"};
    constexpr LPCWSTR kGroup[] = {u"bg-color", u"color", u"align", u"scale", u"move-type", u"indent", u"group-indent",
                                  u"play-mode"};
    // Written over what "cg-props" held, so the content's own settings win when CGPropsRead runs
    // below.
    if (group) AttributesCopy(content.Peek(), cgProps.Peek(), kGroup, std::size(kGroup));
    else AttributesCopy(content.Peek(), cgProps.Peek(), kPlain, std::size(kPlain));
    AttributesCopy(content.Peek(), node, kActions, std::size(kActions));
    // The content's effects: its short form, else a copy of its "effects" element.
    if (LPCWSTR text = XMLParse::PropsStrGetBuf(content.Peek(), u"effects")) {
      if (EffectsFromText(text)) EffectsRefresh(false);
    } else if (const XMLNodePtr effects = Child(content.Peek(), u"effects"); effects.Peek()) {
      // Into the item's own element: its attributes that the content does not name stay.
      XMLNodePtr own;
      if (!node->NodeGetByPath(own, u"effects", true) || !own.Peek()) return E_OUTOFMEMORY;
      if (XMLParse::NodeCopyTo(effects.Peek(), own.Peek(), false, eVxUT_Update, nullptr) < 0) return E_OUTOFMEMORY;
      EffectsRefresh(false);
    }
  }
  CGPropsRead(cgProps.Peek(), m_cgProps);

  // A type name not in the table keeps the type the item had.
  if (const XMLNodePtr text = Child(node, u"text"); text.Peek())
    if (const LPCWSTR type = XMLParse::PropsStrGetBuf(text.Peek(), u"type")) CGEnumRead(eCGNames::TextType, type, m_eTextType);
  // An item without content gets an empty name. Like the group names, it matches none of the tests
  // below and ends as eCGIT_Empty.
  const LPCWSTR name = content.Peek() ? content.Peek()->NameRef() : u"";
  if (_wcsicmp(name, u"text") == 0) KindSet(eCGIT_Text);
  else if (_wcsicmp(name, u"img") == 0)
    KindSet(EndsNoCase(XMLParse::PropsStrGetBuf(content.Peek(), u"path", u""), u".swf") ? eCGIT_Flash : eCGIT_Image);
  else if (_wcsicmp(name, u"graphics") == 0) KindSet(eCGIT_Graphics);
  else KindSet(eCGIT_Empty);
  // Set after CGPropsRead, so that the type in `m_cgProps` agrees with `m_eType` whatever the read
  // left there.
  m_cgProps.eType = m_eType;
  return S_OK;
}

// Builds the element in layers: the item's values first, then the content's attributes and
// children over them, then the place and size once more. `target` takes the content's tag name, or
// "layer" when there is none.
HRESULT Item::BasePropsSave(CoXMLNode* target, bool withId) {
  if (!target) return E_POINTER;
  CoXMLNode* node = Node();
  const XMLNodePtr content = ContentNodeGet(nullptr);
  CoXMLNode* c = content.Peek();
  target->NameSet(c ? c->NameRef() : u"layer");
  const CG_DSIZE ref = m_pOwner->ReferenceSizeGet(m_pItemGroup);
  const CG_ITEM_PROPS_INT& p = m_cgProps;
  if (withId) {
    if (m_cbsItemID.m_str) Set(target, u"id", m_cbsItemID.m_str);
    if (m_pItemGroup && m_pItemGroup->m_cbsItemID.m_str) Set(target, u"group-id", m_pItemGroup->m_cbsItemID.m_str);
  }
  if (!p.bShowItem) Set(target, u"show", u"no");
  // The item's own place and size, written again after the content's attributes so that they win.
  const auto placeWrite = [&] {
    Set(target, u"width", CGMeasureText(p.szItem.cx, ref.cx));
    Set(target, u"height", CGMeasureText(p.szItem.cy, ref.cy));
    if (LPCWSTR ratio = c ? XMLParse::PropsStrGetBuf(c, u"ratio") : nullptr) Set(target, u"ratio", ratio);
    Set(target, u"h-pos", CGMeasureText(p.ptPos.x, ref.cx));
    Set(target, u"v-pos", CGMeasureText(p.ptPos.y, ref.cy));
    // A default anchor is removed and not merely left out, since the content's copied attributes
    // may have brought an old one, and LoadFromNode lets the content's anchor win.
    if (m_eScreenAnchor != eCGA_TopLeft) Set(target, u"anchor", CGAlignName(m_eScreenAnchor));
    else XMLParse::PropsRemove(target, u"anchor");
    if (m_eItemAnchor != eCGA_Auto) Set(target, u"item-anchor", CGAlignName(m_eItemAnchor));
    else XMLParse::PropsRemove(target, u"item-anchor");
  };
  placeWrite();
  // Rounded before the test: an alpha of 254.6 counts as 255, the default, and is not written.
  if (const LONG alpha = CGRound(p.dblAlpha); alpha != 255) Set(target, u"alpha", CGMeasureText(alpha, 255));
  const CG_ITEM_PROPS pub = CGPropsToPublic(p);
  if (pub.nBackColor != 0) {
    WCHAR colour[VX_COLOR_TEXT_MAX];
    Set(target, u"bg-color", ColorToStr(static_cast<DWORD>(pub.nBackColor), colour));
  }
  if (p.eAlign != eCGA_TopLeft) Set(target, u"align", CGAlignName(p.eAlign));
  Set(target, u"scale", CGScaleName(p.eScale));
  if (p.dblPixelAR != 0) Set(target, u"pixel-ar", CGNumberText(p.dblPixelAR));
  const bool text = c && _wcsicmp(c->NameRef(), u"text") == 0;
  // Zero is left out for every kind, and 3 for a text only; a picture with 3 gets the attribute.
  if (p.nEdgesSmooth != 0 && (!text || p.nEdgesSmooth != 3)) Set(target, u"smooth", CGIntText(p.nEdgesSmooth));
  if (p.ePlayingMode != eCGPM_Loop) Set(target, u"play-mode", CGEnumName(eCGNames::PlayMode, p.ePlayingMode));
  AttributesCopy(node, target, kActions, std::size(kActions));

  // A background inside the content arrives with ContentCopyInto below. Otherwise the item's own
  // drawing is used, unless it is the content itself, as in a "graphics" item, where it would be
  // saved twice.
  if (!Child(c, u"background").Peek()) {
    XMLNodePtr background = Child(node, u"background");
    if (!background.Peek()) background = Child(node, u"graphics");
    if (background.Peek() && background.Peek() != c) CopyAs(background.Peek(), u"background", target);
  }
  // An "effects" element without attributes or children says nothing and is not saved.
  if (!Child(c, u"effects").Peek())
    if (const XMLNodePtr effects = Child(node, u"effects"); effects.Peek() && !Empty(effects.Peek()))
      CopyAs(effects.Peek(), u"effects", target);
  if (c) {
    if (!Child(c, u"default-text").Peek())
      if (const XMLNodePtr text = Child(node, u"default-text"); text.Peek()) CopyAs(text.Peek(), u"default-text", target);
    // From here the content's attributes replace those of the same name written above, such as
    // "scale" or "align".
    ContentCopyInto(c, target);
  }
  placeWrite();
  // Tested only after the content was copied, so an indent the content spells out keeps its own
  // wording; the computed text fills in where there is none and some side is not zero.
  if (!XMLParse::PropsAttrHas(target, u"indent") &&
      (p.rcIndent.left || p.rcIndent.top || p.rcIndent.right || p.rcIndent.bottom))
    Set(target, u"indent", IndentToText(p.rcIndent, p.szItem));
  if (!XMLParse::PropsAttrHas(target, u"group-indent") &&
      (p.rcGroupIndent.left || p.rcGroupIndent.top || p.rcGroupIndent.right || p.rcGroupIndent.bottom))
    Set(target, u"group-indent", IndentToText(p.rcGroupIndent, p.szItem));
  // Nothing is removed here: values at their defaults are simply not written to the element being
  // built.
  PlaybackWrite(target, false);
  return S_OK;
}

// Adding items: the public AddNewItem and the one routine every item is born in, AddNewItem_Int,
// which fills the item's description, resolves position and size against the reference size,
// initialises the item by its kind, chooses its identifier and enters it into the list.
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "Base/VxLog.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "DSTL/Old/GDIPlusHelpers.h"
#include "Items/CGItem.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLProps.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
// The entries must stay in lower case: EndsWithNoCase lowers the tested text but not the ending it
// compares with, so an entry with a capital letter would not match. The prefixes given to
// StartsWithNoCase follow the same rule.
constexpr LPCWSTR kFileExtensions[] = {u".bmp", u".png", u".jpg", u".jpeg", u".gif", u".tga", u".tif", u".tiff",
                                       u".swf", u".flv", u".srt"};

bool EndsWithNoCase(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && CGLower(text.substr(text.size() - end.size())) == end;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view start) {
  return text.size() >= start.size() && CGLower(text.substr(0, start.size())) == start;
}

// A picture-sequence pattern names its folder: the text up to the separator before the last '*'.
std::u16string PatternCut(std::u16string text) {
  // For example, "C:\seq\img*.png" becomes "C:\seq\", which IsFileReference still accepts by its
  // drive letter. When the last separator stands after the star, as in "C:\seq*\a.png", or there
  // is no separator at all, the text comes back whole.
  const size_t star = text.rfind(u'*');
  const size_t separator = text.find_last_of(u"\\/");
  if (star != std::u16string::npos && separator != std::u16string::npos && separator < star)
    text.resize(separator + 1);
  return text;
}

// A web address, a picture, Flash or subtitles file, or an absolute path with a drive letter or a
// network name; quoted text never counts.
bool IsFileReference(std::u16string_view text) {
  // This test has to come first, because quoted text or XML may well end in ".png" and would
  // otherwise be taken for a file by the extension loop.
  if (text.empty() || text.front() == u'"' || text.front() == u'\'' || text.front() == u'<') return false;
  if (StartsWithNoCase(text, u"http://") || StartsWithNoCase(text, u"https://")) return true;
  for (LPCWSTR extension : kFileExtensions)
    if (EndsWithNoCase(text, extension)) return true;
  // A separator is required as the third character, so "C:" alone and ordinary text such as "Q:
  // why" do not count as a path. The size test also keeps the three index reads within the text.
  const bool drive = text.size() > 2 && std::iswalpha(text[0]) && text[1] == u':' && (text[2] == u'\\' || text[2] == u'/');
  return drive || text.substr(0, 2) == u"\\\\";
}

// Gives an empty string for a missing value, so callers that test empty() treat an absent and an
// empty attribute alike.
std::u16string Attr(CoXMLNode* node, LPCWSTR path) {
  CComBSTR text;
  XMLParse::PropsGetStr(node, path, text);
  return text.m_str ? std::u16string(text.m_str, text.Length()) : std::u16string();
}

// Calls to this must come after the description has been taken into the node; whatever the
// description already set then wins over the default.
void SetUnlessPresent(CoXMLNode* node, LPCWSTR path, LPCWSTR value) {
  if (!XMLParse::PropsAttrHas(node, path)) XMLParse::PropsStringSet(node, path, value, true, false);
}

// A number of the node measured against a reference: "%" a percentage of it; `def` when absent.
double Measured(CoXMLNode* node, LPCWSTR name, double reference, double def) {
  // Only a "%" in the raw text makes the number relative here. A plain negative number passes
  // through unchanged, and for a size WorkingValuesApply later turns it into pixels as a share of
  // the reference.
  CComBSTR text;
  if (!node || !XMLParse::NodeAttrTextGet(node, name, text) || !text.m_str) return def;
  const double value = XMLParse::PropsDoubleGet(node, name, def);
  return std::u16string_view(text.m_str).find(u'%') != std::u16string_view::npos ? value * reference : value;
}

// A share of the reference on whole pixels; a value past the position bound stays as it is, for the
// bounds check to refuse.
double SharePixels(double share, double reference) {
  // A share of 0.5 against a reference of 1920 gives 960. The bound is tested before rounding, so
  // an excessive value reaches AddBoundsCheck unchanged and is refused there instead of being
  // rounded first.
  const double pixels = share * reference;
  return CGItemPosAllowed(pixels, 0) ? CGRound(pixels) : pixels;
}

// What a ticker's description names: its background picture (or media), a content file it cannot
// start from, or neither.
enum class TickerSource { kNone, kBackground, kContent };
TickerSource TickerSourceOf(std::u16string_view text) {
  constexpr LPCWSTR kPictures[] = {u".swf", u".bmp", u".jpg", u".jpeg", u".tga", u".tif", u".tiff", u".png",
                                   u".gif", u".wmf", u".emf", u".ico", u".exif", u".srt"};
  constexpr LPCWSTR kContent[] = {u".txt", u".csv", u".rss", u".xml", u".cg-item"};
  // The order of the tests decides the result. Extensions come before the web prefixes, so a web
  // address ending in ".png" is a background, while one with no known ending counts as content.
  // XML and empty text name no source and are left to TickerElementMake.
  if (text.empty() || text.front() == u'<') return TickerSource::kNone;
  for (LPCWSTR extension : kPictures)
    if (EndsWithNoCase(text, extension)) return TickerSource::kBackground;
  for (LPCWSTR extension : kContent)
    if (EndsWithNoCase(text, extension)) return TickerSource::kContent;
  if (StartsWithNoCase(text, u"http://") || StartsWithNoCase(text, u"https://")) return TickerSource::kContent;
  return IsFileReference(text) ? TickerSource::kBackground : TickerSource::kNone;
}

// The number written in a ticker type from its first digit on; 1 for none or 0.
int TickerLines(const std::u16string& type) {
  // "ticker12" gives 1 * 10 + 2 = 12, "ticker2x3" stops at the "x" and gives 2, and "ticker" has
  // no digit and gives 1.
  const size_t digit = type.find_first_of(u"0123456789");
  int lines = 0;
  for (size_t i = digit; i != std::u16string::npos && i < type.size() && std::iswdigit(type[i]); ++i)
    lines = lines * 10 + (type[i] - u'0');
  return lines > 0 ? lines : 1;
}

// One pair of enclosing quotes removed.
std::u16string Unquoted(std::u16string text) {
  // Both ends must carry the same quote character, and a single quote mark on its own is left as
  // it is. A pair with nothing between becomes empty text, which AddTextItem_Int then refuses with
  // E_INVALIDARG.
  if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front())
    return text.substr(1, text.size() - 2);
  return text;
}

LPCWSTR SkipBlanks(LPCWSTR text) {
  while (*text == u' ' || *text == u'\t' || *text == u'\r' || *text == u'\n') ++text;
  return text;
}

// A node parsed from the description's first element, empty when it holds none.
XMLNodePtr FirstElement(LPCWSTR description) {
  // Leading blanks are skipped because only a "<" as the first visible character marks XML. The
  // root name is lowered before it is returned, so callers can compare it with plain lower-case
  // names.
  const LPCWSTR start = SkipBlanks(description);
  if (*start != u'<') return {};
  XMLNodePtr element = XMLParse::XMLNodeNew(u"");
  if (!element.Peek() || FAILED(element.Peek()->ParseElement(start, nullptr, false)) || !*element.Peek()->NameRef())
    return {};
  element.Peek()->NameSet(CGLower(element.Peek()->NameRef()).c_str());
  return element;
}

// Adds the description's element, parsed by FirstElement, as a child of the item node, renamed
// when `name` is given.
XMLNodePtr ChildFromDescription(CoXMLNode* itemNode, XMLNodePtr child, LPCWSTR name) {
  // The returned pointer is kept in AddState as the content child, and later steps read and clean
  // its attributes through it. An empty result means the append did not happen, which callers
  // report as E_OUTOFMEMORY.
  if (!child.Peek()) return {};
  if (name) child.Peek()->NameSet(name);
  if (!itemNode->ChildAppend(child)) return {};
  return child;
}

}  // namespace

// What the description made of the item.
struct CCoCharGen::AddState {
  double x = 0, y = 0, sizeX = 0, sizeY = 0;
  CG_DSIZE reference{0, 0};
  std::u16string requested;  // the identifier asked for
  bool exact = false;
  bool described = false;  // by a "cg-item"
  bool layer = false;
  bool inGroup = false;    // added into a parent group
  XMLNodePtr element;      // the content child added from an element, if any
  std::u16string source;   // "img::path" read back
};

HRESULT CCoCharGen::AddNewItem(BSTR _bsFileNameOrItemDesc, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize,
                               LONG _bShow, BSTR* _pbsItemID) {
  // The identifier is in and out: a null pointer means the caller does not want it back, and a
  // null string means one is to be chosen. A wanted name is checked before anything is built.
  const bool requested = _pbsItemID && *_pbsItemID;
  if (requested) {
    if (!IsValidItemID(*_pbsItemID, false)) return ZR_E_BAD_IDENTIFIER;
    if (IdTaken(*_pbsItemID)) return ZR_E_IDENTIFIER_IN_USE;
  }
  if (!_bsFileNameOrItemDesc || !*_bsFileNameOrItemDesc) return E_INVALIDARG;
  // S_FALSE from TimelineAddStart or AddNewBlock means the description is not theirs and the next
  // step should try. Any other value, success or failure, is the final answer, so testing with
  // SUCCEEDED here would stop ordinary items from being added.
  if (const HRESULT hr = TimelineAddStart(_bsFileNameOrItemDesc); hr != S_FALSE) return hr;
  // Lines, tables and blocks become a block group.
  if (const HRESULT hr = AddNewBlock(_bsFileNameOrItemDesc, _dblPosX, _dblPosY, _bRelativePosAndSize, _bShow, _pbsItemID);
      hr != S_FALSE)
    return hr;
  // The sizes go in as 0, so they come from the description or from the item itself. A null or
  // empty identifier is not exact, which leaves room for one given in the description.
  return AddNewItem_Int(_bsFileNameOrItemDesc, _dblPosX, _dblPosY, _bRelativePosAndSize, _bShow, _pbsItemID, 0.0, 0.0,
                        nullptr, requested && **_pbsItemID, nullptr, nullptr);
}

HRESULT CCoCharGen::AddNewItem_Int(BSTR desc, double x, double y, LONG relative, LONG show, BSTR* id, double sizeX,
                                   double sizeY, CCGItemLock* parent, bool exact, CCGItemLock* result,
                                   XMLNodePtr* resultNode) {
  return AddJoinedItem_Int(desc, x, y, relative, show, id, sizeX, sizeY, parent, exact, result, resultNode, {});
}

// Builds the item from its description, then its bounds, base properties and initialisation, and
// only at the end lists it. The steps depend on this order: shares must be pixels before the
// bounds check, and the properties must stand in the node before ItemInit reads it.
HRESULT CCoCharGen::AddJoinedItem_Int(BSTR desc, double x, double y, LONG relative, LONG show, BSTR* id, double sizeX,
                                      double sizeY, CCGItemLock* parent, bool exact, CCGItemLock* result,
                                      XMLNodePtr* resultNode, const ItemJoin& join) {
  CCGItemLock parentHold;  // the routine releases the caller's hold
  if (parent) parentHold = std::move(*parent);
  // This early test saves building an item whose name is already in use. It does not reserve the
  // name: the lock is not held during the build, so ItemEnter settles the identifier again.
  if (id && *id) {
    if (!IsValidItemID(*id, true)) return ZR_E_BAD_IDENTIFIER;
    if (exact && IdTaken(*id)) return ZR_E_IDENTIFIER_IN_USE;
  }
  m_bItemsChanged.store(true);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::AddNewItem_Int", u"CCoCharGen::AddNewItem_Int( %ls, ID:%ls)\n",
              desc ? desc : u"", id && *id ? *id : u"NULL");
  // The unique_ptr owns the item until ItemEnter releases it, so each early return below destroys
  // an unfinished item without further cleanup.
  std::unique_ptr<CCGItem> item(new (std::nothrow) CCGItem(this));
  if (!item || !item->Node()) return E_OUTOFMEMORY;

  AddState state;
  state.sizeX = sizeX;
  state.sizeY = sizeY;
  state.requested = id && *id ? *id : u"";
  state.exact = exact;
  {
    // The lock is held only to read the reference area; parentHold keeps the parent available for
    // the rest of the routine.
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    ReferenceAreaGet(state.reference, parentHold.Get());
  }
  state.inGroup = parentHold.Get() != nullptr;
  state.x = relative ? SharePixels(x, state.reference.cx) : x;
  state.y = relative ? SharePixels(y, state.reference.cy) : y;

  bool plainText = false;
  if (const HRESULT hr = DescriptionApply(*item, desc, state, plainText); FAILED(hr)) return hr;
  // The original x, y and relative flag are passed on, not the resolved state, because
  // AddTextItem_Int comes back into this routine with them. Resolving twice would turn a share of
  // 0.5 into 960 and then multiply 960 by 1920 again. The second pass receives "cg-item" XML, so
  // it does not land here again.
  if (plainText) {
    const std::u16string text = Unquoted(desc);
    return AddTextItem_Int(text.c_str(), nullptr, 0.0, x, y, relative, show, id);
  }
  WorkingValuesApply(*item, state);
  if (const HRESULT hr = AddBoundsCheck(*item, state); FAILED(hr)) return hr;
  BasePropsWrite(*item, state, show);
  // The source is known only after DescriptionApply, and the defaults must be in the node before
  // ItemInit. A full "cg-item" description is left as written.
  if (!state.described && EndsWithNoCase(state.source, u".srt")) SubtitlesDefaultsWrite(item->Node());
  // The copy is taken before initialisation, so it holds the description with its base properties
  // but neither the final identifier nor anything ItemInit adds.
  if (resultNode) item->Node()->CloneDeep(*resultNode);

  if (const HRESULT hr = ItemInit(*item, parentHold.Get()); FAILED(hr)) return hr;
  // Done after ItemInit, starting from the properties the item has by then, so that only the size
  // changes. With both sizes 0 the item keeps the size it already has.
  if (state.sizeX != 0 || state.sizeY != 0) {
    CG_ITEM_PROPS_INT props = item->m_cgProps;
    props.szItem = {state.sizeX, state.sizeY};
    SetItemProps_Int(item.get(), props, 0);
  }
  // The position is assigned last so that it stands whatever the steps above left in it, and
  // XMLPropsUpdate then carries the properties into the node.
  item->m_cgProps.ptPos = {state.x, state.y};
  item->XMLPropsUpdate();
  // The item is made without the items lock (a large text takes long to lay out and draw); it
  // enters the list, and its group, in one hold of the lock.
  CCGItemLock entered;
  // Some hold on the item is needed even when the caller wants none, because KeepAliveUpdate uses
  // the item after the lock is released.
  CCGItemLock* hold = result ? result : &entered;
  HRESULT hr = S_OK;
  {
    // ItemEnter takes the same mutex again, which works because it is recursive. The outer hold
    // keeps the listing and the join together, so a thread that takes the lock does not find the
    // item listed but not yet joined. The join runs only for callers that also pass a result.
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    hr = ItemEnter(std::move(item), state, id, hold);
    if (SUCCEEDED(hr) && join && result && *result) join(result->Get());
  }
  if (SUCCEEDED(hr) && *hold) KeepAliveUpdate(hold->Get());
  return hr;
}

// A kept-alive item is updated once at once when the input format is known.
void CCoCharGen::KeepAliveUpdate(CCGItem* item) {
  if (!item->KeepAlive()) return;
  PIC_PROPS format;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    format = m_format;
  }
  if (format.fccType == 0 || format.nWidth == 0 || format.nHeight == 0) return;
  item->UpdateItemImage(&format, 0, -1, 0);
}

// Sorts the description into a file, an element or plain text, and records in the state what later
// steps need. Plain text is reported through the flag with S_OK, and the caller then drops this
// item and makes another. A null or empty description is accepted and leaves an item without
// content.
HRESULT CCoCharGen::DescriptionApply(CCGItem& item, BSTR desc, AddState& state, bool& plainText) {
  CoXMLNode* node = item.Node();
  if (!desc || !*desc) return S_OK;
  const std::u16string copy = PatternCut(desc);
  if (IsFileReference(copy)) {
    // The full description is stored, not the cut copy: the cut serves only to recognise a file,
    // and the pattern with its star must survive.
    XMLParse::PropsStringSet(node, u"img::path", desc, true, false);
    state.source = desc;
    return S_OK;
  }
  const XMLNodePtr element = FirstElement(desc);
  if (!element.Peek()) {
    plainText = true;
    return S_OK;
  }
  CoXMLNode* parsed = element.Peek();
  // An exact identifier from the caller wins over the one in the description, while a non-exact
  // one gives way to it. If the attribute is empty, the name stays empty and ItemEnter picks one
  // by kind.
  if ((state.requested.empty() || !state.exact) && XMLParse::PropsAttrHas(parsed, u"id", true)) {
    state.requested = Attr(parsed, u"id");
    state.exact = true;
  }
  const std::u16string name = parsed->NameRef();
  if (name == u"cg-item") {
    // A whole item is parsed into the item's own node instead of being added as a child. Its
    // "path" is moved to "img::path", the same place a plain file reference uses, so later steps
    // need to look in one place only.
    if (FAILED(node->ParseElement(SkipBlanks(desc), nullptr, false))) return E_OUTOFMEMORY;
    if (XMLParse::PropsAttrHas(node, u"path")) {
      XMLParse::PropsStringSet(node, u"img::path", Attr(node, u"path").c_str(), true, false);
      XMLParse::PropsRemove(node, u"path");
    }
    state.described = true;
  } else if (name == u"img") {
    state.element = ChildFromDescription(node, element, u"img");
    if (!state.element.Peek()) return E_OUTOFMEMORY;
    if (XMLParse::PropsAttrHas(state.element.Peek(), u"src")) {
      XMLParse::PropsStringSet(state.element.Peek(), u"path", Attr(state.element.Peek(), u"src").c_str(), true, false);
      XMLParse::PropsRemove(state.element.Peek(), u"src");
    }
  } else if (name == u"graphics" || name == u"block" || name == u"line" || name == u"table" || name == u"ticker") {
    state.element = ChildFromDescription(node, element, nullptr);
    if (!state.element.Peek()) return E_OUTOFMEMORY;
    if (name == u"graphics") XMLParse::PropsStringSet(node, u"group-type", u"graphics", true, false);
    if (name == u"ticker") TickerSizeResolve(state, Attr(state.element.Peek(), u"type") == u"roll", state.inGroup);
  } else if (name == u"font" || name == u"text") {
    state.element = ChildFromDescription(node, element, u"text");
    if (!state.element.Peek()) return E_OUTOFMEMORY;
    TextDefaultsWrite(node, state.element.Peek());
  } else if (name == u"group" || name == u"layer") {
    state.element = ChildFromDescription(node, element, u"layer");
    if (!state.element.Peek()) return E_OUTOFMEMORY;
    SetUnlessPresent(node, u"group-type", u"layer");
    state.layer = true;
    // The default size leaves the same margin on both sides. With a reference of 1920 and x at 100
    // the share is -(1920 - 200) / 1920, and WorkingValuesApply turns it back into 1720 pixels. A
    // zero reference is skipped to avoid dividing by it.
    if (state.sizeX == 0 && state.reference.cx != 0) state.sizeX = -(state.reference.cx - 2 * state.x) / state.reference.cx;
    if (state.sizeY == 0 && state.reference.cy != 0) state.sizeY = -(state.reference.cy - 2 * state.y) / state.reference.cy;
  } else {
    plainText = true;
    return S_OK;
  }
  // Reading the path back from the node also covers an "img" element, whose "src" was moved to
  // "path" above. Subtitles named that way are therefore recognised like a plain file name.
  state.source = Attr(node, u"img::path");
  return S_OK;
}

// The width runs from x to the right edge, with no margin there: x at 120 of 1920 gives a share of
// -1800 / 1920, later 1800 pixels. The height is filled the same way only for a roll or inside a
// group; otherwise it stays 0. Sizes passed in are kept, though a "width" or "height" on the
// element still replaces them in WorkingValuesApply.
void CCoCharGen::TickerSizeResolve(AddState& state, bool roll, bool inGroup) {
  if (state.sizeX == 0 && state.reference.cx != 0) state.sizeX = -(state.reference.cx - state.x) / state.reference.cx;
  if (state.sizeY == 0 && state.reference.cy != 0 && (inGroup || roll))
    state.sizeY = -(state.reference.cy - state.y) / state.reference.cy;
}

void CCoCharGen::TextDefaultsWrite(CoXMLNode* node, CoXMLNode* text) {
  const std::u16string scale = Attr(text, u"scale"), align = Attr(text, u"align"), smooth = Attr(text, u"smooth");
  XMLParse::PropsStringSet(node, u"cg-props::scale", scale.empty() ? u"text-scale" : scale.c_str(), true, false);
  XMLParse::PropsStringSet(node, u"cg-props::align", align.empty() ? u"top-left" : align.c_str(), true, false);
  XMLParse::PropsStringSet(node, u"cg-props::edges-smooth", smooth.empty() ? u"3" : smooth.c_str(), true, false);
  // A timer without a "pause" value starts paused, since the default given to PropsBoolGet is 1.
  if (_wcsicmp(Attr(text, u"type").c_str(), u"timer") == 0) {
    const bool paused = XMLParse::PropsBoolGet(text, u"pause", 1) != 0;
    SetUnlessPresent(node, u"cg-props::pause", paused ? u"true" : u"false");
  }
}

void CCoCharGen::WorkingValuesApply(CCGItem& item, AddState& state) {
  CoXMLNode* node = item.Node();
  // The identifier was already taken into the state by DescriptionApply, and ItemEnter writes the
  // final one. Left in place, the old values would tie the new item to the identity and group of
  // the one described.
  for (LPCWSTR name : {u"group-id", u"ref-id", u"id"}) XMLParse::PropsRemove(node, name);
  if (CoXMLNode* element = state.element.Peek()) {
    // The current state value serves as the default, so an attribute on the element wins over the
    // caller's argument and over the sizes computed from the reference.
    state.sizeX = Measured(element, u"width", state.reference.cx, state.sizeX);
    state.sizeY = Measured(element, u"height", state.reference.cy, state.sizeY);
    state.x = Measured(element, u"h-pos", state.reference.cx, state.x);
    state.y = Measured(element, u"v-pos", state.reference.cy, state.y);
    for (LPCWSTR name : {u"pos-x", u"pos-y", u"size-x", u"size-y", u"id"}) XMLParse::PropsRemove(element, name);
  }
  for (LPCWSTR name : {u"pos-x", u"pos-y", u"size-x", u"size-y"}) XMLParse::PropsRemove(node, name);
  // From here on the sizes are pixels. A zero reference turns a share into 0, which later steps
  // read as not given.
  if (state.sizeX < 0) state.sizeX = -state.sizeX * state.reference.cx;
  if (state.sizeY < 0) state.sizeY = -state.sizeY * state.reference.cy;
}

namespace {

// The elements of a description the drawing takes sizes from, at any depth.
constexpr LPCWSTR kDrawingElements[] = {u"text", u"graphics", u"default-text", u"background"};

// Walks the children depth first and returns the first failure. Text nodes have no drawing values
// and are skipped, and elements with other names are not checked themselves but are still
// searched.
HRESULT DrawingElementsCheck(CoXMLNode* node, int frameHeight) {
  for (int i = 0; i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    if (!node->ChildAt(i, child) || !child.Peek() || child.Peek()->IsText()) continue;
    for (LPCWSTR name : kDrawingElements)
      if (_wcsicmp(child.Peek()->NameRef(), name) == 0)
        if (const HRESULT hr = GDIHelper::DrawingValuesCheck(child.Peek(), frameHeight); FAILED(hr)) return hr;
    if (const HRESULT hr = DrawingElementsCheck(child.Peek(), frameHeight); FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT CCoCharGen::AddBoundsCheck(const CCGItem& item, const AddState& state) const {
  CoXMLNode* node = item.Node();
  // The node's own width and height are tested as well as the state's, because a "cg-item" may
  // bring them and BasePropsWrite replaces them only when the state has a positive size.
  const double width = XMLParse::PropsDoubleGet(node, u"cg-props::width", 0);
  const double height = XMLParse::PropsDoubleGet(node, u"cg-props::height", 0);
  if (!CGItemPosAllowed(state.x, state.y) || !CGItemSizeAllowed(state.sizeX, state.sizeY) ||
      !CGItemSizeAllowed(width, height))
    return ZR_E_OUT_OF_RANGE;
  return DrawingElementsCheck(node, static_cast<int>(std::labs(m_format.nHeight)));
}

void CCoCharGen::BasePropsWrite(CCGItem& item, const AddState& state, LONG show) {
  CoXMLNode* node = item.Node();
  // Position and visibility overwrite what a description says, while a size of 0 leaves the
  // described width or height in place. Movement and alpha are mere defaults. The values must
  // already have passed AddBoundsCheck.
  XMLParse::PropsStringSet(node, u"cg-props::pos-x", CGNumberText(state.x).c_str(), true, false);
  XMLParse::PropsStringSet(node, u"cg-props::pos-y", CGNumberText(state.y).c_str(), true, false);
  if (state.sizeX > 0) XMLParse::PropsStringSet(node, u"cg-props::width", CGNumberText(state.sizeX).c_str(), true, false);
  if (state.sizeY > 0) XMLParse::PropsStringSet(node, u"cg-props::height", CGNumberText(state.sizeY).c_str(), true, false);
  XMLParse::PropsStringSet(node, u"cg-props::show", show ? u"yes" : u"no", true, false);
  SetUnlessPresent(node, u"cg-props::move-type", u"accel-both");
  SetUnlessPresent(node, u"cg-props::alpha", u"255");
  XMLNodePtr blend;
  if (node->NodeGetByPath(blend, u"auto-blend", false) && blend.Peek()) node->ChildRemove(blend.Peek());
}

void CCoCharGen::SubtitlesDefaultsWrite(CoXMLNode* node) {
  constexpr std::pair<LPCWSTR, LPCWSTR> kDefaults[] = {
      {u"cg-props::scale", u"no-scale"},      {u"cg-props::bg-color", u"Black(100)"},
      {u"anchor::item", u"bottom"},            {u"anchor::screen", u"safe-bottom"},
      {u"cg-props::indent::top", u"2"},        {u"cg-props::indent::bottom", u"2"},
      {u"cg-props::indent::left", u"24"},      {u"cg-props::indent::right", u"24"},
      {u"text::type", u"subtitles"},           {u"text::font-face", u"Arial"},
      {u"text::font-size", u"18"},             {u"text::align", u"center"},
      {u"text::format", u"NMTS"},              {u"text::fill-color", u"Yellow(240)"},
      {u"text::outline", u"2.7"},
  };
  for (const auto& [path, value] : kDefaults) SetUnlessPresent(node, path, value);
}

HRESULT CCoCharGen::ItemInit(CCGItem& item, CCGItem* parent) {
  // Set before Init so that the flag is already in place while the item is initialised.
  item.m_bLayer = _wcsicmp(Attr(item.Node(), u"group-type").c_str(), u"layer") == 0;
  const HRESULT hr = item.Init(true, parent);
  if (SUCCEEDED(hr)) return hr;
  // A failed Init is forgiven only when the node has an "img" child and the kind is not Flash; in
  // the other cases the error goes back and the item is destroyed. The lookup passes false so that
  // it does not create the child it is looking for.
  XMLNodePtr img;
  if (!item.Node()->NodeGetByPath(img, u"img", false) || !img.Peek() || item.Kind() == eCGIT_Flash) return hr;
  // A picture that does not load still makes an item, marked as such.
  XMLParse::PropsStringSet(img.Peek(), u"load_error", u"true", true, false);
  item.KindSet(eCGIT_Image);
  return S_OK;
}

// Chooses the identifier and hands the item to the list. The name is settled and the item listed
// under one hold of the lock, so two concurrent additions cannot both take the same free name.
HRESULT CCoCharGen::ItemEnter(std::unique_ptr<CCGItem> item, const AddState& state, BSTR* id, CCGItemLock* result) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  std::u16string chosen = state.requested;
  eFreeIdMode mode = state.exact ? eFID_Exact : eFID_NumberedColon;
  if (chosen.empty()) {
    mode = eFID_NumberedDash;
    // A ticker stays "ticker" when its band or picture gives it a drawing kind.
    if (item->IsTicker()) chosen = u"ticker";
    else switch (item->Kind()) {
      case eCGIT_Flash: chosen = u"flash"; break;
      case eCGIT_Graphics: chosen = u"graphics"; break;
      case eCGIT_Image: chosen = item->m_arrImageFrames.size() > 1 ? u"image-seq" : u"image"; break;
      case eCGIT_Text: chosen = u"text"; break;
      default: chosen = state.layer ? u"layer" : u"item"; break;
    }
  }
  // On failure the unique_ptr still owns the item and destroys it, and neither the list nor the
  // caller's identifier has been touched.
  if (!GetFreeItemID(chosen, mode)) return ZR_E_IDENTIFIER_IN_USE;
  item->m_cbsItemID = chosen.c_str();
  XMLParse::PropsStringSet(item->Node(), u"id", chosen.c_str(), true, false);
  // From this point the list is responsible for the item, and the raw pointer is used only under
  // the lock to attach the caller's hold.
  CCGItem* entered = item.release();
  AddToMap(entered);
  m_bItemsChanged.store(true);
  if (result) result->Attach(entered);
  if (id) {
    // The caller's string is replaced, so on entry it must be null or a real BSTR; SysFreeString
    // accepts null. The new string belongs to the caller.
    SysFreeString(*id);
    *id = SysAllocString(chosen.c_str());
  }
  return S_OK;
}

// Wraps the text in a "cg-item" and adds that through AddNewItem_Int. Since a "cg-item" does not
// pass through TextDefaultsWrite, the scale, alignment and smoothing defaults are written here.
HRESULT CCoCharGen::AddTextItem_Int(LPCWSTR text, LPCWSTR font, double fontSize, double x, double y, LONG relative,
                                    LONG show, BSTR* id) {
  if (!text || !*text) return E_INVALIDARG;
  XMLNodePtr itemNode = XMLParse::XMLNodeNew(u"cg-item");
  XMLNodePtr textNode;
  if (!itemNode.Peek() || !itemNode.Peek()->NodeGetByPath(textNode, u"text", true) || !textNode.Peek())
    return E_OUTOFMEMORY;
  if (const HRESULT hr = textNode.Peek()->ParseElement(TextMarkup(BrTabTagsToText(text)).c_str(), nullptr, false);
      FAILED(hr))
    return hr;
  // Font, size and format are set after the markup is parsed into the node, so these values are
  // the ones that stand. A null font or a size of 0 leaves the markup's own choice.
  if (font && *font) XMLParse::PropsStringSet(textNode.Peek(), u"font", font, true, false);
  if (fontSize > 0) XMLParse::PropsStringSet(textNode.Peek(), u"font-size", CGNumberText(fontSize).c_str(), true, false);
  if (m_settings.Bool(u"RightToLeft.Default", false))
    XMLParse::PropsStringSet(textNode.Peek(), u"format", u"RTL", true, false);
  XMLParse::PropsStringSet(itemNode.Peek(), u"cg-props::scale", u"text-scale", true, false);
  XMLParse::PropsStringSet(itemNode.Peek(), u"cg-props::align", u"top-left", true, false);
  XMLParse::PropsStringSet(itemNode.Peek(), u"cg-props::edges-smooth", u"3", true, false);
  CComBSTR xml;
  if (const HRESULT hr = XMLParse::MarkupToXML(itemNode.Peek(), &xml, -1, true, false); FAILED(hr)) return hr;
  // Exact only matters when a name is given; with an empty identifier ItemEnter still numbers one
  // from the item's kind.
  return AddNewItem_Int(xml, x, y, relative, show, id, 0.0, 0.0, nullptr, true, nullptr, nullptr);
}


// ---- tickers ----

HRESULT CCoCharGen::TickerAddNew(BSTR _bsTickerDesc, DOUBLE _dblPosX, DOUBLE _dblPosY, DOUBLE _dblWidth,
                                 DOUBLE _dblHeight, LONG _bRelativePosAndSize, LONG _bShow, BSTR* _pbsItemID) {
  const bool requested = _pbsItemID && *_pbsItemID && **_pbsItemID;
  if (requested && !IsValidItemID(*_pbsItemID, false)) return ZR_E_BAD_IDENTIFIER;
  XMLNodePtr ticker;
  if (const HRESULT hr = TickerElementMake(_bsTickerDesc, ticker); FAILED(hr)) return hr;
  CoXMLNode* element = ticker.Peek();
  // Relative sizes are negated to mark them as shares: 0.5 is passed on as -0.5 and becomes 960
  // pixels against 1920. A size of 0 falls back to the element's value, and the height then to the
  // default for its type.
  double width = _bRelativePosAndSize ? -_dblWidth : _dblWidth, height = _bRelativePosAndSize ? -_dblHeight : _dblHeight;
  if (width == 0) width = XMLParse::PropsDoubleGet(element, u"width", 0.0);
  if (height == 0) height = XMLParse::PropsDoubleGet(element, u"height", 0.0);
  height = TickerDefaultsWrite(element, height);
  if (m_settings.Bool(u"RightToLeft.Default", false)) SetUnlessPresent(element, u"default-text::format", u"RTL");
  if (requested && IdTaken(*_pbsItemID)) return ZR_E_IDENTIFIER_IN_USE;
  CComBSTR xml;
  if (const HRESULT hr = XMLParse::MarkupToXML(element, &xml, -1, true, false); FAILED(hr)) return hr;
  CCGItemLock made;
  const HRESULT hr = AddNewItem_Int(xml, _dblPosX, _dblPosY, _bRelativePosAndSize, _bShow, _pbsItemID, width, height,
                                    nullptr, requested, &made, nullptr);
  if (FAILED(hr) || !made) return hr;
  // The item is already listed, so other threads can reach it and these last changes need the
  // lock. The hold in "made" keeps it available in between.
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  made->m_cgProps.eAlign = eCGA_TopLeft;
  XMLParse::PropsStringSet(made->Node(), u"group-type", u"ticker", true, false);
  made->XMLPropsUpdate();
  return hr;
}

// The "ticker" element from the description: a picture becomes its background, XML (also a whole
// "cg-item") is taken in, and a line of pairs gives its attributes; a bare word is its type.
HRESULT CCoCharGen::TickerElementMake(BSTR desc, XMLNodePtr& ticker) {
  ticker = XMLParse::XMLNodeNew(u"ticker");
  if (!ticker.Peek()) return E_OUTOFMEMORY;
  // A null description is treated like an empty one: the element stays bare, and
  // TickerDefaultsWrite treats it as a crawl.
  const std::u16string text = desc ? std::u16string(desc) : std::u16string();
  switch (TickerSourceOf(text)) {
    case TickerSource::kContent: return E_INVALIDARG;
    case TickerSource::kBackground:
      XMLParse::PropsStringSet(ticker.Peek(), u"background::path", text.c_str(), true, false);
      return S_OK;
    case TickerSource::kNone: break;
  }
  if (XMLNodePtr parsed = FirstElement(text.c_str()); parsed.Peek()) {
    // An element of another name is itself renamed to "ticker", keeping its attributes and
    // children. For a "cg-item" the inner "ticker" is used, created when missing, and then filled
    // from the item's other parts.
    if (std::u16string(parsed.Peek()->NameRef()) != u"cg-item") {
      parsed.Peek()->NameSet(u"ticker");
      ticker = parsed;
      return S_OK;
    }
    XMLNodePtr inner;
    if (!parsed.Peek()->NodeGetByPath(inner, u"ticker", true) || !inner.Peek()) return E_OUTOFMEMORY;
    ticker = inner;
    TickerFromItemCopy(parsed.Peek(), ticker.Peek());
    return S_OK;
  }
  // An equals sign anywhere selects the reading as pairs, as in type=crawl speed=-3. Without one,
  // the whole text, less its enclosing quotes, becomes the type.
  if (text.find(u'=') != std::u16string::npos) {
    using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
    static_cast<NodeImpl*>(ticker.Peek())->AttributesMultipleSet(text.c_str(), nullptr, false, eVxUT_Update, false);
  } else if (!text.empty()) {
    XMLParse::PropsStringSet(ticker.Peek(), u"type", Unquoted(text).c_str(), true, false);
  }
  return S_OK;
}

// A whole item's "default-text" and "graphics" (or "path") become the ticker's text defaults and
// background.
void CCoCharGen::TickerFromItemCopy(CoXMLNode* item, CoXMLNode* ticker) {
  XMLNodePtr part, copy;
  if (item->NodeGetByPath(part, u"default-text", false) && part.Peek() && SUCCEEDED(part.Peek()->CloneDeep(copy))) {
    // The ticker's own child is removed before the copy is appended, so that it does not end up
    // with two of the same name. The item's part therefore wins. "path" is used only when no
    // "graphics" could be copied.
    CCGItem::DescriptionChildRemove(ticker, u"default-text");
    ticker->ChildAppend(copy);
  }
  if (item->NodeGetByPath(part, u"graphics", false) && part.Peek() && SUCCEEDED(part.Peek()->CloneDeep(copy))) {
    copy.Peek()->NameSet(u"background");
    CCGItem::DescriptionChildRemove(ticker, u"background");
    ticker->ChildAppend(copy);
  } else if (const std::u16string path = Attr(item, u"path"); !path.empty()) {
    XMLParse::PropsStringSet(ticker, u"background::path", path.c_str(), true, false);
  }
}

// The defaults of the ticker's type where the element has no value; the height, when still 0,
// from the lines (five per cent of the output a line).
double CCoCharGen::TickerDefaultsWrite(CoXMLNode* element, double height) {
  const std::u16string type = Attr(element, u"type").empty() ? u"crawl" : Attr(element, u"type");
  auto set = [element](LPCWSTR name, LPCWSTR value) { SetUnlessPresent(element, name, value); };
  // Any type containing "ticker" takes this branch, so "ticker2-vert" gets two lines and the
  // vertical effects. When a type names both directions, "vert" wins because it is tested first.
  if (type.find(u"ticker") != std::u16string::npos) {
    const int lines = TickerLines(type);
    const std::string count = std::to_string(lines);
    set(u"lines", std::u16string(count.begin(), count.end()).c_str());
    set(u"start-time", u"0.5");
    set(u"show-time", lines > 1 ? u"1.0" : u"3.0");
    set(u"line-width", u"0.9");
    set(u"line-height", lines > 1 ? u"1.0" : u"0.9");
    set(u"distance", u"0.2");
    const bool vertical = type.find(u"vert") != std::u16string::npos, horizontal = type.find(u"horz") != std::u16string::npos;
    const LPCWSTR time = vertical ? u"0.2" : horizontal ? u"0.4" : u"0.7";
    set(u"intro-time", time);
    set(u"exit-time", time);
    set(u"group-show", vertical ? u"bottom, blur-y" : horizontal ? u"right, blur-x" : u"right");
    set(u"group-hide", vertical ? u"top, blur-y" : horizontal ? u"left, blur-x" : u"left");
    // The count is read back from the element because a described "lines" wins over the number in
    // the type. Three lines give -0.15, a share that becomes 162 pixels of a reference height of
    // 1080.
    if (height == 0) height = XMLParse::PropsDoubleGet(element, u"lines", 1.0) * -0.05;
  } else if (type == u"crawl") {
    set(u"speed", m_settings.Bool(u"RightToLeft.Default", false) ? u"2.0" : u"-2.0");
    set(u"type", u"crawl");
    set(u"gapless-crawl", u"no");
    set(u"distance", u"1.0");
    set(u"line-height", u"1.0");
    if (height == 0) height = -0.05;
  } else {
    set(u"speed", u"-2.0");
    set(u"distance", u"0.2");
    set(u"line-width", u"0.9");
  }
  // Other types, such as a roll, return with a height of 0 if none was given; TickerSizeResolve
  // then fills it for a roll from y down to the bottom edge.
  return height;
}

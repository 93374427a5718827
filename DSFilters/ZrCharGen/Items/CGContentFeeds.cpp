// Live content from files and feeds: texts, CSV tables, RSS and RDF feeds and XML fragments made
// into the item XML of lines, blocks and tables; the change tracking of content files and feeds
// with its events; and a stored content description applied to an item again.
#include <cmath>
#include <cwctype>
#include <mutex>
#include <vector>

#include "Base/VxClock.h"
#include "Base/VxFileRead.h"
#include "Base/VxLog.h"
#include "Base/VxPathText.h"
#include "Base/VxPaths.h"
#include "Base/VxTextDecode.h"
#include "CGContent.h"
#include "CGItem.h"
#include "CGNodes.h"
#include "CGWords.h"
#include "WinAPI/Utils.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

namespace {
using CGNodes::Child;
using CGNodes::ChildAdd;
using CGNodes::ElementChildren;

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
using Text = std::u16string;
using View = std::u16string_view;
using XMLParse::CoXMLNode;

bool ContainsNoCase(View text, View what) {
  for (size_t i = 0; i + what.size() <= text.size(); ++i)
    if (_wcsnicmp(text.data() + i, what.data(), what.size()) == 0) return true;
  return false;
}

Text StrOf(LPCWSTR text) { return text ? Text(text) : Text(); }
Text StrOf(const CComBSTR& text) { return text.m_str ? Text(text.m_str, text.Length()) : Text(); }

// The attribute's text, empty when absent.
Text Attr(CoXMLNode* node, LPCWSTR path) { return StrOf(XMLParse::PropsStrGetBuf(node, path, u"")); }

// The first text child of an element.
Text ElementText(CoXMLNode* node) {
  CComBSTR text;
  if (!node || !node->NodeValueGetStr(text)) return {};
  return StrOf(text);
}

bool NameIn(CoXMLNode* node, const LPCWSTR* names) { return node && node->NameIndexIn(names) >= 0; }

// The element written back as XML text.
Text XMLOf(CoXMLNode* node) {
  CComBSTR xml;
  if (!node || FAILED(node->NodeSaveXML(&xml))) return {};
  return StrOf(xml);
}

// CR, LF and tab as spaces, the character entities decoded.
void HTMLEntitiesDecode(Text& text) {
  for (char16_t& c : text)
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
  if (text.empty()) return;
  text.resize(static_cast<size_t>(XMLParse::XMLDecodeEntities(text.data(), static_cast<INT>(text.size()))));
}

// The text with its XML comments left out.
Text CommentsRemoved(View text) {
  Text out;
  size_t i = 0;
  for (size_t at; (at = text.find(u"<!--", i)) != View::npos;) {
    out.append(text.substr(i, at - i));
    i = XMLCommentSkip(text, at);
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

// The name of the element the text starts with (nothing before its "<"), lower case; empty when
// the text does not start with an element.
Text LeadingElementName(View text) {
  if (text.empty() || text[0] != u'<') return {};
  size_t end = 1;
  while (end < text.size() && !std::iswspace(text[end]) && text[end] != u'/' && text[end] != u'>') ++end;
  const View name = text.substr(1, end - 1);
  if (name.empty() || name[0] == u'!' || name[0] == u'?') return {};
  return CGLower(name);
}

bool OneOf(View name, std::initializer_list<View> names) {
  for (View n : names)
    if (name == n) return true;
  return false;
}

// ---- the content routes ----

constexpr struct {
  LPCWSTR name, value;
} kTableDefaults[] = {{u"cell-bg", u"black(80)"},     {u"cell-indent", u"2"},      {u"transition-time", u"0.2"},
                      {u"update-type", u"default"},   {u"row-delay", u"0.2"},      {u"row-show", u"right,fade"},
                      {u"row-hide", u"left,fade"},    {u"cell-show", u"bottom"},   {u"cell-hide", u"top"}};

// An XML text: one root element becomes the node (its name kept); several become the children of
// a "block".
bool XMLRoute(const Text& text, CoXMLNode* out) {
  XMLNodePtr scratch = XMLParse::XMLNodeNew(u"block");
  if (!scratch.Peek() || FAILED(scratch.Peek()->ParseElement(CommentsRemoved(text).c_str(), nullptr, true))) return false;
  const std::vector<XMLNodePtr> roots = ElementChildren(scratch.Peek());
  if (roots.empty()) return false;
  CoXMLNode* from = roots.size() == 1 && scratch.Peek()->ChildCount() == 1 ? roots[0].Peek() : scratch.Peek();
  from->CopyTo(out, true, eVxUT_ClearDest);
  return true;
}

// ---- CSV ----

// The cells of one CSV row from `pos` on, `pos` moved past the row's end; their number. Cells end
// at the delimiter or the line end outside double-quoted runs and, inside markup tags,
// single-quoted ones. Without `cells` they are only counted.
size_t CSVRowSplit(View text, size_t& pos, char16_t delimiter, std::vector<Text>* cells) {
  size_t count = 1;
  Text cell;
  bool inDouble = false, inSingle = false, inTag = false;
  for (; pos < text.size(); ++pos) {
    const char16_t c = text[pos];
    if (!inSingle && c == u'"') inDouble = !inDouble;
    else if (!inDouble && inTag && c == u'\'') inSingle = !inSingle;
    else if (!inDouble && !inSingle && c == u'<') inTag = true;
    else if (!inDouble && !inSingle && c == u'>') inTag = false;
    if (!inDouble && !inSingle && c == u'\n') break;
    if (!inDouble && !inSingle && c == delimiter) {
      ++count;
      if (cells) cells->push_back(std::move(cell));
      cell.clear();
      continue;
    }
    if (cells) cell += c;
  }
  if (!cells) return count;
  while (!cell.empty() && (cell.back() == u'\t' || cell.back() == u'\r' || cell.back() == u'\n')) cell.pop_back();
  cells->push_back(std::move(cell));
  return count;
}

// One leading and one trailing double quote off, doubled ones made single.
Text CSVUnquote(Text cell) {
  if (!cell.empty() && cell.front() == u'"') cell.erase(0, 1);
  if (!cell.empty() && cell.back() == u'"') cell.pop_back();
  for (size_t at = 0; (at = cell.find(u"\"\"", at)) != Text::npos; ++at) cell.erase(at, 1);
  return cell;
}

void SkipBlankLines(View text, size_t& pos) {
  while (pos < text.size() && (text[pos] == u'\t' || text[pos] == u'\r' || text[pos] == u'\n')) ++pos;
}

// The element children of one element's markup, taken from it (none when it does not parse).
std::vector<XMLNodePtr> ParsedElements(const Text& markup) {
  const XMLNodePtr parsed = XMLParse::XMLNodeNew(u"");
  if (!parsed.Peek() || FAILED(parsed.Peek()->ParseElement(markup.c_str(), nullptr, false))) return {};
  std::vector<XMLNodePtr> children = ElementChildren(parsed.Peek());
  parsed.Peek()->NodeRemoveAllChildren();
  return children;
}

// How a cell goes into its row: markup as a "line", one element as itself, plain text as a "text".
enum class CellKind { kMarkup, kElement, kPlain };

CellKind CSVCellKind(const Text& cell, Text& element) {
  if (ContentIsMarkup(cell, &element)) return CellKind::kMarkup;
  return element == u"_plain_text_" ? CellKind::kPlain : CellKind::kElement;
}

// A markup cell as a "line", one element as itself ("file" as "img", names the table does not
// show as "text").
void CSVCellAdd(const Text& cell, CellKind kind, const Text& element, CoXMLNode* row) {
  static constexpr LPCWSTR kKept[] = {u"cg-item", u"graphics", u"img", u"item", nullptr};
  if (kind == CellKind::kMarkup) {
    const XMLNodePtr line = ChildAdd(row, u"line");
    if (line.Peek()) ContentLineParse(cell, line.Peek());
    return;
  }
  const XMLNodePtr made = ChildAdd(row, u"text");
  if (!made.Peek() || FAILED(made.Peek()->ParseElement(element.c_str(), nullptr, false))) return;
  if (made.Peek()->NameIs(u"file")) made.Peek()->NameSet(u"img");
  else if (!NameIn(made.Peek(), kKept)) made.Peek()->NameSet(u"text");
}

// The cells of a row in their order, taken from `cells`. The plain texts are parsed together, in
// one pass over their "text" elements: a parse of its own for each would keep a text block for
// every cell; their own texts go once they are in that markup.
void CSVRowAdd(std::vector<Text>& cells, CoXMLNode* row, bool sharpLinks) {
  struct Cell {
    Text text, element;
    CellKind kind;
  };
  std::vector<Cell> sorted;
  sorted.reserve(cells.size());
  Text plain = u"<row>";
  for (Text& raw : cells) {
    Cell cell{ContentShortcutsExpand(CSVUnquote(std::move(raw)), sharpLinks), {}, CellKind::kPlain};
    cell.kind = CSVCellKind(cell.text, cell.element);
    if (cell.kind == CellKind::kPlain) {
      CCoCharGen::TextMarkupAppend(plain, cell.text);
      Text().swap(cell.text);
    }
    sorted.push_back(std::move(cell));
  }
  plain += u"</row>";
  const std::vector<XMLNodePtr> texts = ParsedElements(plain);
  auto next = texts.begin();
  for (const Cell& cell : sorted) {
    if (cell.kind != CellKind::kPlain) CSVCellAdd(cell.text, cell.kind, cell.element, row);
    else if (next != texts.end()) row->ChildAppend(*next++);
  }
}

// `count` empty "column" children, parsed at once.
void ColumnsAdd(CoXMLNode* columns, size_t count) {
  Text markup = u"<columns>";
  for (size_t i = 0; i < count; ++i) markup += u"<column/>";
  markup += u"</columns>";
  for (const XMLNodePtr& column : ParsedElements(markup)) columns->ChildAppend(column);
}

// The leading elements that decide the route of a content text.
bool IsRoutingElement(View name) {
  return OneOf(name, {u"cg-schedule", u"timeline", u"timeline-file", u"cvs", u"param", u"block", u"line", u"ticker",
                      u"table", u"group", u"layer"});
}

// Whether a text given as content (not a file it names) is content: one that starts with a routing
// element is; plain text and a single item description are not.
bool ContentAccepted(const Text& given) {
  if (IsRoutingElement(LeadingElementName(given))) return true;
  Text element;
  if (ContentIsMarkup(given, &element)) return true;
  if (element == u"_plain_text_") return false;
  return !OneOf(LeadingElementName(element), {u"cg-item", u"graphics", u"text", u"img"});
}

// ---- RSS items into ticker lines ----

constexpr LPCWSTR kHTMLUnwrap[] = {u"a", u"p", u"b", u"i", u"div", u"span", u"br", nullptr};
constexpr LPCWSTR kHTMLUnwrapKeepBR[] = {u"a", u"p", u"b", u"i", u"div", u"span", nullptr};
constexpr LPCWSTR kHTMLSkip[] = {u"href", u"class", u"id", nullptr};

// Renames "table", "tr" and "td" at every depth to the generator's "block", "line", "block".
void HTMLTablesRename(CoXMLNode* node) {
  for (const XMLNodePtr& child : ElementChildren(node)) {
    CoXMLNode* c = child.Peek();
    if (c->NameIs(u"table") || c->NameIs(u"td")) c->NameSet(u"block");
    else if (c->NameIs(u"tr")) c->NameSet(u"line");
    HTMLTablesRename(c);
  }
}

// Removes the "br" elements at the start and at the end of the node's children.
void EdgeBreaksRemove(CoXMLNode* node) {
  for (bool front : {true, false}) {
    for (;;) {
      const int count = node->ChildCount();
      XMLNodePtr edge;
      if (count == 0 || !node->ChildAt(front ? 0 : count - 1, edge) || !edge.Peek() || !edge.Peek()->NameIs(u"br"))
        break;
      node->ChildRemove(edge.Peek());
    }
  }
}

// Every nameless (text) child of the line as a "text" element, and every child marked
// "word-break".
void LineWordBreakSet(CoXMLNode* line) {
  for (int i = 0; i < line->ChildCount(); ++i) {
    XMLNodePtr child;
    if (!line->ChildAt(i, child) || !child.Peek()) continue;
    if (child.Peek()->IsText()) {
      const Text text = StrOf(child.Peek()->TextRef());
      line->ChildRemove(child.Peek());
      XMLNodePtr element;
      if (FAILED(XMLParse::ChildInsertAt(line, u"text", i, &element)) || !element.Peek()) continue;
      element.Peek()->TextAppend(text.c_str());
      child = element;
    }
    XMLParse::PropsStringSet(child.Peek(), u"word-break", u"true", true, false);
  }
}

// ---- tracking ----

LONGLONG FileLastWrite(LPCWSTR path, bool& found) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(path, &data);
  found = find != INVALID_HANDLE_VALUE;
  if (!found) return 0;
  FindClose(find);
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                               data.ftLastWriteTime.dwLowDateTime);
}

Text FileTimeText(LONGLONG time) {
  FILETIME ft{static_cast<DWORD>(time), static_cast<DWORD>(static_cast<ULONGLONG>(time) >> 32)};
  SYSTEMTIME st{};
  WCHAR buffer[64] = {};
  if (!FileTimeToSystemTime(&ft, &st)) return u"?";
  return DateTimeToStr(&st, buffer);
}

LONGLONG Int64Attr(CoXMLNode* node, LPCWSTR name) {
  const LPCWSTR text = XMLParse::PropsStrGetBuf(node, name, nullptr);
  return text ? _wcstoi64(text, nullptr, 0) : 0;
}

void Int64AttrSet(CoXMLNode* node, LPCWSTR name, LONGLONG value) {
  WCHAR text[32] = {};
  swprintf_s(text, 32, u"%I64d", value);
  XMLParse::PropsStringSet(node, name, text, true, false);
}

// The read's failure, unchanged; a source past the content limit (the readers' "too large",
// ZR_E_CONTENT_TOO_LARGE) is logged with the limit.
HRESULT ContentReadResult(LPCWSTR source, HRESULT hr) {
  static_assert(ZR_E_CONTENT_TOO_LARGE == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
  if (hr == ZR_E_CONTENT_TOO_LARGE)
    VX_TRACE_AT(kSource, eVxLL_Error, "ReadTextFileOrURL",
                u"###Err### ReadTextFileOrURL(%ws) - the content is larger than %I64d bytes\n", source,
                ZR_CONTENT_MAX_BYTES);
  return hr;
}

}  // namespace

// ---- reading ----

HRESULT ReadTextFileOrURL(LPCWSTR source, std::u16string& text, DWORD flags) {
  text.clear();
  if (!source || !*source) return E_INVALIDARG;
  if (IsWebAddress(source)) {
    InternetTextBuffer buffer;
    const HRESULT hr = ReadInternetFile(source, buffer, flags, ZR_CONTENT_MAX_BYTES);
    if (FAILED(hr)) return ContentReadResult(source, hr);
    text.assign(buffer.Text(), buffer.length / sizeof(WCHAR));
    return S_OK;
  }
  std::vector<BYTE> bytes;
  const HRESULT hr = FileReadAll(source, bytes, ZR_CONTENT_MAX_BYTES);
  if (FAILED(hr)) return ContentReadResult(source, hr);
  if (bytes.empty()) return S_OK;
  // Decoded in place: no encoding gives more characters than bytes.
  text.resize(bytes.size() + 1);
  const INT chars = TextBytesToWide(bytes.data(), bytes.size(), text.data());
  text.resize(static_cast<size_t>(std::max(chars, 0)));
  if (text.size() < text.capacity() / 2) text.shrink_to_fit();  // UTF-16 files: half the room
  return S_OK;
}

void XMLPathsRebase(CoXMLNode* node, LPCWSTR base, bool absolute) {
  static constexpr LPCWSTR kPathNames[] = {u"path",     u"img",       u"img-outline", u"outline-img",   u"src",
                                           u"link-path", u"load-path", u"content",     u"resources-path"};
  if (!node || !base || !*base) return;
  for (LPCWSTR name : kPathNames) {
    CComBSTR value;
    if (!XMLParse::NodeAttrTextGet(node, name, value) || !value.Length()) continue;
    if (absolute ? PathMakeAbsolute(value, base) : RelativePathMake(value, base))
      XMLParse::PropsStringSet(node, name, value.m_str, false, false);
  }
  for (const XMLNodePtr& child : ElementChildren(node)) XMLPathsRebase(child.Peek(), base, absolute);
}

// ---- feeds ----

bool RSS2XML(const std::u16string& text, CoXMLNode* out) {
  if (!VX_CHECK_TEXT_AT(kSource, out, "pXMLRss")) return false;
  XMLNodePtr root = XMLParse::XMLNodeNew(u"rss");
  if (!root.Peek() || FAILED(root.Peek()->ParseElement(text.c_str(), nullptr, false))) return false;
  const XMLNodePtr channel = Child(root.Peek(), u"channel");
  if (!channel.Peek()) return false;
  out->NameSet(u"rss-feed");
  CCoCharGen::CCGItem::DescriptionChildRemove(out, u"rss-channel");
  CCoCharGen::CCGItem::DescriptionChildRemove(out, u"content");
  const XMLNodePtr header = ChildAdd(out, u"rss-channel"), content = ChildAdd(out, u"content");
  if (!header.Peek() || !content.Peek()) return false;
  // The parsed elements move over: a copy would hold the feed twice.
  const bool rdf = root.Peek()->NameIs(u"rdf:RDF");
  const std::vector<XMLNodePtr> channelChildren = ElementChildren(channel.Peek());
  channel.Peek()->NodeRemoveAllChildren();
  for (const XMLNodePtr& child : channelChildren) {
    if (rdf && child.Peek()->NameIs(u"items")) continue;
    (!rdf && child.Peek()->NameIs(u"item") ? content.Peek() : header.Peek())->ChildAppend(child);
  }
  if (rdf) {
    const std::vector<XMLNodePtr> rootChildren = ElementChildren(root.Peek());
    root.Peek()->NodeRemoveAllChildren();
    for (const XMLNodePtr& child : rootChildren)
      if (child.Peek()->NameIs(u"item")) content.Peek()->ChildAppend(child);
  }
  return true;
}

std::u16string RSSItemImageGet(CoXMLNode* item) {
  if (!item) return {};
  const LPCWSTR type = XMLParse::PropsStrGetBuf(item, u"enclosure::type", nullptr);
  const Text enclosure = Attr(item, u"enclosure::url");
  if (!enclosure.empty() && (!type || ContainsNoCase(type, u"image"))) return enclosure;
  const std::vector<XMLNodePtr> children = ElementChildren(item);
  for (const XMLNodePtr& child : children) {
    const Text url = Attr(child.Peek(), u"url");
    eCGContentKind kind = eCGCK_Feed;
    if (!url.empty() && FileDescKindGet(url.c_str(), &kind) && kind == eCGCK_File) return url;
  }
  for (const XMLNodePtr& child : children) {
    const Text text = ElementText(child.Peek());
    if (text.find(u"<img ") == Text::npos) continue;
    XMLNodePtr html = XMLParse::XMLNodeNew(u"html");
    if (!html.Peek() || FAILED(html.Peek()->ParseElement(text.c_str(), nullptr, false))) continue;
    if (html.Peek()->NameIs(u"img")) return Attr(html.Peek(), u"src");
    if (html.Peek()->HasElementChildren()) return Attr(html.Peek(), u"img::src");
  }
  return {};
}

void XMLNodeMergeInto(CoXMLNode* source, CoXMLNode* target, const LPCWSTR* unwrap, const LPCWSTR* skip) {
  if (!source || !target) return;
  // Texts of two elements are joined with a blank where neither brings one: the parser drops the
  // line breaks around tags (an unwrapped "br" among them), which would run the words together.
  const auto textJoin = [target](View text) {
    if (text.empty()) return;
    const int count = target->ChildCount();
    XMLNodePtr last;
    if (count > 0 && target->ChildAt(count - 1, last) && last.Peek() && last.Peek()->IsText()) {
      const View before(last.Peek()->TextRef());
      if (!before.empty() && !std::iswspace(before.back()) && !std::iswspace(text.front())) target->TextAppend(u" ");
    }
    target->TextAppend(Text(text).c_str());
  };
  source->AttributesCopyTo(target, eVxUT_Update, nullptr, skip);
  const int count = source->ChildCount();
  for (int i = 0; i < count; ++i) {
    XMLNodePtr child;
    if (!source->ChildAt(i, child) || !child.Peek()) continue;
    CoXMLNode* c = child.Peek();
    if (c->IsText()) {
      textJoin(StrOf(c->TextRef()));
    } else if (NameIn(c, unwrap)) {
      c->AttributesCopyTo(target, eVxUT_Update, nullptr, skip);
      if (c->ChildCount() > 0) XMLNodeMergeInto(c, target, unwrap, skip);
    } else {
      XMLNodePtr made = ChildAdd(target, c->NameRef());
      if (made.Peek()) XMLNodeMergeInto(c, made.Peek(), unwrap, skip);
    }
  }
}

void CCoCharGen::HTMLTextToLine(const std::u16string& text, CoXMLNode* out) {
  if (!out) return;
  // A text that is no markup (also one whose "<" is a plain character) is the value as it is.
  XMLNodePtr line = XMLParse::XMLNodeNew(u"line");
  if (text.find(u'<') == Text::npos || !line.Peek() || FAILED(line.Peek()->ParseElement(text.c_str(), nullptr, true)) ||
      line.Peek()->ChildCount() == 0) {
    out->NodeValueSetStr(text.c_str());
    return;
  }
  const bool ignoreBR = Settings().Bool(u"Ticker.IgnoreBR", true);
  XMLNodeMergeInto(line.Peek(), out, ignoreBR ? kHTMLUnwrap : kHTMLUnwrapKeepBR, kHTMLSkip);
  HTMLTablesRename(out);
  EdgeBreaksRemove(out);
}

void CCoCharGen::RSSItemToTicker(CoXMLNode* templ, CoXMLNode* feedItem, CoXMLNode* out, INT imageMode) {
  if (!templ || !feedItem || !out) return;
  if (imageMode < 0) imageMode = Child(templ, u"image").Peek() ? 1 : 0;
  RSSTemplateWalk(templ, feedItem, out, imageMode);
}

// One level of the template: lines and blocks recursed into, the other children turned into a
// picture or a text of the feed item.
void CCoCharGen::RSSTemplateWalk(CoXMLNode* templ, CoXMLNode* feedItem, CoXMLNode* out, INT& imageMode) {
  templ->AttributesCopyTo(out, eVxUT_Update);
  const bool ignoreImage = Settings().Bool(u"RSS.IgnoreImage", false);
  const bool hasTitle = Child(templ, u"title").Peek() != nullptr;
  for (const XMLNodePtr& child : ElementChildren(templ)) {
    CoXMLNode* t = child.Peek();
    const Text name = StrOf(t->NameRef());
    if (name == u"line" || name == u"block") {
      XMLNodePtr inner = Child(out, name.c_str());
      if (!inner.Peek()) inner = ChildAdd(out, name.c_str());
      if (inner.Peek()) RSSTemplateWalk(t, feedItem, inner.Peek(), imageMode);
      continue;
    }
    bool image = false;
    Text value;
    if (name == u"image" && !ignoreImage) {
      value = RSSItemImageGet(feedItem), image = true;
    } else if (name == u"description") {
      value = ElementText(Child(feedItem, u"description").Peek());
      if (value.empty() && !hasTitle) value = ElementText(Child(feedItem, u"title").Peek());
    } else if (name == u"title") {
      value = ElementText(Child(feedItem, u"title").Peek());
      if (value.empty()) value = ElementText(Child(feedItem, u"description").Peek());
    } else {
      value = ElementText(Child(feedItem, name.c_str()).Peek());
    }
    if (Attr(t, u"type") == u"image") image = true;
    if (value.empty()) continue;
    if (image) {
      XMLNodePtr img = ChildAdd(out, u"img");
      if (!img.Peek()) continue;
      t->AttributesCopyTo(img.Peek(), eVxUT_Update);
      XMLParse::PropsStringSet(img.Peek(), u"path", value.c_str(), true, false);
      continue;
    }
    RSSTextAdd(t, value, out, imageMode);
  }
}

// A feed text as a "text" child of `out` (a "line" when its markup gave it children).
void CCoCharGen::RSSTextAdd(CoXMLNode* templ, std::u16string value, CoXMLNode* out, INT& imageMode) {
  HTMLEntitiesDecode(value);
  if (Settings().Bool(u"RSS.UseSharpForLinks", false) && ContentSharpLinksExpand(value, u"div")) imageMode = 0;
  XMLNodePtr text = ChildAdd(out, u"text");
  if (!text.Peek()) return;
  HTMLTextToLine(value, text.Peek());
  templ->AttributesCopyTo(text.Peek(), eVxUT_Update);
  if (imageMode > 0)
    while (Child(text.Peek(), u"img").Peek()) CCGItem::DescriptionChildRemove(text.Peek(), u"img");
  if (!text.Peek()->HasElementChildren()) return;
  text.Peek()->NameSet(u"line");
  if (XMLParse::PropsBoolGet(templ, u"word-break", 0)) LineWordBreakSet(text.Peek());
}

// ---- the content routes ----

// The rows and cells of the CSV text counted, without making them: ZR_E_CONTENT_TOO_MANY_LINES or
// ZR_E_CONTENT_TOO_MANY_CELLS as soon as one passes its bound, else S_OK.
HRESULT CSVShapeCheck(View text, char16_t delimiter) {
  size_t rows = 0, cells = 0, pos = 0;
  SkipBlankLines(text, pos);
  while (pos < text.size()) {
    cells += CSVRowSplit(text, pos, delimiter, nullptr);
    SkipBlankLines(text, pos);
    if (++rows > static_cast<size_t>(ZR_CONTENT_MAX_LINES)) return ZR_E_CONTENT_TOO_MANY_LINES;
    if (cells > static_cast<size_t>(ZR_CONTENT_MAX_CELLS)) return ZR_E_CONTENT_TOO_MANY_CELLS;
  }
  return S_OK;
}

INT CCoCharGen::CSVToTableXML(const std::u16string& text, CoXMLNode* out, HRESULT* refused) {
  if (refused) *refused = S_OK;
  if (!VX_CHECK_TEXT_AT(kSource, out, "pXMLTable")) return 0;
  const auto semicolons = std::count(text.begin(), text.end(), u';');
  const char16_t delimiter = semicolons > std::count(text.begin(), text.end(), u',') ? u';' : u',';
  // A table past the bounds is refused before any of it is made.
  if (const HRESULT shape = CSVShapeCheck(text, delimiter); FAILED(shape)) {
    if (refused) *refused = shape;
    return 0;
  }
  out->NameSet(u"table");
  CCGItem::DescriptionChildRemove(out, u"columns");
  CCGItem::DescriptionChildRemove(out, u"rows");
  const XMLNodePtr columns = ChildAdd(out, u"columns"), rows = ChildAdd(out, u"rows");
  if (!columns.Peek() || !rows.Peek()) return 0;
  const bool sharpLinks = Settings().Bool(u"Ticker.UseSharpForLinks", false);
  size_t width = 0;
  INT count = 0;
  size_t pos = 0;
  SkipBlankLines(text, pos);
  while (pos < text.size()) {
    std::vector<Text> cells;
    CSVRowSplit(text, pos, delimiter, &cells);
    SkipBlankLines(text, pos);
    const XMLNodePtr row = ChildAdd(rows.Peek(), u"row");
    if (!row.Peek()) break;
    width = std::max(width, cells.size());
    CSVRowAdd(cells, row.Peek(), sharpLinks);
    ++count;
  }
  ColumnsAdd(columns.Peek(), width);
  return count;
}

bool CCoCharGen::ContentToXML(LPCWSTR content, CoXMLNode* out, CoXMLNode* param, std::u16string* filePath,
                              INT mode, HRESULT* readResult) {
  if (filePath) filePath->clear();
  if (readResult) *readResult = S_OK;
  if (!content || !*content || !out) return false;
  Text given(content);
  if (IsQuoted(given)) given = given.substr(1, given.size() - 2), mode = -1;
  Text text = given, sourcePath;
  eCGContentKind kind = eCGCK_File;
  if (mode >= 0) {
    const bool file = FileDescKindGet(given.c_str(), &kind);
    if (!file) kind = eCGCK_File;
    if (mode > 0 || (file && kind >= eCGCK_Text)) {
      sourcePath = given;
      const HRESULT hr = ReadTextFileOrURL(sourcePath.c_str(), text, 0);
      if (readResult) *readResult = hr;
      if (FAILED(hr)) return false;
    }
  }
  if (kind < eCGCK_Text && !ContentAccepted(given)) return false;
  if (!ContentRoute(std::move(text), kind, out, param, readResult)) return false;
  if (!sourcePath.empty()) XMLPathsRebase(out, sourcePath.c_str(), true);
  if (filePath) *filePath = sourcePath;
  return true;
}

// The text into `out` by its kind, after the leading elements that decide the kind; content past
// the bounds of its shape is refused (its code in `refused`).
bool CCoCharGen::ContentRoute(std::u16string text, INT kind, CoXMLNode* out, CoXMLNode* param, HRESULT* refused) {
  HRESULT shape = S_OK;
  const bool routed = ContentRouteTo(std::move(text), kind, out, param, shape);
  if (routed && shape == S_OK) shape = ContentShapeCheck(out);
  if (refused && FAILED(shape)) *refused = shape;
  return routed && shape == S_OK;
}

bool CCoCharGen::ContentRouteTo(std::u16string text, INT kind, CoXMLNode* out, CoXMLNode* param, HRESULT& shape) {
  const Text first = LeadingElementName(text);
  bool xml = false;
  if (OneOf(first, {u"cg-schedule", u"timeline", u"timeline-file"})) {
    out->NameSet(u"timeline");
    return true;
  }
  if (first == u"cvs" || first == u"param") {
    XMLNodePtr scratch;
    if (first == u"param" && param) scratch = param;
    else scratch = XMLParse::XMLNodeNew(u"param");
    LPCWSTR end = nullptr;
    if (!scratch.Peek() || FAILED(scratch.Peek()->ParseElement(text.c_str(), &end, false)) || !end) return false;
    if (first == u"cvs" || XMLParse::PropsBoolGet(scratch.Peek(), u"csv", 0)) kind = eCGCK_Table;
    text = Text(end);
  } else if (OneOf(first, {u"block", u"line", u"ticker", u"table", u"group", u"layer"})) {
    xml = true;
  }
  // A parse of many small elements costs far more than their bytes: they are counted first.
  if (xml || kind >= eCGCK_XML) return SUCCEEDED(shape = XMLElementsCheck(text)) && XMLRoute(text, out);
  if (kind == eCGCK_Table) {
    CSVToTableXML(text, out, &shape);
    if (FAILED(shape)) return false;
    for (const auto& d : kTableDefaults) XMLParse::PropsStringSet(out, d.name, d.value, true, true);
    return true;
  }
  if (kind == eCGCK_Feed) return SUCCEEDED(shape = XMLElementsCheck(text)) && RSS2XML(text, out);
  if (shape = ContentTextLinesCheck(text); FAILED(shape)) return false;
  const bool filled = ContentTextToBlock(text, out, Settings().Bool(u"Ticker.UseSharpForLinks", false));
  XMLParse::PropsStringSet(out, u"transition-time", u"0.5", true, true);
  return filled;
}

// ---- tracking ----

bool CCoCharGen::IsFileModified(CoXMLNode* source, bool timeOnly) {
  if (!source) return false;
  const Text path = Attr(source, u"path");
  Text mode = Attr(source, u"track-file");
  if (!XMLParse::PropsAttrHas(source, u"track-file")) mode = Attr(source, u"type");
  if (path.empty() || mode.empty()) return false;
  if (timeOnly && !ContainsNoCase(mode, u"time")) return false;
  bool found = false;
  const LONGLONG now = FileLastWrite(path.c_str(), found);
  if (!found) return false;
  const LONGLONG stored = Int64Attr(source, u"modification-time");
  if (stored == now) return false;
  Int64AttrSet(source, u"modification-time", now);
  if (stored == 0) return false;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::IsFileModified",
              u"CCGItem::CheckFileTimes() - FILE:%ws Last Time:%s Mod time:%s - UPDATE SCROLL\n", path.c_str(),
              FileTimeText(stored).c_str(), FileTimeText(now).c_str());
  return true;
}

bool CCoCharGen::TickerUpdatesCheck(CCGItem* pItem, bool fromThread) {
  if (!VX_CHECK_TEXT_AT(kSource, pItem, "pItem")) return false;
  std::lock_guard<std::recursive_mutex> lock(m_csContent);
  CoXMLNode* node = pItem->Node();
  const auto raise = [&](LPCWSTR type, const Text& param) {
    CComBSTR kind(type), value(param.empty() ? nullptr : param.c_str());
    Put_OnCGEvent(pItem->m_cbsItemID, kind, value);
  };
  for (const XMLNodePtr& entry : ElementChildren(Child(node, u"ticker::content").Peek())) {
    if (!IsFileModified(entry.Peek(), fromThread)) continue;
    raise(u"TickerModified", Attr(entry.Peek(), u"path"));
    return true;
  }
  if (const XMLNodePtr rss = Child(node, u"ticker::rss"); rss.Peek()) {
    const bool rewind = XMLParse::PropsBoolGet(rss.Peek(), u"rewind-update", 0);
    if (!fromThread && rewind) return true;
    const LONGLONG end = Int64Attr(rss.Peek(), u"ttl-end");
    if (XMLParse::PropsBoolGet(rss.Peek(), u"ttl-update", 0) && !rewind && end > 0 && end < FileTimeNow()) {
      raise(u"RSSUpdated", {});
      return true;
    }
  }
  if (const XMLNodePtr track = Child(node, u"track-file"); IsFileModified(track.Peek(), fromThread)) {
    raise(u"FileModified", Attr(track.Peek(), u"path"));
    return true;
  }
  return false;
}

std::vector<CCoCharGen::ContentEntry> CCoCharGen::TickerContentEntries(CoXMLNode* desc, LPCWSTR basePath) {
  std::vector<ContentEntry> entries;
  if (!desc) return entries;
  XMLNodePtr copy;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csContent);
    const XMLNodePtr content = Child(desc, desc->NameIs(u"ticker") ? u"content" : u"ticker::content");
    if (!content.Peek() || FAILED(content.Peek()->CloneDeep(copy)) || !copy.Peek()) return entries;
  }
  for (const XMLNodePtr& entry : ElementChildren(copy.Peek())) {
    CComBSTR path;
    XMLParse::PropsGetStr(entry.Peek(), u"path", path);
    if (path.Length() && basePath && !IsWebAddress(StrOf(path))) PathMakeAbsolute(path, basePath);
    Text text = StrOf(path);
    if (text.empty()) text = Attr(entry.Peek(), u"value");
    if (text.empty()) text = XMLOf(entry.Peek());
    Text addType = Attr(entry.Peek(), u"add-param");
    if (entries.empty()) {
      if (addType.empty()) addType = u"remove-all-hard";
      else if (!ContainsNoCase(addType, u"remove-all-hard")) addType += u", remove-all-hard";
    }
    entries.push_back({std::move(text), std::move(addType)});
  }
  return entries;
}

INT CCoCharGen::TickerContentApply(CoXMLNode* desc, CCGItem* item, LPCWSTR basePath, double transitionSec) {
  if (!desc) return 0;
  CCGItemLock hold;
  if (item) {
    hold.Attach(item);
  } else {
    Text id = Attr(desc, u"id");
    if (id.empty()) id = StrOf(desc->NameRef());
    ItemFind(CComBSTR(id.c_str()), false, hold);
  }
  if (!hold) return 0;
  INT result = 0;
  for (const ContentEntry& entry : TickerContentEntries(desc, basePath))
    if (SUCCEEDED(TickerAddContent_Int(hold.Get(), entry.text.c_str(), entry.addType.c_str()))) result = 1;
  XMLNodePtr child;
  CoXMLNode* lines = nullptr;
  for (LPCWSTR name : {u"block", u"line", u"table"}) {
    if (desc->NameIs(name)) lines = desc;
    else if ((child = Child(desc, name)).Peek()) lines = child.Peek();
    if (lines) break;
  }
  if (!lines) return result;
  const LONG ms = static_cast<LONG>(std::lround(transitionSec * 1000.0));
  return SUCCEEDED(TableRowsUpdate(hold.Get(), lines, nullptr, basePath, ms)) ? 2 : result;
}

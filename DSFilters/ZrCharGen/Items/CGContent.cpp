/*
 * Turns content as a user writes it (plain text, [[shortcuts]], #name# links, tags) into a tree of
 * block, line and item nodes. ContentTextToBlock drives this: it strips outer quotes, cuts the
 * source into lines and expands the shortcuts of each, then ContentLineParse reads a line as
 * markup or wraps it as escaped text. ContentLinksNormalize then reduces the element names of
 * parsed markup to a small set and moves link data to the parent. FileDescKindGet tells file names
 * from text, also inside shortcuts. The checks at the end count lines, tags and nodes against
 * limits.
 */
#include "CGContent.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <iterator>

#include "Base/VxLog.h"
#include "CGNodes.h"
#include "CoZrCharGen.h"
#include "XML/XMLProps.h"

namespace {
using CGNodes::ChildAdd;

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
using Text = std::u16string;
using View = std::u16string_view;

// The size test comes first because a view need not end in a zero, so the comparison must not run
// past it.
bool StartsNoCase(View text, View head) {
  return text.size() >= head.size() && _wcsnicmp(text.data(), head.data(), head.size()) == 0;
}
bool EqualsNoCase(View a, View b) { return a.size() == b.size() && StartsNoCase(a, b); }

size_t FindNoCase(View text, View what, size_t from = 0) {
  // The bound adds to i instead of subtracting from the size, so a text shorter than the searched
  // one gives npos and no unsigned wrap.
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (StartsNoCase(text.substr(i), what)) return i;
  return View::npos;
}

// A path the file system could take: no control characters, no double quote and none of
// * ? < > | (a wildcard "*" counts as a letter here); a path in double quotes needs 3 characters.
bool IsValidPath(View text) {
  if (!text.empty() && text.front() == u'"') {
    if (text.size() < 3 || text.back() != u'"') return false;
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty()) return false;
  for (char16_t c : text)
    if (std::iswcntrl(c) || c == u'"' || c == u'?' || c == u'<' || c == u'>' || c == u'|') return false;
  return true;
}

// Any scheme with "://", a drive with ":\" or ":/", or a network path "\\x" (x a letter, digit or
// full stop).
bool IsAbsolutePath(View text) {
  if (const size_t scheme = text.find(u"://"); scheme != View::npos && scheme > 0) return true;
  // Four characters are needed, so "C:\" alone is not absolute while "C:\a" is.
  if (text.size() >= 4 && std::iswalpha(text[0]) && text[1] == u':' && (text[2] == u'\\' || text[2] == u'/'))
    return true;
  return text.size() >= 3 && text[0] == u'\\' && text[1] == u'\\' && (std::iswalnum(text[2]) || text[2] == u'.');
}

// The extension: the text after the last "." behind the last "/", "\" or ":"; empty for none.
View ExtensionOf(View text) {
  const size_t dot = text.find_last_of(u'.');
  const size_t separator = text.find_last_of(u"/\\:");
  // A dot before the last separator belongs to a folder: "c:\a.b\file" has no extension,
  // "c:\a.b\file.png" has ".png".
  if (dot == View::npos || (separator != View::npos && separator > dot)) return {};
  return text.substr(dot);
}

constexpr LPCWSTR kDirectFiles[] = {u".swf", u".bmp", u".jpg", u".jpeg", u".tga", u".tif", u".tiff",
                                    u".png", u".gif", u".wmf", u".emf", u".ico", u".exif", u".srt"};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The element name of a tag at `at` ("<name ..."); empty for closing tags, comments and the like.
Text TagNameAt(View text, size_t at) {
  // For "</text>" the scan stops at once on the slash, which leaves the empty name that callers
  // skip.
  size_t end = at + 1;
  while (end < text.size() && !IsSpace(text[end]) && text[end] != u'/' && text[end] != u'>') ++end;
  const Text name(text.substr(at + 1, end - at - 1));
  if (name.empty() || name[0] == u'!' || name[0] == u'?') return {};
  return name;
}

// One element parsed at `at`; the position after it, or npos when it is not well-formed.
size_t ElementEnd(const Text& text, size_t at) {
  // The probe only serves to find the end and is dropped. The parser's end pointer lies in the
  // buffer of the text, so subtracting its start gives a position in the whole text, not one
  // relative to the tag.
  XMLNodePtr probe = XMLParse::XMLNodeNew(u"probe");
  LPCWSTR end = nullptr;
  if (FAILED(probe.Peek()->ParseElement(text.c_str() + at, &end, false)) || !end) return View::npos;
  return static_cast<size_t>(end - text.c_str());
}

// The replacement of one shortcut's inner text.
Text ShortcutExpand(View inner) {
  // The first colon parts head from value. "a" becomes <item ref-id=a/>, "a:b" becomes <text
  // ref-id=a>b</text>, "a:b.png" becomes <img ref-id=a path='b.png'/> and "logo.png" becomes <img
  // path='logo.png'/>.
  const size_t colon = inner.find(u':');
  const View head = inner.substr(0, colon);
  bool hasValue = colon != View::npos;
  View value = hasValue ? inner.substr(colon + 1) : View{};
  Text element, id;
  // These heads take a second colon: "linkref:a:b" gives the id "a" and the value "b", so <link
  // ref-id=a text='b'/>. Without the second colon there is an id and no value.
  if (EqualsNoCase(head, u"h-linkref") || EqualsNoCase(head, u"linkref")) {
    element = (head[0] == u'h' || head[0] == u'H') ? u"h-link" : u"link";
    const size_t more = value.find(u':');
    id = Text(value.substr(0, more));
    hasValue = more != View::npos;
    value = hasValue ? value.substr(more + 1) : View{};
  } else if (EqualsNoCase(head, u"h-link") || EqualsNoCase(head, u"link")) {
    element = Text(head);
  } else {
    id = Text(head);
  }
  if (!hasValue && !id.empty() && FileDescKindGet(id.c_str())) return u"<img path='" + id + u"'/>";
  const bool valueIsFile = hasValue && FileDescKindGet(Text(value).c_str());
  const bool named = !element.empty();
  if (!named) element = valueIsFile ? u"img" : hasValue ? u"text" : u"item";
  Text out = u"<" + element;
  if (!id.empty()) out += u" ref-id=" + id;
  if (valueIsFile) return out + u" path='" + Text(value) + u"'/>";
  // A link carries its text in an attribute, where LinkNormalize looks for it; an unnamed shortcut
  // carries it as element content.
  if (hasValue && named) return out + u" text='" + Text(value) + u"'/>";
  if (hasValue) return out + u">" + Text(value) + u"</text>";
  return out + u"/>";
}

// The content parsed into a scratch element and its children and text moved to `target`.
void MarkupAppend(CoXMLNode* target, const Text& markup) {
  XMLNodePtr scratch = XMLParse::XMLNodeNew(u"scratch");
  // Markup that does not parse leaves the target unchanged. Otherwise elements are added as deep
  // copies, since the scratch element still owns its children.
  if (FAILED(scratch.Peek()->ParseElement(markup.c_str(), nullptr, true))) return;
  for (int i = 0; i < scratch.Peek()->ChildCount(); ++i) {
    XMLNodePtr child, copy;
    if (!scratch.Peek()->ChildAt(i, child) || !child.Peek()) continue;
    if (child.Peek()->IsText()) target->TextAppend(child.Peek()->TextRef());
    else if (SUCCEEDED(child.Peek()->CloneDeep(copy))) target->ChildAppend(copy);
  }
}

constexpr LPCWSTR kKeptNames[] = {u"cg-item", u"graphics", u"img", u"item", u"block", u"table", u"ticker", u"line"};

bool IsKeptName(LPCWSTR name) {
  for (LPCWSTR kept : kKeptNames)
    if (std::char_traits<char16_t>::compare(kept, name, std::char_traits<char16_t>::length(kept) + 1) == 0) return true;
  return false;
}

bool NameIs(LPCWSTR name, LPCWSTR want) {
  return std::char_traits<char16_t>::length(name) == std::char_traits<char16_t>::length(want) &&
         std::char_traits<char16_t>::compare(name, want, std::char_traits<char16_t>::length(want)) == 0;
}

// A "link" or "h-link" child hands its link to the element; false when the child goes (h-link).
bool LinkNormalize(CoXMLNode* element, CoXMLNode* link, bool hLink) {
  CComBSTR refId, text, path;
  const bool hasRef = XMLParse::NodeAttrTextGet(link, u"ref-id", refId) && refId.Length();
  const bool hasText = XMLParse::NodeAttrTextGet(link, u"text", text) && text.Length();
  // One source of the link is recorded on the element, in the order ref-id, text, path: a link
  // with both ref-id and text sets link-ref and leaves link-text alone.
  if (hasRef) XMLParse::PropsStringSet(element, u"link-ref", refId.m_str, true, false);
  if (hasText && !hasRef) XMLParse::PropsStringSet(element, u"link-text", text.m_str, true, false);
  if (hasText && !hLink) {
    const Text content(text.m_str, text.Length());
    // Content without a tag is added as plain text. Content that begins or ends with a tag bracket
    // is parsed as it stands; with tags only in the middle, as in "a <img/> b", it is wrapped
    // first so that the outer words stay inside a text element.
    if (content.find(u'<') == Text::npos) link->TextAppend(content.c_str());
    else if (content.front() == u'<' || content.back() == u'>') MarkupAppend(link, content);
    else MarkupAppend(link, u"<text>" + content + u"</text>");
    link->NameSet(u"text");
  } else if (!hasText) {
    const bool hasPath = XMLParse::NodeAttrTextGet(link, u"path", path) && path.Length();
    if (hasPath && !hasRef) XMLParse::PropsStringSet(element, u"link-path", path.m_str, true, false);
    // Without text the link becomes what it can show: an image when it has a path, otherwise an
    // item.
    if (!hLink) link->NameSet(hasPath ? u"img" : u"item");
  }
  // By now the text is child content or link data on the parent, so the attribute would only hold
  // it twice.
  XMLParse::NodeAttrRemove(link, u"text");
  return !hLink;
}

}  // namespace

bool IsQuoted(std::u16string_view text) {
  // The size test keeps a single quote character from serving as both opening and closing quote.
  // Two equal quotes with nothing between them do count.
  return text.size() >= 2 && (text.front() == u'\'' || text.front() == u'"') && text.back() == text.front();
}

bool IsWebAddress(std::u16string_view text) {
  return text.size() >= 8 && (StartsNoCase(text, u"http://") || StartsNoCase(text, u"https://"));
}

bool FileDescKindGet(LPCWSTR text, eCGContentKind* kind) {
  if (!text || !*text) return false;
  View t(text);
  // Quotes mark literal text: 'a.png' in quotes is text, not a file.
  if (IsQuoted(t)) return false;
  t = t.substr(0, t.find(u'?'));
  eCGContentKind found = eCGCK_File;
  const bool web = IsWebAddress(t);
  Text starless(t);
  for (char16_t& c : starless)
    if (c == u'*') c = u'x';
  if (!IsValidPath(t) && !IsValidPath(starless)) {
    // A web address with characters no path may hold is still taken as a feed; anything else of
    // that sort is text.
    if (!web) return false;
    if (kind) *kind = eCGCK_Feed;
    return true;
  }
  if (web) found = eCGCK_Feed;
  const View ext = ExtensionOf(t);
  const struct {
    LPCWSTR ext;
    eCGContentKind kind;
  } contents[] = {{u".txt", eCGCK_Text}, {u".rss", eCGCK_Feed}, {u".csv", eCGCK_Table}, {u".xml", eCGCK_XML},
                  {u".cg-item", eCGCK_XML}};
  bool file = false;
  for (const auto& c : contents)
    if (EqualsNoCase(ext, c.ext)) {
      if (found != eCGCK_Feed) found = c.kind;
      file = true;
    }
  for (LPCWSTR direct : kDirectFiles)
    if (EqualsNoCase(ext, direct)) found = eCGCK_File, file = true;
  // With an unknown extension only an absolute path counts: "c:\a.doc" is a file, "a.doc" is text.
  // The kind is written only when the answer is true.
  if (!file) file = IsAbsolutePath(t);
  if (file && kind) *kind = found;
  return file;
}

// Decides whether a "<" opens content or is just a character. The match is case-sensitive and
// wider than the names kept in the tree: "link", "file" or "font" are accepted here and renamed by
// ContentLinksNormalize.
bool IsContentTagName(LPCWSTR name) {
  if (!name) return false;
  for (LPCWSTR tag : {u"text", u"img", u"file", u"link", u"h-link", u"line", u"block", u"group", u"layer", u"font",
                      u"graphics", u"cg-item", u"item"})
    if (NameIs(name, tag)) return true;
  return false;
}

bool IsEffectName(LPCWSTR name) {
  if (!name) return false;
  for (LPCWSTR effect : {u"blur", u"shadow", u"glow", u"motion-blur"})
    if (NameIs(name, effect)) return true;
  return false;
}

// "16:9" gives 16 / 9, about 1.78, and "1.85" gives 1.85. A second number of 0 is not divided by,
// so "4:0" gives 4. The default answers a null text only.
double RatioParse(LPCWSTR text, double def) {
  if (!text) return def;
  WCHAR* end = nullptr;
  const double a = wcstod(text, &end);
  if (*end == u':') {
    const double b = wcstod(end + 1, nullptr);
    if (b != 0) return a / b;
  }
  return a;
}

// Gives the position behind a comment that starts at pos, or pos itself when none does. An
// unclosed comment runs to the end of the text. The position must not exceed the size, or substr
// throws.
size_t XMLCommentSkip(std::u16string_view text, size_t pos) {
  if (text.substr(pos, 4) != u"<!--") return pos;
  const size_t end = text.find(u"-->", pos + 4);
  return end == View::npos ? text.size() : end + 3;
}

// Replaces "#logo#" by <img ref-id=logo path='logo.png'/>, and drops an empty pair "##". The
// wrapper element is added only when something was replaced; otherwise the text stays untouched
// and the result is false.
bool ContentSharpLinksExpand(std::u16string& text, LPCWSTR wrapper) {
  Text out;
  bool replaced = false;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'#', i);
    if (open == Text::npos) break;
    if (open > 0 && text[open - 1] == u'&') {  // a character reference
      out.append(text, i, open + 1 - i);
      i = open + 1;
      continue;
    }
    const size_t close = text.find(u'#', open + 1);
    if (close == Text::npos) break;  // a single "#": it and the rest stay
    out.append(text, i, open - i);
    const Text name = text.substr(open + 1, close - open - 1);
    if (!name.empty()) out += u"<img ref-id=" + name + u" path='" + name + u".png'/>";
    replaced = true;
    i = close + 1;
  }
  if (!replaced) return false;
  out.append(text, i, Text::npos);
  text = wrapper ? u"<" + Text(wrapper) + u">" + out + u"</" + Text(wrapper) + u">" : out;
  return true;
}

std::u16string ContentShortcutsExpand(std::u16string source, bool sharpLinks) {
  // Sharp links go first because this step works on the source text, before the shortcuts are
  // copied into a new one.
  if (sharpLinks) ContentSharpLinksExpand(source);
  if (source.find(u"[[") == Text::npos) return source;  // a cell of megabytes is not copied
  Text out;
  size_t i = 0;
  for (;;) {
    const size_t open = source.find(u"[[", i);
    if (open == Text::npos) break;
    const size_t close = source.find(u"]]", open + 2);
    if (close == Text::npos) break;  // the rest stays as it is
    out.append(source, i, open - i);
    // The first "]]" closes a shortcut, so shortcuts do not nest; an empty "[[]]" simply
    // disappears.
    if (close > open + 2) out += ShortcutExpand(View(source).substr(open + 2, close - open - 2));
    i = close + 2;
  }
  out.append(source, i, Text::npos);
  return out;
}

// True for content made of several parts or holding a line or block. A single element, as in "
// <text>a</text> ", gives false and is handed out without the spaces around it; text without a
// usable tag gives false and the marker "_plain_text_". When the answer is true, the output is not
// written.
bool ContentIsMarkup(const std::u16string& text, std::u16string* element) {
  size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  for (size_t at = text.find(u'<', start); at != Text::npos; at = text.find(u'<', at + 1)) {
    const Text name = TagNameAt(text, at);
    if (!IsContentTagName(name.c_str())) continue;
    const size_t end = ElementEnd(text, at);
    // A tag that does not parse is treated as ordinary characters, and the search goes on at the
    // next "<".
    if (end == Text::npos) continue;
    size_t rest = end;
    while (rest < text.size() && IsSpace(text[rest])) ++rest;
    if (name == u"line" || name == u"block" || rest < text.size() || at != start) return true;
    if (element) *element = text.substr(at, end - at);
    return false;
  }
  if (element) *element = u"_plain_text_";
  return false;
}

// One known content tag anywhere makes the whole line markup. Otherwise, as with "a < b", the line
// is escaped before parsing, so that its brackets arrive as characters in a single text element.
void ContentLineParse(const std::u16string& text, CoXMLNode* line) {
  if (!VX_CHECK_AT(kSource, line)) return;
  for (size_t at = text.find(u'<'); at != Text::npos; at = text.find(u'<', at + 1)) {
    if (!IsContentTagName(TagNameAt(text, at).c_str())) continue;
    MarkupAppend(line, text);
    ContentLinksNormalize(line);
    return;
  }
  XMLNodePtr child = ChildAdd(line, u"text");
  if (child.Peek()) MarkupAppend(child.Peek(), CCoCharGen::TextEscaped(CCoCharGen::BrTabTagsToText(text)));
}

void ContentLinksNormalize(CoXMLNode* element) {
  if (!VX_CHECK_AT(kSource, element)) return;
  for (int i = 0; i < element->ChildCount();) {
    XMLNodePtr child;
    element->ChildAt(i, child);
    CoXMLNode* node = child.Peek();
    if (!node || node->IsText()) {
      ++i;
      continue;
    }
    const LPCWSTR name = node->NameRef();
    const bool hLink = NameIs(name, u"h-link");
    if ((hLink || NameIs(name, u"link")) && !LinkNormalize(element, node, hLink)) {
      // The index stays where it is, because the next child moves into the freed place and would
      // otherwise be skipped.
      element->ChildRemove(node);
      continue;
    }
    if (NameIs(node->NameRef(), u"file")) node->NameSet(u"img");
    else if (!IsKeptName(node->NameRef())) node->NameSet(u"text");
    // The name is read again since the steps above may have changed it. Text, img and graphics are
    // not entered; the other kept elements are normalized in turn, so links inside a nested block
    // reach that block.
    const LPCWSTR now = node->NameRef();
    if (!NameIs(now, u"text") && !NameIs(now, u"img") && !NameIs(now, u"graphics")) ContentLinksNormalize(node);
    ++i;
  }
}

bool ContentTextToBlock(const std::u16string& text, CoXMLNode* block, bool sharpLinks) {
  if (!VX_CHECK_AT(kSource, block)) return false;
  Text source = IsQuoted(text) ? text.substr(1, text.size() - 2) : text;
  block->NameSet(u"block");
  std::vector<Text> lines;
  if (FindNoCase(source, u"<line-break/>") != View::npos) {
    // With explicit break tags, line ends and tabs are mere layout of the source:
    // "a<line-break/>", a new line and "b" give the lines "a" and "b".
    std::erase_if(source, [](char16_t c) { return c == u'\t' || c == u'\r' || c == u'\n'; });
    size_t i = 0;
    // 13 is the length of "<line-break/>". The rest is added even when empty, so a trailing break
    // makes a last empty line.
    for (size_t at; (at = FindNoCase(source, u"<line-break/>", i)) != View::npos; i = at + 13)
      lines.push_back(source.substr(i, at - i));
    lines.push_back(source.substr(i));
  } else {
    size_t i = 0;
    for (;;) {
      const size_t at = source.find(u'\n', i);
      // A "\r\n" ending leaves its "\r" on the line, which is removed here. An empty source still
      // gives one empty line.
      Text one = source.substr(i, at == Text::npos ? Text::npos : at - i);
      while (!one.empty() && (one.back() == u'\r' || one.back() == u'\n')) one.pop_back();
      lines.push_back(std::move(one));
      if (at == Text::npos) break;
      i = at + 1;
    }
  }
  for (const Text& one : lines) {
    XMLNodePtr line = ChildAdd(block, u"line");
    // Expansion runs line by line, so a shortcut or sharp link cannot reach across a line end.
    if (line.Peek()) ContentLineParse(ContentShortcutsExpand(one, sharpLinks), line.Peek());
  }
  return block->ChildCount() > 0;
}

// Counts lines by the rules ContentTextToBlock cuts by, without building nodes: the same quote
// stripping, the same choice of separator, and breaks plus one, so "a\nb\n" counts 3. A change to
// one must be made in the other.
HRESULT ContentTextLinesCheck(const std::u16string& text) {
  const View source = IsQuoted(text) ? View(text).substr(1, text.size() - 2) : View(text);
  size_t lines = 1;
  if (FindNoCase(source, u"<line-break/>") != View::npos) {
    for (size_t at = 0; (at = FindNoCase(source, u"<line-break/>", at)) != View::npos; at += 13) ++lines;
  } else {
    lines += static_cast<size_t>(std::count(source.begin(), source.end(), u'\n'));
  }
  return lines > static_cast<size_t>(ZR_CONTENT_MAX_LINES) ? ZR_E_CONTENT_TOO_MANY_LINES : S_OK;
}

HRESULT XMLElementsCheck(std::u16string_view text) {
  size_t tags = 0;
  for (size_t at = text.find(u'<'); at != View::npos; at = text.find(u'<', at + 1)) {
    const char16_t next = at + 1 < text.size() ? text[at + 1] : u'\0';
    // Only opening tags count. The next character decides, so closing tags, comments, declarations
    // and the "<" in "a < b" are passed over.
    if (next == u'/' || next == u'!' || next == u'?' || IsSpace(next) || next == u'\0') continue;
    if (++tags > static_cast<size_t>(ZR_CONTENT_MAX_ELEMENTS)) return ZR_E_CONTENT_TOO_MANY_ELEMENTS;
  }
  return S_OK;
}

namespace {

// The elements below `node`, counted up to `most` + 1.
size_t ElementsBelow(CoXMLNode* node, size_t most) {
  size_t count = 0;
  // A stack of open nodes replaces recursion, so deeply nested content does not use up the call
  // stack.
  std::vector<CoXMLNode*> open{node};
  std::vector<XMLNodePtr> held;  // the children stay referenced while they are walked
  while (!open.empty() && count <= most) {
    CoXMLNode* at = open.back();
    open.pop_back();
    for (int i = 0; i < at->ChildCount() && count <= most; ++i) {
      XMLNodePtr child;
      if (!at->ChildAt(i, child) || !child.Peek() || child.Peek()->IsText()) continue;
      ++count;
      open.push_back(child.Peek());
      held.push_back(std::move(child));
    }
  }
  return count;
}

}  // namespace

// Measures a built tree. Lines are the element children of "rows" in a table, of "content" in a
// feed, or of the node itself when that holder is absent. Feed lines are counted but not searched
// for cells. Null content passes.
HRESULT ContentShapeCheck(CoXMLNode* content) {
  if (!content) return S_OK;
  const View name(content->NameRef() ? content->NameRef() : u"");
  const bool feed = name == u"rss-feed";
  XMLNodePtr holder;
  if (name == u"table" || feed) content->NodeGetByPath(holder, feed ? u"content" : u"rows", false);
  CoXMLNode* lines = holder.Peek() ? holder.Peek() : content;
  size_t count = 0, cells = 0;
  for (int i = 0; i < lines->ChildCount(); ++i) {
    XMLNodePtr line;
    if (!lines->ChildAt(i, line) || !line.Peek() || line.Peek()->IsText()) continue;
    if (++count > static_cast<size_t>(ZR_CONTENT_MAX_LINES)) return ZR_E_CONTENT_TOO_MANY_LINES;
    if (feed) continue;
    // The walk gets only what is left of the limit. With a limit of 10 and 7 counted, it may find
    // at most 4 more, and 11 then fails the test below. As that test returns, the subtraction
    // cannot go below 0.
    cells += ElementsBelow(line.Peek(), static_cast<size_t>(ZR_CONTENT_MAX_CELLS) - cells);
    if (cells > static_cast<size_t>(ZR_CONTENT_MAX_CELLS)) return ZR_E_CONTENT_TOO_MANY_CELLS;
  }
  return S_OK;
}

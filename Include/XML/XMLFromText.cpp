// The item description reader: works in place on the text, one string per name, attribute and text.
#include "XML/XMLFromText.h"

#include <string>

#include "win/text.h"

namespace XMLParse {

namespace {

using corvane::win::AsciiLower;

// The reader's whitespace, and the narrower set that trims texts (spaces at their edges stay).
bool IsBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
bool IsBreak(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r'; }

// The closing-tag search text is built in a buffer of this many characters; a longer name has
// no closing tag.
constexpr size_t kClosingTagBuffer = 1024;

LPCWSTR SkipBreaks(LPCWSTR p, LPCWSTR limit) {
  while (p < limit && IsBreak(*p)) ++p;
  return p;
}

// The first "<" before `limit` whose next character is neither "?" nor "!" (and lies before the
// limit), or null.
LPCWSTR TagOpening(LPCWSTR p, LPCWSTR limit) {
  for (; p + 1 < limit; ++p)
    if (*p == u'<' && p[1] != u'?' && p[1] != u'!') return p;
  return nullptr;
}

// The first ">" outside quotes from `p` on, up to the terminating zero (it may lie past the
// limit), or null.
LPCWSTR TagClosing(LPCWSTR p) {
  char16_t quote = 0;
  for (; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == u'\'' || *p == u'"') {
      quote = *p;
    } else if (*p == u'>') {
      return p;
    }
  }
  return nullptr;
}

std::u16string Lower(LPCWSTR p, LPCWSTR end) {
  std::u16string text(p, end);
  for (char16_t& c : text) c = AsciiLower(c);
  return text;
}

// The attribute list of a start tag: name, "=" and value pairs separated by whitespace; a value in
// single or double quotes or up to the next whitespace; names in lower case, appended in order.
void ReadAttributes(LPCWSTR p, LPCWSTR end, CoXMLNode* node) {
  while (p < end) {
    while (p < end && IsBlank(*p)) ++p;
    const LPCWSTR name = p;
    while (p < end && !IsBlank(*p) && *p != u'=') ++p;
    const std::u16string key = Lower(name, p);
    while (p < end && IsBlank(*p)) ++p;
    LPCWSTR value = p, valueEnd = p;
    if (p < end && *p == u'=') {
      ++p;
      while (p < end && IsBlank(*p)) ++p;
      if (p < end && (*p == u'\'' || *p == u'"')) {
        const char16_t quote = *p++;
        value = p;
        while (p < end && *p != quote) ++p;
        valueEnd = p;
        if (p < end) ++p;
      } else {
        value = p;
        while (p < end && !IsBlank(*p)) ++p;
        valueEnd = p;
      }
    }
    if (!key.empty()) node->AttrTextSet(XMLName(key.c_str()), value, static_cast<INT>(valueEnd - value), true);
  }
}

// The text of [p, end) with trailing breaks removed, decoded (line breaks and tabs as spaces,
// entities replaced); empty when nothing but spaces is left.
std::u16string DecodedText(LPCWSTR p, LPCWSTR end) {
  while (end > p && IsBreak(end[-1])) --end;
  std::u16string text(p, end);
  if (text.empty()) return text;
  const LPCWSTR decoded = XMLUnescapeText(text.data());
  return decoded ? std::u16string(decoded) : std::u16string();
}

void TextChildAppend(CoXMLNode* node, const std::u16string& text) {
  XMLNodePtr child;
  if (SUCCEEDED(CoXMLNode::CreateText(child, XMLName(text.c_str()), node))) node->ChildAppend(child);
}

// Where the closing tag of `name` begins in [from, limit), case ignored ("</name>", else
// "</ name>"), with its length; null when there is none or the name is too long to search for.
LPCWSTR ClosingTag(const std::u16string& name, LPCWSTR from, LPCWSTR limit, size_t* length) {
  if (name.size() + 4 >= kClosingTagBuffer) return nullptr;
  for (const std::u16string& tag : {u"</" + name + u">", u"</ " + name + u">"}) {
    for (LPCWSTR p = from; p + tag.size() <= limit; ++p) {
      size_t k = 0;
      while (k < tag.size() && AsciiLower(p[k]) == tag[k]) ++k;
      if (k == tag.size()) {
        *length = tag.size();
        return p;
      }
    }
  }
  return nullptr;
}

HRESULT ReadElement(LPCWSTR text, LPCWSTR* end, CoXMLNode* node, bool noChildren, int depth);

// The children and the texts between them in [pos, contentEnd).
HRESULT ReadChildren(LPCWSTR pos, LPCWSTR contentEnd, CoXMLNode* node, int depth) {
  while (pos < contentEnd) {
    XMLNodePtr child;
    if (FAILED(CoXMLNode::CreateNamed(child, u"__temp__", node))) return E_UNEXPECTED;
    LPCWSTR childEnd = contentEnd;
    const HRESULT hr = depth < XMLNode::kMaxDepth ? ReadElement(pos, &childEnd, child.Peek(), false, depth + 1)
                                                  : E_INVALIDARG;
    if (FAILED(hr)) {
      if (hr == E_UNEXPECTED) return hr;
      // An unreadable child is dropped; reading goes on after its next ">".
      while (pos < contentEnd && *pos != u'>') ++pos;
      if (pos < contentEnd) ++pos;
    } else {
      node->ChildAppend(child);
      pos = childEnd;
    }
    pos = SkipBreaks(pos, contentEnd);
    if (pos >= contentEnd) break;
    const LPCWSTR next = TagOpening(pos, contentEnd);
    const LPCWSTR textEnd = next ? next : contentEnd;
    const std::u16string piece = DecodedText(pos, textEnd);
    if (!piece.empty()) TextChildAppend(node, piece);
    pos = textEnd;
  }
  return S_OK;
}

HRESULT ReadElement(LPCWSTR text, LPCWSTR* end, CoXMLNode* node, bool noChildren, int depth) {
  if (!text || !node) return E_INVALIDARG;
  const LPCWSTR limit = end && *end ? *end : text + std::char_traits<char16_t>::length(text);
  const LPCWSTR open = TagOpening(text, limit);
  if (!open) return E_INVALIDARG;
  const LPCWSTR name = open + 1;
  LPCWSTR nameEnd = name;
  while (nameEnd < limit && !IsBlank(*nameEnd) && *nameEnd != u'/' && *nameEnd != u'<' && *nameEnd != u'>') ++nameEnd;
  if (nameEnd == name) return E_INVALIDARG;
  const std::u16string lowerName = Lower(name, nameEnd);
  node->NameSet(lowerName.c_str());

  LPCWSTR attrs = nameEnd;
  while (attrs < limit && IsBlank(*attrs)) ++attrs;
  const LPCWSTR closing = TagClosing(attrs);
  const bool selfClosing = closing && closing > name && closing[-1] == u'/';
  LPCWSTR attrsEnd = closing ? (selfClosing ? closing - 1 : closing) : limit;
  if (attrsEnd > limit) attrsEnd = limit;
  if (attrsEnd > attrs) ReadAttributes(attrs, attrsEnd, node);
  if (!closing) {  // a start tag without ">" takes the rest of the text and has no content
    if (end) *end = limit;
    return S_OK;
  }
  if (closing >= limit) {
    if (end) *end = limit;
    return S_FALSE;
  }
  if (selfClosing || lowerName == u"br" || lowerName == u"p" || lowerName == u"tab") {
    if (end) *end = closing + 1;
    return S_OK;
  }

  size_t tagLength = 0;
  const LPCWSTR closeTag = ClosingTag(lowerName, nameEnd, limit, &tagLength);
  const LPCWSTR contentStart = closing + 1;
  LPCWSTR contentEnd = closeTag ? closeTag : limit;
  if (contentEnd < contentStart) contentEnd = contentStart;  // the closing tag stood inside the start tag

  LPCWSTR pos = SkipBreaks(contentStart, contentEnd);
  if (pos < contentEnd) {
    LPCWSTR textEnd = pos;
    while (textEnd < contentEnd && *textEnd != u'<') ++textEnd;
    const std::u16string own = DecodedText(pos, textEnd);
    if (!own.empty()) node->NodeValueSetStr(own.c_str());
    pos = textEnd;
  }
  if (!noChildren) {
    const HRESULT hr = ReadChildren(pos, contentEnd, node, depth);
    if (FAILED(hr)) return hr;
  }
  if (end) *end = closeTag ? closeTag + tagLength : limit;
  return S_OK;
}

}  // namespace

HRESULT XMLNode::FromText(LPCWSTR text, LPCWSTR* end, CoXMLNode* node, bool noChildren) {
  try {
    return ReadElement(text, end, node, noChildren, 0);
  } catch (HRESULT hr) {
    return hr;
  }
}

}  // namespace XMLParse

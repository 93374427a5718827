// Text helpers of the property tree's XML dialect: quoting and escaping for the writers, the tag
// scanner and the entity decoder for the readers, and the debug dump of a node.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "Base/VxLog.h"
#include "XML/XMLCharScan.h"
#include "XML/XMLNode.h"
#include "windows.h"

namespace XMLParse {

namespace {

// The characters an escape set turns into entities.
enum : unsigned { kEscAmp = 1, kEscLt = 2, kEscGt = 4, kEscQuot = 8, kEscAll = 15 };

// The characters the escapes stop at: the terminator, the four that may become entities and the
// apostrophe.
constexpr uint64_t kMarked = 1ull | 1ull << u'&' | 1ull << u'<' | 1ull << u'>' | 1ull << u'"' | 1ull << u'\'';
inline bool Marked(char16_t c) { return c < 64 && (kMarked >> c & 1); }

const char16_t* EntityFor(char16_t c, unsigned set, size_t& length) {
  switch (c) {
    case u'&':
      length = 5;
      return set & kEscAmp ? u"&amp;" : nullptr;
    case u'<':
      length = 4;
      return set & kEscLt ? u"&lt;" : nullptr;
    case u'>':
      length = 4;
      return set & kEscGt ? u"&gt;" : nullptr;
    case u'"':
      length = 6;
      return set & kEscQuot ? u"&quot;" : nullptr;
    default:
      return nullptr;
  }
}

// Copies the text from `p` up to its first marked character to `to`, which has room for
// `end - p` characters; returns where that character stands (at the latest the zero at `end`).
// Eight characters are looked at and copied at once: what is copied past the mark is written
// over afterwards.
const char16_t* CopyToMarked(char16_t* to, const char16_t* p, const char16_t* end) {
  const char16_t* const from = p;
#if defined(__SSE2__)
  using namespace XMLCharScanDetail;
  const __m128i zero = _mm_setzero_si128(), amp = _mm_set1_epi16(u'&'), lt = _mm_set1_epi16(u'<'),
                gt = _mm_set1_epi16(u'>'), quot = _mm_set1_epi16(u'"'), apos = _mm_set1_epi16(u'\'');
  for (; end - p >= 8; p += 8) {
    const __m128i v = Load8(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (p - from)), v);
    const __m128i marked =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi16(v, amp)),
                                  _mm_or_si128(_mm_cmpeq_epi16(v, lt), _mm_cmpeq_epi16(v, gt))),
                     _mm_or_si128(_mm_cmpeq_epi16(v, quot), _mm_cmpeq_epi16(v, apos)));
    if (const unsigned bits = LaneBits(marked)) return FirstLane(p, bits);
  }
#endif
  for (; !Marked(*p); ++p) to[p - from] = *p;
  return p;
}

// Writes text[0..length) (up to a zero within it; text[length] is zero) with the entities that
// XML needs for the characters `set` covers; the runs between them are copied as they are
// scanned. Returns whether the text holds an apostrophe.
bool AppendEscaped(XMLWriteBuffer& out, LPCWSTR text, size_t length, unsigned set) {
  const char16_t* const end = text + length;
  bool apostrophe = false;
  for (const char16_t* p = text;; ++p) {
    const char16_t* const mark = CopyToMarked(out.Claim(static_cast<size_t>(end - p)), p, end);
    out.Advance(static_cast<size_t>(mark - p));
    p = mark;
    const char16_t c = *p;
    if (c == 0) return apostrophe;
    size_t entityLength = 0;
    if (const char16_t* entity = EntityFor(c, set, entityLength)) {
      out.append(entity, entityLength);
    } else {
      apostrophe = apostrophe || c == u'\'';
      out.push_back(c);
    }
  }
}

void WriteQuoted(XMLWriteBuffer& out, LPCWSTR text, size_t length, bool xmlEscapes) {
  // One pass: the value goes behind a single quote, which becomes a double one when the value
  // holds an apostrophe. The attribute line escapes only a double-quoted value: that one is
  // written again.
  const size_t quoteAt = out.size();
  out.push_back(u'\'');
  const bool hasApos = AppendEscaped(out, text, length, xmlEscapes ? kEscAll : 0u);
  if (hasApos && !xmlEscapes) {
    out.truncate(quoteAt + 1);
    AppendEscaped(out, text, length, kEscAmp | kEscQuot);
  }
  const char16_t quote = hasApos ? u'"' : u'\'';
  out[quoteAt] = quote;
  out.push_back(quote);
}

void EscapeText(XMLWriteBuffer& out, LPCWSTR text, size_t length) {
  if (!length || !*text) return;
  // A text of spaces alone would be dropped by the reader: its first space goes as a reference.
  LPCWSTR p = text;
  while (*p == u' ') ++p;
  if (!*p) {
    out.append(u"&#32;", 5);
    out.append(text + 1, static_cast<size_t>(p - text) - 1);
    return;
  }
  // Quotes and line breaks stand as they are in a text.
  AppendEscaped(out, text, length, kEscAmp | kEscLt | kEscGt);
}

size_t LengthOf(LPCWSTR text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

bool IsXmlChar(uint32_t c) {
  return c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The longest entity looked at: names and references with a few leading zeros.
constexpr INT kEntityMax = 32;

bool NameIs(LPCWSTR p, INT n, const char16_t* name) {
  INT i = 0;
  for (; i < n; ++i)
    if (!name[i] || name[i] != p[i]) return false;
  return name[i] == 0;
}

// The code point of "&...;" with the body p[0..n) (between "&" and ";"), or -1.
int32_t EntityValue(LPCWSTR p, INT n) {
  static const struct {
    const char16_t* name;
    char16_t value;
  } kNamed[] = {{u"lt", u'<'},   {u"gt", u'>'},   {u"amp", u'&'},    {u"apos", u'\''},
                {u"quot", u'"'}, {u"nbsp", u' '}, {u"copy", 0x00A9}, {u"reg", 0x00AE}};
  if (n <= 0) return -1;
  if (p[0] != u'#') {
    for (const auto& e : kNamed)
      if (NameIs(p, n, e.name)) return e.value;
    return -1;
  }
  const bool hex = n > 1 && (p[1] == u'x' || p[1] == u'X');
  INT i = hex ? 2 : 1;
  if (i >= n) return -1;  // no digits
  uint32_t value = 0;
  for (; i < n; ++i) {
    const int d = hex ? XMLHexDigit(p[i]) : (p[i] >= u'0' && p[i] <= u'9' ? p[i] - u'0' : -1);
    if (d < 0) return -1;
    value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
    if (value > 0x10FFFF) return -1;
  }
  return IsXmlChar(value) ? static_cast<int32_t>(value) : -1;
}

}  // namespace

void XMLWriteQuoted(XMLWriteBuffer& out, LPCWSTR text, size_t length, bool xmlEscapes) {
  WriteQuoted(out, text ? text : u"", text ? length : 0, xmlEscapes);
}
void XMLWriteQuoted(XMLWriteBuffer& out, LPCWSTR text, bool xmlEscapes) {
  XMLWriteQuoted(out, text, LengthOf(text), xmlEscapes);
}
void XMLWriteQuoted(std::u16string& out, LPCWSTR text, bool xmlEscapes) {
  XMLWriteBuffer written;
  XMLWriteQuoted(written, text, xmlEscapes);
  out.append(written.data(), written.size());
}

void XMLEscapeText(XMLWriteBuffer& out, LPCWSTR text, size_t length) {
  if (text) EscapeText(out, text, length);
}
void XMLEscapeText(XMLWriteBuffer& out, LPCWSTR text) { XMLEscapeText(out, text, LengthOf(text)); }
void XMLEscapeText(std::u16string& out, LPCWSTR text) {
  XMLWriteBuffer written;
  XMLEscapeText(written, text);
  out.append(written.data(), written.size());
}

INT XMLDecodeEntities(LPWSTR text, INT length, bool* spaceEntity) {
  if (!text || length <= 0) return 0;
  INT w = 0;
  for (INT r = 0; r < length;) {
    const char16_t c = text[r];
    if (c == u'&') {
      // The body runs to the next ";" within the text and the longest entity.
      INT semi = -1;
      for (INT k = r + 1; k < length && k - r <= kEntityMax; ++k) {
        if (text[k] == u';') {
          semi = k;
          break;
        }
        if (text[k] == u'&' || XMLIsBlank(text[k])) break;
      }
      const int32_t value = semi < 0 ? -1 : EntityValue(text + r + 1, semi - r - 1);
      if (value >= 0) {
        if (value == u' ' && spaceEntity) *spaceEntity = true;
        if (value > 0xFFFF) {
          const uint32_t v = static_cast<uint32_t>(value) - 0x10000;
          text[w++] = static_cast<char16_t>(0xD800 + (v >> 10));
          text[w++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
          text[w++] = static_cast<char16_t>(value);
        }
        r = semi + 1;
        continue;
      }
    }
    text[w++] = c;
    ++r;
  }
  return w;
}

LPWSTR XMLUnescapeText(LPWSTR text) {
  if (!text) return nullptr;
  // Line breaks and tabs read as spaces; those written as references stay what they name.
  INT length = static_cast<INT>(std::char_traits<char16_t>::length(text));
  for (INT i = 0; i < length; ++i)
    if (text[i] == 9 || text[i] == 10 || text[i] == 13) text[i] = u' ';
  bool kept = false;
  length = XMLDecodeEntities(text, length, &kept);
  text[length] = 0;
  const bool blank = std::all_of(text, text + length, [](char16_t c) { return c == u' '; });
  if (blank && !kept) {
    text[0] = 0;
    return nullptr;
  }
  return text;
}

namespace {

bool IsNameEnd(char16_t c) {
  return XMLIsBlank(c) || c == u',' || c == u'/' || c == u';' || c == u'<' || c == u'=' || c == u'>' || c == u'\\';
}

INT CountedLength(LPCWSTR name, INT length) {
  if (!name) return 0;
  return length < 0 ? static_cast<INT>(std::char_traits<char16_t>::length(name)) : length;
}

constexpr uint64_t Bits(std::initializer_list<char16_t> chars) {
  uint64_t bits = 0;
  for (const char16_t c : chars) bits |= 1ull << c;
  return bits;
}
// The characters below 64 that no element name may hold: those of an attribute name, and those
// that end a tag name.
constexpr uint64_t kElementNameStops = kXMLAttrNameStops | Bits({u',', u'/', u';', u'<'});

// Whether c may stand in an element name.
inline bool ElementNameChar(char16_t c) {
  return c < 64 ? !(kElementNameStops >> c & 1) : c < 0xFDEF && c != u'\\';
}

}  // namespace

bool XMLElementNameWritable(LPCWSTR name, INT length) {
  if (!name) return false;
  INT n = length;
  if (n < 0) {
    // A terminated name is measured by the pass that checks it: it is writable when the first
    // character it may not hold is its end.
    LPCWSTR p = name;
    while (ElementNameChar(*p)) ++p;
    if (*p) return false;
    n = static_cast<INT>(p - name);
  } else if (!std::all_of(name, name + n, ElementNameChar)) {
    return false;
  }
  if (n == 0) return false;
  // "<?", "<!--" and "<![" open markup that is no element.
  return !(name[0] == u'?' ||
           (n >= 2 && name[0] == u'!' && (name[1] == u'[' || (name[1] == u'-' && n >= 3 && name[2] == u'-'))));
}

bool XMLAttrNameWritable(LPCWSTR name, INT length) {
  const INT n = CountedLength(name, length);
  return n > 0 && std::all_of(name, name + n, XMLAttrNameChar);
}

namespace {

// The first ">" in [p, limit) outside a pair of quotes, or null; `paired` tells whether every
// quote found its partner. One pass: each ">" or quote is taken in turn, in or out of a quote.
LPCWSTR FindTagClose(LPCWSTR p, LPCWSTR limit, bool* paired = nullptr) {
  char16_t quote = 0;  // the quote whose partner is looked for, or 0 outside quotes
  // Whether the mark `c` ends the search (a ">" outside quotes); otherwise it opens or closes a
  // quote or stands inside one.
  auto ends = [&quote](char16_t c) {
    if (quote) {
      if (c == quote) quote = 0;
      return false;
    }
    if (c == u'>') return true;
    quote = c;
    return false;
  };
#if defined(__SSE2__)
  using namespace XMLCharScanDetail;
  const __m128i gt = _mm_set1_epi16(u'>'), apostrophe = _mm_set1_epi16(u'\''), mark = _mm_set1_epi16(u'"');
  for (; limit - p >= 8; p += 8) {
    const __m128i chars = Load8(p);
    unsigned bits = LaneBits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(chars, gt), _mm_cmpeq_epi16(chars, apostrophe)),
                                          _mm_cmpeq_epi16(chars, mark)));
    for (; bits; bits &= bits - 1) {
      const LPCWSTR at = FirstLane(p, bits);
      if (ends(*at)) {
        if (paired) *paired = true;
        return at;
      }
    }
  }
#endif
  for (; p < limit; ++p) {
    const char16_t c = *p;
    if ((c == u'>' || c == u'\'' || c == u'"') && ends(c)) {
      if (paired) *paired = true;
      return p;
    }
  }
  if (paired) *paired = quote == 0;
  return nullptr;
}

LPCWSTR FindText(LPCWSTR p, LPCWSTR limit, const char16_t* what, size_t n) {
  for (; p + n <= limit; ++p)
    if (std::char_traits<char16_t>::compare(p, what, n) == 0) return p;
  return nullptr;
}

bool StartsWith(LPCWSTR p, LPCWSTR limit, const char16_t* what, size_t n) {
  return p + n <= limit && std::char_traits<char16_t>::compare(p, what, n) == 0;
}

}  // namespace

bool XMLTagScan(LPCWSTR text, LPCWSTR limit, XMLTagSpan& tag) {
  tag = XMLTagSpan{};
  if (!text || !limit || text >= limit) return false;
  LPCWSTR p = text;
  LPCWSTR lt = nullptr;
  p = XMLFindChar(p, limit, u'<');
  if (p >= limit) return false;
  if (StartsWith(p, limit, u"<?", 2) || StartsWith(p, limit, u"<!--", 4)) {
    // A declaration, processing instruction or comment; unclosed, it runs to the limit.
    LPCWSTR close = p[1] == u'?' ? FindTagClose(p + 2, limit) : FindText(p + 4, limit, u"-->", 3);
    tag.pTag = p;
    tag.pEnd = !close ? limit : close + (p[1] == u'?' ? 1 : 3);
    tag.nKind = eXMLTag_Skipped;
    return true;
  }
  lt = p;
  // An unclosed tag (or an unpaired quote) runs to the limit.
  LPCWSTR close = FindTagClose(lt + 1, limit);
  LPCWSTR tagEnd = close ? close : limit;
  tag.pTag = lt;
  tag.pEnd = close ? close + 1 : limit;
  tag.bCut = !close;

  p = lt + 1;
  while (p < tagEnd && XMLIsBlank(*p)) ++p;
  if (p < tagEnd && *p == u'/') {
    tag.nKind = eXMLTag_Closing;
    ++p;
    while (p < tagEnd && XMLIsBlank(*p)) ++p;
  }
  LPCWSTR name = p;
  while (p < tagEnd && !IsNameEnd(*p)) ++p;
  LPCWSTR nameEnd = p;
  const bool cdata = nameEnd - name >= 2 && name[0] == u'!' && name[1] == u'[';
  if (cdata) {
    // "![CDATA[": the name ends after the word's "[", whatever brackets the data holds.
    LPCWSTR open = name + 2;
    while (open < nameEnd && *open != u'[') ++open;
    nameEnd = open < nameEnd ? open + 1 : name + 2;
  }
  if (nameEnd == name) return false;
  tag.pName = name;
  tag.nNameLen = static_cast<INT>(nameEnd - name);

  if (cdata) {
    LPCWSTR stop = FindText(nameEnd, limit, u"]]>", 3);
    tag.pContent = nameEnd;
    tag.nContentLen = static_cast<INT>((stop ? stop : limit) - nameEnd);
    tag.pEnd = stop ? stop + 3 : limit;
    tag.bCut = !stop;
    tag.nKind = eXMLTag_CData;
    return true;
  }
  // "br" and "tab" are empty elements in every form.
  if (tag.nNameLen == 2 || tag.nNameLen == 3) {
    char16_t lower[4] = {};
    for (INT i = 0; i < tag.nNameLen; ++i) lower[i] = corvane::win::AsciiLower(name[i]);
    if (lstrcmpW(lower, u"br") == 0 || lstrcmpW(lower, u"tab") == 0) {
      tag.nKind = eXMLTag_Empty;
      return true;
    }
  }
  if (tag.nKind == eXMLTag_Closing) return true;

  LPCWSTR a = nameEnd;
  while (a < tagEnd && XMLIsBlank(*a)) ++a;
  LPCWSTR b = tagEnd;
  while (b > a && XMLIsBlank(b[-1])) --b;
  if (b > a && b[-1] == u'/') {
    tag.nKind = eXMLTag_Empty;
    --b;
    while (b > a && XMLIsBlank(b[-1])) --b;
  } else {
    tag.nKind = eXMLTag_Opening;
  }
  if (b > a) {
    tag.pContent = a;
    tag.nContentLen = static_cast<INT>(b - a);
  }
  return true;
}

LPCWSTR XMLTagNext(LPCWSTR text, LPCWSTR* end, CComBSTR* name, CComBSTR* content, INT* kind) {
  LPCWSTR limit = end ? *end : nullptr;
  if (end) *end = nullptr;
  if (name) name->Empty();
  if (content) content->Empty();
  if (kind) *kind = 0;
  if (!text) return nullptr;
  if (!limit) limit = text + wcslen(text);
  XMLTagSpan tag;
  bool found = XMLTagScan(text, limit, tag);
  while (found && tag.nKind == eXMLTag_Skipped) {
    // Comments and declarations are passed over; an unclosed one leaves no tag.
    if (tag.pEnd >= limit) return nullptr;
    found = XMLTagScan(tag.pEnd, limit, tag);
  }
  if (end) *end = tag.pEnd;
  if (!found) return nullptr;
  if (name) {
    CComBSTR copy(tag.nNameLen, tag.pName);
    if (!copy.m_str) throw static_cast<HRESULT>(E_OUTOFMEMORY);
    if (tag.nKind != eXMLTag_CData) CharLowerW(copy.m_str);
    *name = std::move(copy);
  }
  if (content && tag.nContentLen > 0) {
    CComBSTR copy(tag.nContentLen, tag.pContent);
    if (!copy.m_str) throw static_cast<HRESULT>(E_OUTOFMEMORY);
    *content = std::move(copy);
  }
  if (kind) *kind = tag.nKind;
  return tag.pTag;
}

void Debug_XML(int level, CoXMLNode* node, LPCWSTR prefix) {
  if (level <= 8 && VxLogIsOpen()) {
    BSTR xml = nullptr;
    if (node && FAILED(node->NodeSaveXML(&xml))) xml = nullptr;
    Debug_XMLText(level, node ? (xml ? xml : u"") : nullptr, prefix);
    SysFreeString(xml);
  }
  // The caller's reference is taken over in every case.
  if (node) node->Release();
}

void Debug_XMLText(int level, LPCWSTR xml, LPCWSTR prefix) {
  if (level > 8 || !VxLogIsOpen()) return;
  try {
    std::u16string line = prefix ? prefix : u"[XML] ";
    line += xml ? xml : u"NULL";
    // The line number is the one the log readers know this dump by.
    VxLog_P7_ST& log = VxLog_P7::Instance();
    if (TryAcquireSRWLockShared(&log.m_lock)) {
      if (log.m_pOpen && log.m_pfnTraceAdd)
        log.m_pfnTraceAdd(log.m_pOpen->hChannel, 0, eVxLL_Trace, log.m_pOpen->hModule, 6996,
                          "Include\\XML\\XMLParseM", "XMLParse::Debug_XML", u"%ws", line.c_str());
      ReleaseSRWLockShared(&log.m_lock);
    }
  } catch (...) {
    // A dump that cannot be built is skipped.
  }
}

}  // namespace XMLParse

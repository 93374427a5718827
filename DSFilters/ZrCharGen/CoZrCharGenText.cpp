// Text items by their record (CG_TEXT_PROPS): the record written into an item's "text" element and
// read back from it, the packed time offsets of the clock and counter kinds, and the methods that
// add a text item, change one and read one.
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <string>

#include "Base/VxColors.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "Items/CGTimecode.h"
#include "XML/XMLMarkup.h"

namespace {

// A null node, a missing attribute and an empty one all give an empty string, so callers cannot
// tell them apart. Where that matters, they use the found flag of PropsBoolGet.
std::u16string Attr(CoXMLNode* node, LPCWSTR name) {
  CComBSTR text;
  if (!node || !XMLParse::NodeAttrTextGet(node, name, text) || !text.m_str) return {};
  return std::u16string(text.m_str, text.Length());
}
void Set(CoXMLNode* node, LPCWSTR name, const std::u16string& value) {
  XMLParse::PropsStringSet(node, name, value.c_str(), true, false);
}
std::u16string Number(long long value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}
// Works on single UTF-16 units, which is enough for the ASCII keywords the result is compared
// with.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) c = static_cast<char16_t>(std::towupper(c));
  return text;
}
bool Has(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// Four two-digit BCD fields, highest byte first (the first one's tens in 3 bits), as "aa:bb:cc:dd".
int Bcd(DWORD packed, int field, bool threeBitTens = false) {
  // Field 0 is the top byte, shifted down by 24, and field 3 the lowest. From 0x01123045 the
  // fields are 1, 12, 30 and 45. Half-bytes above 9 are not refused: 0x1F reads as 25.
  const DWORD byte = (packed >> (8 * (3 - field))) & 0xFF;
  return static_cast<int>(((byte >> 4) & (threeBitTens ? 7 : 15)) * 10 + (byte & 15));
}
// The inverse for one field: 45 gives 0x45. Hundreds are dropped, so 123 gives 0x23.
DWORD BcdByte(int value) { return static_cast<DWORD>((value / 10 % 10) << 4 | value % 10); }
// The remainders keep each non-negative field at two digits, so the text is exactly the 11
// characters copied below: four pairs and three colons.
std::u16string FieldsText(int a, int b, int c, int d) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", a % 100, b % 100, c % 100, d % 100);
  return std::u16string(text, text + 11);
}
// "hh:mm:ss[:ff]" as its numbers (missing ones 0).
void FieldsRead(const std::u16string& text, int (&out)[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  int field = 0;
  for (char16_t c : text) {
    if (c == u':' || c == u'.') {
      // Stops at the fourth separator, before a digit could be written past out[3].
      if (++field == 4) break;
    } else if (c >= u'0' && c <= u'9') {
      // A dot separates like a colon, so the last part is a count and not a fraction: "1:02:03.5"
      // gives 1, 2, 3 and 5. Other characters are passed over.
      out[field] = out[field] * 10 + (c - u'0');
    }
  }
}

std::u16string ColourText(LONG colour) {
  WCHAR text[VX_COLOR_TEXT_MAX];
  return ColorToStr(static_cast<DWORD>(colour), text);
}

}  // namespace

// The text escaped for markup, line feeds and tabs as their tags.
std::u16string CCoCharGen::TextEscaped(std::u16string_view text) {
  // Quotes are left alone, since the result goes between tags and not into an attribute value.
  // "a<b" followed by a line feed becomes "a&lt;b<br/>".
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'&': out += u"&amp;"; break;
      case u'\n': out += u"<br/>"; break;
      case u'\t': out += u"<tab/>"; break;
      // Dropped so that a Windows line end gives one break, not two; the line feed after it writes
      // the tag.
      case u'\r': break;
      default: out += c;
    }
  }
  return out;
}

// The text as the content of the element.
std::u16string CCoCharGen::TextMarkup(const std::u16string& text) {
  std::u16string markup;
  TextMarkupAppend(markup, text);
  return markup;
}

void CCoCharGen::TextMarkupAppend(std::u16string& out, std::u16string_view text) {
  out += u"<text>";
  out += TextEscaped(text);
  out += u"</text>";
}

// Replaces the content of the element and leaves its attributes as they are.
HRESULT CCoCharGen::TextContentSet(CoXMLNode* element, const std::u16string& text) {
  // Parsed apart, since a parse into the element would take its attributes too.
  const XMLNodePtr parsed = XMLParse::XMLNodeNew(u"");
  if (!parsed.Peek()) return E_OUTOFMEMORY;
  // Parsing comes before anything is removed, so markup that fails to parse leaves the element
  // untouched.
  if (const HRESULT hr = parsed.Peek()->ParseElement(TextMarkup(text).c_str(), nullptr, false); FAILED(hr)) return hr;
  element->NodeRemoveAllChildren();
  element->NodeValueSetStr(u"");
  XMLNodePtr child;
  // The index stays 0 because each removal moves the next child to the front. The child is taken
  // from its old parent before it joins the new one, and the child variable keeps it in between.
  while (parsed.Peek()->ChildAt(0, child) && child.Peek()) {
    parsed.Peek()->ChildRemove(child.Peek());
    if (!element->ChildAppend(child)) return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Turns break and tab tags back into characters, in upper or lower case: "a<br/>b" becomes "a", a
// carriage return, a line feed and "b". TextEscaped drops that carriage return again, so a round
// trip does not add line breaks.
std::u16string CCoCharGen::BrTabTagsToText(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const bool br = _wcsnicmp(text.c_str() + i, u"<br", 3) == 0;
    const bool tab = !br && _wcsnicmp(text.c_str() + i, u"<tab", 4) == 0;
    if (!br && !tab) {
      out += text[i++];
      continue;
    }
    // All up to the closing bracket belongs to the tag, so a space, slash or attributes inside it
    // are skipped too.
    const size_t end = text.find(u'>', i);
    if (end == std::u16string::npos) break;  // a tag without its end ends the text
    out += br ? u"\r\n" : u"\t";
    i = end + 1;
  }
  return out;
}

namespace {

// Stands in when a record has no text: a pattern for the clock and counter kinds, a single space
// for the rest.
LPCWSTR DefaultText(eCG_TextType type) {
  switch (type) {
    case eCGTT_DateTime: return u"yyyy/MM/dd HH:mm:ss";
    case eCGTT_Timer: return u"HH:mm:ss";
    case eCGTT_StopWatch: return u"HH:mm:ss.fff";
    case eCGTT_Timecode:
    case eCGTT_Timecode_NDF: return u"HH:MM:SS:FF";
    case eCGTT_FrameTime: return u"00:00:00.000";
    case eCGTT_FrameNumber:
    case eCGTT_Counter: return u"00000";
    default: return u" ";
  }
}

// The fallback doubles as the output. It is returned as given when CGEnumRead does not replace it,
// which is how an unknown or missing name is handled.
eCG_TextType TypeFromName(const std::u16string& name, eCG_TextType fallback) {
  CGEnumRead(eCGNames::TextType, name.c_str(), fallback);
  return fallback;
}

// The kinds whose offset TextTimeOffsetGet packs as a direction flag, hours, minutes and seconds.
bool IsClockType(eCG_TextType type) { return type == eCGTT_DateTime || type == eCGTT_Timer || type == eCGTT_StopWatch; }

// A font height of 0 (none: the default) to kCGFontSizeMax and a finite outline of at most
// kCGOutlineMax (0 or less: none).
bool TextRecordAllowed(const CG_TEXT_PROPS& props) {
  // The finite test also turns away negative infinity, which would pass the upper limit alone.
  // AddNewTextItem and TextSetProps check this before they change anything, since TextPropsSet_Int
  // does not check the ranges itself.
  return props.nFontHeight >= 0 && props.nFontHeight <= kCGFontSizeMax && std::isfinite(props.dblOutlineWidth) &&
         props.dblOutlineWidth <= kCGOutlineMax;
}

}  // namespace

// Rewrites the content of the element but updates its attributes one by one. A null font face or a
// colour of 0 means "not given" and leaves the attribute as it was.
HRESULT CCoCharGen::TextPropsSet_Int(CoXMLNode* element, const CG_TEXT_PROPS* props) {
  if (!element) return E_INVALIDARG;
  if (!props) return E_INVALIDARG;
  const eCG_TextType type = props->eTextType;
  const std::u16string text = props->bsTextString && *props->bsTextString ? props->bsTextString : DefaultText(type);
  element->NodeRemoveAllChildren();
  element->NodeValueSetStr(u"");
  if (const HRESULT hr = element->ParseElement(TextMarkup(text).c_str(), nullptr, false); FAILED(hr)) return hr;
  // A type outside the known range is not written, so the element keeps the one it had.
  if (type >= eCGTT_Text && type <= eCGTT_StopWatch) Set(element, u"type", CGEnumName(eCGNames::TextType, type));
  if (props->bsFontFace) Set(element, u"font", props->bsFontFace);
  Set(element, u"font-size", Number(props->nFontHeight));
  // Zero or less means no outline: the width is removed, while an outline colour already there
  // stays.
  if (props->dblOutlineWidth > 0) {
    Set(element, u"outline", CGNumberText(props->dblOutlineWidth));
    if (props->nOutlineColor != 0) Set(element, u"outline-color", ColourText(props->nOutlineColor));
  } else {
    XMLParse::PropsRemove(element, u"outline");
  }
  if (props->nTextColor != 0) Set(element, u"color", ColourText(props->nTextColor));
  const DWORD flags = static_cast<DWORD>(props->nDTFlags);
  std::u16string format;
  // Each word brings its own trailing space as separator: vertical with single line gives
  // "VERTICAL SINGLE-LINE ". TextFlagsGet looks for these words, so the two lists have to change
  // together.
  const std::pair<DWORD, LPCWSTR> words[] = {{eCGDT_VERTICAL, u"VERTICAL "},       {eCGDT_RTLREADING, u"RTL "},
                                             {eCGDT_NO_TAB, u"NO-TAB "},           {eCGDT_SINGLELINE, u"SINGLE-LINE "},
                                             {eCGDT_MEASURE_TRAILING_SPACE, u"MTS "}};
  for (const auto& [flag, word] : words)
    if (flags & flag) format += word;
  // Written even when empty, so that words from an earlier record do not stay behind.
  Set(element, u"format", format);
  // Written both ways, because TextFlagsGet lets this attribute overrule a word-break word in the
  // format.
  Set(element, u"word-break", flags & eCGDT_WORDBREAK ? u"true" : u"false");
  // The order is the priority, as the element holds one trimming word. With both
  // eCGDT_END_ELLIPSIS and eCGDT_TRIMMING_CHAR set, "ELL-CHAR" is written.
  const std::pair<DWORD, LPCWSTR> trims[] = {{eCGDT_END_ELLIPSIS, u"ELL-CHAR"},
                                             {eCGDT_WORD_ELLIPSIS, u"ELL-WORD"},
                                             {eCGDT_PATH_ELLIPSIS, u"PATH"},
                                             {eCGDT_TRIMMING_WORD, u"WORD"},
                                             {eCGDT_TRIMMING_CHAR, u"CHAR"}};
  // Removed first, so that a record without a trimming flag leaves no old value.
  XMLParse::PropsRemove(element, u"trimming");
  for (const auto& [flag, word] : trims)
    if (flags & flag) {
      Set(element, u"trimming", word);
      break;
    }
  // Uppercase wins if both flags are set.
  if (flags & eCGDT_UPPERCASE)
    Set(element, u"style", u"uppercase");
  else if (flags & eCGDT_LOWERCASE)
    Set(element, u"style", u"lowercase");
  else
    XMLParse::PropsRemove(element, u"style");
  const bool flipX = flags & eCGDT_FLIP_HORZ, flipY = flags & eCGDT_FLIP_VERT;
  if (flipX || flipY)
    Set(element, u"flip", flipX && flipY ? u"XY" : flipX ? u"X" : u"Y");
  else
    XMLParse::PropsRemove(element, u"flip");
  TextTimeOffsetSet(element, type, props->nTimeOffset);
  return S_OK;
}

// -1 is no offset. The clock kinds hold a direction flag, hours, minutes and seconds; the others
// hours, minutes, seconds and frames.
void CCoCharGen::TextTimeOffsetSet(CoXMLNode* element, eCG_TextType type, LONG offset) {
  const DWORD packed = static_cast<DWORD>(offset);
  // The top byte is the direction flag for the clock kinds, so the time starts at field 1:
  // 0x00123045 gives "12:30:45:00".
  const std::u16string clock = FieldsText(Bcd(packed, 1), Bcd(packed, 2), Bcd(packed, 3), 0);
  switch (type) {
    case eCGTT_Text:
    case eCGTT_FrameTime: return;
    // Subtitles and counters take a plain number, for which -1 is an ordinary value. That is why
    // they are dealt with before the test for -1.
    case eCGTT_Subtitles: Set(element, u"time-offset", Number(offset)); return;
    case eCGTT_Counter: Set(element, u"counter-start", Number(offset)); return;
    default: break;
  }
  if (offset == -1) return;
  switch (type) {
    case eCGTT_DateTime:
      Set(element, u"time-offset", clock);
      // Any non-zero top byte counts as backward.
      Set(element, u"backward-offset", Bcd(packed, 0) ? u"yes" : u"no");
      return;
    case eCGTT_StopWatch:
      XMLParse::PropsStringSet(element, u"pause", u"on", true, true);
      Set(element, u"start-time", clock);
      return;
    // For a timer, 0 asks for the default of 45 minutes, not for a start at zero.
    case eCGTT_Timer: Set(element, u"start-time", offset == 0 ? u"00:45:00:00" : clock); return;
    default:
      Set(element, u"time-offset", CgTimecode::FromBCD(packed).Format());
  }
}

// The reverse of TextTimeOffsetSet. An element without a known type counts as plain text here and
// ends in the timecode reading at the bottom.
LONG CCoCharGen::TextTimeOffsetGet(CoXMLNode* element) {
  const eCG_TextType type = TypeFromName(Attr(element, u"type"), eCGTT_Text);
  if (type == eCGTT_Subtitles) return XMLParse::PropsIntGet(element, u"time-offset", 0);
  if (type == eCGTT_Counter) return XMLParse::PropsIntGet(element, u"counter-start", 0);
  if (type == eCGTT_Timer) XMLParse::PropsStringSet(element, u"start-time", u"00:45:00:00", true, true);
  int f[4];
  if (IsClockType(type)) {
    std::u16string text = Attr(element, type == eCGTT_DateTime ? u"time-offset" : u"start-time");
    FieldsRead(text.empty() ? u"00:00:00:00" : text, f);
    const bool backward = XMLParse::PropsBoolGet(element, u"backward-offset", 0) != 0;
    // "12:30:45" running backward packs to 0x01123045. The frames field is read but has no place
    // in the result.
    return static_cast<LONG>((backward ? 1u : 0u) << 24 | BcdByte(f[0]) << 16 | BcdByte(f[1]) << 8 | BcdByte(f[2]));
  }
  return static_cast<LONG>(CgTimecode::Parse(Attr(element, u"time-offset").c_str()).ToBCD());
}

// The text and the font face are newly allocated strings that the caller has to free. Pointers
// already in the record are overwritten without being freed, so it should come in owning none.
HRESULT CCoCharGen::TextPropsGet_Int(CoXMLNode* element, CG_TEXT_PROPS* props) {
  if (!element) return E_INVALIDARG;
  if (!props) return E_POINTER;
  // With no known type in the element, the record keeps the type the caller put there.
  props->eTextType = TypeFromName(Attr(element, u"type"), props->eTextType);
  std::u16string text;
  XMLParse::MarkupToText(element, text);
  props->bsTextString = SysAllocString(text.c_str());
  props->nFontHeight = XMLParse::PropsIntGet(element, u"font-size", 25);
  props->dblOutlineWidth = XMLParse::PropsDoubleGet(element, u"outline", 0.0);
  const std::u16string colour = Attr(element, u"color"), outline = Attr(element, u"outline-color");
  // An empty attribute is passed as null, so it gets the same default colour as a missing one.
  props->nTextColor = static_cast<LONG>(ColorFromStr(colour.empty() ? nullptr : colour.c_str(), 0xFFFFFFFFu));
  props->nOutlineColor = static_cast<LONG>(ColorFromStr(outline.empty() ? nullptr : outline.c_str(), 0xFF000000u));
  props->nTimeOffset = TextTimeOffsetGet(element);
  props->bsFontFace = SysAllocString(FontFaceGet(element).c_str());
  props->nDTFlags = static_cast<eCG_DTFlags>(TextFlagsGet(element));
  return S_OK;
}

// The face without its style words, then each style the element sets, or the face had.
std::u16string CCoCharGen::FontFaceGet(CoXMLNode* element) {
  std::u16string face = Attr(element, u"font");
  if (face.empty()) face = u"Arial";
  const LPCWSTR trailing[] = {u" Bold", u" Italic", u" Strike", u" Underline"};
  bool had[4] = {};
  // Repeats until a pass strips nothing, since style words may stand in any order. "Arial Bold
  // Italic" loses " Italic" in the first pass and " Bold" in the second; the third ends the loop.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (int i = 0; i < 4; ++i) {
      const std::u16string_view word(trailing[i]);
      // The face must be longer than the word, so at least one character of the name remains.
      if (face.size() > word.size() && _wcsicmp(face.c_str() + face.size() - word.size(), word.data()) == 0) {
        face.resize(face.size() - word.size());
        had[i] = stripped = true;
      }
    }
  }
  const LPCWSTR styles[] = {u"bold", u"italic", u"strikeout", u"underline"};
  const LPCWSTR words[] = {u" Bold", u" Italic", u" Strikeout", u" Underline"};
  for (int i = 0; i < 4; ++i) {
    BYTE found = 0;
    const bool on = XMLParse::PropsBoolGet(element, styles[i], 0, &found) != 0;
    // An attribute that is present decides, even when false: "Arial Bold" with bold off gives
    // "Arial". Without the attribute the word from the face is put back, giving "Arial Bold"
    // again.
    if (found ? on : had[i]) face += words[i];
  }
  return face;
}

DWORD CCoCharGen::TextFlagsGet(CoXMLNode* element) {
  DWORD flags = 0;
  // The added spaces let the short words match as whole words, also at the start and the end of
  // the list. The long spellings are looked for anywhere in it.
  const std::u16string format = u" " + Upper(Attr(element, u"format")) + u" ";
  if (Has(format, u" MTS ") || Has(format, u"MEASURE-TRAILING-SPACE")) flags |= eCGDT_MEASURE_TRAILING_SPACE;
  if (Has(format, u" VERT ") || Has(format, u"VERTICAL")) flags |= eCGDT_VERTICAL;
  if (Has(format, u" RTL ") || Has(format, u"RIGNT-TO-LEFT")) flags |= eCGDT_RTLREADING;
  if (Has(format, u" WB ") || Has(format, u"WORD-BREAK")) flags |= eCGDT_WORDBREAK;
  BYTE found = 0;
  const bool wordBreak = XMLParse::PropsBoolGet(element, u"word-break", 0, &found) != 0;
  // An explicit attribute wins in both directions: a format of "WB" with word-break false ends
  // without the flag.
  if (found) flags = wordBreak ? flags | eCGDT_WORDBREAK : flags & ~static_cast<DWORD>(eCGDT_WORDBREAK);
  if (Has(format, u" SL ") || Has(format, u"SINGLE-LINE")) flags |= eCGDT_SINGLELINE;
  if (Has(format, u" NO-TAB ")) flags |= eCGDT_NO_TAB;
  // The chain sets at most one trimming flag. Bare WORD and CHAR are compared with the entire
  // value, so they do not match inside the ellipsis names.
  const std::u16string trimming = Upper(Attr(element, u"trimming")), padded = u" " + trimming + u" ";
  if (Has(padded, u" ELL-CHAR ") || Has(padded, u"ELLIPSIS-CHAR"))
    flags |= eCGDT_END_ELLIPSIS;
  else if (Has(padded, u" ELL-WORD ") || Has(padded, u"ELLIPSIS-WORD"))
    flags |= eCGDT_WORD_ELLIPSIS;
  else if (Has(padded, u" PATH ") || Has(padded, u" ELL-PATH ") || Has(padded, u"ELLIPSIS-PATH"))
    flags |= eCGDT_PATH_ELLIPSIS;
  else if (trimming == u"WORD")
    flags |= eCGDT_TRIMMING_WORD;
  else if (trimming == u"CHAR")
    flags |= eCGDT_TRIMMING_CHAR;
  const std::u16string style = Upper(Attr(element, u"style"));
  if (style == u"UPPERCASE") flags |= eCGDT_UPPERCASE;
  if (style == u"LOWERCASE") flags |= eCGDT_LOWERCASE;
  const std::u16string flip = Upper(Attr(element, u"flip"));
  // Looks for the letters separately, so "XY" sets both flags.
  if (Has(flip, u"X")) flags |= eCGDT_FLIP_HORZ;
  if (Has(flip, u"Y")) flags |= eCGDT_FLIP_VERT;
  return flags;
}

// ---- the methods ----

HRESULT CCoCharGen::AddNewTextItem(CG_TEXT_PROPS* _pTextProps, DOUBLE _dblPosX, DOUBLE _dblPosY,
                                   LONG _bRelativePosAndSize, LONG _bShow, BSTR* _pbsItemID) {
  if (!_pTextProps) return E_POINTER;
  if (!TextRecordAllowed(*_pTextProps)) return ZR_E_OUT_OF_RANGE;
  // A non-empty string in _pbsItemID is the identifier the caller wants. It is checked before
  // anything is built, and AddNewItem_Int is told whether one was requested.
  const bool requested = _pbsItemID && *_pbsItemID && **_pbsItemID;
  if (requested && !IsValidItemID(*_pbsItemID, false)) return ZR_E_BAD_IDENTIFIER;
  // The item is built as a node tree and then written out as XML, because AddNewItem_Int takes
  // markup text.
  XMLNodePtr item = XMLParse::XMLNodeNew(u"cg-item");
  XMLNodePtr text;
  if (!item.Peek() || !item.Peek()->NodeGetByPath(text, u"text", true) || !text.Peek()) return E_OUTOFMEMORY;
  if (const HRESULT hr = TextPropsSet_Int(text.Peek(), _pTextProps); FAILED(hr)) return hr;
  XMLParse::PropsStringSet(item.Peek(), u"cg-props::scale", u"text-scale", true, true);
  XMLParse::PropsStringSet(item.Peek(), u"cg-props::align", u"top-left", true, true);
  XMLParse::PropsStringSet(item.Peek(), u"cg-props::edges-smooth", u"0", true, true);
  // A timer starts paused.
  if (_pTextProps->eTextType == eCGTT_Timer) XMLParse::PropsStringSet(item.Peek(), u"cg-props::pause", u"true", true, true);
  CComBSTR xml;
  if (const HRESULT hr = XMLParse::MarkupToXML(item.Peek(), &xml, -1, true, false); FAILED(hr)) return hr;
  return AddNewItem_Int(xml, _dblPosX, _dblPosY, _bRelativePosAndSize, _bShow, _pbsItemID, 0.0, 0.0, nullptr, requested,
                        nullptr, nullptr);
}

// The new text is drawn from the next frame on; the change time is not used.
HRESULT CCoCharGen::TextSetProps(BSTR _bsItemID, CG_TEXT_PROPS* _pTextProps, LONG _bFitSize, LONG) {
  if (!_pTextProps) return E_POINTER;
  if (!TextRecordAllowed(*_pTextProps)) return ZR_E_OUT_OF_RANGE;
  // Held to the end, so other code that takes this lock sees the item either before the change or
  // after it.
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  if (item->Kind() != eCGIT_Text) return E_INVALIDARG;
  item->XMLPropsUpdate();
  // Must be taken before the text element is rewritten: ContentReloadOrRestore needs the earlier
  // content to go back to if the new one cannot be loaded.
  const CCGItem::ContentKept kept = item->ContentKeep();
  XMLNodePtr text;
  if (!item->Node()->NodeGetByPath(text, u"text", true) || !text.Peek()) return E_OUTOFMEMORY;
  if (const HRESULT hr = TextPropsSet_Int(text.Peek(), _pTextProps); FAILED(hr)) return hr;
  // A size that follows the text is left to the new drawing, also where a running change ends.
  const bool fit = XMLParse::PropsBoolGet(text.Peek(), u"update-size", _bFitSize ? 1 : 0) != 0;
  if (fit) item->m_cgProps.szItem = {0, 0};
  if (const HRESULT hr = item->ContentReloadOrRestore(kept); FAILED(hr)) return hr;
  if (fit) item->TransitionSizeTake();
  // Reached only after a successful reload, so a failed call does not mark the items as changed.
  item->m_nPictureIndex = -1;
  m_bItemsChanged.store(true);
  return S_OK;
}

HRESULT CCoCharGen::TextGetProps(BSTR _bsItemID, CG_TEXT_PROPS* _pTextProps) {
  if (!_pTextProps) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  XMLNodePtr text;
  // Looks the element up without creating it, unlike the methods that write; an item with no text
  // element gives E_INVALIDARG.
  if (!item->Node()->NodeGetByPath(text, u"text", false) || !text.Peek()) return E_INVALIDARG;
  return TextPropsGet_Int(text.Peek(), _pTextProps);
}

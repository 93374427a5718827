/*
 * Turns SRT text into a list of timed entries and answers which text belongs to a given time.
 * LoadSRTFile reads and decodes a file and passes the text to LoadSRT, which walks it line by line
 * and opens an entry at each line that TimeLineParse accepts. GetTextForShow first tries the
 * cached current and next entries and calls Search when they cannot answer; Search walks the list
 * from its start and refills the cache. The entries are expected in order of start time, because
 * Search gives up at the first one that starts later.
 */
#include "TimedText/TimedText.h"

#include <algorithm>
#include <limits>
#include <new>

#include "Base/VxClock.h"
#include "Base/VxFileRead.h"
#include "Base/VxLog.h"
#include "Base/VxTextDecode.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\TimedText";
constexpr LONGLONG kSecond = 10000000;
// Indexed by field number: 0 milliseconds, 1 seconds, 2 minutes, 3 hours, in 100-ns units. A 500
// in field 0 is 5,000,000.
constexpr LONGLONG kFieldWeights[4] = {10000, kSecond, 60 * kSecond, 3600 * kSecond};
// A field's number is held at this many units, and the time at the largest one field gives, so
// that any number of fields saturates instead of overflowing (and start + duration stays in range).
constexpr LONGLONG kNumberCap = 10000000;
// This is 3.6 * 10^17, about a twenty-fifth of the LONGLONG range, so a capped total plus one more
// capped field still fits before std::min cuts it.
constexpr LONGLONG kTimeCap = kNumberCap * kFieldWeights[3];

// One line of the text from `pos` (moved past its end), tags left out; a tag's 'B' sets the
// entry's bold flag and its 'I' or 'i' the italic flag.
std::u16string ReadLine(std::u16string_view text, size_t& pos, TimedTextEntry& entry) {
  std::u16string line;
  // Starts false on each line, so a tag left open ends with its line and cannot swallow the next
  // one.
  bool inTag = false;
  for (; pos < text.size(); ++pos) {
    const char16_t c = text[pos];
    if (c == 0 || c == u'\r' || c == u'\n') break;
    if (inTag) {
      if (c == u'>') inTag = false;
      else if (c == u'B') entry.bold = 1;
      else if (c == u'I' || c == u'i') entry.italic = 1;
    } else if (c == u'<') {
      inTag = true;
    } else {
      line.push_back(c);
    }
  }
  // CR LF counts as one line end. Taken as two, it would look like an empty line after the time
  // line and end the entry before its text.
  if (pos < text.size() && text[pos] == u'\r') {
    ++pos;
    if (pos < text.size() && text[pos] == u'\n') ++pos;
  } else if (pos < text.size() && text[pos] == u'\n') {
    ++pos;
  }
  return line;
}

bool IsFieldEnd(char16_t c) {
  switch (c) {
    case u',': case u'.': case u':': case u';':
    case u'F': case u'H': case u'M': case u'S':
    case u'f': case u'h': case u'm': case u's':
      return true;
    default:
      return false;
  }
}

// A separator moves on to the next larger field, while a letter names the field of the digits to
// its left, whatever came before.
int FieldAfter(char16_t c, int field) {
  switch (c) {
    case u'H': case u'h': return 3;
    case u'M': case u'm': return 2;
    case u'S': case u's': return 1;
    case u'F': case u'f': return 0;
    default: return field + 1;
  }
}

// The start and end of a time line; false when it is none.
bool TimeLineParse(std::u16string_view line, TimedTextEntry& entry, LONGLONG& end) {
  const size_t arrow = line.find(u"-->");
  if (arrow == line.npos) return false;
  entry.start = TimedTextTimeParse(line.substr(0, arrow));
  end = TimedTextTimeParse(line.substr(arrow + 3));
  // An end at or before the start would give an empty or negative span; such an entry is shown for
  // one second instead.
  entry.duration = end > entry.start ? end - entry.start : kSecond;
  return true;
}

void LogLoaded(const TimedTextEntry& entry, LONGLONG end) {
  if (!VxLogIsOpen()) return;
  WCHAR start[40], stop[40], length[40];
  VX_TRACE_AT(kSource, eVxLL_Debug, "CTimedText::LoadSRT", u"CTimedText::LoadSRT() - Time:%s-%s (%s) Text:'%ws'\n",
              RefTimeToStr(entry.start, start), RefTimeToStr(end, stop), RefTimeToStr(entry.duration, length),
              entry.text.c_str());
}

}  // namespace

// Example "00:01:02,500": 500 is collected and closed by the comma as 5,000,000, then 02 adds
// 20,000,000, 01 adds 600,000,000 and the hours add 0, which gives 625,000,000. In "1h30m" the m
// closes an empty field 0 and selects minutes for 30, and h selects hours for 1.
LONGLONG TimedTextTimeParse(std::u16string_view text) {
  LONGLONG total = 0;
  LONGLONG number = 0;
  LONGLONG place = 1;
  int field = 0;
  for (size_t i = text.size(); i-- > 0;) {
    const char16_t c = text[i];
    if (c >= u'0' && c <= u'9') {
      const LONGLONG digit = c - u'0';
      // The place value stops at 100,000,000, so digit * place cannot overflow. Zeros further left
      // change nothing; another digit there sets the number to the cap.
      if (place <= kNumberCap) {
        number = std::min(number + digit * place, kNumberCap);
        place *= 10;
      } else if (digit) {
        number = kNumberCap;
      }
    }
    // The leftmost character closes its field too, as no separator stands before it.
    if (!IsFieldEnd(c) && i != 0) continue;
    if (field < 4) total = std::min(total + number * kFieldWeights[field], kTimeCap);
    field = FieldAfter(c, field);
    if (field > 4) field = 4;
    number = 0;
    place = 1;
  }
  return total;
}

HRESULT CTimedText::LoadSRT(LPCWSTR text) {
  if (!text) return E_FAIL;
  const std::u16string_view all(text);
  std::vector<TimedTextEntry> entries;
  size_t pos = 0;
  while (pos < all.size()) {
    TimedTextEntry entry;
    LONGLONG end = 0;
    if (!TimeLineParse(ReadLine(all, pos, entry), entry, end)) continue;
    while (pos < all.size()) {
      const std::u16string line = ReadLine(all, pos, entry);
      if (line.empty()) break;
      if (!entry.text.empty()) entry.text.push_back(u'\n');
      entry.text += line;
    }
    // Entries without text are dropped, because HasText also tells whether a cached entry is
    // filled.
    if (!entry.HasText()) continue;
    LogLoaded(entry, end);
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return E_FAIL;
  m_entries = std::move(entries);
  // What was shown or looked ahead to belongs to the old list.
  m_current = TimedTextEntry{};
  m_next = TimedTextEntry{};
  m_lastStep = TimedTextStep::kNone;
  return S_OK;
}

HRESULT CTimedText::LoadSRTFile(LPCWSTR fileName) {
  std::vector<BYTE> bytes;
  HRESULT hr = FileReadAll(fileName, bytes);
  if (FAILED(hr)) return hr;
  std::u16string text;
  try {
    text.assign(2 * bytes.size() + 1, u'\0');
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (TextBytesToWide(bytes.data(), bytes.size(), text.data()) <= 0) return E_INVALIDARG;
  return LoadSRT(text.c_str());
}

bool CTimedText::Show(const TimedTextEntry& entry, BSTR* text, int* bold, int* italic) const {
  if (text) {
    *text = SysAllocStringLen(entry.text.c_str(), static_cast<UINT>(entry.text.size()));
    if (!*text) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
  if (bold) *bold = entry.bold;
  if (italic) *italic = entry.italic;
  return true;
}

bool CTimedText::GetTextForShow(LONGLONG time, BSTR* text, int* bold, int* italic) {
  WCHAR at[40], from[40], to[40], next[40];
  const bool logging = VxLogIsOpen();
  if (logging) RefTimeToStr(time, at);
  if (m_current.HasText() && m_current.start <= time && time <= m_current.End()) {
    m_lastStep = TimedTextStep::kShowLast;
    if (logging)
      VX_TRACE_AT(kSource, eVxLL_Trace, "CTimedText::GetTextForShow",
                  u"CTimedText::GetTextForShow(%s) - SHOW (LAST) Time:%s-%s Text:'%ws'\n", at,
                  RefTimeToStr(m_current.start, from), RefTimeToStr(m_current.End(), to), m_current.text.c_str());
    return Show(m_current, text, bold, italic);
  }
  // The time lies in the gap after the current entry, so no search is needed. After the last entry
  // m_next starts at the largest time, so nearly any later time is answered here.
  if (m_next.HasText() && m_current.start < time && time < m_next.start) {
    m_lastStep = TimedTextStep::kHideNext;
    if (logging)
      VX_TRACE_AT(kSource, eVxLL_Trace, "CTimedText::GetTextForShow",
                  u"CTimedText::GetTextForShow(%s) - HIDE (NEXT) Last:%s-%s Next:%s\n", at,
                  RefTimeToStr(m_current.start, from), RefTimeToStr(m_current.End(), to),
                  RefTimeToStr(m_next.start, next));
    return false;
  }
  if (!Search(time)) return false;
  if (logging)
    VX_TRACE_AT(kSource, eVxLL_Trace, "CTimedText::GetTextForShow",
                u"CTimedText::GetTextForShow(%s) - SHOW (FIND) Time:%s-%s Text:'%ws'\n", at,
                RefTimeToStr(m_current.start, from), RefTimeToStr(m_current.End(), to), m_current.text.c_str());
  return Show(m_current, text, bold, italic);
}

// The first entry in file order that holds the time becomes the current one; true when found.
bool CTimedText::Search(LONGLONG time) {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const TimedTextEntry& entry = m_entries[i];
    if (time < entry.start) {
      m_lastStep = TimedTextStep::kHideFind;
      if (VxLogIsOpen()) {
        WCHAR at[40], start[40];
        VX_TRACE_AT(kSource, eVxLL_Trace, "CTimedText::GetTextForShow",
                    u"CTimedText::GetTextForShow(%s) - HIDE (FIND) ArrTime:%s\n", RefTimeToStr(time, at),
                    RefTimeToStr(entry.start, start));
      }
      m_current = TimedTextEntry{};
      m_next = TimedTextEntry{};
      return false;
    }
    if (time > entry.End()) continue;
    m_current = entry;
    if (i + 1 < m_entries.size()) {
      m_next = m_entries[i + 1];
    } else {
      m_next = TimedTextEntry{};
      m_next.text = u"EOF";
      m_next.start = std::numeric_limits<LONGLONG>::max();
    }
    m_lastStep = TimedTextStep::kShowFind;
    return true;
  }
  m_lastStep = TimedTextStep::kNone;
  return false;
}

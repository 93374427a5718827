// Subtitles: the entries of one SRT file and the text to show at a time. Times are in 100-ns units
// from the start of the file. Used by one item's thread at a time (no lock of its own).
#pragma once
#include <string>
#include <vector>

#include "atlbase.h"

// One subtitle: shown from start to start + duration, both ends included.
struct TimedTextEntry {
  LONGLONG start = 0;
  LONGLONG duration = 0;
  std::u16string text;  // lines joined by "\n"
  BYTE bold = 0;
  BYTE italic = 0;

  bool HasText() const { return !text.empty(); }
  LONGLONG End() const { return start + duration; }
};

// How the last GetTextForShow came to its answer (the cached entries answer the common cases).
enum class TimedTextStep { kNone, kShowLast, kHideNext, kHideFind, kShowFind };

class CTimedText {
 public:
  // Reads the entries of an SRT text. The entries are replaced only when at least one was read
  // (S_OK); otherwise E_FAIL and the entries loaded before stay.
  HRESULT LoadSRT(LPCWSTR text);
  // Reads a file of any text encoding: the file's system error when it cannot be read,
  // E_INVALIDARG when its bytes decode to no text, else what LoadSRT answers.
  HRESULT LoadSRTFile(LPCWSTR fileName);

  // Whether a text is to be shown at `time`; then the places given get its text (a new BSTR the
  // caller frees, as an out argument) and styles. Left as they were otherwise.
  bool GetTextForShow(LONGLONG time, BSTR* text = nullptr, int* bold = nullptr, int* italic = nullptr);

  size_t EntryCount() const { return m_entries.size(); }
  TimedTextStep LastStep() const { return m_lastStep; }

 private:
  bool Show(const TimedTextEntry& entry, BSTR* text, int* bold, int* italic) const;
  bool Search(LONGLONG time);

  TimedTextEntry m_current;  // the entry shown last; cleared when nothing is shown
  TimedTextEntry m_next;     // the entry after it; "EOF" at the largest time after the last one
  std::vector<TimedTextEntry> m_entries;
  TimedTextStep m_lastStep = TimedTextStep::kNone;
};

// The time of one side of a time line ("00:01:02,500", "1h30m"): digits read from the right, each
// field closed by a separator or unit letter; unknown characters are skipped.
LONGLONG TimedTextTimeParse(std::u16string_view text);

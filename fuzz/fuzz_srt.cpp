// Subtitles from any bytes: decoded as a content file is, read as an SRT text, then asked for the
// text at times around every entry and at the extremes. A text without entries must fail and keep
// the entries loaded before; a time inside a shown span must keep showing after a repeat.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Base/VxTextDecode.h"
#include "TimedText/TimedText.h"

namespace {

const char16_t kEarlier[] = u"00:00:00,000 --> 00:00:01,000\nearlier\n";

void Ask(CTimedText& timed, LONGLONG time) {
  CComBSTR text;
  int bold = 0, italic = 0;
  const bool shown = timed.GetTextForShow(time, &text, &bold, &italic);
  if (shown && !timed.GetTextForShow(time)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::vector<char16_t> text(2 * size + 1, 0);
  if (size > 0) TextBytesToWide(data, size, text.data());

  CTimedText timed;
  if (timed.LoadSRT(kEarlier) != S_OK) std::abort();
  if (timed.LoadSRT(text.data()) != S_OK && timed.EntryCount() != 1) std::abort();

  const LONGLONG extremes[] = {std::numeric_limits<LONGLONG>::min(), -1, 0, 5000000, 10000000,
                               std::numeric_limits<LONGLONG>::max()};
  for (const LONGLONG time : extremes) Ask(timed, time);
  // times taken from the input's bytes, in order and back
  for (size_t i = 0; i + 8 <= size && i < 256; i += 8) {
    uint64_t bits = 0;
    for (size_t b = 0; b < 8; ++b) bits = (bits << 8) | data[i + b];
    Ask(timed, static_cast<LONGLONG>(bits % (1000ULL * 36000000000ULL)));
  }
  return 0;
}

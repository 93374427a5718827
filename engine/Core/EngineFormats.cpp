/*
 * Checks, builds, finds and prints the format values that engine operations take and report. The
 * checks throw std::invalid_argument with a text that names the refused value.
 * VideoFormatCustomSet runs its check first, then fills a record and sets it as the object's
 * converted format. In the other direction VideoFormatDescribe reads a record through
 * VideoFormatRead and has VideoFormatText print it. Both directions share one constant table of
 * pixel-format names, and nothing here keeps state between calls.
 */
#include "EngineFormats.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Base/VxClock.h"
#include "EngineText.h"
#include "atlbase.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

struct NamedFormat {
  std::u16string_view name;
  eQvCC fcc;
};

// Searched from the top, by name or by code. Names must match exactly, case included: "r210" is
// found, "R210" is not.
constexpr NamedFormat kColorSpaces[] = {
    {u"ARGB32", eQvCC_ARGB32}, {u"HDYC", eQvCC_HDYC}, {u"I420", eQvCC_I420},   {u"MJPG", eQvCC_MJPG},
    {u"NV12", eQvCC_NV12},     {u"r210", eQvCC_r210}, {u"RGB24", eQvCC_RGB24}, {u"RGB32", eQvCC_RGB32},
    {u"RGB8", eQvCC_RGB8},     {u"UYVY", eQvCC_UYVY}, {u"v210", eQvCC_v210},   {u"YUY2", eQvCC_YUY2},
    {u"YV12", eQvCC_YV12},     {u"YVYU", eQvCC_YVYU},
};

std::u16string Unsigned(uint32_t n) { return win::ToUtf16(std::to_string(n)); }
std::u16string Signed(int64_t n) { return win::ToUtf16(std::to_string(n)); }

// The start of the error of a refused value: "Parameter "<name>" of operation <operation> is ".
std::string RefusedParameter(std::string_view parameter, std::string_view operation) {
  return "Parameter \"" + std::string(parameter) + "\" of operation " + std::string(operation) + " is ";
}

}  // namespace

// Writes `*fcc` only on a match, so after false the caller's value is unchanged.
bool ColorSpaceFromName(std::u16string_view name, eQvCC* fcc) {
  for (const auto& entry : kColorSpaces)
    if (entry.name == name) {
      *fcc = entry.fcc;
      return true;
    }
  return false;
}

// A code without a row in the table gives an empty name, so VideoFormatText then ends in
// "VideoColorSpace=" with nothing after it.
std::u16string ColorSpaceName(eQvCC fcc) {
  for (const auto& entry : kColorSpaces)
    if (entry.fcc == fcc) return std::u16string(entry.name);
  return {};
}

// Has three outcomes: "auto", where allowed, sets the default; a name from the table sets its
// code; any other text leaves the record's pixel format as it was. Where "auto" is not allowed it
// falls into the last case, as the table has no such name.
void ColorSpaceApply(VX_VID_PROPS* record, std::u16string_view colorSpace, bool autoAllowed) {
  eQvCC fcc = eQvCC_Default;
  if (autoAllowed && colorSpace == u"auto") record->fccType = eQvCC_Default;
  else if (ColorSpaceFromName(colorSpace, &fcc)) record->fccType = fcc;
}

void RequireFinite(double value, std::string_view parameter, std::string_view operation) {
  if (std::isfinite(value)) return;
  throw std::invalid_argument(RefusedParameter(parameter, operation) + "not a finite number");
}

// The finite check comes first so that a NaN gets its own message; it would fail both comparisons
// below and be reported as out of range. Both ends are allowed: a bound of 100 accepts -100 and
// 100.
void RequireWithin(double value, int32_t bound, std::string_view parameter, std::string_view operation) {
  RequireFinite(value, parameter, operation);
  if (value >= -bound && value <= bound) return;
  const std::string b = std::to_string(bound);
  throw std::invalid_argument(RefusedParameter(parameter, operation) + "outside -" + b + " .. " + b);
}

// The range is spelled out as text in those two constants, so a change of the limit alone stops
// the build here instead of leaving the texts behind. The exact comparison works because a double
// holds 1e7 exactly.
static_assert(VX_SECONDS_MAX == 1e7, "kSecondsRange and kSecondsErrorDoc name the range");

void RequireSeconds(double value, std::string_view parameter, std::string_view operation) {
  if (VxSecondsHeld(value)) return;
  throw std::invalid_argument(RefusedParameter(parameter, operation) + "not a time within " + kSecondsRange);
}

// Negative sides are accepted down to the same limit. Comparing with both ends avoids taking an
// absolute value, which would overflow for -2147483648. The rate need only be finite, so 0 and
// negative rates pass here.
void VideoFormatCustomCheck(int32_t width, int32_t height, double fps) {
  const auto within = [](int32_t side) { return side >= -kCustomVideoSideMax && side <= kCustomVideoSideMax; };
  if (!within(width) || !within(height))
    throw std::invalid_argument("A video format of " + std::to_string(width) + " x " + std::to_string(height) +
                                " is larger than " + std::to_string(kCustomVideoSideMax) + " x " +
                                std::to_string(kCustomVideoSideMax));
  if (!std::isfinite(fps)) throw std::invalid_argument("The frame rate of a video format must be a finite number");
}

// Stricter than VideoFormatCustomCheck: a side of 0 or below is refused, and so is a finite rate
// of 0 or below.
void WriterVideoFormatCheck(int32_t width, int32_t height, double fps) {
  const auto within = [](int32_t side) { return side >= 1 && side <= kWriterVideoSideMax; };
  if (!within(width) || !within(height)) {
    const std::string max = std::to_string(kWriterVideoSideMax);
    throw std::invalid_argument("A video format of " + std::to_string(width) + " x " + std::to_string(height) +
                                " is outside 1 x 1 .. " + max + " x " + max + " for a writer");
  }
  if (fps > 0 || !std::isfinite(fps)) return;  // a rate that is no number has its own error
  // The classic locale keeps the decimal sign a point in the error text, whatever locale the
  // engine prints with.
  const std::string rate = win::ToUtf8(FloatToStrLocal(fps, std::locale::classic()));
  throw std::invalid_argument("A writer's frame rate of " + rate + " is not above 0");
}

// Channels, rate and bits are checked in that order and the first refusal throws, so one call
// reports one value. Zero passes in all three.
void AudioFormatCustomCheck(int32_t channels, int32_t samples, int32_t bits) {
  const auto refuse = [](const char* what, int32_t value, int32_t max) {
    throw std::invalid_argument(std::string("An audio format of ") + std::to_string(value) + " " + what +
                                " is outside 0 .. " + std::to_string(max));
  };
  if (channels > kCustomAudioChannelsMax) refuse("channels", channels, kCustomAudioChannelsMax);
  if (samples < 0 || samples > kCustomAudioRateMax) refuse("samples per second", samples, kCustomAudioRateMax);
  if (bits < 0 || bits > kCustomAudioBitsMax) refuse("bits per sample", bits, kCustomAudioBitsMax);
}

// The check runs before the object is touched, so a refused size or rate leaves its converted
// format as it was.
void VideoFormatCustomSet(IVxFormat* format, int32_t width, int32_t height, double fps, int32_t interlace,
                          int32_t aspectX, int32_t aspectY, std::u16string_view colorSpace, bool fromFirstEntry) {
  VideoFormatCustomCheck(width, height, fps);
  VX_VID_PROPS record{};
  // A zeroed record replaces the converted format set earlier, and entry 0 is read only after
  // that.
  format->FormatVideoSet(eVxFT_Convert, &record);
  CComBSTR name;
  // A failed read may have left the record half filled, so it is zeroed again. Fields not assigned
  // below, such as the scale type, come from entry 0 or stay zero.
  if (fromFirstEntry && FAILED(format->FormatVideoGetByIndex(eVxFT_Convert, 0, &record, &name))) record = VX_VID_PROPS{};
  record.nWidth = width;
  record.nHeight = height;
  record.dblRate = fps;
  record.eInterlace = static_cast<eVxInterlace>(interlace);
  // Keeps the low 16 bits, as the record's field is a SHORT: 16 stays 16, 65552 also becomes 16,
  // and -1 stays -1.
  record.nAspectX = static_cast<SHORT>(aspectX & 0xFFFF);
  record.nAspectY = static_cast<SHORT>(aspectY & 0xFFFF);
  ColorSpaceApply(&record, colorSpace, false);
  format->FormatVideoSet(eVxFT_Convert, &record);
}

// Every field starts with a space, so the text can be appended straight to another. With
// `absolute`, a height of -1080 prints as 1080; the sides are widened to 64 bits first because
// -2147483648 has no positive 32-bit counterpart. Interlace and scale type print as unsigned
// numbers, so a value of -1 would read 4294967295.
std::u16string VideoPropsText(const VX_VID_PROPS& p, bool absolute, const std::locale& locale) {
  const int64_t w = p.nWidth, h = p.nHeight;
  return u" VideoWidth=" + Signed(absolute ? std::llabs(w) : w) + u" VideoHeight=" +
         Signed(absolute ? std::llabs(h) : h) + u" VideoFrameRate=" + FloatToStrLocal(p.dblRate, locale) +
         u" VideoAspectX=" + FloatToStrLocal(p.nAspectX, locale) + u" VideoAspectY=" +
         FloatToStrLocal(p.nAspectY, locale) + u" VideoInterlace=" + Unsigned(static_cast<uint32_t>(p.eInterlace)) +
         u" VideoScaleType=" + Unsigned(static_cast<uint32_t>(p.eScaleType));
}

// Gives a point as the decimal sign even where the locale writes a comma: "29,97" becomes "29.97".
std::u16string PropertyNumber(double value, const std::locale& locale) {
  std::u16string text = FloatToStrLocal(value, locale);
  for (char16_t& c : text)
    if (c == u',') c = u'.';
  return text;
}

// Returns the first entry from `first` on that fits, or -1. A wanted value of -1 accepts anything.
// Rates are compared by their whole part: 29 or 29.5 finds an entry of 29.97, 30 does not. An
// entry that cannot be read is skipped without ending the search, and if the count is not
// delivered it stays 0 and nothing is found.
int32_t VideoFormatPosition(IVxFormat* format, eVxFormatType slot, int32_t first, int32_t width, int32_t height,
                            int32_t aspectX, int32_t aspectY, int32_t interlace, double rate) {
  const auto matches = [](int32_t wanted, int64_t value) { return wanted == -1 || wanted == value; };
  LONG count = 0;
  format->FormatVideoGetCount(slot, &count);
  for (LONG i = first; i < count; ++i) {
    VX_VID_PROPS p{};
    CComBSTR name;
    if (FAILED(format->FormatVideoGetByIndex(slot, i, &p, &name))) continue;
    const bool rateMatches = rate == -1.0 || std::trunc(rate) == std::trunc(p.dblRate);
    if (matches(width, p.nWidth) && matches(height, p.nHeight) && matches(aspectX, p.nAspectX) &&
        matches(aspectY, p.nAspectY) && matches(interlace, p.eInterlace) && rateMatches)
      return i;
  }
  return -1;
}

// The search starts at entry 1 because 0 is the answer for "no match". A result of 0 therefore
// does not mean that entry 0 fits the wanted values.
int32_t VideoFormatFind(IVxFormat* format, eVxFormatType slot, int32_t width, int32_t height, int32_t aspectX,
                        int32_t aspectY, int32_t interlace, double rate) {
  const int32_t found = VideoFormatPosition(format, slot, 1, width, height, aspectX, aspectY, interlace, rate);
  return found < 0 ? 0 : found;
}

// A target of 0 or above reads that list entry; a negative one reads the format currently set. On
// false the record's content is not to be relied on, which is why VideoFormatDescribe zeroes it.
bool VideoFormatRead(IVxFormat* format, int32_t target, VX_VID_PROPS* record) {
  CComBSTR name;
  if (target >= 0) return SUCCEEDED(format->FormatVideoGetByIndex(eVxFT_Convert, target, record, &name));
  LONG index = 0;
  return SUCCEEDED(format->FormatVideoGet(eVxFT_Convert, record, &index, &name));
}

std::u16string VideoFormatText(const VX_VID_PROPS& p, const std::locale& locale) {
  return VideoPropsText(p, false, locale) + u" VideoColorSpace=" + ColorSpaceName(p.fccType);
}

std::u16string VideoFormatDescribe(IVxFormat* format, int32_t target, const std::locale& locale) {
  VX_VID_PROPS record{};
  if (!VideoFormatRead(format, target, &record)) record = VX_VID_PROPS{};
  return VideoFormatText(record, locale);
}

// An entry without a name still adds an empty string, so a name's position in the result equals
// its index in the object's list.
std::vector<std::u16string> VideoFormatNames(IVxFormat* format, eVxFormatType slot) {
  LONG count = 0;
  format->FormatVideoGetCount(slot, &count);
  std::vector<std::u16string> names;
  for (LONG i = 0; i < count; ++i) {
    VX_VID_PROPS props{};
    CComBSTR name;
    format->FormatVideoGetByIndex(slot, i, &props, &name);
    names.push_back(name.m_str ? std::u16string(name.m_str) : std::u16string());
  }
  return names;
}

// Numbers the channels from 0: 3 gives "0,1,2". Zero or a negative count gives an empty text.
std::u16string ChannelListMake(int32_t n) {
  std::u16string list;
  for (int32_t i = 0; i < n; ++i) list += (i ? u"," : u"") + win::ToUtf16(std::to_string(i));
  return list;
}

}  // namespace corvane::engine

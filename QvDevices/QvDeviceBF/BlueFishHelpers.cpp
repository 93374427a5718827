/*
 * Converts between the Bluefish444 kit's numbers and the system's by table and arithmetic; most
 * lookups answer an unknown input with a fallback value, not an error. Frame counts pass through
 * Frames2BCD and PackBcd into a kit timecode word, and FromBcd takes such words apart again.
 * Channel locks rest on a named event that exists as long as some handle to it is open, so closing
 * the handle in BFLocker frees the channel. The alpha rows are worked in falling step sizes, from
 * eight pixels down to one.
 */
#include "BlueFishHelpers.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "Devices/VxDeviceWorkers.h"
#include "Helpers/VxTimecode.h"

namespace {

constexpr const char* kSource = "QvDevices\\QvDeviceBF\\BlueFishHelpers";

// Both lookups take the first row that matches, so row order decides between duplicates.
// eVxVF_HD1080_2398p stands at 1047 and 1042: either mode maps to it, and the reverse direction
// gives 1047.
struct ModeRow {
  int mode;
  eVxVideoFormat format;
};

// Where a format has two kit modes, the first row gives the reverse direction.
constexpr ModeRow kModes[] = {
    {1027, eVxVF_PAL}, {1028, eVxVF_NTSC}, {1036, eVxVF_HD720_50p}, {1037, eVxVF_HD720_5994p},
    {1038, eVxVF_HD720_60p}, {1039, eVxVF_HD1080_50i}, {1040, eVxVF_HD1080_5994i}, {1041, eVxVF_HD1080_60i},
    {1047, eVxVF_HD1080_2398p}, {1042, eVxVF_HD1080_2398p}, {1048, eVxVF_HD1080_24p}, {1043, eVxVF_HD1080_24p},
    {1049, eVxVF_HD1080_25p}, {1044, eVxVF_HD1080_25p}, {1050, eVxVF_HD1080_2997p}, {1045, eVxVF_HD1080_2997p},
    {1051, eVxVF_HD1080_30p}, {1046, eVxVF_HD1080_30p}, {1054, eVxVF_HD1080_50p}, {1055, eVxVF_HD1080_5994p},
    {1056, eVxVF_HD1080_60p}, {1062, eVxVF_2K_DCI_2398p}, {1057, eVxVF_2K_DCI_2398p}, {1063, eVxVF_2K_DCI_24p},
    {1058, eVxVF_2K_DCI_24p}, {1064, eVxVF_2K_DCI_25p}, {1059, eVxVF_2K_DCI_25p}, {1069, eVxVF_2K_DCI_50p},
    {1070, eVxVF_2K_DCI_5994p}, {1071, eVxVF_2K_DCI_60p}, {1074, eVxVF_4K_UHD_2398p}, {1075, eVxVF_4K_UHD_24p},
    {1076, eVxVF_4K_UHD_25p}, {1077, eVxVF_4K_UHD_2997p}, {1078, eVxVF_4K_UHD_30p}, {1081, eVxVF_4K_UHD_50p},
    {1082, eVxVF_4K_UHD_5994p}, {1083, eVxVF_4K_UHD_60p}, {1084, eVxVF_4K_DCI_2398p}, {1085, eVxVF_4K_DCI_24p},
    {1086, eVxVF_4K_DCI_25p}, {1087, eVxVF_4K_DCI_2997p}, {1088, eVxVF_4K_DCI_30p}, {1091, eVxVF_4K_DCI_50p},
    {1092, eVxVF_4K_DCI_5994p}, {1093, eVxVF_4K_DCI_60p},
    // The reverse direction only.
    {1028, eVxVF_NTSC_16x9}, {1027, eVxVF_PAL_16x9}, {1076, eVxVF_4K_UHD_50i}, {1077, eVxVF_4K_UHD_5994i},
    {1078, eVxVF_4K_UHD_60i},
};
// A new two-way row belongs above the reverse-only ones and must raise this number, or the last
// two-way row drops out of BFFormat2VFormat.
constexpr int kForwardRows = 46;

// Two decimal digits in one byte: 37 becomes 0x37. Hundreds are cut off, so the usable range is 0
// to 99.
BYTE Bcd(LONGLONG value) { return static_cast<BYTE>((value / 10 % 10) << 4 | value % 10); }
// Reads the units digit at `shift` and the tens digit eight bits higher. The mask keeps flags out
// of the tens: 0x3 for frames stops below the drop flag in bit 10, 0x7 for seconds stops below bit
// 27.
LONGLONG FromBcd(ULONGLONG word, int shift, ULONGLONG tensMask) {
  return static_cast<LONGLONG>((word >> shift) & 0xF) + 10 * static_cast<LONGLONG>((word >> (shift + 8)) & tensMask);
}
bool NeverDrop(int rate) { return rate == 24 || rate == 25 || rate == 50; }

ULONGLONG PackBcd(const BYTE bcd[4]) {
  ULONGLONG word = 0;
  // Each byte gets 16 bits of its own: seconds 0x37 in bcd[1] put 7 at bit 16 and 3 at bit 24,
  // where FromBcd looks for them.
  for (int i = 0; i < 4; ++i)
    word |= static_cast<ULONGLONG>(bcd[i] & 0xF) << (16 * i) | static_cast<ULONGLONG>(bcd[i] >> 4) << (16 * i + 8);
  return word;
}

// Bit 59 at 25 and 50 frames per second, else bit 27.
int MarkBit(int rate) { return rate == 25 || rate == 50 ? 59 : 27; }

}  // namespace

BFLocker::~BFLocker() {
  if (m_hEvent) CloseHandle(m_hEvent);
  if (m_hSecond) CloseHandle(m_hSecond);
}

namespace BFHelpers {

eVxVideoFormat BFFormat2VFormat(int mode) {
  for (int i = 0; i < kForwardRows; ++i)
    if (kModes[i].mode == mode) {
      VX_TRACE_AT(kSource, eVxLL_Info, "BFHelpers::BFFormat2VFormat", u"Video format #%d", mode);
      return kModes[i].format;
    }
  return eVxVF_Custom;
}

// Scans the reverse-only rows too, so eVxVF_PAL_16x9 gives 1027 just as eVxVF_PAL does. The wide
// aspect does not survive a round trip, because 1027 reads back as eVxVF_PAL.
int VFormat2BFFormat(LONG format) {
  for (const ModeRow& row : kModes)
    if (row.format == format) return row.mode;
  VX_TRACE_AT(kSource, eVxLL_Info, "BFHelpers::VFormat2BFFormat", u"Video format #%d", static_cast<INT>(format));
  return kInvalidMode;
}

int InputChIndex2BF(int channel) {
  // Inputs take kit channels 2 to 5 and 12 to 15, outputs 0, 1 and 6 to 11, so an index must go
  // through the table of its own direction. An index outside 0 to 7 ends on the kit channel of
  // index 0.
  static constexpr int kChannels[8] = {2, 3, 4, 5, 12, 13, 14, 15};
  if (channel >= 0 && channel < 8) return kChannels[channel];
  VX_ASSERT_TEXT_AT(kSource, false, "##Err## BFHelpers::ChIndex2BF no such input channel!");
  VX_TRACE_AT(kSource, eVxLL_Trace, "BFHelpers::InputChIndex2BF", u"channel=%d", channel);
  return 2;
}

int OutputChIndex2BF(int channel) {
  static constexpr int kChannels[8] = {0, 1, 6, 7, 8, 9, 10, 11};
  if (channel >= 0 && channel < 8) return kChannels[channel];
  VX_ASSERT_TEXT_AT(kSource, false, "##Err## BFHelpers::ChIndex2BF no such input channel!");
  VX_TRACE_AT(kSource, eVxLL_Trace, "BFHelpers::OutputChIndex2BF", u"channel=%d", channel);
  return 0;
}

const char16_t* GetChannelName(int channel) {
  static constexpr const char16_t* kNames[8] = {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"};
  if (channel >= 0 && channel < 8) return kNames[channel];
  VX_TRACE_AT(kSource, eVxLL_Trace, "BFHelpers::GetChannelName", u"channel=%d", channel);
  return u"Unknown";
}

const char16_t* GetCardType(int type, int variant) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "BFHelpers::GetCardType", u"type=%d supernova=%d", type, variant);
  return bfcUtilsGetWStringForCardType(type);
}

unsigned GenlockSource2BF(LPCWSTR name) {
  struct Row {
    const char16_t* name;
    unsigned value;
  };
  static constexpr Row kSources[] = {{u"genlock", 0},          {u"SDI_A", 0x20000},    {u"SDI_B", 0x10000},
                                     {u"SDI_C", 0x1000000},    {u"SDI_D", 0x1100000},  {u"analog", 0x40000},
                                     {u"free", 0x80000},       {u"auxiliary", 0x100000}, {u"interlock", 0x200000}};
  // Case does not matter. A null or unknown name falls through to the value of the row "free".
  for (const Row& row : kSources)
    if (name && lstrcmpiW(name, row.name) == 0) return row.value;
  VX_ASSERT_TEXT_AT(kSource, false, "Unexpected genlock property value!");
  return 0x80000;
}

void SetAutoGenlock(BLUEVELVETC_HANDLE kit) {
  VX_ASSERT_AT(kSource, kit);
  unsigned source = 0;
  if (!kit || bfcQueryCardProperty32(kit, BF_CARD_GENLOCK_SOURCE, &source) != 0) return;
  // The upper half alone decides. The SDI_B and SDI_A values of GenlockSource2BF are kept, and any
  // other source is replaced by the auxiliary one.
  const unsigned upper = source & 0xFFFF0000u;
  if (upper == 0x10000 || upper == 0x20000) return;
  bfcSetCardProperty32(kit, BF_CARD_GENLOCK_SOURCE, 0x100000);
}

int FourCC2MemoryFormat(DWORD fcc, int defaultFormat) {
  switch (static_cast<LONG>(fcc)) {
    case eQvCC_UYVY:
    case eQvCC_HDYC: return BF_MEM_FMT_2VUY;
    case eQvCC_ARGB32: return BF_MEM_FMT_BGRA;
    case eQvCC_RGB32: return BF_MEM_FMT_RGBA;
    case eQvCC_RGB24: return BF_MEM_FMT_BGR;
    case eQvCC_v210: return BF_MEM_FMT_V210;
    default: return defaultFormat;
  }
}

unsigned AudioChannelMask(int channels) {
  // Bits 8 and 9 stay clear: from ten channels on, further pairs start at bit 10, so 10 channels
  // give 0xFF + 0xC00 = 0xCFF. A count without a case, such as 0 or 3, gives the single bit 0x4.
  switch (channels) {
    case 1: return 0x1;
    case 2: return 0x3;
    case 4: return 0xF;
    case 6: return 0x3F;
    case 8: return 0xFF;
    case 10: return 0xCFF;
    case 12: return 0x3CFF;
    case 14: return 0xFCFF;
    case 16: return 0x3FCFF;
    default: return 0x4;
  }
}

void Frames2BCD(LONGLONG count, int rate, bool drop, BYTE bcd[4]) {
  if (rate == 0) return;
  if (NeverDrop(rate)) drop = false;
  if (!drop) {
    // Above 30 frames per second two counts share one frame number: count 1234 at 50 has second 24
    // and frame 34 / 2 = 17, giving 00:00:24:17.
    LONGLONG frame = count % rate;
    if (rate > 30) frame /= 2;
    const LONGLONG seconds = count / rate;
    bcd[0] = Bcd(frame);
    bcd[1] = Bcd(seconds % 60);
    bcd[2] = Bcd(seconds / 60 % 60);
    bcd[3] = Bcd(seconds / 3600 % 24);
    return;
  }
  if (rate != 30 && rate != 60) return;
  const LONGLONG scale = rate / 30;  // 1 at 30, 2 at 60
  // Drop-frame counting skips frame numbers 0 and 1 at the start of each minute except every
  // tenth. At 30 that leaves 1798 counts in a shortened minute, 10 x 1800 - 18 = 17982 in ten
  // minutes and six times that in an hour.
  const LONGLONG perTenMinutes = 17982 * scale, perMinute = 1798 * scale, perHour = 107892 * scale;
  const LONGLONG inHour = count % perHour, r = inHour % perTenMinutes;
  // The first minute of each ten is two counts longer (four at 60), hence the subtraction before
  // dividing. At 30, count 1799 gives d = 1797 / 1798 = 0 and 00:00:59:29; count 1800 gives d = 1
  // and f = 1800 - 1798 = 2, so 00:01:00:02.
  const LONGLONG d = (r > perMinute - 1 ? r - 2 * scale : r) / perMinute;
  const LONGLONG minutes = d + 10 * (inHour / perTenMinutes), f = r - perMinute * d;
  bcd[0] = Bcd(rate > 30 ? f % rate / 2 : f % rate);
  bcd[1] = Bcd(f / rate);
  bcd[2] = Bcd(minutes);
  bcd[3] = Bcd(count / perHour);
}

LONGLONG BFTC2Frames(ULONGLONG word, int rate, bool drop) {
  const LONGLONG frames = FromBcd(word, 0, 0x3), seconds = FromBcd(word, 16, 0x7), minutes = FromBcd(word, 32, 0x7),
                 hours = FromBcd(word, 48, 0x3);
  // A frame number above 30 stands for two counts and the even one comes back: 00:00:24:17 at 50
  // gives 1200 + 34 = 1234, even if the word was made from 1235.
  const LONGLONG d = rate * seconds + (rate > 30 ? 2 * frames : frames);
  if (!drop || NeverDrop(rate)) return d + rate * 60LL * minutes + rate * 3600LL * hours;
  // Puts the skipped numbers back into the reckoning. 00:01:00:02 at 30 has d = 2, m = 1 and g =
  // 2, so 1800 + 2 - 2 = 1800, the count it came from. At 60 the same g is doubled along with the
  // frames.
  const LONGLONG m = minutes + 60 * hours, g = 2 * (m - m / 10);
  return rate <= 30 ? rate * 60LL * m + d - g : 2 * (rate * 30LL * m - g) + d;
}

void Frames2BFTC(LONGLONG count, int rate, bool drop, ULONGLONG* marked, ULONGLONG* plain) {
  // Zeroed because Frames2BCD may write nothing; the word then holds time zero and not stray
  // memory.
  BYTE bcd[4] = {};
  Frames2BCD(count, rate, drop, bcd);
  ULONGLONG word = PackBcd(bcd);
  if (drop && !NeverDrop(rate)) word |= 1ull << 10;
  ULONGLONG mark = word;
  // The frame field cannot tell the two counts of a pair apart, so the marked word carries the
  // lowest bit of the count. At 50, counts 1234 and 1235 both read frame 17 and differ in bits 59
  // and 27.
  const ULONGLONG parity = static_cast<ULONGLONG>(count & 1);
  if (rate == 48 || rate == 50) mark = (mark & ~(1ull << 59)) | parity << 59;
  if (rate == 48 || rate == 50 || rate == 60) mark = (mark & ~(1ull << 27)) | parity << 27;
  if (plain) *plain = word;
  if (marked) *marked = mark;
}

ULONGLONG ZrTC2BFTC(const VX_TIMECODE& tc, int rate, bool drop, bool polarity, bool field) {
  // nFrames goes in as given; unlike in Frames2BCD, nothing halves it above 30.
  const BYTE bcd[4] = {Bcd(tc.nFrames), Bcd(tc.nSeconds), Bcd(tc.nMinutes), Bcd(tc.nHours)};
  ULONGLONG word = PackBcd(bcd);
  if (drop) word |= 1ull << 10;
  const ULONGLONG bit = 1ull << MarkBit(rate);
  if (field && !polarity) word |= bit;
  // Polarity overrides `field`, as both use this bit. It is cleared first so that it does not
  // count itself: at 25, 00:00:00:00 has no ones and gets bit 59, while 01:00:00:00 has one and
  // leaves it clear.
  if (polarity) {
    word &= ~bit;
    if (__builtin_popcountll(word) % 2 == 0) word |= bit;  // an odd number of ones in the word
  }
  return word;
}

HRESULT BFTC2ZrTC(VX_TIME* time, const ULONGLONG words[4], int selection, LONGLONG* base, bool drop, int* used) {
  const ULONGLONG* word = nullptr;
  int position = 5;
  // The automatic choice passes over zero words, but an explicit 1 to 4 takes its word even when
  // that is zero and reports 00:00:00:00 as found. A selection above 4 goes straight to the wall
  // clock.
  if (selection <= 0) {
    for (int i = 0; i < 4 && !word; ++i)
      if (words[i]) word = &words[i], position = i + 1;
  } else if (selection <= 4) {
    word = &words[selection - 1];
    position = selection;
  }
  if (used) *used = position;
  if (word) {
    time->tcFrame = VX_TIMECODE{static_cast<LONG>(FromBcd(*word, 48, 0x3)), static_cast<LONG>(FromBcd(*word, 32, 0x7)),
                                   static_cast<LONG>(FromBcd(*word, 16, 0x7)), static_cast<LONG>(FromBcd(*word, 0, 0x3)),
                                   eVxTCF_SrcTC, 0};
    return S_OK;
  }
  // A record without a usable frame duration counts at 25 frames per second.
  const LONGLONG span = time->rtEndTime - time->rtStartTime;
  const double duration = span > 10 ? static_cast<double>(span) : 400000.0;
  const double rate = 1e7 / duration;
  // A negative base asks for a new anchor. Later calls with the same variable keep it, so the
  // timecode then follows rtStartTime and not the clock. At 40 ms per frame, 480 ms become frame
  // 12 and a start time of 10000000 (one second) adds 25 frames.
  if (*base < 0) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const VX_TIMECODE wall{now.wHour, now.wMinute, now.wSecond, static_cast<LONG>(std::lround(now.wMilliseconds * 10000.0 / duration)),
                           static_cast<eVxTimecodeFlags>(0), 0};
    *base = VxTimecode::ToFrames(wall, rate, drop ? 1 : 0);
  }
  time->tcFrame = VxTimecode::FromFrames(*base + std::llround(time->rtStartTime / duration), rate, drop);
  VX_TRACE_AT(kSource, eVxLL_Error, "BFHelpers::BFTC2ZrTC", u"No valid timecode found!");
  // The record has been filled although the call fails, so a caller can still use the running
  // timecode.
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

void TimecodePrint(IQvFrame* frame, const VX_TIMECODE& tc, const char16_t* label, double top) {
  char16_t text[64];
  // Tens and units are printed separately to keep leading zeros. With two-digit values the fixed
  // text takes 23 characters, which leaves 40 for the label and one for the terminator.
  swprintf_s(text, 64, u"%s time code: %d%d:%d%d:%d%d:%d%d", label, tc.nHours / 10, tc.nHours % 10, tc.nMinutes / 10,
             tc.nMinutes % 10, tc.nSeconds / 10, tc.nSeconds % 10, tc.nFrames / 10, tc.nFrames % 10);
  QV_RECT rect{0, top, 0.5, 0.2, eQvRT_Relative};
  frame->QvPrint(CComBSTR(text), 1.0, &rect, eQvTF_TopLeft, CComBSTR(u""));
}


void GetVideoModeInfo(int mode, VideoModeInfo* info) {
  *info = VideoModeInfo();
  if (mode < 1027 || mode > 1112) {
    VX_ASSERT_TEXT_AT(kSource, false, "###Err### BFHelpers::GetVideoModeInfo Video format doesn't exist!");
    return;
  }
  info->videoMode = mode;
  info->name = bfcUtilsGetStringForVideoMode(mode);
  const bool sd = mode == BF_VID_FMT_PAL || mode == BF_VID_FMT_NTSC;
  info->aspectX = sd ? 4.0f : 16.0f;
  info->aspectY = sd ? 3.0f : 9.0f;
  unsigned is1001 = 0, progressive = 0;
  bfcUtilsGetFrameInfoForVideoModeExt(mode, &info->width, &info->height, &info->frameRate, &is1001, &progressive);
  info->is1001 = is1001 != 0;
  info->progressive = progressive != 0;
  // Widths above 2048 qualify at any rate. From 1281 to 2048 only progressive modes above 30 do:
  // 1920 wide progressive qualifies at 50 but not at 25.
  info->needs3G = info->width > 2048 || (info->width > 1280 && info->frameRate > 30 && info->progressive);
  for (unsigned i = 0; i < 5; ++i) info->samplesPerFrame[i] = bfcUtilsGetAudioSamplesPerFrame(mode, i);
}

std::u16string ChannelLockName(LPCWSTR card, int channel) {
  // The lock functions all build their name here, so two processes contend for a channel only if
  // they pass the same card text and number.
  char16_t name[512];
  swprintf_s(name, 512, u"_BFLock_%s-%ws%d", card ? card : u"", u"Ch", channel);
  return name;
}

bool IsChannelLocked(LPCWSTR card, int channel) {
  // Opens without creating, so asking does not take the channel. The answer is a snapshot;
  // LockChannel is what decides.
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, ChannelLockName(card, channel).c_str());
  if (!event) return false;
  CloseHandle(event);
  return true;
}

std::u16string ChannelHolder(LPCWSTR card, int channel) {
  return ChannelLockHolder(ChannelLockName(card, channel).c_str());
}

bool LockChannel(LPCWSTR card, int channel, CAutoObj<BFLocker>* locker) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, ChannelLockName(card, channel).c_str());
  // Creating and testing are one kernel step, so of two racing callers just one sees a new event.
  // The error code is read at once because a later call may replace it.
  const DWORD error = GetLastError();
  VX_ASSERT_TEXT_AT(kSource, event, "hEvent");
  if (!event) return false;
  if (error == ERROR_ALREADY_EXISTS) {
    // An existing event also comes back as an open handle; keeping it would hold the channel
    // locked after its owner lets go.
    CloseHandle(event);
    return false;
  }
  // Without a locker to fill, true merely says that the channel was free at this moment.
  if (locker) locker->Set(new BFLocker(event, nullptr));
  else CloseHandle(event);
  return true;
}

}  // namespace BFHelpers

DWORD BFHelpers::MemoryFormat2FourCC(int memoryFormat, LONG format) {
  switch (memoryFormat) {
    case BF_MEM_FMT_YUVS: return eQvCC_YUY2;
    case BF_MEM_FMT_V210: return eQvCC_v210;
    case BF_MEM_FMT_RGBA: return static_cast<DWORD>(eQvCC_RGB32);
    case BF_MEM_FMT_BGRA: return eQvCC_ARGB32;
    case BF_MEM_FMT_2VUY: return VideoFormatClass(format) == 0 ? eQvCC_UYVY : eQvCC_HDYC;
    case BF_MEM_FMT_BGR: return static_cast<DWORD>(eQvCC_RGB24);
    default:
      VX_ASSERT_TEXT_AT(kSource, false, "BFHelpers: Memory type is not supported!");
      return 0;
  }
}

int BFHelpers::CardVariant(unsigned value) {
  switch (value) {
    case 4: case 5: case 6: case 8: case 9: case 10: case 11: case 12: case 20: case 24: return 1;
    case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 21: case 22: case 23: case 25: return 2;
    default: return 0;
  }
}

bool BFHelpers::IsKeyingSupported(BLUEVELVETC_HANDLE kit, int channel) {
  VX_ASSERT_TEXT_AT(kSource, kit, "_pSDK");
  if (!kit) return false;
  unsigned variant = 0;
  bfcQueryCardProperty32(kit, BF_CARD_VARIANT, &variant);
  if (variant != 26 && !(variant == 21 && channel == 0)) return false;
  unsigned keyer = 0;
  bfcQueryCardProperty32(kit, BF_CARD_KEYER, &keyer);
  // A keyer that is already on is left alone; the probe below would end by switching it off.
  if (keyer & 1) return true;
  // Probe: a card without a keyer does not keep bit 0.
  bfcSetCardProperty32(kit, BF_CARD_KEYER, keyer | 1);
  unsigned probe = 0;
  bfcQueryCardProperty32(kit, BF_CARD_KEYER, &probe);
  if (!(probe & 1)) return false;
  bfcSetCardProperty32(kit, BF_CARD_KEYER, probe & ~1u);
  return true;
}

BFHelpers::CardInfo BFHelpers::CardDescribe(BLUEVELVETC_HANDLE kit, int cardNumber) {
  CardInfo info;
  unsigned variant = 0;
  bfcQueryCardProperty32(kit, BF_CARD_VARIANT, &variant);
  bfcQueryCardType(kit, &info.type, cardNumber);
  info.name = u"BlueFish " + std::u16string(GetCardType(info.type, CardVariant(variant)));
  char serial[256] = {};
  // serialRead lets a caller tell a real serial from the type text, which cards of one type share.
  info.serialRead = bfcGetCardSerialNumber(kit, serial, sizeof(serial)) == 0;
  info.serial = info.serialRead ? std::u16string(serial, serial + std::strlen(serial)) : std::u16string(GetCardType(info.type, 0));
  return info;
}

namespace {

// 256 / alpha (0 for alpha 0). colour x 256 / alpha never lies exactly halfway between two
// integers below 256 (that would need alpha = 512 x colour / an odd number), and the float error
// there stays far below the smallest distance to a half (1 / 510), so rounding the float product
// gives the exact result.
struct Reciprocals {
  float value[256];
  Reciprocals() {
    value[0] = 0;
    for (int a = 1; a < 256; ++a) value[a] = 256.0f / static_cast<float>(a);
  }
};

const Reciprocals& Reciprocal() {
  static const Reciprocals table;
  return table;
}

inline void UnpremultiplyPixel(const BYTE* s, BYTE* d, const float* r) {
  const BYTE a = s[3];
  const float f = r[a];
  // Colour 64 at alpha 128 gives 64 x 2 = 128; 255 at alpha 255 gives 256 and is clamped. The
  // clamp precedes the cast because converting a float beyond the range of BYTE is undefined.
  for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>(std::min(255.0f, s[c] * f + 0.5f));
  d[3] = a;
}

#if defined(__SSE2__)
// Four pixels: each widened to four floats, scaled by its alpha's reciprocal, rounded, clamped by
// the saturating packs (products above 32767 saturate first), alpha put back.
inline void UnpremultiplyFour(const BYTE* s, BYTE* d, const float* r) {
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
  // Rounding to nearest (no product lies on a half, so ties never decide).
  auto scale = [&](__m128i words, int shift, BYTE a) {
    const __m128i ints = shift ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero);
    return _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(ints), _mm_set1_ps(r[a])));
  };
  const __m128i p0 = scale(lo, 0, s[3]), p1 = scale(lo, 1, s[7]), p2 = scale(hi, 0, s[11]), p3 = scale(hi, 1, s[15]);
  // The largest product, 255 x 256 = 65280 at alpha 1, becomes 32767 in the first pack and 255 in
  // the second.
  const __m128i out = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_andnot_si128(alpha, out), _mm_and_si128(alpha, px)));
}
#endif

#if defined(__x86_64__)
// Eight pixels at a time with the same arithmetic on AVX2. The colours are taken apart by shifts
// (one vector per colour, a lane per pixel) and multiplied by 256 / alpha, divided here as the
// table is (correctly rounded); the products are rounded to nearest and packed with saturation
// back beside the alpha. Alpha 0 gives an infinite or undefined product, which the conversion
// turns into the negative "integer indefinite" and the packs into 0, as the table's 0 does.
// The pixels done.
__attribute__((target("avx2"), always_inline)) inline __m256i Scaled(__m256i colour, __m256 reciprocals) {
  return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(colour), reciprocals));
}

// Compiled for AVX2 whatever the rest of the build targets, so it may be called only after HasAvx2
// has returned true.
__attribute__((target("avx2"))) size_t UnpremultiplyEights(const BYTE* src, BYTE* dst, size_t pixels) {
  const __m256 twoFiftySix = _mm256_set1_ps(256.0f);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  // Within each half the packs leave the four pixels' blues, greens, reds and alphas in turn.
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                              0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4));
    const __m256i alpha = _mm256_srli_epi32(px, 24);
    const __m256 reciprocals = _mm256_div_ps(twoFiftySix, _mm256_cvtepi32_ps(alpha));
    const __m256i blue = Scaled(_mm256_and_si256(px, byte), reciprocals);
    const __m256i green = Scaled(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte), reciprocals);
    const __m256i red = Scaled(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte), reciprocals);
    // The packs work within each 128-bit half, so pixels 0 to 3 stay in the lower half and 4 to 7
    // in the upper, and the shuffle only has to reorder inside a half.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(blue, green), _mm256_packs_epi32(red, alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), _mm256_shuffle_epi8(bytes, interleave));
  }
  return i;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

void BFHelpers::UnpremultiplyAlphaRow(const BYTE* src, BYTE* dst, size_t pixels) {
  const float* r = Reciprocal().value;
  // Each stage goes on where the one before stopped: with AVX2, 15 pixels are done as 8, then 4,
  // then 3 single ones. The stages round alike, so the seams do not show, and each loads its
  // pixels before storing, which lets `src` equal `dst`.
  size_t i = 0;
#if defined(__x86_64__)
  if (HasAvx2()) i = UnpremultiplyEights(src, dst, pixels);
#endif
#if defined(__SSE2__)
  for (; i + 4 <= pixels; i += 4) UnpremultiplyFour(src + i * 4, dst + i * 4, r);
#endif
  for (; i < pixels; ++i) UnpremultiplyPixel(src + i * 4, dst + i * 4, r);
}

void BFHelpers::KeyFromAlphaRow(BYTE* bgra, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    BYTE* p = bgra + i * 4;
    // Alpha must be copied before it is overwritten. A second pass over the same row would find
    // 0xFF everywhere and turn it white.
    p[0] = p[1] = p[2] = p[3];
    p[3] = 0xFF;
  }
}

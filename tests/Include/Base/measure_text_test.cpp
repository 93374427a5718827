/*
 * Checks the helpers that turn media properties, numbers, times, flags and GUIDs into short texts,
 * mostly by running tables of inputs and expected strings. Small builders at file level make the
 * FourCC codes, video properties and timecodes that the tables use, and S turns results into
 * strings that compare by content. Beside the normal rows, the tests cover null input, buffers
 * that are too short and values outside the known ranges. The last test calls the GUID naming from
 * several threads, because its table is sorted on first use.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Base/VxClock.h"
#include "Base/VxText.h"
#include "dshow.h"

namespace {

// Comparing two char16_t pointers would compare addresses, so results go through a string. Null
// becomes a visible text, because building a std::u16string from null is undefined.
std::u16string S(const char16_t* text) { return text ? std::u16string(text) : std::u16string(u"(null)"); }

// The first letter goes into the lowest byte, so 'U','Y','V','Y' gives 0x59565955. The cast to
// BYTE keeps a negative char from spreading its sign into the higher bytes.
constexpr DWORD Fcc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | static_cast<DWORD>(static_cast<BYTE>(b)) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(c)) << 16 | static_cast<DWORD>(static_cast<BYTE>(d)) << 24;
}

TEST(MeasureText, AudPropsTexts) {
  struct Case {
    VX_AUD_PROPS props;
    const char16_t* text;
  };
  // The fields are channels, rate, bits and speaker mask; negative bits mean float, so -32 reads
  // 32f. The mask is written from bit 31 downwards and stops after the last 1: 0x2 gives thirty
  // zeros and a 1, and 0x80000000 gives a single 1.
  const Case cases[] = {
      {{2, 48000, 16, 0}, u"2,48000,16i:"},
      {{2, 48000, -32, 0}, u"2,48000,32f:"},
      {{-1, 0, 0, 0}, u"disabled"},
      {{0, 0, 0, 0}, u""},
      {{8, 48000, 24, 0x2}, u"8,48000,24i:0000000000000000000000000000001"},  // cut after the last 1
      {{16, 48000, 32, static_cast<LONG>(0x80000001u)}, u"16,48000,32i:10000000000000000000000000000001"},
      {{16, 48000, 32, static_cast<LONG>(0x80000000)}, u"16,48000,32i:1"},
      {{-1, 48000, 16, 0}, u"-1,48000,16i:"},  // off, but a format is given
  };
  for (const Case& c : cases) {
    WCHAR text[128];
    EXPECT_EQ(text, VxText::AudPropsToStr(&c.props, text));
    EXPECT_EQ(S(c.text), S(text));
  }
  WCHAR text[8] = u"x";
  // Null properties still write to the buffer: the old "x" is replaced by an empty text.
  VxText::AudPropsToStr(nullptr, text);
  EXPECT_EQ(u"", S(text));
}

TEST(MeasureText, Int64Grouped) {
  struct Case {
    LONGLONG value;
    const char16_t* text;
  };
  const Case cases[] = {
      {0, u"0"},
      {7, u"7"},
      {1000, u"1 000"},
      {1234567, u"1 234 567"},
      {-1000, u"-1 000"},
      {1000000000000000000ll, u"1 000 000 000 000 000 000"},
      {VX_TIME_INFINITE, u"9 223 372 036 854 775 807"},
      {-VX_TIME_INFINITE, u"-9 223 372 036 854 775 807"},
  };
  for (const Case& c : cases) {
    WCHAR text[64];
    EXPECT_EQ(S(c.text), S(Int64ToStrGrouped(c.value, text)));
  }
  WCHAR text[64] = u"untouched";
  // This value gets a fixed text as the return value and the buffer is not written, so callers
  // must use the returned pointer and not their own array.
  EXPECT_EQ(u"MINLONGLONG", S(Int64ToStrGrouped(VX_TIME_NONE, text)));
  EXPECT_EQ(u"untouched", S(text));
  EXPECT_EQ(nullptr, Int64ToStrGrouped(5, nullptr, 0));
}

TEST(MeasureText, ByteCounts) {
  struct Case {
    LONGLONG bytes;
    const char16_t* text;
  };
  // The value is divided by 1024 until it fits a unit, and exact results have no decimals: 1536 is
  // 1.500 KB but 1024 is 1 KB. 1500 TB is 1500 / 1024 = 1.465 PB. For -5 the low 32 bits are read
  // as 2^32 - 5.
  const Case cases[] = {
      {0, u"0 Bytes"},
      {1023, u"1023 Bytes"},
      {1024, u"1 KB"},
      {1536, u"1.500 KB"},
      {1048575, u"1023.999 KB"},
      {1048576, u"1 MB"},
      {1572864, u"1.500 MB"},
      {1073741824, u"1 GB"},
      {1099511627776ll, u"1 TB"},
      {1099511627776ll * 1000, u"1 000 TB"},
      {1099511627776ll * 1500, u"1.465 PB"},  // 1024 TB and more take the fifth division
      {1125899906842624ll, u"1 PB"},  // 2^50: one division more than the units up to TB
      {VX_TIME_INFINITE, u"8 192 PB"},
      {-5, u"4294967291 Bytes"},  // a negative count reads as unsigned 32 bits
  };
  for (const Case& c : cases) {
    WCHAR text[64];
    EXPECT_EQ(S(c.text), S(BytesToStr(c.bytes, text))) << c.bytes;
  }
  EXPECT_EQ(nullptr, BytesToStr(5, nullptr, 0));
}

TEST(MeasureText, BufferPositions) {
  struct Case {
    LONG flags;
    double pos;
  };
  // The position is a 7-bit number in bits 24 to 30 with its middle at 64. Below the middle the
  // distance is divided by 63, above it by 62: 32 gives -32 / 63, and Max, which holds 126, gives
  // 62 / 62 = 1. A field of 0 reads as 0.0, not as a low position, and bit 31 is ignored.
  const Case cases[] = {
      {0, 0.0},
      {eQvF_BufferPos_Min, 0.0},
      {eQvF_BufferPos_Max, 1.0},
      {eQvF_BufferPos_Zero, -1.0},
      {eQvF_BufferPos_Overflow, 63.0 / 62.0},
      {0x20000000 | eQvF_Live, (32 - 64) / 63.0},  // other flags do not count
      {static_cast<LONG>(0x80000000u) | eQvF_BufferPos_Max, 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.pos, BufferPosFromFlags(c.flags)) << std::hex << c.flags;
}

TEST(MeasureText, LetterTablesAndTextureNames) {
  const char16_t* interlace[] = {u"A", u"iT", u"iB", u"p", u"INV", u"OF"};
  for (LONG i = 0; i < 6; ++i) EXPECT_EQ(S(interlace[i]), S(InterlaceLetters(i)));
  // 259 has the low byte 3, which would read as "p"; the whole value has to be range-checked, not
  // just its low byte.
  for (LONG i : {6, -1, 256, 259}) EXPECT_EQ(u"ER", S(InterlaceLetters(i)));
  const char16_t* scale[] = {u"", u"I", u"L", u"C"};
  for (LONG i = 0; i < 4; ++i) EXPECT_EQ(S(scale[i]), S(ScaleTypeLetters(i)));
  for (LONG i : {4, 7, -1}) EXPECT_EQ(u"N", S(ScaleTypeLetters(i)));

  struct Case {
    LONG format;
    const char16_t* name;
    const char16_t* name2;
  };
  // The two functions differ for format 0, where the second gives an empty text. 0x2000 has a low
  // byte of 0 and so reads the same as format 0, while 116 and 255 lie past the named formats and
  // give the error text.
  const Case names[] = {
      {0, u"NONE", u""},
      {1, u"RGBA128T", u"RGBA128T"},
      {24, u"R10G10B10A2UN", u"R10G10B10A2UN"},
      {28, u"RGB32UN", u"RGB32UN"},
      {87, u"BGRA32UN", u"BGRA32UN"},
      {88, u"BGRX32UN", u"BGRX32UN"},
      {89, u"UNK", u"UNK"},
      {103, u"NV12", u"NV12"},
      {115, u"BGRA4444UN", u"BGRA4444UN"},
      {116, u"#ERR#", u"#ERR#"},
      {255, u"#ERR#", u"#ERR#"},
      {eGTF_GPU_Fields_BGRA32, u"BGRA32UN", u"BGRA32UN"},  // only the low 8 bits count
      {0x2000, u"NONE", u""},
  };
  for (const Case& c : names) {
    EXPECT_EQ(S(c.name), S(PixelFormatName(c.format))) << c.format;
    EXPECT_EQ(S(c.name2), S(PixelFormatName2(c.format))) << c.format;
  }
}

// Builds a 1920x1080 picture at 25 per second with two bytes per pixel (1920 * 2 = 3840). Aspect,
// scale type and GPU flags stay 0, so their parts of the text are left out unless a test sets
// them.
VX_VID_PROPS HD(DWORD fcc, eVxInterlace interlace) {
  VX_VID_PROPS p{};
  p.nWidth = 1920;
  p.nHeight = 1080;
  p.nRowBytes = 3840;
  p.fccType = static_cast<eQvCC>(fcc);
  p.dblRate = 25;
  p.eInterlace = interlace;
  return p;
}

TEST(MeasureText, VidPropsTexts) {
  struct Case {
    VX_VID_PROPS props;
    const char16_t* text;
  };
  VX_VID_PROPS aspect = HD(Fcc('U', 'Y', 'V', 'Y'), eVxI_Field1First);
  aspect.nAspectX = 16;
  aspect.nAspectY = 9;
  aspect.eScaleType = eVxST_LetterBox;
  VX_VID_PROPS gpu = HD(Fcc('U', 'Y', 'V', 'Y'), eVxI_Progressive);
  // This flag value yields both the format name and the " x2" suffix, while the RGBA32 value below
  // yields a name alone.
  gpu.eGPUFlags = eGTF_GPU_Fields_BGRA32;
  VX_VID_PROPS gpuOne = gpu;
  gpuOne.eGPUFlags = eGTF_GPU_RGBA32;
  VX_VID_PROPS halfAspect = HD(Fcc('U', 'Y', 'V', 'Y'), eVxI_Progressive);
  halfAspect.nAspectX = 4;  // y left 0: no aspect text
  VX_VID_PROPS onlyRate{};
  onlyRate.dblRate = 59.94;
  VX_VID_PROPS onlyWidth{};
  onlyWidth.nWidth = 720;  // height 0 with nothing else: says nothing
  VX_VID_PROPS negative = HD(0, eVxI_Default);
  negative.nHeight = -1080;
  negative.dblRate = 0;
  // The order is width(row bytes)xheight(code)@rate, followed directly by the interlace letters. A
  // code of 0 prints as BI_RGB, an unknown interlace value as ER, and a negative height keeps its
  // sign. A rate alone is enough to produce a text, but a width alone is not.
  const Case cases[] = {
      {VX_VID_PROPS{}, u""},
      {onlyWidth, u""},
      {HD(Fcc('U', 'Y', 'V', 'Y'), eVxI_Progressive), u"1920(3840)x1080(UYVY)@25.000p"},
      {aspect, u"1920(3840)x1080(UYVY)@25.000iT (16:9L)"},
      {gpu, u"1920(3840)x1080(UYVY)@25.000p GPU:BGRA32UN x2"},
      {gpuOne, u"1920(3840)x1080(UYVY)@25.000p GPU:RGB32UN"},
      {halfAspect, u"1920(3840)x1080(UYVY)@25.000p"},
      {HD(Fcc('U', 'Y', 'V', 'Y'), static_cast<eVxInterlace>(256)), u"1920(3840)x1080(UYVY)@25.000ER"},
      {onlyRate, u"0(0)x0(BI_RGB)@59.940A"},
      {negative, u"1920(3840)x-1080(BI_RGB)@0.000A"},
  };
  for (const Case& c : cases) {
    WCHAR text[256];
    EXPECT_EQ(text, VidPropsToStr(&c.props, text));
    EXPECT_EQ(S(c.text), S(text));
  }
  WCHAR text[8] = u"x";
  VidPropsToStr(nullptr, text);
  EXPECT_EQ(u"", S(text));
  // A short buffer gets the text cut.
  VX_VID_PROPS hd = HD(Fcc('U', 'Y', 'V', 'Y'), eVxI_Progressive);
  // The array has eight units, so seven characters and the terminator fit.
  VidPropsToStr(&hd, text);
  EXPECT_EQ(u"1920(38", S(text));
}

// The flags come in as a plain LONG so that the tables can combine named flags with raw bits such
// as 0x200.
VX_TIMECODE TC(LONG h, LONG m, LONG s, LONG f, LONG flags) {
  VX_TIMECODE tc{};
  tc.nHours = h;
  tc.nMinutes = m;
  tc.nSeconds = s;
  tc.nFrames = f;
  tc.eTCFlags = static_cast<eVxTimecodeFlags>(flags);
  return tc;
}

TEST(MeasureText, Timecodes) {
  struct Case {
    VX_TIMECODE tc;
    INT mode;
    const char16_t* text;
    const char16_t* text2;
  };
  // In mode -1 both forms add a field digit if the field bits are set: 0x200 gives 2 - 1 = 1,
  // 0x400 gives 4 - 1 = 3, and 0x100 is masked to 0 and prints 0. Mode 0 leaves the digit out. In
  // mode 1 the first form leaves it out while the second writes it even without field bits. The
  // drop-frame flag changes the last separator to a semicolon.
  const Case cases[] = {
      {TC(10, 0, 0, 12, eVxTCF_DropFrame | 0x200), -1, u"10:00:00;12.1", u"10:00:00;12.1"},
      {TC(10, 0, 0, 12, eVxTCF_DropFrame | 0x100), -1, u"10:00:00;12.0", u"10:00:00;12.0"},
      {TC(10, 0, 0, 12, eVxTCF_DropFrame), -1, u"10:00:00;12", u"10:00:00;12"},
      {TC(1, 2, 3, 4, 0), -1, u"01:02:03:04", u"01:02:03:04"},
      {TC(1, 2, 3, 4, 0x200), 0, u"01:02:03:04", u"01:02:03:04"},      // no field digit
      {TC(1, 2, 3, 4, 0), 1, u"01:02:03:04", u"01:02:03:04.0"},        // the second form always adds it
      {TC(1, 2, 3, 4, 0x200), 1, u"01:02:03:04", u"01:02:03:04.1"},
      {TC(1, 2, 3, 4, 0x400), -1, u"01:02:03:04.3", u"01:02:03:04.3"},  // mask 0x0E: 4 - 1
      {TC(1, 2, 3, 4, 0x300), -1, u"01:02:03:04.1", u"01:02:03:04.1"},  // 3 & 0x0E = 2
      {TC(1, 2, 3, 4, eVxTCF_Rate_25), -1, u"01:02:03:04", u"01:02:03:04"},
      {TC(100, 0, 0, 0, 0), -1, u"100:00:00:00", u"100:00:00:00"},
  };
  for (const Case& c : cases) {
    WCHAR text[64], text2[64];
    EXPECT_EQ(S(c.text), S(TimecodeToStr(&c.tc, text, c.mode)));
    EXPECT_EQ(S(c.text2), S(TimecodeToStr2(&c.tc, text2, c.mode)));
  }
  WCHAR text[8] = u"x";
  TimecodeToStr(nullptr, text);
  EXPECT_EQ(u"", S(text));
}

TEST(MeasureText, FrameTimes) {
  VX_TIME time{};
  time.rtStartTime = VX_TIME_SECOND;
  time.rtEndTime = VX_TIME_SECOND + 400000;
  time.tcFrame = TC(10, 0, 0, 12, eVxTCF_DropFrame | 0x200);
  time.eFFlags = static_cast<eVxFrameFlags>(eQvF_Live | eQvF_Break);
  WCHAR text[128];
  // 400000 units of 100 ns are 0.040 s. The flags follow the F in hex, padded to at least five
  // digits, so 0x101 becomes 00101.
  EXPECT_EQ(u"1.000..1.040(10:00:00;12.1)F00101", S(FrameTimeToStr(&time, text)));
  time.rtStartTime = VX_TIME_NONE;
  time.rtEndTime = VX_TIME_INFINITE;
  time.tcFrame = TC(0, 0, 0, 0, 0);
  time.eFFlags = static_cast<eVxFrameFlags>(eQvF_BufferPos_Max);
  // A missing start prints as "-" and an infinite end as "*", so neither sentinel shows up as a
  // huge number.
  EXPECT_EQ(u"-..*(00:00:00:00)F7E000000", S(FrameTimeToStr(&time, text)));
  FrameTimeToStr(nullptr, text);
  EXPECT_EQ(u"", S(text));
}

TEST(MeasureText, GuidNames) {
  // FourCCSubtype puts its 32-bit value into the first field of the GUID and leaves the common
  // tail 0000-0010-8000-00AA00389B71, which lets GuidName recognise tags and codes that have no
  // table entry.
  constexpr GUID kMp3 = corvane::dshow::FourCCSubtype(0x55);
  constexpr GUID kTag = corvane::dshow::FourCCSubtype(0x1610);
  constexpr GUID kHevc = corvane::dshow::FourCCSubtype(Fcc('H', 'E', 'V', 'C'));
  constexpr GUID kUnprintable = corvane::dshow::FourCCSubtype(0x01FFFFFF);
  constexpr GUID kFfff = corvane::dshow::FourCCSubtype(0xFFFF);  // above the tag range
  constexpr GUID kOther = corvane::com::GuidFromText("12345678-9ABC-DEF0-0102-030405060708");
  constexpr GUID kBaseFilter = corvane::com::GuidFromText("56A86895-0AD4-11CE-B03A-0020AF0BA770");
  constexpr GUID kCapture = corvane::com::GuidFromText("FB6C4281-0353-11D1-905F-0000C0CC16BA");
  struct Case {
    GUID guid;
    const char16_t* name;
  };
  // The table name wins; next comes a wave format tag, then a FourCC if its four bytes are
  // printable, and at last the plain registry form. 0xFFFF is too high for a tag and not printable
  // as a code, so it falls through to the registry form.
  const Case cases[] = {
      {GUID_NULL, u"GUID_NULL"},
      {CLSID_FilterGraph, u"Filter Graph"},
      {kBaseFilter, u"IBaseFilter"},
      {__uuidof(IPin), u"IPin"},
      {MEDIATYPE_Video, u"MEDIATYPE_Video"},
      {MEDIATYPE_Audio, u"MEDIATYPE_Audio"},
      {MEDIASUBTYPE_PCM, u"MEDIASUBTYPE_PCM"},
      {MEDIASUBTYPE_YUY2, u"MEDIASUBTYPE_YUY2"},
      {MEDIASUBTYPE_RGB32, u"MEDIASUBTYPE_RGB32"},
      {MEDIASUBTYPE_ARGB32, u"MEDIASUBTYPE_ARGB32"},
      {FORMAT_VideoInfo, u"FORMAT_VideoInfo"},
      {FORMAT_WaveFormatEx, u"FORMAT_WaveFormatEx"},
      {FORMAT_None, u"FORMAT_None"},
      {TIME_FORMAT_MEDIA_TIME, u"TIME_FORMAT_MEDIA_TIME"},
      {AMPROPSETID_Pin, u"AMPROPSETID_Pin"},
      {kCapture, u"PIN_CATEGORY_CAPTURE"},
      {CLSID_VideoInputDeviceCategory, u"Video Input Device Category"},
      {MEDIASUBTYPE_IEEE_FLOAT, u"TAG_0x3"},  // not in the table: a wave format tag
      {kMp3, u"TAG_0x55(MP3)"},
      {kTag, u"TAG_0x1610"},
      {kHevc, u"FCC_HEVC"},
      {MEDIASUBTYPE_NV12, u"FCC_NV12"},
      {kUnprintable, u"{01FFFFFF-0000-0010-8000-00AA00389B71}"},
      {kFfff, u"{0000FFFF-0000-0010-8000-00AA00389B71}"},
      {kOther, u"{12345678-9ABC-DEF0-0102-030405060708}"},
  };
  for (const Case& c : cases) {
    WCHAR text[128];
    EXPECT_EQ(S(c.name), S(GuidName(&c.guid, text))) << S(c.name).size();
    EXPECT_EQ(S(c.name), S(text));
  }
  // Sorted by the first call: the lookup answers from then on.
  EXPECT_EQ(u"MEDIASUBTYPE_PCM", S(GuidNameLookup(&MEDIASUBTYPE_PCM)));
  // The lookup knows just the table and gives an empty text for other GUIDs, while GuidName would
  // build one from the value.
  EXPECT_EQ(u"", S(GuidNameLookup(&kOther)));
  EXPECT_EQ(u"", S(GuidNameLookup(nullptr)));
  // This GUID has no table name, so its text would have to be built in the buffer; without one the
  // result is empty, not null.
  EXPECT_EQ(u"", S(GuidName(&kOther, nullptr, 0)));
  WCHAR shortText[6];
  // A table name is also copied into the buffer and cut there: five characters and the terminator.
  EXPECT_EQ(u"IBase", S(GuidName(&kBaseFilter, shortText)));
}

TEST(MeasureText, GuidRegistryForm) {
  // The registry form takes 36 characters, two braces and the terminator, 39 units in all, so 40
  // is enough.
  WCHAR text[40];
  EXPECT_EQ(u"{73646976-0000-0010-8000-00AA00389B71}", S(GuidToStr(&MEDIATYPE_Video, text)));
  EXPECT_EQ(u"{00000000-0000-0000-0000-000000000000}", S(GuidToStr(&GUID_NULL, text)));
  EXPECT_EQ(nullptr, GuidToStr(&GUID_NULL, nullptr, 0));
}

TEST(MeasureText, GuidNamesFromManyThreadsAtOnce) {
  // The first use sorts the table once; every thread sees complete names.
  std::vector<std::thread> threads;
  // The vector gets its full size before the threads start and each thread writes just its own
  // element, so no lock is needed. Growing it later would move the strings under the running
  // threads.
  std::vector<std::u16string> names(8);
  for (size_t t = 0; t < names.size(); ++t)
    threads.emplace_back([&, t] {
      WCHAR text[128];
      for (int i = 0; i < 200; ++i) GuidName(&FORMAT_VideoInfo2, text);
      names[t] = text;
    });
  // Joining first makes each thread's write to names complete and visible before the strings are
  // compared.
  for (auto& th : threads) th.join();
  for (const auto& n : names) EXPECT_EQ(u"FORMAT_VideoInfo2", n);
}

}  // namespace

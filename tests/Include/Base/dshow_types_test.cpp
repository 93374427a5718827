/*
 * Pins down the binary contract of the DirectShow declarations: record sizes and field offsets,
 * the values of the identifiers, and the ownership rules of the media type helpers. Identifiers
 * are compared both with each other and with fixed texts, so a mistake shared by a constant and
 * the function that builds it still shows. Two small helpers turn a four-letter code into a number
 * and a GUID into text for this. The ownership test follows a reference-counted object through
 * copying and freeing a media type and expects the count to return to where it began.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "TypeLib/VxTypes.h"
#include "com/refcounted.h"
#include "dshow.h"
#include "support/Support.h"

namespace {

// Works from the last letter to the first, so the first letter ends up in the lowest byte: "YUY2"
// gives 0x32595559. The array bound of 5 admits only literals of four letters plus the terminator.
constexpr uint32_t Fcc(const char (&s)[5]) {
  uint32_t code = 0;
  // Without the cast to unsigned, a letter above 0x7F could be sign-extended and overwrite the
  // bytes already collected.
  for (int i = 3; i >= 0; --i) code = code << 8 | static_cast<uint8_t>(s[i]);
  return code;
}

std::u16string Text(REFGUID g) {
  // The text form has 38 characters, braces included. The returned count of 39 includes the
  // terminator, so 40 places are enough.
  OLECHAR text[40];
  EXPECT_EQ(39, StringFromGUID2(g, text, 40));
  return text;
}

TEST(DShowTypes, RecordLayoutsMatchWindows) {
  // Format blocks travel between filters as raw bytes: every field must sit where the writer put it.
  static_assert(offsetof(VIDEOINFOHEADER, rcTarget) == 16);
  static_assert(offsetof(VIDEOINFOHEADER2, dwControlFlags) == 64);
  static_assert(offsetof(MPEG2VIDEOINFO, dwStartTimeCode) == 112);
  static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
  // This size holds for 8-byte pointers: pUnk and pbFormat are both 8 bytes wide and bring
  // alignment padding with them.
  EXPECT_EQ(88u, sizeof(AM_MEDIA_TYPE));
  EXPECT_EQ(88u, sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(112u, sizeof(VIDEOINFOHEADER2));
  EXPECT_EQ(104u, sizeof(MPEG1VIDEOINFO));
  // 112 bytes of VIDEOINFOHEADER2, five 4-byte fields and one 4-byte element of the sequence
  // header make 136.
  EXPECT_EQ(136u, sizeof(MPEG2VIDEOINFO));
  EXPECT_EQ(40u, sizeof(BITMAPINFOHEADER));
}

TEST(DShowTypes, FourCCSubtypesCarryTheirCode) {
  struct Case {
    GUID guid;
    uint32_t code;
  } cases[] = {
      {MEDIATYPE_Video, Fcc("vids")},       {MEDIATYPE_Audio, Fcc("auds")},
      {MEDIATYPE_Interleaved, Fcc("iavs")}, {MEDIATYPE_Text, Fcc("txts")},
      {MEDIATYPE_Midi, Fcc("mids")},
      {MEDIASUBTYPE_YUY2, Fcc("YUY2")},     {MEDIASUBTYPE_UYVY, Fcc("UYVY")},
      {MEDIASUBTYPE_YV12, Fcc("YV12")},     {MEDIASUBTYPE_NV12, Fcc("NV12")},
      {MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM},  {MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(Text(c.guid)));
    // A FourCC subtype is a fixed GUID whose first field is replaced by the code. The wave format
    // tags for PCM and float follow the same scheme.
    EXPECT_TRUE(IsEqualGUID(c.guid, corvane::dshow::FourCCSubtype(c.code)));
  }
  EXPECT_EQ(u"{32595559-0000-0010-8000-00AA00389B71}", Text(corvane::dshow::FourCCSubtype(Fcc("YUY2"))));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, KSDATAFORMAT_SUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_IEEE_FLOAT, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
}

TEST(DShowTypes, RgbSubtypesLeadWithThePixelFormatCodes) {
  // These subtypes do not use the common FourCC tail, so each one is spelled out in full. ARGB32
  // even has a different tail from the other five.
  struct Case {
    GUID guid;
    eQvCC code;
    const char16_t* text;
  } cases[] = {
      {MEDIASUBTYPE_RGB8, eQvCC_RGB8, u"{E436EB7A-524F-11CE-9F53-0020AF0BA770}"},
      {MEDIASUBTYPE_RGB565, eQvCC_RGB565, u"{E436EB7B-524F-11CE-9F53-0020AF0BA770}"},
      {MEDIASUBTYPE_RGB555, eQvCC_RGB555, u"{E436EB7C-524F-11CE-9F53-0020AF0BA770}"},
      {MEDIASUBTYPE_RGB24, eQvCC_RGB24, u"{E436EB7D-524F-11CE-9F53-0020AF0BA770}"},
      {MEDIASUBTYPE_RGB32, eQvCC_RGB32, u"{E436EB7E-524F-11CE-9F53-0020AF0BA770}"},
      {MEDIASUBTYPE_ARGB32, eQvCC_ARGB32, u"{773C9AC0-3274-11D0-B724-00AA006C1A01}"},
  };
  for (const auto& c : cases) {
    // The pixel format code can be read from the first GUID field here too, just as for FourCC
    // subtypes.
    EXPECT_EQ(static_cast<uint32_t>(c.code), c.guid.Data1);
    EXPECT_EQ(c.text, Text(c.guid));
  }
}

TEST(DShowTypes, InterfaceIdentifiersAttachToTheirTypes) {
  // The named constant and the identifier attached to the type are separate definitions, and
  // QueryInterface calls may use either, so they have to agree.
  EXPECT_TRUE(IsEqualGUID(IID_IBaseFilter, __uuidof(IBaseFilter)));
  EXPECT_TRUE(IsEqualGUID(IID_IMediaSample2, __uuidof(IMediaSample2)));
  EXPECT_EQ(u"{56A86891-0AD4-11CE-B03A-0020AF0BA770}", Text(__uuidof(IPin)));
  EXPECT_EQ(u"{89C31040-846B-11CE-97D3-00AA0055595A}", Text(__uuidof(IEnumMediaTypes)));
  EXPECT_EQ(u"{05589F80-C356-11CE-BF01-00AA0055595A}", Text(FORMAT_VideoInfo));
  EXPECT_EQ(u"{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}", Text(FORMAT_VideoInfo2));
  EXPECT_EQ(u"{05589F81-C356-11CE-BF01-00AA0055595A}", Text(FORMAT_WaveFormatEx));
}

// Counts references so that the helpers' AddRef/Release pairs can be checked.
struct CountedUnknown final : CRefCounted<CountedUnknown, IUnknown> {
  void FinalRelease() override {}  // lives on the test's stack
};

TEST(DShowTypes, BaseClassHelpersOwnBlockAndReference) {
  // The object starts with one reference of its own, so a count of 2 below means that the copy
  // holds exactly one more.
  CountedUnknown unk;
  BYTE block[4] = {1, 2, 3, 4};
  AM_MEDIA_TYPE source{};
  source.majortype = MEDIATYPE_Video;
  source.pUnk = &unk;
  source.cbFormat = sizeof(block);
  source.pbFormat = block;

  AM_MEDIA_TYPE* copy = CreateMediaType(&source);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(2u, unk.Refs());
  // The copy must have its own block. With a shared pointer, DeleteMediaType would try to free the
  // array on the stack.
  ASSERT_NE(block, copy->pbFormat);
  EXPECT_EQ(0, std::memcmp(block, copy->pbFormat, sizeof(block)));
  DeleteMediaType(copy);
  EXPECT_EQ(1u, unk.Refs());
  // Null is accepted and does nothing.
  DeleteMediaType(nullptr);

  AM_MEDIA_TYPE target{};
  EXPECT_HR(S_OK, CopyMediaType(&target, &source));
  // Releases what the record holds but not the record itself, which is on the stack here.
  // DeleteMediaType also frees the record. The cleared fields keep a second call from releasing
  // anything twice.
  FreeMediaType(target);
  EXPECT_EQ(nullptr, target.pbFormat);
  EXPECT_EQ(0u, target.cbFormat);
  EXPECT_EQ(nullptr, target.pUnk);
  EXPECT_EQ(1u, unk.Refs());
}

}  // namespace

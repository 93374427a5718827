/*
 * Checks the audio side of DirectShow media types: whether a wave format is consistent in itself,
 * whether a media type matches an expected format tag, and the conversion between format blocks
 * and the compact VX_AUD_PROPS. The tables start from a valid 48 kHz stereo format and vary its
 * fields. Blocks made by WaveFormatFromAudProps also serve as input for AudPropsFromMediaType, so
 * a change to the first can show up in the tests of the second.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "DSTL/DSAudioType.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

// The fields are tag, channels, rate, bytes per second, block align, bits and extension size. Two
// channels of 16 bits make a block of 4 bytes, and 48000 x 4 gives 192000.
constexpr WAVEFORMATEX kPcm48k16{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};

// The result borrows the block: pbFormat points at the caller's memory, so the block must outlive
// the media type, which must not be freed as an owning one. cb is the declared size and may differ
// from the real one, which is how the tests present truncated blocks.
AM_MEDIA_TYPE AudioType(const GUID& subtype, const void* block, ULONG cb) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = subtype;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = cb;
  mt.pbFormat = static_cast<BYTE*>(const_cast<void*>(block));
  return mt;
}

TEST(DShowAudioType, WaveFormatConsistency) {
  struct Case {
    // In the overflow case 0x80000000 x 3 is 0x180000000, whose low 32 bits equal the stated
    // 0x80000000. A product taken in 32 bits would match and let the format through.
    WAVEFORMATEX wfx;
    HRESULT hr;
  } cases[] = {
      {kPcm48k16, S_OK},
      {{WAVE_FORMAT_EXTENSIBLE, 2, 48000, 192000, 4, 16, 22}, S_OK},
      {{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0}, VFW_E_INVALIDMEDIATYPE},
      {{WAVE_FORMAT_PCM, 0, 48000, 192000, 4, 16, 0}, VFW_E_INVALIDMEDIATYPE},
      {{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 0, 0}, VFW_E_INVALIDMEDIATYPE},
      {{WAVE_FORMAT_PCM, 2, 48000, 144000, 3, 16, 0}, VFW_E_INVALIDMEDIATYPE},  // align below 2 x 16 bits
      {{WAVE_FORMAT_PCM, 2, 48000, 192001, 4, 16, 0}, VFW_E_INVALIDMEDIATYPE},
      {{WAVE_FORMAT_PCM, 2, 48000, 384000, 8, 16, 0}, S_OK},  // padded blocks are allowed
      {{WAVE_FORMAT_PCM, 3, 0x80000000u, 0x80000000u, 3, 8, 0}, VFW_E_INVALIDMEDIATYPE},  // rate x align wraps 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wfx.wFormatTag << " " << c.wfx.nChannels << " " << c.wfx.nBlockAlign);
    EXPECT_HR(c.hr, WaveFormatCheck(&c.wfx));
  }
  EXPECT_HR(E_POINTER, WaveFormatCheck(nullptr));
}

TEST(DShowAudioType, MediaTypeCheck) {
  // With 0 bits and a block of 1536 this would fail the PCM arithmetic, yet it passes under its
  // own tag, so that arithmetic must stay limited to PCM.
  const WAVEFORMATEX ac3{0x2000, 6, 48000, 48000, 1536, 0, 0};
  const WAVEFORMATEX badPcm{WAVE_FORMAT_PCM, 2, 48000, 1, 4, 16, 0};
  using corvane::dshow::FourCCSubtype;
  struct Case {
    GUID subtype;
    const WAVEFORMATEX* wfx;
    // 18 bytes is the full WAVEFORMATEX; 16 leaves out the trailing extension size, which is still
    // accepted for PCM.
    ULONG cb;
    WORD expected;
    HRESULT hr;
  } cases[] = {
      {MEDIASUBTYPE_PCM, &kPcm48k16, 18, WAVE_FORMAT_PCM, S_OK},
      {MEDIASUBTYPE_PCM, &kPcm48k16, 16, WAVE_FORMAT_EXTENSIBLE, S_OK},
      {MEDIASUBTYPE_PCM, &kPcm48k16, 18, 0x2000, VFW_E_INVALIDSUBTYPE},
      {MEDIASUBTYPE_PCM, &badPcm, 18, WAVE_FORMAT_PCM, VFW_E_INVALIDMEDIATYPE},
      {MEDIASUBTYPE_PCM, &kPcm48k16, 15, WAVE_FORMAT_PCM, VFW_E_INVALIDMEDIATYPE},  // shorter than its fields
      {MEDIASUBTYPE_PCM, nullptr, 18, WAVE_FORMAT_PCM, VFW_E_INVALIDMEDIATYPE},
      {FourCCSubtype(0x2000), &ac3, 18, 0x2000, S_OK},
      {FourCCSubtype(0x2000), &ac3, 18, 0x2001, VFW_E_INVALIDSUBTYPE},
      {MEDIASUBTYPE_IEEE_FLOAT, &ac3, 18, 0x2000, VFW_E_INVALIDSUBTYPE},
      {FourCCSubtype(0x0092), &ac3, 18, 0x2000, VFW_E_INVALIDSUBTYPE},
      {FourCCSubtype(0x0240), &ac3, 18, 0x2000, VFW_E_INVALIDSUBTYPE},
      {FourCCSubtype(0x0241), &ac3, 18, 0x2000, VFW_E_INVALIDSUBTYPE},
      {GUID_NULL, &ac3, 18, 0x2000, VFW_E_INVALIDSUBTYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.subtype.Data1 << " cb " << std::dec << c.cb << " tag "
                                    << c.expected);
    const AM_MEDIA_TYPE mt = AudioType(c.subtype, c.wfx, c.cb);
    EXPECT_HR(c.hr, AudioMediaTypeCheck(&mt, c.expected));
  }
  AM_MEDIA_TYPE video = AudioType(MEDIASUBTYPE_PCM, &kPcm48k16, 18);
  video.majortype = MEDIATYPE_Video;
  EXPECT_HR(VFW_E_INVALIDMEDIATYPE, AudioMediaTypeCheck(&video, WAVE_FORMAT_PCM));
  // The major type is restored first, so the format type is the one thing wrong in the next check.
  video.majortype = MEDIATYPE_Audio;
  video.formattype = FORMAT_VideoInfo;
  EXPECT_HR(VFW_E_INVALIDMEDIATYPE, AudioMediaTypeCheck(&video, WAVE_FORMAT_PCM));
  EXPECT_HR(E_POINTER, AudioMediaTypeCheck(nullptr, WAVE_FORMAT_PCM));
}

TEST(DShowAudioType, PropsFromWaveFormats) {
  WAVEFORMATEXTENSIBLE extFloat{};
  // The braced list's array lives until the end of this statement, so its pointer is good for this
  // call but must not be kept. A negative bit count stands for float samples.
  WaveFormatFromAudProps(std::data({VX_AUD_PROPS{8, 96000, -32, 0}}), &extFloat);
  WAVEFORMATEXTENSIBLE ext24{};
  WaveFormatFromAudProps(std::data({VX_AUD_PROPS{2, 48000, 24, 0}}), &ext24);
  const WAVEFORMATEX float32{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 352800, 8, 32, 0};
  // A float tag with an extension size of 22 is judged by the sub-format, which says PCM here.
  WAVEFORMATEXTENSIBLE tagOnly = ext24;
  tagOnly.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  struct Case {
    const void* block;
    // An extensible block takes 40 bytes: the 18 of WAVEFORMATEX plus the 22 announced in its
    // extension size.
    ULONG cb;
    VX_AUD_PROPS expected;
  } cases[] = {
      {&kPcm48k16, 18, {2, 48000, 16, 0}},
      {&float32, 18, {2, 44100, -32, 0}},
      {&extFloat, 40, {8, 96000, -32, 0}},
      {&ext24, 40, {2, 48000, 24, 0}},
      {&tagOnly, 40, {2, 48000, 24, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.expected.nChannels << "/" << c.expected.nBitsPerSample);
    // The subtype is PCM for the float blocks too, yet they must yield -32: the answer comes from
    // the format block, not from the subtype.
    const AM_MEDIA_TYPE mt = AudioType(MEDIASUBTYPE_PCM, c.block, c.cb);
    // Filled with nines so that a field left unwritten shows up in the comparison.
    VX_AUD_PROPS props{9, 9, 9, 9};
    ASSERT_HR(S_OK, AudPropsFromMediaType(&mt, &props));
    EXPECT_EQ(0, std::memcmp(&c.expected, &props, sizeof(props)));
  }
}

TEST(DShowAudioType, PropsRefuseWhatIsNotThere) {
  VX_AUD_PROPS props{};
  AM_MEDIA_TYPE mt = AudioType(MEDIASUBTYPE_PCM, &kPcm48k16, 18);
  EXPECT_HR(E_INVALIDARG, AudPropsFromMediaType(nullptr, &props));
  EXPECT_HR(E_INVALIDARG, AudPropsFromMediaType(&mt, nullptr));
  mt.formattype = FORMAT_VideoInfo;
  EXPECT_HR(E_INVALIDARG, AudPropsFromMediaType(&mt, &props));
  mt.formattype = FORMAT_WaveFormatEx;
  mt.pbFormat = nullptr;
  EXPECT_HR(E_INVALIDARG, AudPropsFromMediaType(&mt, &props));

  corvane::test::LogCapture capture;
  // AudioMediaTypeCheck takes a 16-byte PCM block, but this conversion refuses it and logs the
  // failed condition.
  mt = AudioType(MEDIASUBTYPE_PCM, &kPcm48k16, 16);
  EXPECT_HR(E_INVALIDARG, AudPropsFromMediaType(&mt, &props));
  EXPECT_EQ(1u, capture.Matching(u"_pMT->cbFormat >= sizeof(WAVEFORMATEX)").size());

  // An extension size that promises a sub-format the block does not hold.
  WAVEFORMATEXTENSIBLE ext{};
  WaveFormatFromAudProps(std::data({VX_AUD_PROPS{2, 48000, 16, 0}}), &ext);
  mt = AudioType(MEDIASUBTYPE_PCM, &ext, 18);
  EXPECT_HR(E_INVALIDARG, AudPropsFromMediaType(&mt, &props));
  // Still the one line from the 16-byte case: this refusal adds nothing to the log.
  EXPECT_EQ(1u, capture.Lines().size());
}

TEST(DShowAudioType, ExtensibleFormatFromProps) {
  struct Case {
    VX_AUD_PROPS props;
    // The container is rounded up to whole bytes while valid keeps the real depth: 20 bits sit in
    // 24, six channels make an align of 18, and 18 x 48000 is 864000.
    WORD bits, align, valid;
    // The mask has one low bit per channel, so 6 channels give 0x3F. From 32 channels on it stays
    // at all ones, where a plain 32-bit shift by the channel count would be undefined.
    DWORD bytesPerSec, mask;
    bool isFloat;
  } cases[] = {
      {{2, 48000, -32, 0}, 32, 8, 32, 384000, 0x3, true},
      {{2, 48000, 16, 0}, 16, 4, 16, 192000, 0x3, false},
      {{6, 48000, 20, 0}, 24, 18, 20, 864000, 0x3F, false},
      {{1, 801, 24, 0}, 24, 3, 24, 2403, 0x1, false},
      {{31, 48000, 32, 0}, 32, 124, 32, 5952000, 0x7FFFFFFF, false},
      {{32, 48000, 32, 0}, 32, 128, 32, 6144000, 0xFFFFFFFF, false},
      {{128, 48000, 16, 0}, 16, 256, 16, 12288000, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.props.nChannels << "/" << c.props.nBitsPerSample);
    WAVEFORMATEXTENSIBLE wfx;
    std::memset(&wfx, 0xCC, sizeof(wfx));
    WaveFormatFromAudProps(&c.props, &wfx);
    EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, wfx.Format.wFormatTag);
    EXPECT_EQ(c.props.nChannels, wfx.Format.nChannels);
    EXPECT_EQ(static_cast<DWORD>(c.props.nSamplesPerSec), wfx.Format.nSamplesPerSec);
    EXPECT_EQ(c.bits, wfx.Format.wBitsPerSample);
    EXPECT_EQ(c.align, wfx.Format.nBlockAlign);
    EXPECT_EQ(c.bytesPerSec, wfx.Format.nAvgBytesPerSec);
    EXPECT_EQ(22, wfx.Format.cbSize);
    EXPECT_EQ(c.valid, wfx.Samples.wValidBitsPerSample);
    EXPECT_EQ(c.mask, wfx.dwChannelMask);
    EXPECT_TRUE(IsEqualGUID(c.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM, wfx.SubFormat));
  }

  // Several entries sit just past an accepted limit: 129 channels where 128 pass, 800 Hz where 801
  // passes. Others are 8-bit samples and 16-bit float.
  const VX_AUD_PROPS unusable[] = {{0, 48000, 16, 0}, {129, 48000, 16, 0}, {2, 800, 16, 0},
                                   {2, 48000, 8, 0},  {2, 48000, -16, 0}, {-1, 48000, 16, 0}};
  const WAVEFORMATEXTENSIBLE zero{};
  for (const auto& p : unusable) {
    WAVEFORMATEXTENSIBLE wfx;
    std::memset(&wfx, 0xCC, sizeof(wfx));
    WaveFormatFromAudProps(&p, &wfx);
    // The result is read from the structure alone, so a refusal must clear all of it, with none of
    // the 0xCC filling left.
    EXPECT_EQ(0, std::memcmp(&zero, &wfx, sizeof(wfx))) << p.nChannels << "/" << p.nSamplesPerSec << "/"
                                                        << p.nBitsPerSample;
  }
  WAVEFORMATEXTENSIBLE wfx;
  std::memset(&wfx, 0xCC, sizeof(wfx));
  WaveFormatFromAudProps(nullptr, &wfx);
  EXPECT_EQ(0, std::memcmp(&zero, &wfx, sizeof(wfx)));
}

}  // namespace

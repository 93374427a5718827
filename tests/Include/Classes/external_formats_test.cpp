// IVxFormatImpl: the Input, Convert, Override and Output formats of an object and its lists of
// offered formats.
#include <vector>

#include "../Base/LogCapture.h"
#include "Base/VxVideoFormat.h"
#include "Devices/VxFormats.h"
#include "Devices/VxPropsImpl.h"
#include "atlcom.h"
#include "support/Support.h"

namespace {

// Exercises the format slots of one object by setting a format, reading it back, and checking both
// the stored record and the returned HRESULT. A set that changes the Convert slot calls back into
// the owner, which appends the record to one of two vectors; the tests read these to tell a real
// change from a repeated or refused one. Output is never stored directly at first: _FormatUpdate
// derives it from an input record, with the Override and Convert slots applied. The fixture builds
// a fresh owner per test, so slots and vectors start out empty.
constexpr HRESULT kTypeNotAccepted = static_cast<HRESULT>(0x8004022A);

// An object with formats and properties; it records the Convert formats it hands on.
class CFormatOwner : public CComObjectRootEx<CComMultiThreadModel>,
                     public IVxFormatImpl<CFormatOwner, IVxFormat>,
                     public IVxPropsImpl<CFormatOwner, IVxProps> {
 public:
  BEGIN_COM_MAP(CFormatOwner)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()

  void FormatVideoHandOver_I(const VX_VID_PROPS& v) { m_videoHandedOn.push_back(v); }
  // Off by default: RefusedSets relies on an Output set failing until this has been called.
  void OutputSetAllow() { m_Formats.m_bOutputSet = true; }
  void FormatAudioHandOver_I(const VX_AUD_PROPS& a) { m_audioHandedOn.push_back(a); }

  // Copies, so a test can still inspect the record as it was at the time of the callback after
  // later sets.
  std::vector<VX_VID_PROPS> m_videoHandedOn;
  std::vector<VX_AUD_PROPS> m_audioHandedOn;
};

// Leaves size, rate and the other fields at zero, so the standard alone has to define them. With
// the default FourCC of 0 the slot chooses the pixel format as well.
VX_VID_PROPS Std(LONG format, eQvCC fcc = static_cast<eQvCC>(0)) {
  VX_VID_PROPS v{};
  v.eVideoFormat = static_cast<eVxVideoFormat>(format);
  v.fccType = fcc;
  return v;
}

class ExternalFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HR(S_OK, CComObject<CFormatOwner>::CreateInstance(&owner_));
    // CreateInstance returns an object with a reference count of zero. This takes the first
    // reference, which keeps owner_ valid for the whole test and destroys the object with the
    // fixture.
    holder_ = static_cast<IVxFormat*>(owner_);
  }
  // The HRESULT is dropped unless the caller passes hr, so a test that cares about success has to
  // ask for it.
  VX_VID_PROPS Video(eVxFormatType type, HRESULT* hr = nullptr, LONG* index = nullptr) {
    VX_VID_PROPS v{};
    CComBSTR name;
    const HRESULT got = owner_->FormatVideoGet(type, &v, index, &name);
    if (hr) *hr = got;
    return v;
  }
  VX_AUD_PROPS Audio(eVxFormatType type) {
    VX_AUD_PROPS a{};
    owner_->FormatAudioGet(type, &a, nullptr, nullptr);
    return a;
  }

  CComObject<CFormatOwner>* owner_ = nullptr;
  CComPtr<IVxFormat> holder_;
};

TEST_F(ExternalFormats, ConvertTakesTheSlotsPixelFormatInTheOrderOfItsDefinition) {
  VX_VID_PROPS v = Std(eVxVF_HD1080_25p, eQvCC_UYVY);
  ASSERT_HR(S_OK, owner_->FormatVideoSet(eQvT_Convert, &v));
  EXPECT_EQ(eQvCC_UYVY, Video(eQvT_Convert).fccType);  // a given FourCC is kept
  v = Std(eVxVF_HD1080_2997p);
  ASSERT_HR(S_OK, owner_->FormatVideoSet(eQvT_Convert, &v));
  // The request left the FourCC at zero: the HD standard gets HDYC, while PAL below gets UYVY.
  EXPECT_EQ(eQvCC_HDYC, Video(eQvT_Convert).fccType);

  v = Std(eVxVF_PAL);  // standard definition
  ASSERT_HR(S_OK, owner_->FormatVideoSet(eQvT_Convert, &v));
  EXPECT_EQ(eQvCC_UYVY, Video(eQvT_Convert).fccType);
  v = Std(eVxVF_PAL);
  EXPECT_HR(S_FALSE, owner_->FormatVideoSet(eQvT_Convert, &v));  // same again: nothing changes
  EXPECT_EQ(eQvCC_UYVY, Video(eQvT_Convert).fccType);

  // Every change of the Convert slot is handed on; the unchanged set is not.
  EXPECT_EQ(3u, owner_->m_videoHandedOn.size());
  // Index 1 is the 29.97 set, which named no FourCC; the owner receives the completed record, not
  // the request.
  EXPECT_EQ(eQvCC_HDYC, owner_->m_videoHandedOn[1].fccType);
}

TEST_F(ExternalFormats, SameStandardConvertTwiceChangesOnlyTheScaleType) {
  VX_VID_PROPS v = Std(eVxVF_HD1080_25p, eQvCC_HDYC);
  ASSERT_HR(S_OK, owner_->FormatVideoSet(eQvT_Convert, &v));
  const VX_VID_PROPS before = Video(eQvT_Convert);
  v = Std(eVxVF_HD1080_25p, eQvCC_HDYC);
  v.eScaleType = static_cast<eVxScaleType>(2);
  // S_FALSE does not mean that nothing was stored: the new scale type is kept, but the owner is
  // not called again.
  EXPECT_HR(S_FALSE, owner_->FormatVideoSet(eQvT_Convert, &v));
  VX_VID_PROPS after = Video(eQvT_Convert);
  EXPECT_EQ(2, static_cast<INT>(after.eScaleType));
  // With the one expected difference levelled out, the memcmp shows that no other field moved.
  after.eScaleType = before.eScaleType;
  EXPECT_EQ(0, memcmp(&before, &after, sizeof before));
  EXPECT_EQ(1u, owner_->m_videoHandedOn.size());
}

TEST_F(ExternalFormats, InputWithOnlyARateIsStoredAsGivenAndListedCompleted) {
  VX_VID_PROPS convert = Std(eVxVF_HD1080_25p, eQvCC_HDYC);
  ASSERT_HR(S_OK, owner_->FormatVideoSet(eQvT_Convert, &convert));
  LONG count = 0;
  ASSERT_HR(S_OK, owner_->FormatVideoGetCount(eQvT_Input, &count));
  EXPECT_EQ(95, count);

  VX_VID_PROPS v{};
  v.dblRate = 50.0;
  // A row size without a picture size is not kept; it reads back as 0 below.
  v.nRowBytes = 1234;
  ASSERT_HR(S_OK, owner_->FormatVideoSet(eQvT_Input, &v));
  const VX_VID_PROPS stored = Video(eQvT_Input);
  EXPECT_EQ(50.0, stored.dblRate);
  EXPECT_EQ(0, stored.nRowBytes);
  EXPECT_EQ(0, stored.nWidth);
  EXPECT_TRUE(owner_->m_videoHandedOn.size() == 1);  // Input is not handed on

  ASSERT_HR(S_OK, owner_->FormatVideoGetCount(eQvT_Input, &count));
  // The partial Input adds one entry to the 95 standard ones, at the last index, 95.
  ASSERT_EQ(96, count);
  VX_VID_PROPS listed{};
  CComBSTR name;
  ASSERT_HR(S_OK, owner_->FormatVideoGetByIndex(eQvT_Input, 95, &listed, &name));
  // The listed entry has its missing width filled in, yet keeps the requested rate of 50 rather
  // than the 25 of the Convert format. The stored record above still has width 0.
  EXPECT_EQ(1920, listed.nWidth);
  EXPECT_EQ(50.0, listed.dblRate);
}

TEST_F(ExternalFormats, OutputFollowsTheInputWithTheOverrideApplied) {
  VX_AV_PROPS input{};
  VidPropsInit(&input.vidProps, eVxVF_HD1080_50i, eQvCC_HDYC, 0, true);
  input.audProps = {2, 48000, 16, 0};
  VX_AV_PROPS out{};
  EXPECT_EQ(0, owner_->_FormatUpdate(&input, &out));

  HRESULT hr = E_FAIL;
  VX_VID_PROPS output = Video(eQvT_Output, &hr);
  EXPECT_HR(S_OK, hr);
  EXPECT_TRUE(VidPropsEqual(&output, &input.vidProps, 0));
  EXPECT_NE(eVxI_Progressive, output.eInterlace);

  VX_VID_PROPS override{};
  // Only the interlace field is set, so the width of 1920 still comes from the input. The Output
  // read that follows reflects the override without another _FormatUpdate, and reports one field
  // as progressive.
  override.eInterlace = eVxI_OneField;
  ASSERT_HR(S_OK, owner_->FormatVideoSet(eQvT_Override, &override));
  output = Video(eQvT_Output);
  EXPECT_EQ(eVxI_Progressive, output.eInterlace);
  EXPECT_EQ(1920, output.nWidth);

  // A Convert audio format changes the output audio.
  VX_AUD_PROPS convert{6, 0, 0, 0};
  ASSERT_HR(S_OK, owner_->FormatAudioSet(eQvT_Convert, &convert));
  VX_AV_PROPS again{};
  // A null input reuses the one from the first call: 48000 Hz and 16 bits come from there, the 6
  // channels from Convert. The result was 0 while nothing altered the input.
  EXPECT_EQ(3, owner_->_FormatUpdate(nullptr, &again));
  EXPECT_EQ(6, again.audProps.nChannels);
  EXPECT_EQ(48000, again.audProps.nSamplesPerSec);
  EXPECT_EQ(16, again.audProps.nBitsPerSample);
}

TEST_F(ExternalFormats, AudioSetMergesWithTheStoredRecord) {
  VX_AUD_PROPS a{2, 44100, 16, 0x2};
  ASSERT_HR(S_OK, owner_->FormatAudioSet(eQvT_Convert, &a));
  // Zero fields mean "not given" and keep the stored value: {2, 44100, 16, 0x2} merged with {0,
  // 48000, 0, 0} gives {2, 48000, 16, 0x2}.
  a = {0, 48000, 0, 0};
  ASSERT_HR(S_OK, owner_->FormatAudioSet(eQvT_Convert, &a));
  const VX_AUD_PROPS stored = Audio(eQvT_Convert);
  EXPECT_EQ(2, stored.nChannels);
  EXPECT_EQ(48000, stored.nSamplesPerSec);
  EXPECT_EQ(16, stored.nBitsPerSample);
  EXPECT_EQ(0x2, stored.nTrackSplitBits);
  // The zero split bits do not clear the stored 0x2, so the merge changes nothing and the owner is
  // not called a third time.
  a = {2, 48000, 16, 0};
  EXPECT_HR(S_FALSE, owner_->FormatAudioSet(eQvT_Convert, &a));
  EXPECT_EQ(2u, owner_->m_audioHandedOn.size());

  // Audio off is stored as given, and reported as a valid state.
  a = {-1, 0, 0, 0};
  ASSERT_HR(S_OK, owner_->FormatAudioSet(eQvT_Input, &a));
  VX_AUD_PROPS got{};
  LONG index = 0;
  EXPECT_HR(S_OK, owner_->FormatAudioGet(eQvT_Input, &got, &index, nullptr));
  EXPECT_EQ(-1, got.nChannels);
  // The last entry of the audio list, the one with -1 channels.
  EXPECT_EQ(217, index);
}

TEST_F(ExternalFormats, AudioListAndIndexBounds) {
  LONG count = 0;
  ASSERT_HR(S_OK, owner_->FormatAudioGetCount(eQvT_Convert, &count));
  EXPECT_EQ(218, count);
  // Filled with sevens so that the zeros read for entry 0 must have been written by the call.
  VX_AUD_PROPS a{7, 7, 7, 7};
  CComBSTR name;
  ASSERT_HR(S_OK, owner_->FormatAudioGetByIndex(eQvT_Convert, 0, &a, &name));
  EXPECT_EQ(0, a.nChannels);
  EXPECT_EQ(0, a.nSamplesPerSec);
  ASSERT_HR(S_OK, owner_->FormatAudioGetByIndex(eQvT_Convert, 1, &a, nullptr));
  EXPECT_EQ(2, a.nChannels);
  EXPECT_EQ(96000, a.nSamplesPerSec);
  EXPECT_EQ(16, a.nBitsPerSample);
  ASSERT_HR(S_OK, owner_->FormatAudioGetByIndex(eQvT_Convert, 217, &a, nullptr));
  EXPECT_EQ(-1, a.nChannels);
  corvane::test::LogCapture capture;
  // An index equal to the count is the first one out of range. It yields S_FALSE, not a failure
  // code, and one log message.
  EXPECT_HR(S_FALSE, owner_->FormatAudioGetByIndex(eQvT_Convert, 218, &a, nullptr));
  EXPECT_HR(S_FALSE, owner_->FormatVideoGetByIndex(eQvT_Convert, 95, nullptr, nullptr));
  EXPECT_EQ(2u, capture.Matching(u"Index is incorrect (is device closed?)").size());
}

TEST_F(ExternalFormats, RefusedSets) {
  VX_VID_PROPS v = Std(eVxVF_HD1080_25p, eQvCC_HDYC);
  VX_AUD_PROPS a{2, 48000, 16, 0};
  EXPECT_HR(E_INVALIDARG, owner_->FormatVideoSet(eQvT_Output, &v));
  EXPECT_HR(E_INVALIDARG, owner_->FormatAudioSet(eQvT_Output, &a));
  // Override exists for video only; audio refuses it for both set and get.
  EXPECT_HR(E_INVALIDARG, owner_->FormatAudioSet(eQvT_Override, &a));
  EXPECT_HR(E_INVALIDARG, owner_->FormatVideoSet(static_cast<eVxFormatType>(4), &v));
  EXPECT_HR(E_INVALIDARG, owner_->FormatAudioGet(eQvT_Override, &a, nullptr, nullptr));
  LONG count = 0;
  EXPECT_HR(E_INVALIDARG, owner_->FormatVideoGetCount(static_cast<eVxFormatType>(-1), &count));
  EXPECT_HR(E_INVALIDARG, owner_->FormatAudioGetCount(static_cast<eVxFormatType>(4), &count));

  v = Std(eVxVF_HD1080_25p, static_cast<eQvCC>(0x31313131));  // "1111": no pixel format
  EXPECT_HR(kTypeNotAccepted, owner_->FormatVideoSet(eQvT_Convert, &v));
  v = Std(eVxVF_HD1080_25p, eQvCC_NV12);  // only with a GPU pipeline
  EXPECT_HR(kTypeNotAccepted, owner_->FormatVideoSet(eQvT_Convert, &v));
  EXPECT_TRUE(owner_->m_videoHandedOn.empty());
  EXPECT_TRUE(owner_->m_audioHandedOn.empty());

  // An object that allows setting its Output uses it as the Convert slot.
  owner_->OutputSetAllow();
  v = Std(eVxVF_HD1080_25p, eQvCC_HDYC);
  EXPECT_HR(S_OK, owner_->FormatVideoSet(eQvT_Output, &v));
  // The Output set landed in the Convert slot.
  EXPECT_EQ(eVxVF_HD1080_25p, Video(eQvT_Convert).eVideoFormat);
}

TEST_F(ExternalFormats, RgbConvertIsStoredBottomUp) {
  VX_VID_PROPS v{};
  v.fccType = eQvCC_RGB32;
  v.nWidth = 1280;
  v.nHeight = 720;
  v.dblRate = 25.0;
  ASSERT_HR(S_OK, owner_->FormatVideoSet(eQvT_Convert, &v));
  // The positive height of 720 is stored negated.
  EXPECT_EQ(-720, Video(eQvT_Convert).nHeight);
  ASSERT_EQ(1u, owner_->m_videoHandedOn.size());
  // Only the magnitude is checked here, so the sign of the handed-on height is left open.
  EXPECT_EQ(720, std::abs(owner_->m_videoHandedOn[0].nHeight));
}

}  // namespace

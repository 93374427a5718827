// Frames made from audio-video properties: their interfaces, one consistent frame record, and the
// bytes of pictures and sound where the plane record and the audio address say.
#include <numeric>

#include "Base/VxPlanes.h"
#include "RuntimeTest.h"
#include "win/utf.h"

namespace {

using namespace corvane::test;

// One format under test. The sign of height matters: RGB32 at height 48 is expected bottom-up and
// ARGB32 at -48 top-down, while the YUV cases have positive heights and are top-down. planes is
// the number of non-zero plane addresses expected in the record.
struct PictureCase {
  const char* name;
  eQvCC fcc;
  LONG width;
  LONG height;
  int planes;
  bool bottomUp;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class FramePictures : public ::testing::TestWithParam<PictureCase> {};

// Makes one frame from known bytes and reads it back through three interfaces, checking that they
// report the same addresses, sizes and contents. The ASSERT checks guard pointers that later lines
// dereference, so they must stay ahead of them.
TEST_P(FramePictures, BytesLandWhereThePlaneRecordSays) {
  const PictureCase& c = GetParam();
  VX_AV_PROPS props = AVProps(c.fcc, c.width, c.height, 2);
  const ULONGLONG size = VidPropsBufferSize(&props.vidProps);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> picture(size);
  // i * 7 alone repeats after 256 bytes, so a row copied from the wrong place could still match.
  // The i / 251 term breaks this: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 after the
  // cast.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<BYTE>(i * 7 + i / 251);
  std::vector<SHORT> sound(2 * 960);
  std::iota(sound.begin(), sound.end(), SHORT{-500});
  CComPtr<IQvFrame> frame = MakeFrame(props, picture.data(), 960, sound.data());
  ASSERT_NE(frame, nullptr);

  // One record, read in every way the callers read it.
  QV_FRAME_INFO info{};
  ASSERT_HR(S_OK, frame->QvAllGet(&info));
  CComQIPtr<IQvFrameExt> ext(frame);
  ASSERT_NE(ext, nullptr);
  QV_FRAME_INFO extInfo{};
  ASSERT_HR(S_OK, ext->FrameInfoGet(&extInfo));
  EXPECT_EQ(0, std::memcmp(&info, &extInfo, sizeof(info)));
  EXPECT_EQ(info.cbVideo, size);
  EXPECT_EQ(info.avProps.vidProps.fccType, c.fcc);
  EXPECT_EQ(info.avProps.vidProps.nHeight, c.height);
  EXPECT_EQ(info.avProps.vidProps.nRowBytes, VidPropsRowBytes(&props.vidProps));
  EXPECT_EQ(info.lAudioSamples, 960);
  EXPECT_EQ(info.cbAudio, 960u * 4);
  EXPECT_EQ(info.dwProcessID, GetCurrentProcessId());
  EXPECT_NE(info.llVideoID, 0);
  EXPECT_EQ(info.nDataCount + info.nObjCount + info.nStrCount, 0);

  LONG cbVideo = 0, cbAudio = 0;
  LONGLONG lpVideo = 0, lpAudio = 0;
  ASSERT_HR(S_OK, frame->QvVideoGetBytes(&cbVideo, &lpVideo));
  ASSERT_HR(S_OK, frame->QvAudioGetBytes(&cbAudio, &lpAudio));
  EXPECT_EQ(static_cast<ULONG>(cbVideo), info.cbVideo);
  EXPECT_EQ(lpVideo, info.lpVideo);
  EXPECT_EQ(static_cast<ULONG>(cbAudio), info.cbAudio);
  EXPECT_EQ(lpAudio, info.lpAudio);
  EXPECT_EQ(lpVideo % 64, 0);
  EXPECT_EQ(lpAudio % 16, 0);
  EXPECT_EQ(0, std::memcmp(Ptr(lpVideo), picture.data(), picture.size()));
  EXPECT_EQ(0, std::memcmp(Ptr(lpAudio), sound.data(), sound.size() * sizeof(SHORT)));

  CComQIPtr<IVxFrame_I> vx(frame);
  ASSERT_NE(vx, nullptr);
  VX_TIME time{};
  VX_AV_PROPS vxProps{};
  BYTE *pbAudio = nullptr, *pbVideo = nullptr;
  LONG vxAudio = 0, vxVideo = 0;
  ASSERT_HR(S_OK, vx->FrameAllGet_I(&time, &vxProps, &pbAudio, &vxAudio, &pbVideo, &vxVideo));
  EXPECT_EQ(Addr(pbVideo), lpVideo);
  EXPECT_EQ(Addr(pbAudio), lpAudio);
  EXPECT_EQ(vxVideo, cbVideo);
  EXPECT_EQ(vxAudio, cbAudio);
  EXPECT_EQ(0, std::memcmp(&vxProps, &info.avProps, sizeof(vxProps)));

  // The planes: the same record from both interfaces, each plane at its offset in the picture.
  QV_VID_PTR planes{}, extPlanes{};
  ASSERT_HR(S_OK, frame->QvVideoGetBytesEx(&planes));
  ASSERT_HR(S_OK, ext->VideoPtrGet(&extPlanes));
  EXPECT_EQ(0, std::memcmp(&planes, &extPlanes, sizeof(planes)));
  QV_VID_PTR expected{};
  // The expected record is built from the properties asked for and the address the frame reported,
  // so the byte compare covers the row steps and plane sizes as well as the addresses.
  FramePlanesSetup(&expected, &props.vidProps, Ptr(lpVideo), true);
  EXPECT_EQ(0, std::memcmp(&planes, &expected, sizeof(planes)));
  int used = 0;
  for (int p = 0; p < 4; ++p) used += planes.lpVideoPlanes[p] != 0;
  EXPECT_EQ(used, c.planes);
  EXPECT_EQ(planes.cbVideoRowBytes[0] < 0, c.bottomUp);
  // cbVideoRowBytes is negative here, so it is negated to get the row length. For RGB32 of 64 x 48
  // a row is 256 bytes and the top row starts 47 * 256 = 12032 bytes into the buffer.
  if (c.bottomUp) {
    // The first row of the picture is the last one in memory.
    EXPECT_EQ(planes.lpVideoPlanes[0], lpVideo + (c.height - 1) * static_cast<LONGLONG>(-planes.cbVideoRowBytes[0]));
  } else {
    EXPECT_EQ(planes.lpVideoPlanes[0], lpVideo);
  }
  if (c.fcc == eQvCC_YV12) {
    // Entry 1 is the Cr plane, right after the luma plane.
    EXPECT_EQ(planes.lpVideoPlanes[1], lpVideo + static_cast<LONGLONG>(c.width) * c.height);
    EXPECT_EQ(planes.szVideoPlanes[1].cy, c.height / 2);
  }
}

// The last argument turns each case name into the test's suffix, so names must be unique and hold
// just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, FramePictures,
                         ::testing::Values(PictureCase{"UYVY", eQvCC_UYVY, 1920, 1080, 1, false},
                                           PictureCase{"YV12", eQvCC_YV12, 720, 576, 3, false},
                                           PictureCase{"NV12", eQvCC_NV12, 64, 36, 2, false},
                                           PictureCase{"v210", eQvCC_v210, 1280, 720, 1, false},
                                           PictureCase{"RGB32BottomUp", eQvCC_RGB32, 64, 48, 1, true},
                                           PictureCase{"ARGB32TopDown", eQvCC_ARGB32, 64, -48, 1, false}),
                         [](const ::testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

// COM requires that a query for IUnknown gives the same pointer from whichever interface it is
// asked. Going out to each interface and back shows that they belong to one object and not to
// helpers with identities of their own.
TEST(FrameCreate, FramesAnswerTheirInterfacesAsOneObject) {
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, 32, 16));
  ASSERT_NE(frame, nullptr);
  CComPtr<IUnknown> identity;
  ASSERT_HR(S_OK, frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  const IID* iids[] = {&IID_IQvFrame, &IID_IQvSideData, &IID_IQvFrameExt, &IID_IVxFrame_I, &IID_IVxFrame};
  for (const IID* iid : iids) {
    CComPtr<IUnknown> face, back;
    ASSERT_HR(S_OK, frame->QueryInterface(*iid, reinterpret_cast<void**>(&face)));
    ASSERT_HR(S_OK, face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)));
    EXPECT_EQ(back, identity);
  }
  // A picture in memory: no GPU face.
  CComPtr<IUnknown> gpu;
  EXPECT_HR(E_NOINTERFACE, frame->QueryInterface(IID_IQvFrameGPU, reinterpret_cast<void**>(&gpu)));
}

TEST(FrameCreate, NewPicturesAreBlackUnlessNoFillIsAsked) {
  struct Case {
    eQvCC fcc;
    std::vector<BYTE> period;  // black's bytes, repeated over the whole picture
  } cases[] = {
      {eQvCC_UYVY, {128, 16, 128, 16}},
      {eQvCC_YUY2, {16, 128, 16, 128}},
      {eQvCC_v210, {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
      {eQvCC_RGB32, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // A small picture and one of several kilobytes a row.
    for (LONG width : {48, 1000}) {
      SCOPED_TRACE(testing::Message() << c.fcc << " " << width);
      CComPtr<IQvFrame> black = MakeFrame(AVProps(c.fcc, width, 9));
      ASSERT_NE(black, nullptr);
      const QV_FRAME_INFO info = Info(black);
      ASSERT_GT(info.cbVideo, 0u);
      // The index runs on across row ends, so a row's byte length must be a multiple of the
      // period: UYVY at width 1000 has 2000 bytes, 500 periods of 4. ASSERT stops at the first
      // wrong byte and prints its offset.
      for (ULONG i = 0; i < info.cbVideo; ++i) ASSERT_EQ(Ptr(info.lpVideo)[i], c.period[i % c.period.size()]) << i;
      // A picture made over the memory of one that held another picture is black all the same.
      std::memset(Ptr(info.lpVideo), 0x5A, info.cbVideo);
      // The order matters: dirty the memory, release the frame, then create again, so that the
      // allocator can hand the same block back. The addresses in info must not be used from here
      // on.
      black.Release();
      black = MakeFrame(AVProps(c.fcc, width, 9));
      ASSERT_NE(black, nullptr);
      const QV_FRAME_INFO again = Info(black);
      for (ULONG i = 0; i < again.cbVideo; ++i) ASSERT_EQ(Ptr(again.lpVideo)[i], c.period[i % c.period.size()]) << i;
      // With no_fill the bytes must be zero rather than black or left-over data. For UYVY that
      // differs from black; for RGB32 the two are alike.
      CComPtr<IQvFrame> raw = MakeFrame(AVProps(c.fcc, width, 9), nullptr, 0, nullptr, u"no_fill=true gpu=false");
      ASSERT_NE(raw, nullptr);
      const QV_FRAME_INFO rawInfo = Info(raw);
      for (ULONG i = 0; i < rawInfo.cbVideo; ++i) ASSERT_EQ(Ptr(rawInfo.lpVideo)[i], 0) << i;
    }
  }
  // Planar luma is 16 and chroma 128.
  CComPtr<IQvFrame> planar = MakeFrame(AVProps(eQvCC_I420, 16, 4));
  QV_VID_PTR planes{};
  planar->QvVideoGetBytesEx(&planes);
  EXPECT_EQ(Ptr(planes.lpVideoPlanes[0])[63], 16);
  EXPECT_EQ(Ptr(planes.lpVideoPlanes[1])[0], 128);
  EXPECT_EQ(Ptr(planes.lpVideoPlanes[2])[15], 128);
}

TEST(FrameCreate, ANewPictureTakesTheColourOfItsOptions) {
  struct Case {
    eQvCC fcc;
    const char16_t* options;
    std::vector<BYTE> first;  // the picture's first bytes (planar: luma, then Cb and Cr)
  } cases[] = {
      {eQvCC_UYVY, u"rgb=true color=Red", {90, 82, 240, 82}},
      {eQvCC_UYVY, u"rgb=true ", {128, 16, 128, 16}},  // no colour: black
      {eQvCC_HDYC, u"rgb=true color=White", {128, 235, 128, 235}},
      {eQvCC_YUY2, u"color=Lime", {145, 54, 145, 34}},
      {eQvCC_UYVY, u"color=White(128)", {128, 126, 128, 126}},  // over black: no alpha in YUV
      {eQvCC_RGB32, u"rgb=true color=Lime(64)", {0, 255, 0, 64}},
      {eQvCC_ARGB32, u"color=#0000FF", {255, 0, 0, 255}},
      {eQvCC_RGB24, u"color=Red", {0, 0, 255, 0, 0, 255}},
      {eQvCC_I420, u"no_fill=true color=Blue", {41, 240, 110}},
  };
  // White(128) over black gives luma 16 + 219 * 128 / 255, about 126. In RGB32 the alpha is stored
  // instead: Lime(64) keeps green at 255 and puts 64 in the fourth byte. A colour also wins over
  // no_fill, as the I420 case shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.options));
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(c.fcc, 16, 4), nullptr, 0, nullptr, c.options);
    ASSERT_TRUE(frame);
    QV_VID_PTR planes{};
    ASSERT_HR(S_OK, frame->QvVideoGetBytesEx(&planes));
    std::vector<BYTE> first;
    if (c.fcc == eQvCC_I420) {
      for (int p = 0; p < 3; ++p) first.push_back(Ptr(planes.lpVideoPlanes[p])[1]);
    } else {
      const BYTE* last = Ptr(planes.lpVideoPlanes[0]) + 3 * planes.cbVideoRowBytes[0];  // every row is filled
      first.assign(last, last + c.first.size());
    }
    // One level of tolerance leaves room for rounding in the colour conversion.
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_NEAR(first[i], c.first[i], 1) << i;
  }
  // Given pixels are not painted over; a format that is not drawn on cannot take a colour.
  const BYTE pixels[4 * 4] = {1, 2, 3, 4};
  CComPtr<IQvFrame> given = MakeFrame(AVProps(eQvCC_RGB32, 2, -2), pixels, 0, nullptr, u"color=Red");
  ASSERT_TRUE(given);
  EXPECT_EQ(Ptr(Info(given).lpVideo)[0], 1);
  EXPECT_FALSE(MakeFrame(AVProps(eQvCC_v210, 48, 4), nullptr, 0, nullptr, u"color=Red"));
}

TEST(FrameCreate, FramesWithoutPictureOrSound) {
  // Audio only: a format with no picture keeps its description and no video bytes.
  VX_AV_PROPS props = AVProps(eQvCC_Default, 0, 0, 8, 48000, -32);
  CComPtr<IQvFrame> audio = MakeFrame(props, nullptr, 1602);
  ASSERT_NE(audio, nullptr);
  QV_FRAME_INFO info = Info(audio);
  EXPECT_EQ(info.cbVideo, 0u);
  EXPECT_EQ(info.lpVideo, 0);
  EXPECT_EQ(info.llVideoID, 0);
  EXPECT_EQ(info.cbAudio, 1602u * 8 * 4);
  QV_VID_PTR planes{};
  // S_FALSE is a success code, so callers must look for it or for a zero plane address before
  // reading; the record comes back with address 0.
  EXPECT_HR(S_FALSE, audio->QvVideoGetBytesEx(&planes));
  EXPECT_EQ(planes.lpVideoPlanes[0], 0);
  // Silence when no sound is given.
  for (ULONG i = 0; i < info.cbAudio; ++i) ASSERT_EQ(Ptr(info.lpAudio)[i], 0);

  // A disabled video format describes no picture.
  VX_AV_PROPS disabled = AVProps(eQvCC_UYVY, 1920, 1080);
  disabled.vidProps.eVideoFormat = eVxVF_Disabled;
  // The frame is a temporary and may be gone after this statement, so just sizes and properties
  // are read from info, not its addresses.
  info = Info(MakeFrame(disabled));
  EXPECT_EQ(info.cbVideo, 0u);
  EXPECT_EQ(info.avProps.vidProps.eVideoFormat, eVxVF_Disabled);

  // A plain frame: a raw buffer of the size asked, described later.
  CComQIPtr<IVxFrames_I> frames(Factory());
  ASSERT_NE(frames, nullptr);
  CComPtr<IUnknown> plain;
  ASSERT_HR(S_OK, frames->FrameCreate_I(4096, 0, 0, &plain));
  info = Info(plain);
  EXPECT_EQ(info.cbVideo, 4096u);
  EXPECT_NE(info.lpVideo, 0);
  CComQIPtr<IVxFrame> vx(plain);
  VX_AV_PROPS described = AVProps(eQvCC_UYVY, 32, 32);  // 2048 bytes fit
  EXPECT_HR(S_OK, vx->FrameAVPropsSet(&described));
  // The new description takes hold in the same buffer: cbVideo shrinks from 4096 to 2048 while the
  // address stays.
  EXPECT_EQ(Info(plain).cbVideo, 2048u);
  EXPECT_EQ(Info(plain).lpVideo, info.lpVideo);
  VX_AV_PROPS tooLarge = AVProps(eQvCC_UYVY, 64, 64);  // 8192 bytes do not
  EXPECT_HR(E_INVALIDARG, vx->FrameAVPropsSet(&tooLarge));
  EXPECT_EQ(Info(plain).avProps.vidProps.nWidth, 32);
}

TEST(FrameCreate, BadRequestsFail) {
  IQvFactory* factory = Factory();
  CComPtr<IUnknown> frame;
  VX_AV_PROPS props = AVProps(eQvCC_UYVY, 16, 16);  // no audio format
  // A sample count needs an audio format to size the sound, so 100 samples fail both with props
  // that have none and with null props.
  EXPECT_HR(E_INVALIDARG, factory->QvFrameCreateFromMem(&props, 0, 100, 0, &frame, nullptr));
  EXPECT_HR(E_INVALIDARG, factory->QvFrameCreateFromMem(nullptr, 0, 100, 0, &frame, nullptr));
  EXPECT_HR(E_INVALIDARG, factory->QvFrameCreateFromMem(&props, 0, -1, 0, &frame, nullptr));
  // 100000 * 100000 * 4 is 40000000000 bytes. Cut to 32 bits that would be 1345294336, a positive
  // and plausible size, so the limit has to be checked in wider arithmetic.
  VX_AV_PROPS huge = AVProps(eQvCC_RGB32, 100000, 100000);
  EXPECT_HR(E_INVALIDARG, factory->QvFrameCreateFromMem(&huge, 0, 0, 0, &frame, nullptr));
  EXPECT_HR(E_INVALIDARG, factory->QvFrameCreatePlain(-1, &frame));
  EXPECT_HR(E_POINTER, factory->QvFrameCreatePlain(16, nullptr));
  // One pointer serves the calls above, so a failing call that wrote to it would show here. This
  // has to come before the successful call below, which fills it.
  EXPECT_EQ(frame, nullptr);
  EXPECT_HR(E_INVALIDARG, factory->QvFrameCreateFromTexture(&props, nullptr, 0, 0, &frame, nullptr));
  // An empty frame is fine.
  EXPECT_HR(S_OK, factory->QvFrameCreateFromMem(nullptr, 0, 0, 0, &frame, nullptr));
  EXPECT_EQ(Info(frame).cbVideo, 0u);
}

}  // namespace

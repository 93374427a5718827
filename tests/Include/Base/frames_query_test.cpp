// Reads and queries of frames: properties with sample count and data addresses, planes, process,
// GPU kind, field position, colour space, loudness, packets, local copies and the repeat test.
#include "Base/VxFrameHelpers.h"
#include "FramesTest.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::frames;

TEST(FrameInfoGet, PropsSamplesAndAddresses) {
  // Bottom-up RGB: the first plane starts at the last row; the address handed out is the buffer's
  // start and the row bytes the step's magnitude.
  CComPtr<IQvFrame> rgb = MakeFrame(AVProps(eQvCC_RGB32, 4, 3, 2), 100);
  ASSERT_TRUE(rgb);
  QV_VID_PTR planes{};
  rgb->QvVideoGetBytesEx(&planes);
  ASSERT_LT(planes.cbVideoRowBytes[0], 0);
  LONG cbVideo = 0, cbAudio = 0;
  LONGLONG video = 0, audio = 0;
  rgb->QvVideoGetBytes(&cbVideo, &video);
  rgb->QvAudioGetBytes(&cbAudio, &audio);

  VX_AV_PROPS props;
  LONG samples = -1;
  BYTE* videoOut = nullptr;
  BYTE* audioOut = nullptr;
  bool answered = false;
  EXPECT_EQ(&props, FrameInfoGet(&props, rgb, &samples, &videoOut, &audioOut, &answered));
  EXPECT_TRUE(answered);
  EXPECT_EQ(samples, 100);
  EXPECT_EQ(videoOut, Ptr(video));
  EXPECT_EQ(audioOut, Ptr(audio));
  EXPECT_EQ(props.vidProps.nRowBytes, 16);
  EXPECT_EQ(props.vidProps.nWidth, 4);
  EXPECT_EQ(props.audProps.nChannels, 2);

  // Top-down and YUV pictures start at the buffer.
  for (VX_AV_PROPS made : {AVProps(eQvCC_RGB32, 4, -3), AVProps(eQvCC_UYVY, 16, 8)}) {
    CComPtr<IQvFrame> frame = MakeFrame(made);
    frame->QvVideoGetBytes(&cbVideo, &video);
    FrameInfoGet(&props, frame, nullptr, &videoOut);
    EXPECT_EQ(videoOut, Ptr(video));
  }

  // Without a frame (or IQvFrame) everything is cleared.
  CComPtr<IUnknown> plain = PlainObject::Make();
  for (IUnknown* none : {static_cast<IUnknown*>(nullptr), plain.p}) {
    std::memset(&props, 0xAB, sizeof(props));
    samples = 5;
    videoOut = audioOut = reinterpret_cast<BYTE*>(1);
    answered = true;
    FrameInfoGet(&props, none, &samples, &videoOut, &audioOut, &answered);
    EXPECT_FALSE(answered);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(videoOut, nullptr);
    EXPECT_EQ(audioOut, nullptr);
    EXPECT_EQ(props.vidProps.nWidth, 0);
    EXPECT_EQ(props.bLocked, 0);
  }
}

TEST(FrameInfoGet, PlanesAndVidPtr) {
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_I420, 16, 8));
  QV_VID_PTR expected{};
  frame->QvVideoGetBytesEx(&expected);
  ASSERT_NE(expected.lpVideoPlanes[2], 0);

  VX_AV_PROPS props;
  QV_VID_PTR planes;
  std::memset(&planes, 0xCD, sizeof(planes));
  bool answered = false;
  FrameInfoGetPlanes(&props, frame, nullptr, &planes, nullptr, &answered);
  EXPECT_TRUE(answered);
  EXPECT_EQ(0, std::memcmp(&planes, &expected, sizeof(planes)));
  EXPECT_EQ(props.vidProps.fccType, eQvCC_I420);

  std::memset(&planes, 0xCD, sizeof(planes));
  QV_VID_PTR untouched = planes;
  CComPtr<IUnknown> plain = PlainObject::Make();
  FrameInfoGetPlanes(&props, plain, nullptr, &planes, nullptr, &answered);
  EXPECT_FALSE(answered);
  EXPECT_EQ(0, std::memcmp(&planes, &untouched, sizeof(planes)));  // left as it was

  EXPECT_EQ(0, std::memcmp(FrameVidPtrGet(&planes, frame), &expected, sizeof(planes)));
  const QV_VID_PTR cleared{};
  EXPECT_EQ(0, std::memcmp(FrameVidPtrGet(&planes, plain), &cleared, sizeof(planes)));
  std::memset(&planes, 0xCD, sizeof(planes));
  EXPECT_EQ(0, std::memcmp(FrameVidPtrGet(&planes, nullptr), &cleared, sizeof(planes)));

  QV_FRAME_INFO info;
  FrameAVPropsGet(&info, frame);
  EXPECT_EQ(info.avProps.vidProps.nWidth, 16);
  EXPECT_NE(info.llVideoID, 0);
  FrameAVPropsGet(&info, plain);
  EXPECT_EQ(info.llVideoID, 0);
}

TEST(FrameQueries, ProcessAndGpuKind) {
  CComPtr<IQvFrame> local = MakeFrame();
  EXPECT_TRUE(FrameIsLocal(local));
  {
    ForeignPid foreign;
    EXPECT_FALSE(FrameIsLocal(MakeFrame()));
  }
  EXPECT_FALSE(FrameIsLocal(PlainObject::Make()));
  EXPECT_FALSE(FrameIsLocal(nullptr));

  // A frame without a picture keeps the GPU field it is given.
  struct Case {
    LONG flags;
    INT kind;
  };
  for (const Case& c : {Case{0, 0}, Case{eGTF_GPU_BGRA32, 1}, Case{eGTF_GPU_Fields_BGRA32, 2}}) {
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_Default, 0, 0, 2), 10);
    VX_AV_PROPS props;
    frame->QvAVPropsGet(&props, nullptr);
    props.vidProps.eGPUFlags = static_cast<eGPUTextureFormat>(c.flags);
    ASSERT_HR(S_OK, frame->QvAVPropsSet(&props, CComBSTR(u"override")));
    EXPECT_EQ(c.kind, FrameGPUKind(frame)) << c.flags;
  }
  EXPECT_EQ(0, FrameGPUKind(nullptr));

  CComPtr<IQvFrameGPU> gpu;
  EXPECT_HR(E_NOINTERFACE, FrameGPUGet(&gpu, local));
  EXPECT_FALSE(gpu);
  EXPECT_HR(E_POINTER, FrameGPUGet(nullptr, local));
}

TEST(FrameQueries, FieldOfAnInterlacedPicture) {
  // A field frame views every other row: its row bytes are twice the rows of its width.
  VX_AV_PROPS made = AVProps(eQvCC_UYVY, 16, 8);
  made.vidProps.nRowBytes = 64;
  CComPtr<IQvFrame> field = MakeFrame(made);
  CComPtr<IQvFrame> whole = MakeFrame(AVProps(eQvCC_UYVY, 16, 8));
  LONG bytes = 0;
  LONGLONG video = 0, wholeVideo = 0;
  field->QvVideoGetBytes(&bytes, &video);
  whole->QvVideoGetBytes(&bytes, &wholeVideo);

  struct Case {
    IQvFrame* frame;
    LONGLONG base;  // 0: no "__vptr_"
    INT result;
    LONG offset;
  };
  const Case cases[] = {
      {field, video - 32, 2, 32},  // one line after the picture's start: the second field
      {field, video, 1, 0},       {field, video - 10, 0, 10},
      {field, 0, 0, 0},           {whole, wholeVideo, 0, 0},  // a whole picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    Side(c.frame)->QvDataSet(CComBSTR(u"__vptr_"), 0, c.base);
    LONG offset = -1;
    EXPECT_EQ(c.result, FrameFieldGet(c.frame, &offset));
    EXPECT_EQ(c.offset, offset);
    EXPECT_EQ(c.result, FrameFieldGet(c.frame));
  }

  LogCapture log;
  EXPECT_EQ(0, FrameFieldGet(PlainObject::Make()));
  EXPECT_EQ(1u, log.Matching(u"ASSERT( \"qpQvFrame || !_pFrame\" )").size());
  EXPECT_EQ(0, FrameFieldGet(nullptr));
  EXPECT_EQ(1u, log.Matching(u"qpQvFrame").size());
}

TEST(FrameQueries, ColorSpace) {
  struct Case {
    LONG width, height;
    const char16_t* colors;
    INT space;
  };
  const Case cases[] = {
      {720, 576, u"BT601", 0},   {720, 576, u"BT709", 1},  {720, 576, u"BT2020", 2},
      {1920, 1080, u"BT601", 0}, {720, 576, u"bt709", 0},  // not exact: the picture size decides
      {1920, 1080, u"bt709", 1}, {1920, 1080, nullptr, 1}, {720, 576, nullptr, 0},
  };
  for (const Case& c : cases) {
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, c.width, c.height));
    if (c.colors) StrSet(frame, u"v_colors", c.colors);
    EXPECT_EQ(c.space, FrameColorSpaceGet(frame)) << c.width << " " << Narrow(c.colors);
  }
  HRESULT thrown = S_OK;
  try {
    FrameColorSpaceGet(PlainObject::Make());
  } catch (HRESULT hr) {
    thrown = hr;
  }
  EXPECT_HR(E_INVALIDARG, thrown);
}

TEST(FrameQueries, LoudnessAndMeters) {
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, 16, 8, 2), 100);
  LUFS_METERS lufs{};
  lufs.fM = -23.0f;
  lufs.fI = -24.5f;
  ASSERT_HR(S_OK, FrameLoudnessSet(frame, &lufs, true));
  VX_AV_PROPS props;
  frame->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(props.ancData.audOutput.lufs.fM, -23.0f);
  EXPECT_EQ(props.ancData.audOriginal.lufs.fM, 0.0f);  // output only
  EXPECT_EQ(props.vidProps.nWidth, 16);
  lufs.fM = -18.0f;
  ASSERT_HR(S_OK, FrameLoudnessSet(frame, &lufs, false));
  frame->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(props.ancData.audOutput.lufs.fM, -18.0f);
  EXPECT_EQ(props.ancData.audOriginal.lufs.fI, -24.5f);
  EXPECT_HR(E_INVALIDARG, FrameLoudnessSet(PlainObject::Make(), &lufs, false));
  EXPECT_HR(E_POINTER, FrameLoudnessSet(frame, nullptr, false));

  EXPECT_HR(S_OK, FrameVuMetersRecalc(frame));
  EXPECT_HR(S_FALSE, FrameVuMetersRecalc(nullptr));
  LogCapture log;
  EXPECT_HR(S_FALSE, FrameVuMetersRecalc(PlainObject::Make()));
  EXPECT_EQ(1u, log.Matching(u"ASSERT( \"qpQvFrame || !_pFrame\" )").size());
}

TEST(FrameQueries, PacketInfo) {
  CComQIPtr<IQvBuffersAllocator> allocator(Factory());
  ASSERT_TRUE(allocator);
  const BYTE payload[4] = {1, 2, 3, 4};
  CComBSTR codec(u"h264");
  VX_STREAM_INFO stream{};
  stream.raTimeBase = {1, 25};
  stream.bsCodecNameOrTag = codec;
  VX_PACKET_INFO packet{};
  packet.llPts = 7;
  packet.cbData = 4;
  packet.lpData = Addr(payload);
  CComPtr<IQvPacket> made;
  ASSERT_HR(S_OK, allocator->QvBufferAllocPacket(&stream, &packet, &made));

  VX_PACKET_INFO info;
  VX_STREAM_INFO gotStream{};
  EXPECT_EQ(&info, PacketInfoRead(&info, made, &gotStream));
  EXPECT_EQ(info.llPts, 7);
  EXPECT_EQ(info.cbData, 4);
  EXPECT_THAT(gotStream.bsCodecNameOrTag, U16Eq(u"h264"));
  SysFreeString(gotStream.bsCodecNameOrTag);
  PacketInfoRead(&info, PlainObject::Make());
  EXPECT_EQ(info.llPts, 0);
  EXPECT_EQ(info.cbData, 0);
}

TEST(FrameMakeLocal, LocalForeignAndRefusingObjects) {
  using VxFrameHelpers::FrameMakeLocal;
  EXPECT_HR(E_INVALIDARG, FrameMakeLocal(nullptr));
  IUnknown* none = nullptr;
  EXPECT_HR(E_INVALIDARG, FrameMakeLocal(&none));

  // A frame of this process stays as it is.
  CComPtr<IQvFrame> local = MakeFrame();
  IUnknown* held = local;
  held->AddRef();
  EXPECT_HR(S_OK, FrameMakeLocal(&held));
  EXPECT_EQ(held, static_cast<IUnknown*>(local.p));
  held->Release();

  // A frame of another process is replaced by the factory's local copy.
  CComPtr<IQvFrame> foreign;
  {
    ForeignPid pid;
    foreign = MakeFrame();
  }
  StrSet(foreign, u"s", u"kept");
  held = foreign;
  held->AddRef();
  EXPECT_HR(S_OK, FrameMakeLocal(&held));
  EXPECT_NE(held, static_cast<IUnknown*>(foreign.p));
  EXPECT_TRUE(FrameIsLocal(held));
  EXPECT_EQ(StrGet(held, u"s"), u"kept");
  held->Release();

  // A proxy that refuses IQvFrame twice (the process test and the first question): the frame behind
  // it is reached through its buffer, the frame itself.
  CComPtr<IUnknown> proxy = RefusingProxy::Make(local, IID_IQvFrame, 2);
  held = proxy;
  held->AddRef();
  EXPECT_HR(S_OK, FrameMakeLocal(&held));
  EXPECT_EQ(held, static_cast<IUnknown*>(local.p));
  held->Release();

  // An object that never answers keeps its place and gives the failure.
  CComPtr<IUnknown> plain = PlainObject::Make();
  held = plain;
  EXPECT_HR(E_NOINTERFACE, FrameMakeLocal(&held));
  EXPECT_EQ(held, plain.p);
}

TEST(FrameComparer, RepeatsOfTheSamePicture) {
  LogCapture log;
  VxFrameComparer comparer;
  CComPtr<IQvFrame> first = MakeFrame(AVProps(eQvCC_UYVY, 16, 8));
  CComPtr<IQvFrame> other = MakeFrame(AVProps(eQvCC_UYVY, 16, 8));
  CComPtr<IUnknown> sameBuffer;
  ASSERT_HR(S_OK, Factory()->QvFrameClone(first, &sameBuffer, eQvC_VideoRef, eQvCC_Default));

  EXPECT_FALSE(comparer.IsSameFrame(first, nullptr, nullptr));  // nothing kept yet
  EXPECT_TRUE(comparer.IsSameFrame(first, nullptr, nullptr));
  EXPECT_TRUE(comparer.IsSameFrame(sameBuffer, nullptr, nullptr));  // the same picture buffer
  EXPECT_EQ(2u, log.Matching(u"IsSameFrame() [FRC-X] - SAME FRAME IN (DUP)").size());
  EXPECT_FALSE(comparer.IsSameFrame(other, nullptr, nullptr));
  EXPECT_TRUE(comparer.IsSameFrame(other, nullptr, nullptr));

  // Other output properties than the kept ones: not a repeat, and the new ones are kept.
  VX_AV_PROPS out = AVProps(eQvCC_UYVY, 16, 8);
  EXPECT_FALSE(comparer.IsSameFrame(other, &out, nullptr));
  EXPECT_TRUE(comparer.IsSameFrame(other, &out, nullptr));
  EXPECT_TRUE(comparer.IsSameFrame(other, nullptr, nullptr));
  VX_AV_PROPS smaller = AVProps(eQvCC_UYVY, 8, 8);
  EXPECT_FALSE(comparer.IsSameFrame(other, &smaller, nullptr));

  // A change of "crop", "mirror" or "rotate" makes the next frame no repeat, once.
  XMLNodePtr node = XMLParse::XMLNodeNew(u"props");
  XMLParse::XMLPropsRoot root(node);
  EXPECT_TRUE(comparer.IsSameFrame(other, nullptr, root));
  for (const char16_t* name : {u"crop", u"mirror", u"rotate"}) {
    XMLParse::PropsStringSet(node, name, u"1", true, false);
    EXPECT_FALSE(comparer.IsSameFrame(other, nullptr, root)) << Narrow(name);
    EXPECT_TRUE(comparer.IsSameFrame(other, nullptr, root)) << Narrow(name);
  }
  XMLParse::PropsStringSet(node, u"rotate", u"90", true, false);
  EXPECT_FALSE(comparer.IsSameFrame(other, nullptr, root));

  // Clear forgets the kept frame.
  comparer.Clear();
  EXPECT_FALSE(comparer.IsSameFrame(other, nullptr, nullptr));

  // An object that is not a frame of the factory is reported and never a repeat.
  EXPECT_FALSE(comparer.IsSameFrame(PlainObject::Make(), nullptr, nullptr));
  EXPECT_EQ(1u, log.Matching(u"ASSERT( \"qpVxFrameNext\" )").size());
  EXPECT_TRUE(comparer.IsSameFrame(other, nullptr, nullptr));  // the kept frame stays
}

}  // namespace

namespace {
TEST(FrameQueries, SideDataPacketsByIndex) {
  CComQIPtr<IQvBuffersAllocator> allocator(Factory());
  ASSERT_TRUE(allocator);
  const BYTE payload[2] = {9, 8};
  VX_STREAM_INFO stream{};
  VX_PACKET_INFO info{};
  info.cbData = 2;
  info.lpData = Addr(payload);
  CComPtr<IQvPacket> made;
  ASSERT_HR(S_OK, allocator->QvBufferAllocPacket(&stream, &info, &made));
  CComPtr<IQvFrame> frame = MakeFrame();
  CComQIPtr<IQvSideData> side(frame);
  ASSERT_HR(S_OK, side->QvObjSet(CComBSTR(u"captions"), made));
  ASSERT_HR(S_OK, side->QvObjSet(CComBSTR(u"plain"), PlainObject::Make()));
  CComBSTR name;
  CComPtr<IQvPacket> got;
  ASSERT_HR(S_OK, Frame_SideDataPacketGet(frame, 0, &name, &got));
  EXPECT_THAT(name.m_str, U16Eq(u"captions"));
  EXPECT_TRUE(got);
  got.Release();
  EXPECT_HR(E_NOINTERFACE, Frame_SideDataPacketGet(frame, 1, nullptr, &got));
  EXPECT_TRUE(FAILED(Frame_SideDataPacketGet(frame, 2, nullptr, &got)));
  EXPECT_HR(E_NOINTERFACE, Frame_SideDataPacketGet(PlainObject::Make(), 0, nullptr, &got));
}
}  // namespace

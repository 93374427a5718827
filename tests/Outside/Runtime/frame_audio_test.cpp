// Sound of frames: replacing, allocating, per-channel buffers, silence and gain; property changes
// that reinterpret held bytes; packets of the buffer allocator.
#include <cmath>

#include "RuntimeTest.h"
#include "win/utf.h"

namespace {

using namespace corvane::test;

std::vector<SHORT> Samples(IQvFrame* frame) {
  LONG cb = 0;
  LONGLONG lp = 0;
  frame->QvAudioGetBytes(&cb, &lp);
  const SHORT* p = reinterpret_cast<const SHORT*>(Ptr(lp));
  return p ? std::vector<SHORT>(p, p + cb / 2) : std::vector<SHORT>();
}

TEST(FrameAudio, SetAllocAndRemove) {
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, 16, 8));
  VX_AUD_PROPS stereo{2, 48000, 16, 0};
  const SHORT data[] = {1, 2, 3, 4, 5, 6, 7};  // 3 whole samples and half of one
  ASSERT_HR(S_OK, frame->QvAudioSet(&stereo, sizeof(data), Addr(data)));
  EXPECT_EQ(Samples(frame), (std::vector<SHORT>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Info(frame).lAudioSamples, 3);
  EXPECT_EQ(Info(frame).avProps.audProps.nChannels, 2);

  LONGLONG address = 0;
  VX_AUD_PROPS five1{6, 48000, -32, 0};
  ASSERT_HR(S_OK, frame->QvAudioAlloc(&five1, 1920, &address));
  QV_FRAME_INFO info = Info(frame);
  EXPECT_EQ(info.lpAudio, address);
  EXPECT_EQ(info.cbAudio, 1920u * 6 * 4);
  EXPECT_EQ(info.lAudioSamples, 1920);

  // No format and no size remove the sound; bad formats and sizes are refused.
  ASSERT_HR(S_OK, frame->QvAudioSet(nullptr, 0, 0));
  info = Info(frame);
  EXPECT_EQ(info.cbAudio, 0u);
  EXPECT_EQ(info.lpAudio, 0);
  EXPECT_EQ(info.avProps.audProps.nChannels, 0);
  VX_AUD_PROPS bad{2, 48000, 12, 0};
  EXPECT_HR(E_INVALIDARG, frame->QvAudioSet(&bad, 8, 0));
  EXPECT_HR(E_INVALIDARG, frame->QvAudioSet(&stereo, -4, 0));
  EXPECT_HR(E_INVALIDARG, frame->QvAudioAlloc(nullptr, 10, &address));  // the frame has no format now

  // The internal interface replaces bytes in the frame's format and silences samples.
  ASSERT_HR(S_OK, frame->QvAudioSet(&stereo, 0, 0));
  CComQIPtr<IVxFrame_I> vx(frame);
  const SHORT more[] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_HR(S_OK, vx->FrameAudioSet_I(sizeof(more), reinterpret_cast<const BYTE*>(more)));
  ASSERT_HR(S_OK, vx->FrameAudioSilence_I(3));
  EXPECT_EQ(Samples(frame), (std::vector<SHORT>{0, 0, 0, 0, 0, 0, 9, 9}));
  ASSERT_HR(S_OK, vx->FrameAudioSilence_I(-1));
  EXPECT_EQ(Samples(frame), (std::vector<SHORT>(8, 0)));
}

TEST(FrameAudio, ChannelBuffersAndAppendedChannels) {
  const SHORT data[] = {1, 10, 2, 20, 3, 30};
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_Default, 0, 0, 2), nullptr, 3, data);
  LONGLONG lp = 0;
  LONG cb = 0;
  ASSERT_HR(S_OK, frame->QvAudioChannelGetBytes(1, &lp, &cb, FALSE));
  ASSERT_EQ(cb, 6);
  const SHORT* right = reinterpret_cast<const SHORT*>(Ptr(lp));
  EXPECT_EQ(right[0], 10);
  EXPECT_EQ(right[2], 30);
  EXPECT_HR(E_INVALIDARG, frame->QvAudioChannelGetBytes(3, &lp, &cb, FALSE));
  ASSERT_HR(S_OK, frame->QvAudioChannelGetBytes(2, &lp, &cb, TRUE));  // a new third channel
  SHORT* third = reinterpret_cast<SHORT*>(Ptr(lp));
  third[0] = 100;
  third[1] = 200;
  third[2] = 300;
  ASSERT_HR(S_OK, frame->QvAudioChannelsUpdate());
  EXPECT_EQ(Info(frame).avProps.audProps.nChannels, 3);
  EXPECT_EQ(Samples(frame), (std::vector<SHORT>{1, 10, 100, 2, 20, 200, 3, 30, 300}));
  EXPECT_HR(S_FALSE, frame->QvAudioChannelsUpdate());
}

TEST(FrameAudio, GainRampsEveryChannel) {
  std::vector<SHORT> data(2 * 4, 16384);
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_Default, 0, 0, 2), nullptr, 4, data.data());
  EXPECT_HR(S_OK, frame->QvAudioGain(nullptr, 0.0, 0.0));
  EXPECT_EQ(Samples(frame), data);
  EXPECT_HR(S_OK, frame->QvAudioGain(CComBSTR(u"recalc_vu_meters"), 0.0, 0.0));
  ASSERT_HR(S_OK, frame->QvAudioGain(nullptr, -6.0, -6.0));
  const std::vector<SHORT> got = Samples(frame);
  for (SHORT v : got) EXPECT_NEAR(v, 16384 * std::pow(10.0, -6.0 / 20.0), 1.0);
  EXPECT_HR(E_INVALIDARG, frame->QvAudioGain(CComBSTR(u"left"), -6.0, 0.0));
  // Float samples are not clipped.
  const float loud[] = {0.75f, -0.75f};
  CComPtr<IQvFrame> f32 = MakeFrame(AVProps(eQvCC_Default, 0, 0, 1, 48000, -32), nullptr, 2, loud);
  ASSERT_HR(S_OK, f32->QvAudioGain(nullptr, 6.0, 6.0));
  LONG cb = 0;
  LONGLONG lp = 0;
  f32->QvAudioGetBytes(&cb, &lp);
  EXPECT_NEAR(reinterpret_cast<const float*>(Ptr(lp))[0], 0.75 * std::pow(10.0, 0.3), 1e-5);
}

// The output level meters of a frame's sound: measured when the sound comes without them, again
// after a gain and on request; a full-scale sine reads 0 dB RMS.
TEST(FrameAudio, LevelMetersFollowTheSound) {
  constexpr LONG kSamples = 1920;
  std::vector<SHORT> sine(2 * kSamples);
  for (LONG i = 0; i < kSamples; ++i) {
    sine[2 * i] = static_cast<SHORT>(std::lround(32767 * std::sin(2 * M_PI * 1000.0 * i / 48000.0)));
    sine[2 * i + 1] = 0;
  }
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_Default, 0, 0, 2), nullptr, kSamples, sine.data());
  auto levels = [&] { return Info(frame).avProps.ancData.audOutput; };
  EXPECT_EQ(levels().nValidChannels, 2);
  EXPECT_NEAR(levels().arrRMS[0], 0.0, 0.05);
  EXPECT_LT(levels().arrRMS[1], -100.0f);  // silence
  ASSERT_HR(S_OK, frame->QvAudioGain(nullptr, -6.0, -6.0));
  EXPECT_NEAR(levels().arrRMS[0], -6.0, 0.05);
  // Levels given with the sound are kept until the frame measures again.
  VX_AV_PROPS given = AVProps(eQvCC_Default, 0, 0, 2);
  given.ancData.audOutput.nValidChannels = 1;
  given.ancData.audOutput.arrRMS[0] = -42.0f;
  frame = MakeFrame(given, nullptr, kSamples, sine.data());
  EXPECT_EQ(levels().nValidChannels, 1);
  EXPECT_EQ(levels().arrRMS[0], -42.0f);
  ASSERT_HR(S_OK, frame->QvAudioGain(CComBSTR(u"recalc_vu_meters"), 0.0, 0.0));
  EXPECT_EQ(levels().nValidChannels, 2);
  EXPECT_NEAR(levels().arrRMS[0], 0.0, 0.05);
}

// A channel list names the channels a gain applies to; numbers past the last channel change nothing.
TEST(FrameAudio, GainOfAChannelListLeavesTheOthers) {
  const std::vector<SHORT> data{1000, 1000, 1000, 1000, 1000, 1000};  // two samples of three channels
  struct Case {
    const char16_t* list;
    std::vector<SHORT> expected;
  } cases[] = {
      {u"1", {1000, 501, 1000, 1000, 501, 1000}},
      {u"0, 2", {501, 1000, 501, 501, 1000, 501}},
      {u"2;7", {1000, 1000, 501, 1000, 1000, 501}},
  };
  for (const Case& c : cases) {
    CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_Default, 0, 0, 3), nullptr, 2, data.data());
    ASSERT_HR(S_OK, frame->QvAudioGain(CComBSTR(c.list), -6.0, -6.0));
    EXPECT_EQ(Samples(frame), c.expected) << corvane::win::ToUtf8(c.list);
  }
}

// A remap text lays the held audio out anew: each entry names the channel it keeps, -1 is silence.
TEST(FrameAudio, ARemapTextMovesAndAddsChannels) {
  std::vector<SHORT> data;
  for (int s = 0; s < 10; ++s) data.insert(data.end(), {1, 2});
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, 32, 16, 2), nullptr, 10, data.data());
  VX_AV_PROPS props{};
  ASSERT_HR(S_OK, frame->QvAVPropsGet(&props, nullptr));
  props.audProps.nChannels = 3;
  ASSERT_HR(S_OK, frame->QvAVPropsSet(&props, CComBSTR(u"1, -1, 0")));
  const QV_FRAME_INFO info = Info(frame);
  EXPECT_EQ(10, info.lAudioSamples);
  ASSERT_EQ(60u, info.cbAudio);
  const auto* out = reinterpret_cast<const SHORT*>(Ptr(info.lpAudio));
  for (int s = 0; s < 10; ++s) {
    EXPECT_EQ(2, out[s * 3]);
    EXPECT_EQ(0, out[s * 3 + 1]);
    EXPECT_EQ(1, out[s * 3 + 2]);
  }
  props.audProps.nBitsPerSample = 24;  // a remap keeps the sample width
  EXPECT_HR(E_INVALIDARG, frame->QvAVPropsSet(&props, CComBSTR(u"0, 1, 2")));
  EXPECT_HR(E_INVALIDARG, frame->QvAVPropsSet(&props, CComBSTR(u"0; 1; 2")));
}

TEST(FrameAudio, PropertyChangesKeepHeldBytesConsistent) {
  std::vector<SHORT> data(2 * 100, 5);
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, 32, 16, 2), nullptr, 100, data.data());
  VX_AV_PROPS props{};
  LONG samples = 0;
  ASSERT_HR(S_OK, frame->QvAVPropsGet(&props, &samples));

  // The same bytes read as mono: twice the samples. The loudness record is taken as given.
  props.audProps.nChannels = 1;
  props.ancData.audOutput.lufs.fI = -23.0f;
  ASSERT_HR(S_OK, frame->QvAVPropsSet(&props, CComBSTR(u"override")));
  QV_FRAME_INFO info = Info(frame);
  EXPECT_EQ(info.lAudioSamples, 200);
  EXPECT_EQ(info.cbAudio, 400u);
  EXPECT_FLOAT_EQ(info.avProps.ancData.audOutput.lufs.fI, -23.0f);

  // A picture format larger than the held buffer, or unusable sound for held bytes, is refused.
  VX_AV_PROPS larger = props;
  larger.vidProps.nWidth = 64;
  EXPECT_HR(E_INVALIDARG, frame->QvAVPropsSet(&larger, nullptr));
  VX_AV_PROPS noSound = props;
  noSound.audProps = VX_AUD_PROPS{};
  EXPECT_HR(E_INVALIDARG, frame->QvAVPropsSet(&noSound, nullptr));
  VX_AV_PROPS partial = props;  // 400 bytes are no whole number of 24-bit stereo samples
  partial.audProps.nChannels = 2;
  partial.audProps.nBitsPerSample = 24;
  EXPECT_HR(E_INVALIDARG, frame->QvAVPropsSet(&partial, nullptr));
  EXPECT_EQ(Info(frame).lAudioSamples, 200);
  EXPECT_HR(E_INVALIDARG, frame->QvAVPropsSet(&props, CComBSTR(u"1,0")));  // two entries for one channel
  EXPECT_HR(E_POINTER, frame->QvAVPropsSet(nullptr, nullptr));
  EXPECT_EQ(Info(frame).avProps.vidProps.nWidth, 32);

  // A smaller picture fits; an interlace change only relabels.
  VX_AV_PROPS smaller = props;
  smaller.vidProps.nHeight = 8;
  smaller.vidProps.eInterlace = eVxI_Field1First;
  ASSERT_HR(S_OK, frame->QvAVPropsSet(&smaller, nullptr));
  info = Info(frame);
  EXPECT_EQ(info.cbVideo, 32u * 2 * 8);
  EXPECT_EQ(info.avProps.vidProps.eInterlace, eVxI_Field1First);
}

TEST(FactoryPackets, PacketsKeepCopiesOfTheirRecords) {
  CComQIPtr<IQvBuffersAllocator> allocator(Factory());
  ASSERT_NE(allocator, nullptr);
  const BYTE codec[] = {1, 2, 3};
  BYTE payload[] = {0, 0, 0, 1, 0x65};
  CComBSTR codecName(u"h264");
  VX_STREAM_INFO stream{};
  stream.eMediaType = eQvMT_Video;
  stream.cbCodecData = sizeof(codec);
  stream.lpCodecData = Addr(codec);
  stream.raTimeBase = {1, 25};
  stream.bsCodecNameOrTag = codecName;
  VX_PACKET_INFO packet{};
  packet.llPts = 2;
  packet.llDuration = 1;
  packet.eFlags = eQvPF_KeyFrame;
  packet.cbData = sizeof(payload);
  packet.lpData = Addr(payload);
  CComPtr<IQvPacket> made;
  ASSERT_HR(S_OK, allocator->QvBufferAllocPacket(&stream, &packet, &made));
  payload[4] = 0;  // the packet holds its own copy

  VX_PACKET_INFO info{};
  ASSERT_HR(S_OK, made->PacketInfoGet(&info));
  EXPECT_NE(info.lpData, Addr(payload));
  ASSERT_EQ(info.cbData, 5);
  EXPECT_EQ(Ptr(info.lpData)[4], 0x65);
  EXPECT_EQ(info.eFlags, eQvPF_KeyFrame);
  VX_STREAM_INFO gotStream{};
  ASSERT_HR(S_OK, made->PacketStreamInfoGet(&gotStream));
  EXPECT_THAT(gotStream.bsCodecNameOrTag, U16Eq(u"h264"));
  EXPECT_NE(gotStream.bsCodecNameOrTag, codecName.m_str);
  EXPECT_NE(gotStream.lpCodecData, Addr(codec));
  EXPECT_EQ(Ptr(gotStream.lpCodecData)[2], 3);
  SysFreeString(gotStream.bsCodecNameOrTag);
  LONGLONG start = 0, end = 0;
  ASSERT_HR(S_OK, made->PacketTimeGet(&start, &end));
  EXPECT_EQ(start, 800000);
  EXPECT_EQ(end, 1200000);

  // Bytes written into the packet's own buffer stay when the record is set back.
  Ptr(info.lpData)[0] = 0x77;
  info.llPts = 3;
  ASSERT_HR(S_OK, made->PacketInfoSet(&info));
  VX_PACKET_INFO again{};
  made->PacketInfoGet(&again);
  EXPECT_EQ(again.lpData, info.lpData);
  EXPECT_EQ(Ptr(again.lpData)[0], 0x77);
  EXPECT_EQ(again.llPts, 3);
  packet.cbData = -1;
  CComPtr<IQvPacket> refused;
  EXPECT_HR(E_INVALIDARG, allocator->QvBufferAllocPacket(&stream, &packet, &refused));
}

}  // namespace

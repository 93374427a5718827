// The output and capture classes joined by the kit's loop: frames played out through the render
// class come back through the capture class with the same pictures, timecodes, captions,
// ancillary packets and sound, and the kit's recording of the output lists the same pictures.
#include <fstream>
#include <sstream>

#include "BFTest.h"
#include "Base/VxVideoFormat.h"
#include "CoQvCaptureBF.h"
#include "CoQvRenderBF.h"
#include "SimKit/SimText.h"
#include "TypeLib/TESSALYLib.h"
#include "objbase.h"

namespace {

using namespace bftest;

constexpr int kFrames = 100, kChannels = 8, kSamples = 1920;

int16_t Sound(int i, int c) { return static_cast<int16_t>((i * 31 + c * 4099) % 60001 - 30000); }

// Frame i: a picture of its own, 8 channels of sound, timecode 10:00:00:00 + i, captions and a
// packet on SDI line 10.
struct Sent {
  CComPtr<IQvFrame> frame;
  std::vector<BYTE> picture;
  VX_TIMECODE tc{};
  BYTE c608[2] = {};
  std::u16string data;  // the line 10 packet's bytes in hex
};

Sent SentFrame(int i) {
  Sent s;
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_HD1080_50i;
  props.vidProps.fccType = eQvCC_HDYC;
  VidPropsRowBytesFix(&props.vidProps, true, true);
  props.audProps = VX_AUD_PROPS{kChannels, 48000, 16, 0};
  s.picture.resize(static_cast<size_t>(props.vidProps.nRowBytes) * 1080);
  for (size_t k = 0; k < s.picture.size(); ++k) s.picture[k] = static_cast<BYTE>(k * 7 + i * 13 + (k >> 12));
  std::vector<int16_t> audio(static_cast<size_t>(kSamples) * kChannels);
  for (int n = 0; n < kSamples; ++n)
    for (int c = 0; c < kChannels; ++c) audio[static_cast<size_t>(n) * kChannels + c] = Sound(i * kSamples + n, c);
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(s.picture.data()), kSamples,
                                        reinterpret_cast<LONGLONG>(audio.data()), &made.p, nullptr);
  made.QueryInterface(&s.frame.p);
  s.tc = VX_TIMECODE{10, 0, i / 25, i % 25, eVxTimecodeFlags(0), 0};
  VX_TIME time{i * 400000LL, 400000, s.tc, eVxFrameFlags(0)};
  s.frame->QvTimeSet(&time);
  s.c608[0] = 0xC1;  // 'A' and 'B' with their odd parity
  s.c608[1] = static_cast<BYTE>(0xC2 + (i % 2) * 0x01);
  BYTE c608[4] = {s.c608[0], s.c608[1], 0x80, 0x80};
  s.frame->QvDataSet(CComBSTR(u"C608"), 4, reinterpret_cast<LONGLONG>(c608));
  char16_t hex[16];
  swprintf_s(hex, 16, u"%02X%02X%02X", i, 0x5A, 255 - i);
  s.data = hex;
  const std::u16string packet = u"<packet DID='69' SDID='1' offset='0'>" + s.data + u"</packet>";
  s.frame->QvStrSet(CComBSTR(u"ANC.Line.10"), CComBSTR(packet.c_str()));
  return s;
}

class BFLoopback : public BFTest {
 protected:
  void SetUp() override {
    BFTest::SetUp();
    m_record = (Dir() / "out.nut").string();
    ASSERT_TRUE(Configure(R"({ "wait_limit_ms": 2000, "cards": [ { "type": 37, "serial": "L1", "outputs": 1,
        "inputs": [ { "mode": 1039, "loop_output": 0 } ],
        "record": [ { "output": 0, "path": ")" + m_record + R"(", "video": false } ] } ] })"));
  }
  static void Set(IUnknown* object, LPCWSTR name, LPCWSTR value) {
    CComQIPtr<IQvProps> props(object);
    ASSERT_HR(S_OK, props->PropsSet(CComBSTR(name), CComBSTR(value)));
  }
  std::string m_record;
};

TEST_F(BFLoopback, FramesPlayedOutComeBackThroughTheCaptureClassUnchanged) {
  CComObject<CCoQvRenderBF>* output = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoQvRenderBF>::CreateInstance(&output));
  CComPtr<IUnknown> holdOutput(output->GetUnknown());
  Set(holdOutput, u"input.buffers", u"0");
  Set(holdOutput, u"output.anc_packets", u"true");
  CComPtr<IQvDevice> input;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_QvCaptureBF, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice,
                                   reinterpret_cast<void**>(&input.p)));
  Set(input, u"audio_input_channels", u"8");
  Set(input, u"anc_input_extract_cc", u"true");
  CComQIPtr<IVxSource_I> source(input);
  ASSERT_TRUE(source);

  std::vector<std::string> sentMd5;
  LONGLONG reader = 0;
  for (int i = 0; i < kFrames; ++i) {
    const Sent sent = SentFrame(i);
    sentMd5.push_back(i % 10 ? std::string() : SimMd5(sent.picture.data(), sent.picture.size()));
    ASSERT_HR(S_OK, output->ReceiverFramePut(sent.frame, 0, nullptr)) << i;
    CComPtr<IVxFrame> got;
    ASSERT_HR(S_OK, source->SourceFrameGetEx(&reader, 20000000, &got.p, static_cast<eFrameGetFlags>(0))) << i;
    CComQIPtr<IQvFrame> frame(got);
    ASSERT_TRUE(frame);
    LONG bytes = 0;
    LONGLONG address = 0;
    ASSERT_HR(S_OK, frame->QvVideoGetBytes(&bytes, &address));
    ASSERT_EQ(sent.picture.size(), static_cast<size_t>(bytes)) << i;
    EXPECT_EQ(0, std::memcmp(sent.picture.data(), reinterpret_cast<const void*>(address), sent.picture.size())) << i;

    VX_TIME time{};
    frame->QvTimeGet(&time);
    EXPECT_EQ(std::vector<LONG>({sent.tc.nHours, sent.tc.nMinutes, sent.tc.nSeconds, sent.tc.nFrames}),
              std::vector<LONG>({time.tcFrame.nHours, time.tcFrame.nMinutes, time.tcFrame.nSeconds, time.tcFrame.nFrames}))
        << i;

    LONG size = 0;
    LONGLONG c608 = 0;
    ASSERT_HR(S_OK, frame->QvDataGet(CComBSTR(u"C608"), &size, &c608)) << i;
    ASSERT_GE(size, 2);
    EXPECT_EQ(sent.c608[0], reinterpret_cast<const BYTE*>(c608)[0]) << i;
    EXPECT_EQ(sent.c608[1], reinterpret_cast<const BYTE*>(c608)[1]) << i;

    CComBSTR line;
    ASSERT_HR(S_OK, frame->QvStrGet(CComBSTR(u"ANC.Line.10"), &line)) << i;
    // The packet as sent, with its data count.
    EXPECT_THAT(line.m_str, corvane::test::U16Eq(u"<packet DID='69' SDID='1' DC='3' offset='0'>" + sent.data + u"</packet>"))
        << i;

    VX_AV_PROPS av{};
    frame->QvAVPropsGet(&av, nullptr);
    ASSERT_EQ(kChannels, av.audProps.nChannels) << i;
    LONG audioBytes = 0;
    LONGLONG audio = 0;
    ASSERT_HR(S_OK, frame->QvAudioGetBytes(&audioBytes, &audio));
    const int width = av.audProps.nBitsPerSample / 8;
    ASSERT_EQ(kSamples * kChannels * width, audioBytes) << i;
    for (int n = 0; n < kSamples; n += 37)
      for (int c = 0; c < kChannels; ++c) {
        const BYTE* at = reinterpret_cast<const BYTE*>(audio) + (static_cast<size_t>(n) * kChannels + c) * width;
        int32_t value = 0;
        std::memcpy(reinterpret_cast<BYTE*>(&value) + (4 - width), at, width);
        ASSERT_EQ(Sound(i * kSamples + n, c), static_cast<int16_t>(value >> 16)) << i << ":" << n << ":" << c;
      }
  }
  EXPECT_HR(S_OK, input->DeviceClose());
  EXPECT_HR(S_OK, output->DeviceClose());

  // The kit's list of what the output showed: the pictures (every tenth checked), the samples, the
  // captions on line 1 and the packet of SDI line 10 on kit line 3.
  std::ifstream list(m_record + ".md5");
  std::string entry;
  int n = 0;
  for (; std::getline(list, entry) && n < kFrames; ++n) {
    if (!sentMd5[n].empty()) {
      EXPECT_NE(std::string::npos, entry.find("video=" + sentMd5[n])) << entry;
    }
    EXPECT_NE(std::string::npos, entry.find("samples=1920")) << entry;
    EXPECT_NE(std::string::npos, entry.find("1:61/02,61/01")) << entry;
    EXPECT_NE(std::string::npos, entry.find(" 3:45/01")) << entry;
  }
  EXPECT_EQ(kFrames, n);
}

}  // namespace

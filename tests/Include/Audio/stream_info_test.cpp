/*
 * Pins down the names, completeness score and one-line log texts of stream and packet
 * descriptions. The first test raises one stream's score field by field, so its steps depend on
 * the order they run in. The second builds video and audio descriptions by hand, then wraps the
 * video one in a packet, whose text must repeat the stream's text in brackets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Audio/VxStreamInfo.h"
#include "Base/VxModule.h"
#include "atlbase.h"

namespace {

// Keeps the low byte of each UTF-16 unit, which is enough for ASCII texts; a null pointer gives
// "", so callers cannot tell null from empty.
std::string Narrow(LPCWSTR text) {
  std::string out;
  for (const WCHAR* p = text; p && *p; ++p) out += static_cast<char>(*p);
  return out;
}

TEST(StreamInfoTest, NamesAndCompleteness) {
  EXPECT_EQ(Narrow(MediaTypeName(eQvMT_Subtitles)), "Subtitles");
  EXPECT_EQ(Narrow(MediaTypeName(3)), "###Err###(eQvMediaType)");
  EXPECT_EQ(Narrow(MediaTypeShortName(eQvMT_Subtitles)), "sub");
  EXPECT_EQ(Narrow(MediaTypeShortName(3)), "");

  CVxStreamInfo s;
  EXPECT_EQ(s.Completeness(), 0);
  s.m_info.eMediaType = eQvMT_Audio;
  s.m_info.bsCodecNameOrTag = SysAllocString(u"");
  // Only the media type scores here: an empty tag adds nothing.
  EXPECT_EQ(s.Completeness(), 1);
  // The field is a plain BSTR, so the old string must be freed before the pointer is overwritten.
  SysFreeString(s.m_info.bsCodecNameOrTag);
  s.m_info.bsCodecNameOrTag = SysAllocString(u"aac");
  s.m_info.nChannels = 2;
  EXPECT_EQ(s.Completeness(), 2);  // no sample rate
  s.m_info.nSampleRate = 48000;
  EXPECT_EQ(s.Completeness(), 3);
  s.m_info.eMediaType = eQvMT_Video;
  s.m_info.nWidth = 720;
  s.m_info.nHeight = 576;
  EXPECT_EQ(s.Completeness(), 2);  // rate exactly 0
  s.m_info.dblRate = std::nan("");
  EXPECT_EQ(s.Completeness(), 3);  // a rate that is not a number counts as set
  s.Clear();
  EXPECT_EQ(s.m_info.bsCodecNameOrTag, nullptr);
  EXPECT_EQ(s.Completeness(), 0);
}

TEST(StreamInfoTest, Texts) {
  WCHAR text[kStreamTextSize];
  EXPECT_EQ(Narrow(StreamInfoToText(nullptr, text)), "VX_STREAM_INFO(NULL)");
  VX_STREAM_INFO video{};
  video.eMediaType = eQvMT_Video;
  // Owns the string that the description merely points to, so it must outlive every use of it.
  CComBSTR h264(u"h264");
  video.bsCodecNameOrTag = h264;
  video.raTimeBase = {1, 90000};
  video.nWidth = 1920;
  video.nHeight = 1080;
  video.dblRate = 25.0;
  video.nAspectX = 16;
  video.nAspectY = 9;
  EXPECT_EQ(Narrow(StreamInfoToText(&video, text)),
            "Video tag:h264 cbExt:0 time_base:1/90000 bits:0 bitrate:0 1920x1080@25.000 (16:9)");
  VX_STREAM_INFO audio{};
  audio.eMediaType = eQvMT_Audio;
  audio.nChannels = 2;
  audio.nSampleRate = 48000;
  audio.nBlockAlign = 4;
  EXPECT_EQ(Narrow(StreamInfoToText(&audio, text)),
            "Audio tag: cbExt:0 time_base:0/0 bits:0 bitrate:0 2ch 48000Hz block:4");

  EXPECT_EQ(Narrow(PacketToText(nullptr, text)), "IQvPacket=NULL");
  VX_PACKET_INFO info{};
  info.llPts = 3600;
  // The lowest 64-bit value stands for no time and is printed as "-(-1)".
  info.llDts = static_cast<LONGLONG>(0x8000000000000000ull);
  info.llDuration = 3600;
  info.cbData = 100;
  info.eFlags = eQvPF_KeyFrame;
  info.nStreamIndex = 1;
  CComPtr<IQvPacket> packet;
  ASSERT_EQ(FactoryPacketAlloc(&video, &info, &packet), S_OK);
  const std::string line = Narrow(PacketToText(packet, text));
  EXPECT_NE(line.find("Stm:1 "), std::string::npos) << line;
  EXPECT_NE(line.find(" Buf:-1 "), std::string::npos) << line;  // no side data
  // 3600 ticks of 1/90000 s are 0.040 s.
  EXPECT_NE(line.find(" Pts:0.040(3600) "), std::string::npos) << line;
  EXPECT_NE(line.find(" Dts:-(-1) "), std::string::npos) << line;
  EXPECT_NE(line.find(" Size:100 F:0001 "), std::string::npos) << line;
  EXPECT_NE(line.find("[Video tag:h264"), std::string::npos) << line;
}

}  // namespace

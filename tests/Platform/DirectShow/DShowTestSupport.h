// What the DirectShow tests share: media made with ffmpeg, ffmpeg's own results for them, a sink
// filter that records every sample and stream call, and graph helpers.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "dshow.h"
#include "dshow/baseclasses.h"
#include "win/utf.h"
#include "support/Support.h"

namespace corvane::test::dshow {

using corvane::dshow::CBaseRenderer;
using corvane::dshow::CMediaType;

// Runs a shell command; its standard output, or the failure.
bool RunCommand(const std::string& command, std::string* out);
// Media made once per test program under its temporary folder: "h264_aac.mp4" (4 s, 320x240 at
// 25 fps, key frames every 1.2 s, 48 kHz mono AAC), "mpeg2_mp2.ts", "pcm.wav", "mpeg4_mp3.mkv",
// "h264_576i.ts" (interlaced H.264, 100 frames), "h264_2aac.mp4" (2 s, 160x120, two AAC tracks),
// "two_programs.ts" (2 s, programs 1 and 2 of MPEG-2 video and MP2 audio on PIDs 0x100 to 0x103), "wmv2_wma.wmv" (Windows Media video and audio in ASF), "mjpeg.avi" (1 s of MJPEG, no audio), "text.mp4" (not media) and "truncated.ts" (the first half of the transport stream).
std::filesystem::path Media(const std::string& name);
// ffmpeg's frame MD5s of a video stream (the first unless told; optionally converted to a pixel
// format with bicubic swscale).
std::vector<std::string> FfmpegFrameMd5(const std::filesystem::path& file, const std::string& pixFmt = {},
                                        const std::string& stream = "0:v:0");
// ffmpeg's name of the pixel format a FourCC stands for ("bgra" for the RGB ones).
std::string FfmpegPixFmt(DWORD fcc);
// ffmpeg's decoded audio as interleaved 16-bit samples.
std::vector<uint8_t> FfmpegS16(const std::filesystem::path& file);
std::string Md5Hex(const uint8_t* data, size_t size);
// The MD5 of a picture as ffmpeg writes it for the pixel format of FfmpegPixFmt(fcc): a YV12
// picture has its chroma planes swapped into yuv420p's order first.
std::string PictureMd5(const std::vector<uint8_t>& picture, DWORD fcc, LONG width, LONG height);

// A renderer that accepts the subtypes it is given (of any major type) and records what it gets.
class CTestSink : public CBaseRenderer {
 public:
  BEGIN_COM_MAP(CTestSink)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseRenderer)
  END_COM_MAP()

  struct Sample {
    REFERENCE_TIME start = 0, stop = 0;
    bool timed = false, sync = false;
    std::string md5;
  };

  CTestSink() : CBaseRenderer(GUID_NULL, u"In") {}
  // Creates a sink taking these subtypes; it also keeps the samples' bytes when asked.
  static CComPtr<IBaseFilter> Create(std::vector<GUID> subtypes, CTestSink** self, bool keepBytes = false);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double) override;
  void OnFlush() override;
  void OnEndOfStreamReceived() override;

  IPin* InputPin() { return PinAt(0); }
  std::vector<Sample> Samples();
  std::vector<uint8_t> Bytes();
  // The stream calls in order: "flush", "segment <start>", "sample <start> <sync>", "eos".
  std::vector<std::string> Log();
  void ClearLog();

 private:
  std::mutex m_recordLock;
  std::vector<GUID> m_subtypes;
  bool m_keepBytes = false;
  std::vector<Sample> m_samples;
  std::vector<uint8_t> m_bytes;
  std::vector<std::string> m_log;
};

// The first output pin of a filter whose media types have the major type.
CComPtr<IPin> OutputPin(IBaseFilter* filter, const GUID& major);
std::vector<std::u16string> FilterNames(IFilterGraph* graph);
// Waits on the graph's event handle for EC_COMPLETE (or an abort); the code, or 0 on time-out.
LONG WaitForCompletion(IMediaEvent* events, DWORD timeoutMs);

}  // namespace corvane::test::dshow

// Shared parts of the decoder's contract tests: media made with ffmpeg once per test run, ffprobe's
// view of them, a decoder object and a receiver that records what it is given.
#pragma once
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "VxFileFFM.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace corvane::test::fileffm {

// A short file made with the ffmpeg arguments (inputs and codecs) into the test run's folder,
// made once; empty path when ffmpeg failed.
std::filesystem::path Media(const std::string& name, const std::string& args);

// The named media files of the contract (1-3 s each).
std::filesystem::path H264Interlaced();   // 1080i25 H.264 MP4 with a timecode track, AAC
std::filesystem::path H264Small();        // 320x240 25p H.264 MP4, 3 s, one key frame a second, PCM-free AAC
std::filesystem::path Mpeg2Mxf();         // MPEG-2 4:2:2 in MXF with PCM
std::filesystem::path ProResMov();        // ProRes 4:2:2 in MOV with PCM
std::filesystem::path Mpeg2Ts();          // 720p59.94 MPEG-2 in MPEG-TS with MP2
std::filesystem::path DvAvi();            // DV in AVI with PCM
std::filesystem::path Ffv1Mkv();          // FFV1 in Matroska with two audio tracks
std::filesystem::path Wav();              // PCM WAV, 1 s
std::filesystem::path Mp3();              // MP3, 1 s

// What ffprobe says of a file.
struct Probe {
  double duration = 0;
  double startTime = 0;  // the container's
  int video = 0, audio = 0, subtitle = 0;
  std::vector<std::string> videoCodecs, audioCodecs;
  std::string timecode;  // the container's or the first track's "timecode" tag
};
Probe ProbeOf(const std::filesystem::path& file);

// MD5 (hex) of frame `n` of the first video track as yuv420p, by ffmpeg's framemd5.
std::string FfmpegFrameMd5(const std::filesystem::path& file, int n);
// The same for every frame, in order.
std::vector<std::string> FfmpegFrameMd5s(const std::filesystem::path& file);
// MD5 (hex) of the I420 planes of a frame (rows without padding).
std::string FrameMd5I420(IQvFrame* frame);

// What the receiver was given, in order.
struct Received {
  VX_TIME time{};
  VX_TIME source{};  // the "SRMT" block (zero without one)
  bool hasSource = false;
  VX_AV_PROPS props{};
  LONG samples = 0;
  bool audible = false;  // a sample of its sound is not 0
  double readerRate = 0;  // the "reader_rate" item (0 without one)
  CComPtr<IQvFrame> frame;  // with Recorder::m_bKeep
  std::string md5;     // with Recorder::m_bMd5
  std::string scte35;  // the "SCTE-35" text, with Recorder::m_bStrings
  std::string empty;   // the "EmptyFrame" text, with Recorder::m_bStrings
  std::string subtitle;  // the "subtitle" text, with Recorder::m_bStrings
  std::vector<uint8_t> ga94;  // the "GA94" caption item, with Recorder::m_bStrings
};

// The receiver: records frames, flushes and ends; its answer to each frame comes from a script.
class Recorder : public CRefCounted<Recorder, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* _pFrame) override;
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override;
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override;

  // The answer to the k-th call (counting every call, repeats too); S_OK when it gives none.
  std::function<HRESULT(int call)> m_answer;
  bool m_bMd5 = false;
  bool m_bStrings = false;
  bool m_bKeep = false;

  // Waits until `pred` holds or the time is up (seconds); returns pred's last value.
  bool WaitFor(const std::function<bool()>& pred, double seconds = 20.0);
  std::vector<Received> Frames();
  int Calls();
  int Ends();
  int Flushes();
  // Index in Frames() of the first frame after the last flush (-1 without a flush).
  int FirstAfterFlush();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Received> m_frames;
  int m_calls = 0, m_ends = 0, m_flushes = 0, m_flushAt = -1;
};

// A decoder object opened on a file (the open's result in `hr`).
CComPtr<IVxFile> OpenDecoder(const std::filesystem::path& file, const std::u16string& params, HRESULT* hr);

// Plays a file to a recorder until its end, after FilePosSet(position) unless it is NAN.
void PlayToEnd(IVxFile* file, Recorder* recorder, double position = NAN);

std::u16string U16(const std::string& s);
std::string PropsText(IUnknown* object, const char16_t* key);

}  // namespace corvane::test::fileffm

namespace corvane::test::fileffm {

// A TS of ffmpeg's (video only) into which a splice-null SCTE-35 section is put on a PID of its
// own (announced in the program map) every 40 packets; the section's bytes in `section`.
std::filesystem::path TsWithScte35(std::vector<uint8_t>* section);

}  // namespace corvane::test::fileffm

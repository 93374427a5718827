// The decoder's input: one container opened with libavformat (a file or a network address), the
// chosen video and audio tracks with their decoders, packets read and decoded one frame at a time,
// and seeks to the key frame before a position.
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <vector>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "FFMOptions.h"
#include "windows.h"

namespace corvane::fileffm {

// What ReadNext produced.
enum class eFFMRead { Video, Audio, Data, End, Error };

// The failures of an open, each with its own code.
inline constexpr HRESULT kHrFileNotFound = static_cast<HRESULT>(0x80070002);   // no such file
inline constexpr HRESULT kHrEmptyFile = static_cast<HRESULT>(0x80070026);      // nothing to read (ERROR_HANDLE_EOF)
inline constexpr HRESULT kHrUnknownType = static_cast<HRESULT>(0x80040240);    // not a media file
inline constexpr HRESULT kHrCorruptFile = static_cast<HRESULT>(0x8004022F);    // a media file that cannot be read
inline constexpr HRESULT kHrNoStreams = static_cast<HRESULT>(0x80040265);      // nothing that decodes
inline constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x800705B4);        // the address did not answer
inline constexpr HRESULT kHrAborted = E_ABORT;

class CFFMInput {
 public:
  CFFMInput();
  ~CFFMInput();
  CFFMInput(const CFFMInput&) = delete;
  CFFMInput& operator=(const CFFMInput&) = delete;

  // Opens `url` (UTF-8; a path or an address) with the options' tracks and program.
  HRESULT Open(const std::string& url, const FFMOptions& options, bool network);
  void Close();
  // Makes a blocking open or read give up (from another thread).
  void Abort() { m_abort = true; }
  void AbortClear() { m_abort = false; }

  bool IsOpen() const { return m_fmt != nullptr; }
  AVFormatContext* Format() const { return m_fmt; }
  AVCodecContext* VideoCodec() const { return m_video; }
  AVCodecContext* AudioCodec() const { return m_audio; }
  // The streams whose packets ReadNext hands out as data: SCTE-35 sections, the ANC elements of
  // an MXF ANC track (SMPTE 436M) and the chosen subtitle track (-1: none).
  const AVStream* VideoStream() const { return m_videoIndex >= 0 ? m_fmt->streams[m_videoIndex] : nullptr; }
  const AVStream* AudioStream() const { return m_audioIndex >= 0 ? m_fmt->streams[m_audioIndex] : nullptr; }
  int DataStream() const { return m_dataIndex; }
  int AncStream() const { return m_ancIndex; }
  int SubtitleStream() const { return m_subIndex; }
  // Decodes a packet of the subtitle track; false when it gives no subtitle (`out` then holds
  // nothing to free).
  bool DecodeSubtitle(AVPacket* packet, AVSubtitle* out);

  // Seconds of frame 0 in the container's time: the first media sample, or after it by the part
  // of a frame that puts the pictures on whole frames.
  double Origin() const { return m_origin; }
  // Seconds of the first media sample in the container's time (of the tracks' zero point with
  // "mxf.use_track_origin"), as the file's information gives it.
  double StartTime() const { return m_origin - m_pictureShift; }
  // Frames per second of the video track (0 without video).
  double FrameRate() const { return m_frameRate; }
  // Whether the video track's pictures come at changing intervals.
  bool VariableRate() const { return m_variableRate; }
  // Duration of the container in seconds (0 when unknown, as for live streams).
  double Duration() const;
  bool IsLive() const { return m_live; }

  // The duration measured from the last timestamps of the chosen tracks (reads the end of the
  // file; leaves the input at its end: seek before reading on). 0 when nothing could be read.
  double MeasureDuration();
  // Decodes until one frame is out: a video frame into `video` or audio into `audio`, or a packet
  // of a data or subtitle stream into `data` (none: such packets are passed over). End after the
  // decoders are drained.
  eFFMRead ReadNext(AVFrame* video, AVFrame* audio, AVPacket* data);
  // Seeks to the key frame at or before `seconds` (from the origin): the video decoder is flushed
  // and the audio decoder starts anew, as on a fresh open.
  HRESULT Seek(double seconds);
  // Seconds from the origin of a frame's best timestamp in a stream's time base (NAN without one).
  double FrameSeconds(const AVFrame* frame, const AVStream* stream) const;

 private:
  static int InterruptCallback(void* opaque);
  HRESULT OpenFormat(const std::string& path, bool network);
  // The reader of a local file, checked to hold media, handed to the demuxer.
  HRESULT OpenLocalReader(const std::string& path);
  HRESULT ChooseStreams(const FFMOptions& options);
  // A video decoder runs on its own threads (`m_threads`), or with `oneThread` on the caller's alone.
  HRESULT OpenDecoder(int index, AVCodecContext** out, bool oneThread = false);
  bool SendPacket(AVPacket* packet);
  // The first picture comes from a decoder on the caller's thread alone: one of the stream's
  // threads makes a picture only once each of them has a packet, so a first picture (all that an
  // open or a scan needs) would cost a picture per thread. From the next read on a decoder of the
  // stream's threads takes over: it decodes the kept packets again and drops the pictures the
  // first decoder handed out. With `replay` false (after a seek) it starts afresh.
  void ThreadsTakeOver(bool replay);
  // The next picture of the taking-over decoder that has not been handed out yet.
  bool ReceivePicture(AVFrame* video);
  // Drops the kept packets and the early pictures.
  void ReplayClear();
  // The container's seek to `seconds` (from the origin), then the decoders' reset.
  HRESULT SeekTo(double seconds);
  void DecodersReset();
  // Reads packets up to the first video key frame (with `withSound`, and the sound's first packet)
  // and keeps them for ReadNext; the video packets before the key frame are dropped, so that the
  // decoder starts at it. Seconds of that key frame, NAN when none came within a bound.
  double ReadToKeyFrame(double seconds, bool withSound);
  // How far after a seek's position its key frame may lie (half a frame).
  double KeyTolerance() const;
  // Seconds from the origin of the video stream's first picture (0 when unknown).
  double FirstPictureSeconds() const;
  // How far frame 0 moves after the first media sample so that the pictures lie on whole frames.
  // Sound (or another stream) that starts a part of a frame before the first picture would put
  // every picture that part of a frame off its sound: whole frames of it before the first picture
  // stay (they come with that picture), the part of a frame before them is not played. Pictures
  // within a millisecond of the frames stay where they are, with all of the sound. Constant-rate
  // files only: variable-rate pictures are placed on the frames one by one.
  double PictureShift() const;
  // Back to the very start, sound included: to the sound's first packet, which a codec that
  // starts with a priming block (AAC) places before the start, where a seek by time lands after
  // it. False when the container did not land there (then a seek by time follows).
  bool SeekToStart();
  // Seconds from the origin of a packet's presentation (else decoding) time, NAN without one.
  double PacketSeconds(const AVPacket* packet) const;
  // The next packet to decode: a kept one first, then the container's. <0 as av_read_frame.
  int NextPacket(AVPacket* packet);
  void QueueClear();
  // The earliest time of the sound track's packets (its time base), NOPTS without one.
  int64_t AudioStartPts() const;
  void DeadlineSet(int ms) { m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

  AVFormatContext* m_fmt = nullptr;
  AVIOContext* m_io = nullptr;  // a local file's reader (the demuxer opens a network address's own)
  AVCodecContext* m_video = nullptr;
  AVCodecContext* m_audio = nullptr;
  AVCodecContext* m_sub = nullptr;
  AVPacket* m_packet = nullptr;
  std::deque<AVPacket*> m_queued;  // read by a seek's key-frame check, not yet decoded
  int64_t m_audioFirstPts = AV_NOPTS_VALUE;  // of the first sound packet read
  int m_videoIndex = -1, m_audioIndex = -1, m_dataIndex = -1, m_ancIndex = -1, m_subIndex = -1;
  double m_origin = 0.0;
  double m_trackOrigin = 0.0;  // MXF: seconds before the tracks' zero point (with "mxf.use_track_origin")
  double m_pictureShift = 0.0;  // seconds of the container's start left before frame 0 (PictureShift)
  double m_frameRate = 0.0;
  bool m_variableRate = false;
  bool m_live = false;
  bool m_drained = false;      // the container ended and the decoders were told
  bool m_packetPending = false;  // m_packet waits for its decoder
  bool m_oneThread = false;       // the video decoder is the first picture's decoder
  std::vector<AVPacket*> m_replay;  // the video packets that decoder had
  std::deque<AVFrame*> m_early;     // pictures the taking-over decoder made while it was fed them
  int m_handedOut = 0;              // the pictures it handed out
  int m_toDrop = 0;                 // of those, the ones the taking-over decoder has yet to make
  int m_readWaitMs = 3000;
  int m_threads = kDefaultDecoderThreads;  // of the video decoder that takes over (0: FFmpeg's choice)
  std::atomic<bool> m_abort{false};
  std::chrono::steady_clock::time_point m_deadline{};
};

}  // namespace corvane::fileffm

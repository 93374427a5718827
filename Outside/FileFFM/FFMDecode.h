// The decoding state of the decoder's file class: the input, the decoded pictures held ahead and
// the positions of forward and reverse play (shared by the delivery thread and the frame-level
// reader face).
#pragma once
#include <deque>
#include <utility>

#include "VxFileFFM.h"

namespace corvane::fileffm {

struct CVxFileFFM::Decode {
  CFFMInput input;
  CFFMVideoMaker video;
  CFFMAudio audio;
  AVFrame* vframe = av_frame_alloc();
  AVFrame* aframe = av_frame_alloc();
  AVPacket* data = av_packet_alloc();
  std::deque<AVFrame*> pending;  // decoded pictures in presentation order
  // Forward play: the next picture to hand on (taken from `pending`, its number `nextN`), the last
  // one handed on, and the frame slot that the next frame fills.
  AVFrame* next = nullptr;
  LONGLONG nextN = 0;
  AVFrame* shown = nullptr;
  LONGLONG nextSlot = 0;
  LONGLONG taken = 0;  // pictures handed on since the last seek
  bool inputEnded = false;
  bool inputError = false;
  LONGLONG lastN = -1;      // frame number of the last picture taken from the decoder
  double lastSeconds = NAN;  // and its time
  LONGLONG fromN = 0;       // the first frame to hand on after a seek
  LONGLONG nextAudioN = 0;  // audio-only sources: the next frame
  double nextPos = 0.0;     // fast play: the next source frame to hand on
  LONGLONG outN0 = 0;       // rate other than 1: the output frames count on from here
  LONGLONG outCount = 0;
  bool breakNext = true;
  bool flushNext = false;
  CFFMSideData side;  // SCTE messages, subtitles and passed-over captions waiting for frames
  eVxInterlace interlace = eVxI_Default;
  double fps = 25.0;
  double rate = 1.0;  // the rate of the last seek: how frames are chosen and timed
  // The in and out points as frames (out: none when not after in), and whether the last frame
  // came at one of them rather than at the end of the file.
  LONGLONG inN = 0, outN = LLONG_MAX;
  bool atPoint = false;
  // Reverse play: decoded pictures of the group before `revNext`, handed on from the back.
  std::deque<std::pair<LONGLONG, AVFrame*>> reverse;
  LONGLONG revNext = 0;
  // Network inputs: after a reconnect the new stream's times are moved on to follow the frames
  // already handed on.
  double secOffset = 0.0;
  bool rebase = false;
  VX_AV_PROPS lastProps{};  // of the last frame made (the added frames of a lost stream copy it)
  VX_TIMECODE startTC{};
  bool hasStartTC = false;
  bool captions = false;  // the video carries A/53 captions

  ~Decode() {
    Clear();
    av_frame_free(&vframe);
    av_frame_free(&aframe);
    av_packet_free(&data);
  }
  void Clear() {
    for (AVFrame* f : pending) av_frame_free(&f);
    pending.clear();
    av_frame_free(&next);
    av_frame_free(&shown);
    for (auto& entry : reverse) av_frame_free(&entry.second);
    reverse.clear();
    side.Clear();
  }
};

}  // namespace corvane::fileffm

// One input of the composer between the thread that delivers its frames and the draw thread: the
// stream commands, the input's sound in a buffer of its own, and the hand-off of its pictures to
// the draw thread (its GLInput part). Audio-only inputs are paced by their sound. The state, the
// pause gate and the end of stream are the input streams' common ones (VxMixStreamBase); here a
// timed pause is not counted down, and leaving a flush keeps the stream at its end until a break.
//
// Locks, in this order: the put lock, the state lock (left before the audio step), the audio lock
// (left before a picture is handed on).
#pragma once
#include <vector>

#include "Audio/VxAudioBase.h"
#include "Base/VxAutoObj.h"
#include "Classes/VxMixStreamBase.h"
#include "GLDrawActive.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

class VxComposerStream : public AutoObjBase<VxComposerStream, IUnknown>,
                         public VxMixStreamBase<VxComposerStream>,
                         public GLInput {
  friend class VxMixStreamBase<VxComposerStream>;

 public:
  VxComposerStream();
  ~VxComposerStream() override;
  VxComposerStream(const VxComposerStream&) = delete;
  VxComposerStream& operator=(const VxComposerStream&) = delete;

  // ---- Commands ----
  // Leaves the stream at its end until a break frame; `flush` also drops what waits at the gate.
  void Stream_Flush(bool flush);
  void Stream_EOS();
  // seconds < 0 resumes; otherwise pauses, keeping `seconds` for the state.
  void Stream_PlayPause(double seconds);
  void Stream_Stop();

  // ---- Frames of the input ----
  // One frame (`output`: the composer's output format): 0x80040226 when not started; S_FALSE for a
  // frame held back by the pause gate (a live frame is not waited for: the next frame then starts
  // with a break), dropped by a flush or at the end of stream; S_OK after the audio-only paths;
  // otherwise the picture hand-off's result. The sound goes to the stream's buffer; beyond two
  // frames and 32 samples the frame's picture is handed on first, and only then is its sound that
  // still finds no room dropped.
  HRESULT Mix_PutMedia(LPCWSTR name, IUnknown* frame, const VX_AV_PROPS& output);
  // Whether the last frame had a picture of a file (neither live nor network).
  bool FileVideo() const { return m_bFileVideo; }

  // ---- the sound, for the composer's audio mixing ----
  CComAutoCriticalSection& AudioLock() { return m_csAudio; }
  VxAudioBuffer2& AudioBuffer() { return *m_audBuffer.Peek(); }
  double m_dblGainStep = 0;  // written by the audio mixing once per output frame
  double m_dblGain = 0;
  // Acts only for a connected stream whose buffer has a format. Without `out` (the layout pass)
  // merges the stream's track layout into `layout` (each track the larger channel count, further
  // tracks appended) and answers 0. With `out` (the mix pass) adds the stream's tracks into the
  // output's tracks of the same number at the stream's gain plus its gain step, removes what it
  // added, adds the gain step to `gainSum` and gives the samples still buffered in `rest`; the
  // samples added.
  LONG AudioMix(std::vector<INT>& layout, VxAudioBuffer2* out, double* gainSum, LONG* rest);

 private:
  // What the common part asks; the pending break (BreakPend, BreakPending) is the picture hand-off's.
  static constexpr const char16_t* kLogName = u"VxComposerStream";
  static constexpr const char16_t* kPutLogName = u"PutMedia";
  static constexpr bool kFlushLeavesEnd = true;
  // The audio step: the frame's sound into the buffer (the picture handed on first when the
  // buffer is full); true when the picture was handed on, with its result in `handed`. `buffered`
  // gets the sound held before this frame's.
  bool AudioPut(LPCWSTR name, IUnknown* frame, const VX_AV_PROPS& in, const VX_TIME& time, const VX_AV_PROPS& output,
                LONGLONG* buffered, HRESULT* handed);
  // An audio-only input waits while more than two output frames of sound are buffered.
  HRESULT AudioOnlyPace(LPCWSTR name, LONGLONG buffered, const VX_AV_PROPS& output);

  bool m_bFileVideo = true;
};

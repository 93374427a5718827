// Frame-rate conversion of a converter line. The rate planner gives each input frame its output
// slots (the whole picture, one field, a repetition, or two progressive pictures woven into the
// two fields of one interlaced picture); each slot becomes a frame of the target format at the
// slot's time, holding the audio of its duration cut from a buffer that every input's audio goes
// into, and the captions of one input. A frame whose slot runs past the audio received so far
// waits for the next input's audio (at most a few frames, then silence makes up the rest).
#pragma once

#include <deque>
#include <memory>

#include "Audio/VxAudioBase.h"
#include "Base/VxDeqAnc.h"
#include "Classes/VxRatePlanner.h"
#include "QvAudioConvert.h"
#include "QvAudioStretch.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"

namespace corvane::runtime {

class QvConvertLine;

// What the caller's props list says about rate and audio.
struct QvRateSettings {
  double rate = 1.0;          // the playback rate (negative: reverse); 0 counts as 1
  bool force = false;         // every frame goes onto the output's time grid, even at equal rates
  bool variableRate = false;  // the audio follows the playback rate (its pitch with it)
  bool stretching = false;    // the audio follows the playback rate keeping its pitch
};

class QvRateLine {
 public:
  // Whether converting `from` to `to` at `settings` needs the planner: both sides carry a
  // picture and the frame rates differ, the speed is not 1, or the settings force it.
  static bool Needed(const VX_AV_PROPS& from, const VX_AV_PROPS& to, double speed, const QvRateSettings& settings);
  // The speed the planner applies to the frame times: the playback rate's magnitude (0.05 to 8),
  // or 1 for a frame whose reader has already applied that rate ("reader_rate").
  static double SpeedOf(IQvFrame* source, const QvRateSettings& settings);

  // Appends to `out` the frames of the slots that `source` completes (none when it opens a slot
  // that the next frame closes, or when the output rate skips it). `pictures` converts them.
  HRESULT Convert(IQvFrame* source, const VX_AV_PROPS& from, LONG samples, const VX_AV_PROPS& to,
                  const QvRateSettings& settings, double speed, XMLNodePtr options, QvConvertLine& pictures,
                  std::deque<CComPtr<IQvFrame>>& out);
  // Appends the frames that wait for audio, completed with silence.
  void Flush(std::deque<CComPtr<IQvFrame>>& out);
  // Forgets the planned slots, the waiting frames, the buffered audio and captions.
  void Reset();

  // Times the buffered audio was thrown away as too much.
  LONG OverflowCount() const { return m_overflows; }

 private:
  void AudioPut(IQvFrame* source, const VX_AV_PROPS& from, LONG samples, const VX_AV_PROPS& to, double factor,
                bool keepPitch, bool audioBreak);
  void SlotsTake(IQvFrame* source, bool last, VxActiveSlots& ready);
  HRESULT SlotFrame(const VxActiveSlot& slot, const VX_AV_PROPS& to, XMLNodePtr options, QvConvertLine& pictures,
                    CComPtr<IQvFrame>& frame);
  HRESULT SlotPicture(const VxActiveSlot& slot, const VX_AV_PROPS& to, XMLNodePtr options, QvConvertLine& pictures,
                      CComPtr<IQvFrame>& frame);
  // Hands on the waiting frames whose audio is there (all of them with `all`).
  void Release(std::deque<CComPtr<IQvFrame>>& out, bool all);

  struct Waiting {
    CComPtr<IQvFrame> frame;
    LONG samples;  // of its duration
  };

  std::unique_ptr<CVxRatePlanner> m_planner;
  VxActiveSlots m_slots;  // planned slots; at most a merge half that waits for its second picture
  std::deque<Waiting> m_waiting;
  VX_AUD_PROPS m_audioOut{};  // the output's audio format
  bool m_audioFlows = false;  // the last input brought audio that fills the output frames
  VxAudioBuffer2 m_audio;
  VxDeqANC m_captions;
  QvAudioStretcher m_stretcher;
  QvAudioConverter m_convert;
  // The last slot's picture, reused by a repetition of the same source and field.
  CComPtr<IUnknown> m_lastSource;
  INT m_lastField = -100;
  CComPtr<IQvFrame> m_lastPicture;
  LONG m_overflows = 0;
};

}  // namespace corvane::runtime

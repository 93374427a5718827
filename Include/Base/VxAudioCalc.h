// Sample, byte and time conversions of uncompressed PCM audio described by a VX_AUD_PROPS, the
// completion of a requested format from a source, and the calculator that hands out the audio of
// each video frame without drift.
//
// A format is usable with 1 to 128 channels, more than 800 samples per second and 16, 20, 24 or
// 32 integer bits or 32-bit float (bits -32). Negative channels mean audio off, 0 not specified.
#pragma once
#include "Base/VxClock.h"
#include "mmreg.h"

bool AudPropsIsValid(const VX_AUD_PROPS* props);  // also true for audio off
bool AudPropsIsOff(const VX_AUD_PROPS* props);
bool AudPropsIsSpecified(const VX_AUD_PROPS* props, bool strict);
bool AudPropsIsSet(const VX_AUD_PROPS* props);
// (|bits| + 7) / 8; with widen24, 24-bit samples count as stored in 32-bit words.
LONG AudBytesPerSample(LONG bits, bool widen24 = false);

// The conversions give 0 for a null or unusable format (a null one is reported as an assertion).
LONGLONG AudSamplesToBytes(const VX_AUD_PROPS* props, LONGLONG samples);
LONGLONG AudSamplesToTime(const VX_AUD_PROPS* props, LONGLONG samples);
double AudSamplesToTimeDbl(const VX_AUD_PROPS* props, LONGLONG samples);
double AudSamplesToSeconds(const VX_AUD_PROPS* props, LONGLONG samples);
LONGLONG AudTimeToSamples(const VX_AUD_PROPS* props, LONGLONG time);
LONGLONG AudTimeToBytes(const VX_AUD_PROPS* props, LONGLONG time);
// Whole blocks (one sample of every channel) in the bytes; a partial block is reported.
LONG AudBytesToBlocks(const VX_AUD_PROPS* props, LONG cbAudio);
LONGLONG AudBytesToTime(const VX_AUD_PROPS* props, LONGLONG bytes);

VX_AUD_PROPS AudPropsFromWaveFormat(const WAVEFORMATEX* format);
// The requested format with what it leaves open taken from a usable source.
VX_AUD_PROPS AudPropsComplete(const VX_AUD_PROPS* requested, const VX_AUD_PROPS* source);

// Planar <-> interleaved samples. 0 on success, -8 for a null pointer, -6 for no channels or samples.
int AudInterleave32f(const float* const* planes, int channels, int samples, float* buffer);
int AudInterleave16s(const SHORT* const* planes, int channels, int samples, SHORT* buffer);
// Float planes (full scale 1.0) into packed little-endian 24-bit samples, saturating.
int AudJoinScaled32f24s(const float* const* planes, int channels, int samples, BYTE* buffer);
int AudDeinterleave32f(const float* buffer, int channels, int samples, float** planes);
int AudDeinterleave16s(const SHORT* buffer, int channels, int samples, SHORT** planes);

// Hands out the audio of consecutive frames, carrying the part of a sample not yet paid for from
// call to call, so that a stream gets exactly the sample rate's samples per second.
// Reference-counted, and also embedded by value in audio buffers and packers.
class VxAudioCalc : public AutoObjBase<VxAudioCalc, IUnknown> {
 public:
  void Reset() {
    m_dblRemainder = 0;
    m_llLastEnd = VX_TIME_NONE;
  }
  // Bytes of `duration` (100-ns) of audio; `samples` receives the sample count.
  LONG BytesForDuration(const VX_AUD_PROPS* props, double duration, LONG* samples = nullptr, bool reset = false);
  // Bytes of the frame's time, joined to the end of the previous frame's audio; restarts on a
  // break, a step back or a gap over 10 ms.
  LONG BytesForFrame(const VX_AUD_PROPS* props, const VX_TIME* time, LONG* samples = nullptr);
  // Bytes of one frame at the video frame rate `rate`.
  LONG BytesForRate(const VX_AUD_PROPS* props, double rate, LONG* samples = nullptr, bool reset = false);

  double RemainderGet() const { return m_dblRemainder; }
  // Carries `duration` (100-ns) more to the next call: audio a frame was owed and did not get.
  void RemainderAdd(double duration) { m_dblRemainder += duration; }
  LONGLONG LastEndGet() const { return m_llLastEnd; }

 private:
  double m_dblRemainder = 0;
  LONGLONG m_llLastEnd = VX_TIME_NONE;
};

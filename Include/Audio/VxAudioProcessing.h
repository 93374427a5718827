// Audio effects of an object's mixed output, one channel plane at a time, in place, in the block's
// own sample format (-32 float, 8 unsigned, 16 or 32 signed): an RMS compressor and a
// peak-following automatic gain ("dyn_amplify"). Each effect is kept on its settings node
// (`audio::compressor`, `audio::dyn_amplify`) so that its state runs on from block to block and
// from channel to channel; the settings are read again on every call.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

#include "Base/VxAutoObj.h"
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"

namespace VxAudioProcessor {

class AudioEffectBase {
 public:
  virtual ~AudioEffectBase() = default;
  // Processes one channel of `count` samples in place; `settings` may be null. Returns 1.
  virtual int Process(const VX_AUD_PROPS* props, void* samples, int count, XMLParse::CoXMLNode* settings) = 0;
};

class CCompressor : public AudioEffectBase, public AutoObjBase<CCompressor, IUnknown> {
 public:
  int Process(const VX_AUD_PROPS* props, void* samples, int count, XMLParse::CoXMLNode* settings) override;
  // Derives the per-sample coefficients of the current settings at `rate` (the time constants are
  // times to 90 % of a step). Returns true.
  bool SetSampleRate(double rate);
  double SamplePeriodGet() const { return m_dblPeriod; }
  double LinearThresholdGet() const { return m_dblLinearThreshold; }
  double AttackCoeffGet() const { return m_dblAttackCoeff; }
  double DecayCoeffGet() const { return m_dblReleaseCoeff; }
  double LinearGainGet() const { return m_dblLinearMakeUp; }
  double GainGet() const { return m_dblGain; }
  int WindowGet() const { return m_nWindow; }

 private:
  void SettingsRead(XMLParse::CoXMLNode* settings);
  void Prepare(double rate);
  void ProcessSamples(int bits, void* samples, int count);

  std::vector<double> m_squares = std::vector<double>(2, 0.0);
  std::vector<double> m_samples;
  std::vector<double> m_levels = std::vector<double>(2, 0.0);
  int m_nWindow = 2;
  double m_dblAttack = 0.05;
  double m_dblDecay = 0.5;
  double m_dblThreshold = -12.0;
  double m_dblRatio = 2.0;
  double m_dblMakeUp = 0.0;
  double m_dblWindowMs = 2.0;
  double m_dblReach = 0.9;
  double m_dblGain = 1.0;
  bool m_bCompressing = false;
  double m_dblLastLevel = 0;
  double m_dblLastGain = 1.0;
  int m_nIndex = 0;
  double m_dblSum = 0;
  double m_dblPeriod = 0;
  double m_dblLinearThreshold = 0;
  double m_dblAttackCoeff = 0;
  double m_dblReleaseCoeff = 0;
  double m_dblLinearMakeUp = 1.0;
};

class CDynamicAmplify : public AudioEffectBase, public AutoObjBase<CDynamicAmplify, IUnknown> {
 public:
  int Process(const VX_AUD_PROPS* props, void* samples, int count, XMLParse::CoXMLNode* settings) override;
  float GainGet() const { return m_fGain; }

 private:
  void ProcessSamples(const VX_AUD_PROPS* props, void* samples, int count);

  float m_fGain = 1.0f;
  int m_nHoldThreshold = 0;
  int m_nHoldCounter = 0;
  int m_nRelease = 3000;
  int m_nAttack = 1000;
  int m_nMaxAmplification = 10000;
};

// Sample conversions of the effects.
inline double Truncate(double x) { return x > 0 ? std::floor(x) : std::ceil(x); }
inline double ClampUnit(double x) { return std::clamp(x, -1.0, 1.0); }
inline int Saturate8(double x) { return static_cast<int>(std::clamp(x, -128.0, 127.0)); }
inline int Saturate16(double x) { return static_cast<int>(std::clamp(x, -32768.0, 32767.0)); }
// Symmetric: the lowest value is -2147483647, not -2147483648.
inline int Saturate32(double x) { return static_cast<int>(std::clamp(x, -2147483647.0, 2147483647.0)); }
inline double RoundHalfUp(double x) { return std::floor(x + 0.5); }

// Makes every setting of the two effects present under the "audio" node (its children "compressor"
// and "dyn_amplify", created when missing), writing a default only where a key is absent.
void CompressorPropsRead(XMLParse::CoXMLNode* audio);
// Runs the enabled effects of the "audio" node over one block in place: the compressor first, then
// the dynamic amplifier, each over channel 0 .. channels - 1 (`props->nChannels` buffers of
// `samples` samples each). A change of the settings takes effect on the next block.
void AudioEffectsApply(const VX_AUD_PROPS* props, void* const* channels, int samples, XMLParse::CoXMLNode* audio);

// The effect kept on the settings node, made with the defaults (and `created` set) when missing.
HRESULT CompressorCreate(XMLParse::CoXMLNode* node, CAutoObj<CCompressor>& out, bool* created);
HRESULT DynAmplifyCreate(XMLParse::CoXMLNode* node, CAutoObj<CDynamicAmplify>& out, bool* created);

// The object's dynamics on `count` channel planes of `samples` samples in place (`format` gives the
// planes' sample format): the compressor of the child "compressor" of the object's "audio" node,
// then the automatic gain of its child "dyn_amplify", each when its "enabled" is 1. The effects are
// kept on the "audio" node, so their state runs on from call to call.
void AudioDynamicsApply(XMLParse::CoXMLNode* audio, const VX_AUD_PROPS* format, BYTE* const* planes, int count,
                        int samples);

}  // namespace VxAudioProcessor

// Loudness meter after ITU-R BS.1770 and EBU R128: momentary (400 ms), short-term (3 s) and
// integrated loudness, the loudness range (EBU Tech 3342) and a peak per channel, written into
// each frame's loudness record.
//
// The meter works at the nominal rate of 48 kHz whatever the input's rate: its filters are the
// 48 kHz set and its blocks and windows are counted in samples, so 44.1 kHz audio is measured as
// if it were 48 kHz (a block every 4800 samples, about 109 ms). The K-weighting is the pre-filter
// (high shelf) followed by the RLB high-pass, both biquads in double precision. Blocks are updated
// every 4800 samples; the integrated loudness and the loudness range come from histograms of
// 0.01 LU bins from -70 to +10 LUFS, gated absolutely at -70 LUFS and relatively at -10 LU
// (integrated) and -20 LU (range). Every channel weighs 1.0. The peak is the largest absolute
// sample value (no oversampling). A frame with more than 32 channels is measured on its first 32.
#pragma once
#include <memory>
#include <vector>

#include "Audio/VxAudioBase.h"
#include "Base/VxAutoObj.h"
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"

class VxEbur128 : public AutoObjBase<VxEbur128, IUnknown> {
 public:
  static constexpr int kMaxChannels = 32;
  static constexpr int kRate = 48000;
  static constexpr int kBins = 8001;

  VxEbur128();
  ~VxEbur128() override;

  // Back to the construction state: no channels, no blocks, I = -70, LRA = 0.
  void Reset();
  // The per-frame entry: "audio.lufs_state" "reset" resets once (the key is emptied), "pause"
  // skips the measurement; then the frame (or its "audio.lufs_channels" remap) is measured and
  // the results are written into the frame.
  HRESULT LufsStateUpdate(IUnknown* frame, CoXMLNode* props, bool outputOnly);
  HRESULT CalculateFrameLUFS(IUnknown* frame, LPCWSTR channels);
  // Any valid format: converted to interleaved float at its own rate, then measured.
  HRESULT CalculateAudioLUFS(const VX_AUD_PROPS* props, LONG samples, const void* audio);
  // Interleaved float samples (counted as samples of the nominal rate).
  HRESULT CalculateMeters(const float* samples, int channels, int frames);
  // Writes the published record into the frame (audOutput, and audOriginal unless outputOnly).
  HRESULT _GetMeterValues(IUnknown* frame, bool outputOnly);
  // The record as it would be published now.
  LUFS_METERS MetersGet() const;

  double IntegratedGet() const { return m_dblI; }
  double RangeGet() const { return m_dblLRA; }

 private:
  struct HistogramBin {
    LONG count;
    double energy;
    double loudness;
  };
  // A gating window: per channel a ring of squared weighted samples and its running sum, and the
  // histogram of the blocks that passed the absolute gate.
  struct Window {
    int length = 0;
    int position = 0;
    bool filled = false;
    std::vector<double> rings[kMaxChannels];
    double sums[kMaxChannels] = {};
    std::vector<HistogramBin> bins;
    LONG blocks = 0;
    double energySum = 0;
    double gate = 0;
  };
  struct FilterState {
    double x1, x2, y1, y2, z1, z2;
  };

  void HistogramReset(Window& w);
  HRESULT InitLoudCaches(int channels);
  HRESULT MeasureSegment(const float* samples, int channels, int stride, int frames);
  void ChannelSegment(int ch, const float* samples, int stride, int frames);
  void BlockUpdate();
  double WindowEnergy(const Window& w) const;
  int HistogramAdd(Window& w, double energy, double loudness, double offset);
  void RangeUpdate(int gateBin);

  double m_peaks[kMaxChannels] = {};
  bool m_bPeakClear = true;
  int m_nBlockCount = 0;
  FilterState m_filter[kMaxChannels] = {};
  Window m_momentary;
  Window m_shortTerm;
  double m_dblLRALow = 0;
  double m_dblLRAHigh = 0;
  double m_dblM = -120.691;
  double m_dblS = -120.691;
  double m_dblI = -70.0;
  double m_dblLRA = 0;
  bool m_bIntegrated = false;
  int m_nChannels = 0;
  CAutoObj<VxAudioBuffer2> m_apAudioBuffer;
};

namespace LufsHelpers {
// Brings the frame's audio towards "gain_normalization.target_i" with a gain ramp from the gain of
// the previous frame ("gain_normalization.loud_offset") to the gain needed now. While no valid
// loudness has been measured the previous gain is kept. Consumes the reference to `props`.
void SetAudioNormalizationOnFrame(IUnknown* frame, CoXMLNode* props);
}  // namespace LufsHelpers

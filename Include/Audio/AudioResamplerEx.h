// Conversion of blocks of interleaved PCM audio between WAVEFORMATEX formats: channel count
// (folding surround channels into fewer outputs), sample rate and sample width, keeping each
// channel's filter state between blocks so that a continuous stream converts without seams.
//
// CAudioResampler converts from one format to another given with each call. CAudioResamplerEx
// adds a fixed output format, its own output buffer and a playback speed applied by dropping or
// spreading sample frames. Widths 16, 20 and 24 (3-byte) and 32-bit integer samples; a 32-bit
// format tagged IEEE float is read and written as float. Up to 128 channels each side.
#pragma once
#include <vector>

#include "Audio/AudioResampler.h"
#include "mmreg.h"

class CAudioResampler {
 public:
  static constexpr int kMaxChannels = 128;

  CAudioResampler();
  virtual ~CAudioResampler();
  CAudioResampler(const CAudioResampler&) = delete;
  CAudioResampler& operator=(const CAudioResampler&) = delete;

  // Restarts the channel filters for the pair of formats at the speed scale (0.1 .. 10).
  // E_INVALIDARG for a missing format or a scale out of range, 0x80040248 for an unsupported one.
  HRESULT Setup(const WAVEFORMATEX* in, const WAVEFORMATEX* out, double scale);
  // Converts `cbIn` bytes. Without an output buffer *cbOut receives the size the output may take
  // (a block-aligned upper bound) and nothing changes. E_INVALIDARG for missing formats or byte
  // count, 0x80040248 for unsupported formats, E_OUTOFMEMORY for an output smaller than that
  // bound, E_POINTER without input, E_FAIL when filtering fails.
  HRESULT Convert(const WAVEFORMATEX* in, const WAVEFORMATEX* out, const BYTE* data, DWORD cbIn, BYTE* outBuffer,
                  DWORD* cbOut, double scale);

 protected:
  static HRESULT CheckFormat(const WAVEFORMATEX* format);
  static DWORD SizeBound(const WAVEFORMATEX* in, const WAVEFORMATEX* out, DWORD cbIn, double scale);

 private:
  bool SameSetup(const WAVEFORMATEX* in, const WAVEFORMATEX* out, double scale) const;
  void ToPlanes(const BYTE* data, int samples, bool b16);
  void Fold(int inChannels, int outChannels, int samples, bool b16);
  HRESULT ResamplePlanes(int channels, int samples, bool b16, int* produced);
  void FromPlanes(BYTE* out, int samples, bool b16);

  CRITICAL_SECTION m_cs;
  TResampler<Ipp16s> m_res16s[kMaxChannels];
  TResampler<Ipp32f> m_res32f[kMaxChannels];
  std::vector<BYTE> m_planesIn[kMaxChannels];
  std::vector<BYTE> m_planesOut[kMaxChannels];
  WAVEFORMATEX m_wfIn{};
  WAVEFORMATEX m_wfOut{};
  double m_dblScale = 0;
};

class CAudioResamplerEx : public CAudioResampler {
 public:
  CAudioResamplerEx();
  ~CAudioResamplerEx() override;

  // The first 16 bytes of the format (cbSize kept 0).
  void OutputFormatSet(const WAVEFORMATEX* format);
  const WAVEFORMATEX& OutputFormatGet() const { return m_waveOutput; }
  // The block in the output format at playback speed `speed` (1.0 normal; 0.5 spreads every
  // frame over two, the second silent; 2.0 keeps every second frame; 0 or less: no speed step).
  // The input itself when nothing needs converting; its own buffer otherwise, valid until the
  // next call; null on failure. *cbAudio is the byte count in and out.
  const BYTE* ConvertTo(const WAVEFORMATEX* input, const BYTE* data, DWORD* cbAudio, double speed);

 private:
  void ApplySpeed(DWORD* cbAudio, double speed);

  std::vector<BYTE> m_output;
  CRITICAL_SECTION m_csEx;
  WAVEFORMATEX m_waveOutput{};
};

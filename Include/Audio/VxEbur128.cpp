/*
 * Measures the loudness of audio frames and steers their gain towards a target. LufsStateUpdate
 * takes a frame through CalculateFrameLUFS, CalculateAudioLUFS and CalculateMeters down to
 * MeasureSegment, which runs ChannelSegment per channel and calls BlockUpdate after every 4800
 * samples; _GetMeterValues then writes the results into the frame. Filter states, rings, sums and
 * histograms live on between calls, so the frames of one stream must reach one meter in order.
 * LufsHelpers::SetAudioNormalizationOnFrame works apart from the meter object: it reads a loudness
 * record from the frame and keeps its last gain in the property tree.
 */
#include "Audio/VxEbur128.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "Audio/VxAudioFrames.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Include\\Audio\\VxEbur128";
constexpr int kMomentaryLength = 19200;   // 400 ms at 48 kHz
constexpr int kShortTermLength = 144000;  // 3 s
// 4800 samples. The windows are 4 and 30 blocks long, so counted from a reset they fill exactly at
// the end of a block.
constexpr int kBlockLength = VxEbur128::kRate / 10;
// Replaces zero energy, for which log10 has no finite value: LoudnessOf(1e-12) is -120.691, far
// below the -70 gate.
constexpr double kFloor = 1e-12;

// K-weighting at 48 kHz: the pre-filter (high shelf) and the RLB high-pass.
constexpr double kPreB0 = 1.53512485958697, kPreB1 = -2.69169618940638, kPreB2 = 1.19839281085285;
constexpr double kPreA1 = -1.69065929318241, kPreA2 = 0.73248077421585;
// Only the feedback terms stand here; the feed-forward part 1, -2, 1 is written out in
// ChannelSegment.
constexpr double kRlbA1 = -1.99004745483398, kRlbA2 = 0.99007225036621;

double LoudnessOf(double energy) { return 10.0 * std::log10(energy) - 0.691; }

// Bins are 0.01 wide from -70 up: -23 gives (47 * 100) = bin 4700. Values outside the range land
// in the first or last bin, and the negated test sends NaN to bin 0 before the cast to int.
int BinOf(double loudness) {
  const double k = (loudness + 70.0) * 100.0;
  if (!(k > 0)) return 0;
  return k >= VxEbur128::kBins - 1 ? VxEbur128::kBins - 1 : static_cast<int>(k);
}

// Denormal numbers in the decaying filters of silent channels are flushed to zero while measuring.
class FlushDenormals {
 public:
  // Sets the SSE flush-to-zero (0x8000) and denormals-are-zero (0x0040) bits. The register belongs
  // to the calling thread, so the destructor must put the caller's value back.
  FlushDenormals() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved | 0x8040); }
  ~FlushDenormals() { _mm_setcsr(m_saved); }
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
  unsigned m_saved;
};
}  // namespace

VxEbur128::VxEbur128() {
  // The window lengths are set only here; Reset relies on them staying as they are.
  m_momentary.length = kMomentaryLength;
  m_shortTerm.length = kShortTermLength;
  HistogramReset(m_momentary);
  HistogramReset(m_shortTerm);
}

VxEbur128::~VxEbur128() = default;

// Each bin's energy is the inverse of LoudnessOf at its lower edge: bin 4700 holds -23 and about
// 0.00588. BlockUpdate can then sum energies from the counts without a pow per block.
void VxEbur128::HistogramReset(Window& w) {
  w.bins.assign(kBins, HistogramBin{});
  for (int k = 0; k < kBins; ++k) {
    w.bins[k].loudness = -70.0 + k / 100.0;
    w.bins[k].energy = std::pow(10.0, (w.bins[k].loudness + 0.691) / 10.0);
  }
  w.blocks = 0;
  w.energySum = 0;
  w.gate = 0;
}

void VxEbur128::Reset() {
  m_apAudioBuffer.Set(nullptr);  // released once, under the holder's exclusive lock
  for (Window* w : {&m_momentary, &m_shortTerm}) {
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    for (auto& ring : w->rings) std::vector<double>().swap(ring);
    std::fill(std::begin(w->sums), std::end(w->sums), 0.0);
    w->position = 0;
    w->filled = false;
    HistogramReset(*w);
  }
  std::fill(std::begin(m_peaks), std::end(m_peaks), 0.0);
  m_bPeakClear = true;
  m_nBlockCount = 0;
  std::fill(std::begin(m_filter), std::end(m_filter), FilterState{});
  m_dblLRALow = m_dblLRAHigh = 0;
  m_dblM = m_dblS = LoudnessOf(kFloor);
  m_dblI = -70.0;
  m_dblLRA = 0;
  m_bIntegrated = false;
  // With no channels the next MeasureSegment sees a changed count and allocates the rings again.
  m_nChannels = 0;
}

// Gives each channel a zeroed ring per window. Rings and sums must be zeroed together, because
// ChannelSegment keeps each sum equal to the total of its ring by adding the new value and taking
// off the old one.
HRESULT VxEbur128::InitLoudCaches(int channels) {
  try {
    for (Window* w : {&m_momentary, &m_shortTerm}) {
      for (int ch = 0; ch < channels; ++ch) w->rings[ch].assign(static_cast<size_t>(w->length), 0.0);
    }
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  for (Window* w : {&m_momentary, &m_shortTerm}) {
    w->position = 0;
    std::fill(std::begin(w->sums), std::end(w->sums), 0.0);
  }
  for (int ch = 0; ch < channels; ++ch)
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxEbur128::_InitLoudCaches", u"VxEbur128::_InitLoudCaches: ch=%d, channels=%d",
                ch, channels);
  // Set last: after a failed allocation the count still differs, so the next call with this layout
  // tries again.
  m_nChannels = channels;
  return S_OK;
}

// Turns any C++ exception from the measurement into E_FAIL, so none leaves through the HRESULT
// interface. A frame count of 0 succeeds without adding samples.
HRESULT VxEbur128::CalculateMeters(const float* samples, int channels, int frames) {
  if (!samples || channels <= 0) return E_INVALIDARG;
  try {
    return MeasureSegment(samples, channels, channels, frames);
  } catch (...) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxEbur128Impl::PublishExceptionOf_SEH_CalculateMeters",
                u"VxEbur128::_SEH_CalculateMeters(): Exception 0x%X", static_cast<UINT>(0xE06D7363u));
    return E_FAIL;
  }
}

// Cuts the input into segments that cross neither a block end nor a ring end. `stride` is the
// distance between two samples of one channel and stays the full channel count even when fewer are
// measured: with 40 channels, 32 are read in steps of 40.
HRESULT VxEbur128::MeasureSegment(const float* samples, int channels, int stride, int frames) {
  const int measured = std::min(channels, kMaxChannels);
  if (measured != m_nChannels) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxEbur128::CalculateMeters",
                u"VxEbur128::CalculateMeters: m_nChannels=%d, _nChannels=%d, m_nSampleRate=%d", m_nChannels, channels,
                kRate);
    if (FAILED(InitLoudCaches(measured))) return E_FAIL;
  }
  if (m_bPeakClear) {
    std::fill(std::begin(m_peaks), std::end(m_peaks), 0.0);
    m_bPeakClear = false;
  }
  FlushDenormals flush;
  int done = 0;
  while (done < frames) {
    // A segment ends at the next block update or ring wrap, so every channel runs it in one go.
    int n = std::min({frames - done, kBlockLength - m_nBlockCount, m_momentary.length - m_momentary.position,
                      m_shortTerm.length - m_shortTerm.position});
    const float* p = samples + static_cast<size_t>(done) * stride;
    for (int ch = 0; ch < measured; ++ch) ChannelSegment(ch, p + ch, stride, n);
    // The positions move once, after all channels have written the same slots. This comes before
    // BlockUpdate so that a window completed by this segment already counts in its block.
    for (Window* w : {&m_momentary, &m_shortTerm}) {
      w->position += n;
      if (w->position == w->length) {
        w->position = 0;
        w->filled = true;
      }
    }
    m_nBlockCount += n;
    if (m_nBlockCount == kBlockLength) {
      m_nBlockCount = 0;
      BlockUpdate();
    }
    done += n;
  }
  return S_OK;
}

// Filters n samples of one channel and updates its rings, sums and peak. The caller guarantees
// that position + n stays within both rings, so no index has to wrap. State is worked on in locals
// and stored back at the end.
void VxEbur128::ChannelSegment(int ch, const float* samples, int stride, int n) {
  FilterState f = m_filter[ch];
  double* ringM = m_momentary.rings[ch].data() + m_momentary.position;
  double* ringS = m_shortTerm.rings[ch].data() + m_shortTerm.position;
  double sumM = m_momentary.sums[ch];
  double sumS = m_shortTerm.sums[ch];
  double peak = m_peaks[ch];
  for (int i = 0; i < n; ++i) {
    const double x = samples[static_cast<size_t>(i) * stride];
    // The peak is taken from the raw sample, before any weighting.
    peak = std::max(peak, std::fabs(x));
    const double y = kPreB0 * x + kPreB1 * f.x1 + kPreB2 * f.x2 - kPreA1 * f.y1 - kPreA2 * f.y2;
    // Uses y1 and y2 as the previous outputs of the first filter, so the histories may shift only
    // after both stages are computed.
    const double z = y - 2.0 * f.y1 + f.y2 - kRlbA1 * f.z1 - kRlbA2 * f.z2;
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    f.z2 = f.z1;
    f.z1 = z;
    const double q = z * z;
    // The slot still holds the value from one window length ago; it must leave the sum before it
    // is overwritten. This keeps the cost per sample constant whatever the window length.
    sumM += q - ringM[i];
    ringM[i] = q;
    sumS += q - ringS[i];
    ringS[i] = q;
  }
  m_filter[ch] = f;
  m_peaks[ch] = peak;
  m_momentary.sums[ch] = sumM;
  m_shortTerm.sums[ch] = sumS;
}

// Mean energy of the window, summed over the channels. A window that has not filled yet reports
// the floor, which keeps it out of the histogram. The max catches a running sum that rounding has
// pushed to or below zero.
double VxEbur128::WindowEnergy(const Window& w) const {
  if (!w.filled) return kFloor;
  double sum = kFloor;
  for (int ch = 0; ch < m_nChannels; ++ch) sum += w.sums[ch];
  return std::max(sum, kFloor) / w.length;
}

// Records one block and returns the first bin that passes the relative gate. The gate follows the
// mean energy of all recorded blocks, not the mean of their loudness: at a mean of -23 and an
// offset of -10 it lies at -33, near bin 3700.
int VxEbur128::HistogramAdd(Window& w, double energy, double loudness, double offset) {
  ++w.bins[BinOf(loudness)].count;
  ++w.blocks;
  w.energySum += energy;
  const double mean = w.blocks ? w.energySum / w.blocks : kFloor;
  w.gate = LoudnessOf(mean) + offset;
  return BinOf(w.gate);
}

// Finds the 10th and 95th percentile of the short-term blocks from the gate bin upwards; their
// distance is the loudness range. Without any such block the last range stays.
void VxEbur128::RangeUpdate(int gate) {
  const std::vector<HistogramBin>& bins = m_shortTerm.bins;
  LONGLONG n = 0;
  for (int k = gate; k < kBins; ++k) n += bins[k].count;
  if (n <= 0) return;
  // The 0.5 rounds to the nearest count: 100 blocks give 10 here and 95 for the upper end.
  const auto low = static_cast<LONGLONG>(n * 10.0 / 100.0 + 0.5);
  LONGLONG sum = 0;
  for (int k = gate; k < kBins; ++k) {
    sum += bins[k].count;
    if (sum >= low) {
      m_dblLRALow = bins[k].loudness;
      break;
    }
  }
  const auto high = static_cast<LONGLONG>(n * 95.0 / 100.0 + 0.5);
  LONGLONG rest = n;
  // Walks down from the top until fewer than `high` blocks remain below. With 100 blocks it stops
  // once 6 are taken off, in the bin of the 95th. `rest` counts only gated blocks, so the walk
  // ends at the gate bin at the latest.
  for (int k = kBins - 1; k >= 0; --k) {
    rest -= bins[k].count;
    if (rest < high) {
      m_dblLRAHigh = bins[k].loudness;
      break;
    }
  }
  m_dblLRA = m_dblLRAHigh - m_dblLRALow;
}

// Runs every 4800 samples, so successive momentary windows overlap by three quarters. Those
// windows feed the integrated value, the short-term ones the range.
void VxEbur128::BlockUpdate() {
  const double zM = WindowEnergy(m_momentary);
  const double M = LoudnessOf(zM);
  // The absolute gate: a quieter block enters no histogram, so silence leaves the integrated value
  // where it was.
  if (M >= -70.0) {
    const int gate = HistogramAdd(m_momentary, zM, M, -10.0);
    double energy = 0;
    LONGLONG count = 0;
    // The gate moves with every block, so the sum is rebuilt from the bins each time; blocks
    // rejected earlier can count again when the gate falls.
    for (int k = gate; k < kBins; ++k) {
      const HistogramBin& bin = m_momentary.bins[k];
      if (!bin.count) continue;
      energy += bin.count * bin.energy;
      count += bin.count;
    }
    if (count > 0) {
      m_dblI = LoudnessOf(energy / count);
      m_bIntegrated = true;
    }
  }
  const double zS = WindowEnergy(m_shortTerm);
  const double S = LoudnessOf(zS);
  if (S >= -70.0) RangeUpdate(HistogramAdd(m_shortTerm, zS, S, -20.0));
  m_dblM = static_cast<float>(M);
  m_dblS = static_cast<float>(S);
}

// Converts through a buffer that is kept between calls, measures what it holds and empties it
// again.
HRESULT VxEbur128::CalculateAudioLUFS(const VX_AUD_PROPS* props, LONG samples, const void* audio) {
  if (!props || samples <= 0 || !audio) return E_INVALIDARG;
  if (!m_apAudioBuffer.Peek()) m_apAudioBuffer.Set(new (std::nothrow) VxAudioBuffer2);
  CComPtr<VxAudioBuffer2> buffer;
  // The local reference keeps the buffer alive for this call even if Reset drops the holder's one
  // meanwhile.
  buffer.Attach(m_apAudioBuffer.Get());
  if (!buffer) return E_OUTOFMEMORY;
  // Interleaved float at the input's own rate: the meter counts its samples as 48 kHz ones.
  VX_AUD_PROPS wanted{props->nChannels, props->nSamplesPerSec, -32, 0};
  VX_AUD_PROPS held{};
  buffer->FormatGet(&held);
  if (!buffer->HasFormat() || held.nChannels != wanted.nChannels || held.nSamplesPerSec != wanted.nSamplesPerSec ||
      held.nBitsPerSample != -32)
    buffer->FormatSet(&wanted);
  // Rounded up to whole bytes: 20 bits take 3, and the negative -32 takes 4.
  const LONG bytesPerSample = (std::abs(props->nBitsPerSample) + 7) / 8;
  HRESULT hr = buffer->PutAudio(props, audio, samples * props->nChannels * bytesPerSample);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  const LONG got = buffer->AudioPtrGet(&data);
  if (got <= 0 || !data) return E_UNEXPECTED;
  hr = CalculateMeters(reinterpret_cast<const float*>(data), props->nChannels, got);
  // Removed whether or not the measurement succeeded, so the next call does not measure these
  // samples again; `data` is not used past this point.
  buffer->RemoveAudio(got);
  return FAILED(hr) ? hr : S_OK;
}

// Measures the frame as it is, or with `channels` set, a working copy with the remap applied, so
// that the caller's frame keeps its own layout.
HRESULT VxEbur128::CalculateFrameLUFS(IUnknown* frame, LPCWSTR channels) {
  CComQIPtr<IQvFrame> qvFrame(frame);
  if (!qvFrame) return E_INVALIDARG;
  CComPtr<IQvFrame> measured = qvFrame;
  if (channels && *channels) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxEbur128::CalculateFrameLUFS", u"LUFS CHANNELS=%ws", channels);
    IQvFrame* clone = qvFrame;
    // `held` takes over whatever pointer `clone` has after the call, on failure too, so the frame
    // needs a reference of its own first.
    clone->AddRef();
    HRESULT hr = FrameMakeCompatible2(false, &clone, eQvC_Audio, 0);
    CComPtr<IQvFrame> held;
    held.Attach(clone);
    if (FAILED(hr)) return hr;
    VX_AV_PROPS props{};
    LONG samples = 0;
    held->QvAVPropsGet(&props, &samples);
    CComBSTR remap(channels);
    hr = held->QvAVPropsSet(&props, remap);
    if (FAILED(hr)) return hr;
    measured = held;
  }
  VX_AV_PROPS props{};
  LONG samples = 0;
  BYTE* audio = nullptr;
  FrameInfoGet(&props, measured, &samples, nullptr, &audio);
  const VX_AUD_PROPS& a = props.audProps;
  const bool valid = a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 &&
                     (a.nBitsPerSample == -32 || a.nBitsPerSample == 16 || a.nBitsPerSample == 20 ||
                      a.nBitsPerSample == 24 || a.nBitsPerSample == 32);
  if (samples <= 0 || !valid) return static_cast<HRESULT>(0x80040248);
  return CalculateAudioLUFS(&a, samples, audio);
}

// Builds the record from the current state; peaks are converted to decibels, so 0.5 becomes about
// -6.02.
LUFS_METERS VxEbur128::MetersGet() const {
  LUFS_METERS m{};
  m.fM = static_cast<float>(m_dblM);
  m.fS = static_cast<float>(m_dblS);
  m.fI = static_cast<float>(m_dblI);
  m.fLRA = static_cast<float>(m_dblLRA);
  m.fLRALow = static_cast<float>(m_dblLRALow);
  m.fLRAHigh = static_cast<float>(m_dblLRAHigh);
  for (int ch = 0; ch < m_nChannels; ++ch) {
    m.arrTPL[ch] = static_cast<float>(20.0 * std::log10(m_peaks[ch]));
    // Channel 0 always sets the maximum; otherwise the initial 0 would win over the negative
    // values of normal audio.
    if (ch == 0 || m.arrTPL[ch] > m.fMaxTPL) m.fMaxTPL = m.arrTPL[ch];
  }
  return m;
}

// Reads the properties first and writes them back with only the loudness records replaced.
HRESULT VxEbur128::_GetMeterValues(IUnknown* frame, bool outputOnly) {
  CComQIPtr<IQvFrame> qvFrame(frame);
  if (!qvFrame) return E_INVALIDARG;
  const LUFS_METERS meters = MetersGet();
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxEbur128::_GetMeterValues", u"VxEbur128::_GetMeterValues M=%f, S=%f, I=%f",
              static_cast<double>(meters.fM), static_cast<double>(meters.fS), static_cast<double>(meters.fI));
  VX_AV_PROPS props{};
  LONG samples = 0;
  HRESULT hr = qvFrame->QvAVPropsGet(&props, &samples);
  if (FAILED(hr)) return hr;
  props.ancData.audOutput.lufs = meters;
  if (!outputOnly) props.ancData.audOriginal.lufs = meters;
  CComBSTR remap(u"override");
  hr = qvFrame->QvAVPropsSet(&props, remap);
  return FAILED(hr) ? hr : S_OK;
}

// A reset comes before the measurement, so the frame that carries it is the first of the new one.
// The measurement's result is not passed on: a paused or unmeasurable frame still receives the
// values held so far.
HRESULT VxEbur128::LufsStateUpdate(IUnknown* frame, CoXMLNode* props, bool outputOnly) {
  CComBSTR state;
  XMLParse::PropsGetStr(props, u"audio.lufs_state", state);
  const bool pause = state && _wcsicmp(state, u"pause") == 0;
  if (state && _wcsicmp(state, u"reset") == 0) {
    Reset();
    XMLParse::PropsStringSet(props, u"audio.lufs_state", u"", false, false);  // the reset happens once
  }
  if (!pause) {
    CComBSTR channels;
    XMLParse::PropsGetStr(props, u"audio.lufs_channels", channels);
    CalculateFrameLUFS(frame, channels);
  }
  return _GetMeterValues(frame, outputOnly);
}

// ---- loudness normalisation ----

namespace {
enum class eLoudnessType { Rms, Momentary, ShortTerm, Integrated };

// A missing or unknown setting falls back to RMS.
eLoudnessType LoudnessTypeGet(CoXMLNode* props) {
  CComBSTR type;
  XMLParse::PropsGetStr(props, u"gain_normalization.loudness_type", type, u"rms");
  if (type && _wcsicmp(type, u"m") == 0) return eLoudnessType::Momentary;
  if (type && _wcsicmp(type, u"s") == 0) return eLoudnessType::ShortTerm;
  if (type && _wcsicmp(type, u"i") == 0) return eLoudnessType::Integrated;
  return eLoudnessType::Rms;
}

// The loudness to follow. False while the RMS entries or a supplied record hold no valid level
// (not above -70); a momentary, short-term or integrated reading without one counts as 0.
bool MeasuredLoudness(IQvFrame* frame, CoXMLNode* props, double* loudness) {
  LONG size = -1;
  const auto* supplied = static_cast<const LUFS_METERS*>(SideDataDataGet(frame, u"_lufs_data__", &size));
  // The size check comes before any field is read. A matching record wins over the configured
  // type, and its integrated value is used.
  if (supplied && size == static_cast<LONG>(sizeof(LUFS_METERS))) {
    *loudness = supplied->fI;
    return *loudness > -70.0;
  }
  VX_AV_PROPS av{};
  LONG samples = 0;
  frame->QvAVPropsGet(&av, &samples);
  const LUFS_METERS& lufs = av.ancData.audOutput.lufs;
  const auto floored = [](float v) { return v != 0.0f && v > -70.0f ? static_cast<double>(v) : 0.0; };
  switch (LoudnessTypeGet(props)) {
    case eLoudnessType::Momentary: *loudness = floored(lufs.fM); return true;
    case eLoudnessType::ShortTerm: *loudness = floored(lufs.fS); return true;
    case eLoudnessType::Integrated: *loudness = floored(lufs.fI); return true;
    case eLoudnessType::Rms: break;
  }
  // Takes the loudest RMS entry; 0 counts as an empty one.
  double l = -70.0;
  for (float rms : av.ancData.audOriginal.arrRMS)
    if (rms != 0.0f && rms > l) l = rms;
  *loudness = l;
  VX_TRACE_AT(kSource, eVxLL_Warning, "LufsHelpers::SetAudioNormalizationOnFrame",
              u"WARNING !!! Frame doesn't have RMS sync data. Use momentary RMS value from frame. RMS=%.2f", l);
  return l > -70.0;
}
}  // namespace

namespace LufsHelpers {

// Example: target -23 and loudness -30 give a gain of 7, stored for the next frame. If that one
// measures -10, its gain runs from 7 to -13.
void SetAudioNormalizationOnFrame(IUnknown* frame, CoXMLNode* props) {
  CComPtr<CoXMLNode> holder;
  holder.Attach(props);  // the caller's reference, released on every path
  CComQIPtr<IQvFrame> qvFrame(frame);
  if (!qvFrame || !props) return;
  constexpr LPCWSTR kOffset = u"gain_normalization.loud_offset";
  const double target = std::min(0, XMLParse::PropsIntGet(props, u"gain_normalization.target_i", -23));

  double loudness = 0;
  const bool valid = MeasuredLoudness(qvFrame, props, &loudness);
  const double gating = static_cast<float>(XMLParse::PropsDoubleGet(props, u"gain_normalization.gating", -100.0));
  // Written as negated comparisons so that a NaN loudness also returns here.
  if (!(loudness > gating) || !(loudness > -100.0)) return;  // left as it is, offset kept

  // No ramp across a break.
  VX_TIME time{};
  qvFrame->QvTimeGet(&time);
  if (time.eFFlags & eQvF_Break) XMLParse::PropsRemove(props, kOffset);
  BYTE hasOffset = 0;
  const double previous = XMLParse::PropsDoubleGet(props, kOffset, 0.0, &hasOffset);
  if (!valid) {
    // Nothing valid measured yet: the previous gain stays.
    if (hasOffset) qvFrame->QvAudioGain(nullptr, previous, previous);
    return;
  }

  const double gain = target - loudness;
  // Capped at -loudness so that the ramp does not start by lifting the level above 0: at loudness
  // -5 a previous gain of 7 starts at 5. The end needs no cap because the target is at most 0.
  // Without a previous gain, start and end are equal unless the cap applies.
  const double start = std::min(hasOffset ? previous : gain, -loudness);
  qvFrame->QvAudioGain(nullptr, start, gain);
  XMLParse::PropsDoubleSet(props, kOffset, &gain, true, false);
}

}  // namespace LufsHelpers

/*
 * Turns a block of interleaved PCM into the processed channels of one audio track. VxTrackChannels
 * holds one plane per channel and does the sample work: loading, remixing to another channel
 * count, reordering, gain, metering and mixing. CCoVxTrack holds the settings and drives that
 * store from Process; MixInto can then add another track's planes and OutputRemeasure brings the
 * output levels up to date. Track mode, track order and output count are set through the owner,
 * while gain, mute and channel order are changed directly. m_lockTrack guards the settings and
 * m_lockLevels the level records; where both are held, the track lock is taken first.
 */
#include "Audio/VxAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "Audio/VxChannelBits.h"
#include "Base/VxLog.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Include\\Audio\\VxAudio";
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);
constexpr float kLevelFloor = -100.0f;  // silence and switched-off levels

bool FormatValid(const VX_AUD_PROPS* f) {
  // Negative bit depths denote floats, so -32 is a 32-bit float and 32 an integer.
  if (!f || f->nChannels < 1 || f->nChannels > VxTrackChannels::kMaxChannels || f->nSamplesPerSec <= 800) return false;
  const int b = f->nBitsPerSample;
  return b == -32 || b == 16 || b == 20 || b == 24 || b == 32;
}

// 20-bit samples occupy three bytes, like 24-bit ones; abs makes the float depth -32 give 4.
int BlockBytesPerSample(int bits) { return bits == 20 || bits == 24 ? 3 : std::abs(bits) / 8; }

// The sum is formed in double and clamped here, so 30000 + 10000 becomes 32767 instead of wrapping
// to a negative value.
int16_t Sat16(double v) { return static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0)); }
int32_t Sat32(double v) { return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0)); }

// Minus infinity, the logarithm of silence, and NaN become the floor; plus infinity passes
// through.
float Floored(float level) { return std::isfinite(level) || level > 0 ? level : kLevelFloor; }

// "1,2,3".
CComBSTR JoinInts(const std::vector<int>& values) {
  std::u16string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += u',';
    for (char c : std::to_string(values[i])) text += static_cast<char16_t>(c);
  }
  return CComBSTR(text.c_str());
}

std::vector<int> IntsOf(LPCWSTR text) {
  CSimpleArray<INT> values;
  IntListFromString(text, values);
  return std::vector<int>(values.GetData(), values.GetData() + values.GetSize());
}

// Numbers with fractions ("-6.5,0"); any other character separates them.
std::vector<double> NumbersOf(LPCWSTR text) {
  std::vector<double> out;
  if (!text) return out;
  for (const char16_t* p = text; *p;) {
    if (*p == u'-' || (*p >= u'0' && *p <= u'9') || *p == u'.') {
      // Takes the whole run of number characters, then keeps what strtod reads at its start: "1-2"
      // gives only 1. A run with no number in it, such as a lone "-", adds nothing.
      std::string number;
      while (*p == u'-' || *p == u'.' || *p == u'e' || *p == u'E' || (*p >= u'0' && *p <= u'9'))
        number += static_cast<char>(*p++);
      char* end = nullptr;
      const double v = std::strtod(number.c_str(), &end);
      if (end != number.c_str()) out.push_back(v);
    } else {
      ++p;
    }
  }
  return out;
}

CComBSTR JoinNumbers(const std::vector<double>& values) {
  std::u16string text;
  char buffer[32];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += u',';
    // %g can produce an exponent, as in 1e-05, which is why NumbersOf also accepts the letter e.
    snprintf(buffer, sizeof buffer, "%g", values[i]);
    for (const char* c = buffer; *c; ++c) text += static_cast<char16_t>(*c);
  }
  return CComBSTR(text.c_str());
}

// Indexed by the numeric value of the mode in SettingsSave, so the order must follow the
// enumeration.
const LPCWSTR kModeTexts[] = {u"disabled", u"enabled", u"enabled-exclusive", u"mix-exclusive", u"enabled-add",
                              u"disabled-add"};
}  // namespace

// ---- the channel store ----

bool VxTrackChannels::IsValid() const { return FormatValid(&m_format) && m_nSamples > 0; }

void VxTrackChannels::Clear() {
  m_planes.clear();
  m_format = VX_AUD_PROPS{};
  m_nSamples = 0;
}

BYTE* VxTrackChannels::ChannelPtrGet(int channel) {
  if (!IsValid() || channel < 0 || channel >= static_cast<int>(m_planes.size())) return nullptr;
  return m_planes[static_cast<size_t>(channel)].data();
}

// Plane j receives channel list[j] of the block, or channel j without a list. Invalid arguments
// leave the earlier audio in place, while a failed allocation clears the store.
HRESULT VxTrackChannels::Load(const VX_AUD_PROPS* format, const BYTE* data, LONG bytes, int count, const int* list) {
  if (!FormatValid(format) || !data || bytes <= 1 || count <= 0 || count > kMaxChannels) return E_INVALIDARG;
  const int channels = format->nChannels;
  const int bits = format->nBitsPerSample;
  const int bps = BlockBytesPerSample(bits);
  // An incomplete last frame is dropped: 1003 bytes of 16-bit stereo give 250 samples.
  const int samples = bytes / channels / bps;
  if (samples <= 0) return E_INVALIDARG;
  // 16-bit samples stay 16-bit; all other depths use four bytes a sample, since 20 and 24 bits
  // become floats.
  const int plane = bits == 16 ? 2 : 4;
  try {
    m_planes.resize(static_cast<size_t>(count));
    for (auto& p : m_planes) p.assign(static_cast<size_t>(samples) * plane, 0);
  } catch (const std::bad_alloc&) {
    Clear();
    return E_OUTOFMEMORY;
  }
  const size_t stride = static_cast<size_t>(channels) * bps;
  for (int j = 0; j < count; ++j) {
    const int ch = list ? list[j] : j;
    if (ch < 0 || ch >= channels) continue;  // a channel the block does not have stays silent
    const BYTE* src = data + static_cast<size_t>(ch) * bps;
    BYTE* dst = m_planes[static_cast<size_t>(j)].data();
    if (bits == 20 || bits == 24) {
      auto* f = reinterpret_cast<float*>(dst);
      for (int i = 0; i < samples; ++i, src += stride) {
        // The three bytes go into the top of a 32-bit word, so the shift back by 8 extends the
        // sign: FF FF FF becomes -1, not 16777215.
        const int32_t v = static_cast<int32_t>((static_cast<uint32_t>(src[0]) << 8) | (static_cast<uint32_t>(src[1]) << 16) |
                                               (static_cast<uint32_t>(src[2]) << 24)) >> 8;
        f[i] = static_cast<float>(v / 8388608.0);
      }
    } else {
      // Copied with memcpy because the block need not be aligned for the sample type.
      for (int i = 0; i < samples; ++i, src += stride) std::memcpy(dst + static_cast<size_t>(i) * plane, src, plane);
    }
  }
  m_format = *format;
  // The count of planes, which can differ from the channels of the block.
  m_format.nChannels = count;
  // 20 and 24 bits are held as floats.
  if (bits == 20 || bits == 24) m_format.nBitsPerSample = -32;
  m_nSamples = samples;
  return S_OK;
}

// Adds one plane to another without lowering the level. Integer sums saturate; float sums may
// exceed full scale. The source plane stays as it is until ChannelsSet cuts it off.
void VxTrackChannels::Fold(int from, int into) {
  const size_t n = static_cast<size_t>(m_nSamples);
  BYTE* s = m_planes[static_cast<size_t>(from)].data();
  BYTE* d = m_planes[static_cast<size_t>(into)].data();
  if (m_format.nBitsPerSample == 16) {
    auto* a = reinterpret_cast<const int16_t*>(s);
    auto* b = reinterpret_cast<int16_t*>(d);
    for (size_t i = 0; i < n; ++i) b[i] = Sat16(static_cast<double>(b[i]) + a[i]);
  } else if (m_format.nBitsPerSample == 32) {
    auto* a = reinterpret_cast<const int32_t*>(s);
    auto* b = reinterpret_cast<int32_t*>(d);
    for (size_t i = 0; i < n; ++i) b[i] = Sat32(static_cast<double>(b[i]) + a[i]);
  } else {
    auto* a = reinterpret_cast<const float*>(s);
    auto* b = reinterpret_cast<float*>(d);
    for (size_t i = 0; i < n; ++i) b[i] += a[i];
  }
}

void VxTrackChannels::ChannelsSet(int c) {
  c = std::min(c, kMaxChannels);
  const int m = static_cast<int>(m_planes.size());
  // A count of 0 or less means no change, not an empty store.
  if (c <= 0 || c == m || !IsValid()) return;
  if (c > m) {
    m_planes.resize(static_cast<size_t>(c), std::vector<BYTE>(static_cast<size_t>(m_nSamples) * PlaneBytes(), 0));
    // Mono is doubled into the second channel, so 1 to 6 channels gives the same audio in the
    // first two and silence in the other four.
    if (m == 1) m_planes[1] = m_planes[0];
  } else if (c == 1) {
    // Mono is the plain sum of all channels, without averaging.
    for (int ch = 1; ch < m; ++ch) Fold(ch, 0);
  } else {
    // Surround and wider layouts fold into the kept front and surround channels.
    auto fold = [&](int from, std::initializer_list<int> into) {
      for (int to : into) Fold(from, to);
    };
    // Each channel being cut goes straight into channels that are kept, so no fold depends on the
    // result of another. From 6 to 2 channels, 2 and 3 go into both 0 and 1, 4 into 0 and 5 into
    // 1. From 8 to 6, channel 6 goes into 0 and 4, and 7 into 1 and 5. Channels from 11 up are cut
    // without being mixed.
    if (m > 2 && c <= 2) fold(2, {0, 1});
    if (m > 3 && c <= 3) fold(3, {0, 1});
    if (m > 4 && c <= 4) fold(4, {0});
    if (m > 5 && c <= 5) fold(5, {1});
    if (m > 6 && c <= 6) c == 6 ? fold(6, {0, 4}) : fold(6, {0});
    if (m > 7 && c <= 7) (c == 6 || c == 7) ? fold(7, {1, 5}) : fold(7, {1});
    if (m > 8 && c <= 5) fold(8, {0, 1});
    if (m > 8 && c > 5 && c <= 8) fold(8, {4, 5});
    if (m > 9 && c <= 9) c > 5 ? fold(9, {0, 4}) : fold(9, {0});
    if (m > 10 && c <= 10) c > 5 ? fold(10, {1, 5}) : fold(10, {1});
  }
  m_planes.resize(static_cast<size_t>(c));
  m_format.nChannels = c;
}

// Entry k of the order names the plane that becomes channel k: {1, 0, 1} swaps a stereo pair and
// adds a copy of the old channel 1. A number outside the planes gives a silent channel, and planes
// not named are discarded. An empty order changes nothing.
void VxTrackChannels::Reorder(const std::vector<int>& order) {
  if (!IsValid() || order.empty()) return;
  const int m = static_cast<int>(m_planes.size());
  std::vector<std::vector<BYTE>> next(order.size());
  std::vector<bool> taken(static_cast<size_t>(m), false);
  // Planes named twice are copied first; the first naming then takes the plane itself.
  for (size_t k = 0; k < order.size(); ++k) {
    const int src = order[k];
    if (src < 0 || src >= m) {
      next[k].assign(static_cast<size_t>(m_nSamples) * PlaneBytes(), 0);
    } else if (taken[static_cast<size_t>(src)]) {
      next[k] = m_planes[static_cast<size_t>(src)];
    } else {
      taken[static_cast<size_t>(src)] = true;
    }
  }
  // Cleared so that the second pass finds the first naming of each plane again. Moving planes
  // during the first pass would leave nothing to copy for a later repeat.
  std::fill(taken.begin(), taken.end(), false);
  for (size_t k = 0; k < order.size(); ++k) {
    const int src = order[k];
    if (src >= 0 && src < m && !taken[static_cast<size_t>(src)]) {
      taken[static_cast<size_t>(src)] = true;
      next[k] = std::move(m_planes[static_cast<size_t>(src)]);
    }
  }
  m_planes = std::move(next);
  m_format.nChannels = static_cast<LONG>(m_planes.size());
}

// Measures one plane, applies the gain in place and measures the result. When the gain is 1
// without a ramp the samples are not touched and the output levels are those of the input.
void VxTrackChannels::ChannelProcess(int i, double* gain, double step, VX_AUDIO_TRACK_LOUDNESS* in,
                                     VX_AUDIO_TRACK_LOUDNESS* out, bool levelsOff) {
  const int n = m_nSamples;
  const int rate = m_format.nSamplesPerSec;
  BYTE* plane = m_planes[static_cast<size_t>(i)].data();
  const bool is32 = m_format.nBitsPerSample == 32;
  // 32-bit integer planes are measured and scaled as floats.
  std::vector<float> copy;
  void* samples = plane;
  if (is32) {
    copy.resize(static_cast<size_t>(n));
    const auto* s = reinterpret_cast<const int32_t*>(plane);
    for (int k = 0; k < n; ++k) copy[static_cast<size_t>(k)] = static_cast<float>(s[k] / 2147483648.0);
    samples = copy.data();
  }
  // Each plane is measured as a mono stream, as 16-bit integers or as floats.
  const VX_AUD_PROPS kind{1, rate, m_format.nBitsPerSample == 16 ? 16 : -32, 0};
  const bool slot = i < 32;  // the level records hold channels 0 to 31
  float rms = kLevelFloor, vu = kLevelFloor, peak = kLevelFloor;
  if (slot) {
    // Meter 0 of a channel sees the input and meter 1 the output, so their running states do not
    // mix.
    m_meters[i][0].MeterGet(&kind)->Measure(samples, n, rate, &rms, &vu, &peak);
    in->arrRMS[i] = Floored(rms);
    in->arrVUMeter[i] = Floored(vu);
    in->arrVUPeaks[i] = Floored(peak);
  }
  const bool change = *gain != 1.0 || step != 0.0;
  if (change) {
    IPPMeterBase* meter = m_meters[i][1].MeterGet(&kind);
    // With levels off, or for a channel without a place in the records, only the gain is applied.
    if (slot && !levelsOff)
      meter->GainAndMeasure(samples, n, rate, gain, step, &rms, &vu, &peak);
    else
      meter->ApplyGain(samples, n, gain, step);
    // Written back only after a change: a float cannot hold every 32-bit integer, so the round
    // trip would alter untouched audio.
    if (is32) {
      auto* d = reinterpret_cast<int32_t*>(plane);
      for (int k = 0; k < n; ++k) d[k] = Sat32(copy[static_cast<size_t>(k)] * 2147483648.0);
    }
  }
  if (!slot) return;
  if (levelsOff) {
    out->arrRMS[i] = out->arrVUMeter[i] = out->arrVUPeaks[i] = kLevelFloor;
  } else {
    out->arrRMS[i] = change ? Floored(rms) : in->arrRMS[i];
    out->arrVUMeter[i] = change ? Floored(vu) : in->arrVUMeter[i];
    out->arrVUPeaks[i] = change ? Floored(peak) : in->arrVUPeaks[i];
  }
}

// Runs each channel through ChannelProcess and keeps the gain ramps across blocks. Without current
// gains it only measures, which is how OutputRemeasure uses it. The arrays need an entry for each
// plane.
void VxTrackChannels::ProcessAll(double* current, double* step, const double* target, VX_AUDIO_TRACK_LOUDNESS* in,
                                 VX_AUDIO_TRACK_LOUDNESS* out, bool levelsOff) {
  if (!IsValid()) return;
  const int channels = static_cast<int>(m_planes.size());
  const double n = m_nSamples;
  for (int i = 0; i < channels; ++i) {
    if (!current) {
      double unity = 1.0;
      ChannelProcess(i, &unity, 0.0, in, out, levelsOff);
      continue;
    }
    double s = step[i];
    // A ramp that reaches its target within the block ends exactly on it.
    const bool reaches = (s >= 0 && target[i] <= current[i] + n * s) || (s < 0 && target[i] >= current[i] + n * s);
    // The remaining way is spread over the whole block. With a step of -1/4800 and 1024 samples, a
    // gain of 0.1 heading for 0 would overshoot to about -0.11; the step becomes -0.1/1024
    // instead.
    if (reaches) s = (target[i] - current[i]) / n;
    ChannelProcess(i, &current[i], s, in, out, levelsOff);
    if (reaches) {
      // Set explicitly, so that rounding in the ramp leaves no remainder and later blocks see a
      // finished ramp.
      current[i] = target[i];
      step[i] = 0;
    }
  }
  in->nValidChannels = out->nValidChannels = std::min(channels, 32);
}

// Adds another store's planes, scaled by a linear gain. Both must have the same sample type and
// rate, or nothing is added. Only the channels and samples that both have are mixed, and the rest
// of this store stays as it was.
void VxTrackChannels::AddFrom(const VxTrackChannels& other, double gain) {
  if (!VX_ASSERT_AT(kSource, other.PlaneBytes() == PlaneBytes() && other.m_format.nBitsPerSample == m_format.nBitsPerSample) ||
      !VX_ASSERT_AT(kSource, other.m_format.nSamplesPerSec == m_format.nSamplesPerSec))
    return;
  const size_t channels = std::min(m_planes.size(), other.m_planes.size());
  const size_t n = static_cast<size_t>(std::min(m_nSamples, other.m_nSamples));
  for (size_t c = 0; c < channels; ++c) {
    const BYTE* s = other.m_planes[c].data();
    BYTE* d = m_planes[c].data();
    if (m_format.nBitsPerSample == 16) {
      auto* a = reinterpret_cast<const int16_t*>(s);
      auto* b = reinterpret_cast<int16_t*>(d);
      for (size_t i = 0; i < n; ++i) b[i] = Sat16(b[i] + a[i] * gain);
    } else if (m_format.nBitsPerSample == 32) {
      auto* a = reinterpret_cast<const int32_t*>(s);
      auto* b = reinterpret_cast<int32_t*>(d);
      for (size_t i = 0; i < n; ++i) b[i] = Sat32(b[i] + a[i] * gain);
    } else {
      auto* a = reinterpret_cast<const float*>(s);
      auto* b = reinterpret_cast<float*>(d);
      for (size_t i = 0; i < n; ++i) b[i] += static_cast<float>(a[i] * gain);
    }
  }
}

// ---- the track ----

CCoVxTrack::CCoVxTrack() { StateReset(); }

CCoVxTrack::~CCoVxTrack() { StateReset(); }

HRESULT CCoVxTrack::CreateInstance(IVxAudio_I* owner, CCoVxTrack** out) {
  if (!out) return E_POINTER;
  auto* track = new (std::nothrow) CCoVxTrack;
  if (!track) return E_OUTOFMEMORY;
  track->m_pOwner = owner;
  track->AddRef();
  *out = track;
  return S_OK;
}

// The lock is released on return, so calls forwarded to the owner run without m_lockTrack held.
IVxAudio_I* CCoVxTrack::Owner() {
  CRWSynchroLock lock(m_lockTrack, false);
  return m_pOwner;
}

void CCoVxTrack::OwnerDetach() {
  CRWSynchroLock lock(m_lockTrack, true);
  // From here on Owner() gives null, and the methods that ask for it answer E_NOINTERFACE.
  m_pOwner = nullptr;
}

// Returns gains, mutes, mode and virtual state to their defaults and clears the levels. The input
// list, channel order and output count are kept. The track lock is released before the levels lock
// is taken.
void CCoVxTrack::StateReset() {
  {
    CRWSynchroLock lock(m_lockTrack, true);
    std::fill(std::begin(m_gain), std::end(m_gain), 1.0);
    std::fill(std::begin(m_target), std::end(m_target), 1.0);
    std::fill(std::begin(m_current), std::end(m_current), 1.0);
    std::fill(std::begin(m_step), std::end(m_step), 0.0);
    std::fill(std::begin(m_mute), std::end(m_mute), 0);
    m_nOutputIndex = 0;
    m_eMode = eVxAT_Enabled;
    m_nAddTo = -1;
    m_dblAddGain = 1.0;
    m_bVirtual = false;
    m_nVirtualSource = -1;
    m_nSourceIndex = -1;
  }
  CRWSynchroLock levels(m_lockLevels, true);
  m_levelsIn = VX_AUDIO_TRACK_LOUDNESS{};
  m_levelsOut = VX_AUDIO_TRACK_LOUDNESS{};
}

// Call with m_lockTrack held. An output count of 0 or less means as many outputs as inputs;
// without inputs there are no outputs.
int CCoVxTrack::OutputCountLocked() const {
  if (m_input.empty()) return 0;
  return m_nOutputChannels > 0 ? m_nOutputChannels : static_cast<int>(m_input.size());
}

STDMETHODIMP CCoVxTrack::TrackLoudnessGet(VX_AUDIO_TRACK_LOUDNESS* _pInput, VX_AUDIO_TRACK_LOUDNESS* _pOutput) {
  if (!Owner()) return E_NOINTERFACE;
  // The order's length is read and the track lock released before the levels lock is taken, since
  // Process takes the two in the opposite nesting.
  int entries = 0;
  {
    CRWSynchroLock lock(m_lockTrack, false);
    entries = static_cast<int>(m_order.size());
  }
  CRWSynchroLock lock(m_lockLevels, false);
  if (_pInput) {
    *_pInput = m_levelsIn;
    // Levels measured for an earlier, longer order are not reported beyond the present one.
    _pInput->nValidChannels = std::min<LONG>(m_levelsIn.nValidChannels, entries);
  }
  if (_pOutput) {
    *_pOutput = m_levelsOut;
    _pOutput->nValidChannels = std::min<LONG>(m_levelsOut.nValidChannels, entries);
  }
  return S_OK;
}

STDMETHODIMP CCoVxTrack::TrackModeSet(eVxAudioTrackMode _eMode, LONG _nAddToTrack, DOUBLE _dblAddGainDb) {
  IVxAudio_I* owner = Owner();
  return owner ? owner->TrackModeSet(this, _eMode, _nAddToTrack, _dblAddGainDb) : E_NOINTERFACE;
}

// Takes the add gain as a linear factor, which TrackModeGet converts back: 0.5 is reported as
// about -6.02 dB.
void CCoVxTrack::ModeStore(eVxAudioTrackMode mode, int addTo, double addGainLinear) {
  CRWSynchroLock lock(m_lockTrack, true);
  m_eMode = mode;
  m_nAddTo = addTo;
  m_dblAddGain = addGainLinear;
}

STDMETHODIMP CCoVxTrack::TrackModeGet(eVxAudioTrackMode* _peMode, LONG* _pnAddToTrack, DOUBLE* _pdblAddGainDb) {
  if (!Owner()) return E_NOINTERFACE;
  CRWSynchroLock lock(m_lockTrack, false);
  if (_peMode) *_peMode = m_eMode;
  // In the other modes the target track and gain are left unwritten, so the caller's variables
  // keep their values.
  if (m_eMode == eVxAT_Enabled_AddTo || m_eMode == eVxAT_Disabled_AddTo) {
    if (_pnAddToTrack) *_pnAddToTrack = m_nAddTo;
    if (_pdblAddGainDb) *_pdblAddGainDb = 20.0 * std::log10(m_dblAddGain);
  }
  return S_OK;
}

// Answers without an owner too. S_FALSE marks an ordinary track, and the outputs are filled in
// either case.
STDMETHODIMP CCoVxTrack::TrackIsVirtual(LONG* _pbVirtual, LONG* _pnSourceTrack, BSTR* _pbsChannels) {
  CRWSynchroLock lock(m_lockTrack, false);
  if (_pbVirtual) *_pbVirtual = m_bVirtual ? 1 : 0;
  if (_pnSourceTrack) *_pnSourceTrack = m_nVirtualSource;
  if (_pbsChannels) *_pbsChannels = JoinInts(m_virtual).Detach();
  return m_bVirtual ? S_OK : S_FALSE;
}

STDMETHODIMP CCoVxTrack::TrackChannelsGet(LONG* _pnInputChannels, LONG* _pnOutputChannelIndex, LONG* _pnOutputChannels) {
  if (!Owner()) return E_NOINTERFACE;
  CRWSynchroLock lock(m_lockTrack, false);
  if (_pnInputChannels) *_pnInputChannels = static_cast<LONG>(m_input.size());
  if (_pnOutputChannelIndex) *_pnOutputChannelIndex = m_nOutputIndex;
  if (_pnOutputChannels) *_pnOutputChannels = OutputCountLocked();
  return S_OK;
}

STDMETHODIMP CCoVxTrack::TrackChannelsSet(LONG _nOutputChannels) {
  IVxAudio_I* owner = Owner();
  return owner ? owner->TrackChannelsSet(this, _nOutputChannels) : E_NOINTERFACE;
}

STDMETHODIMP CCoVxTrack::TrackOrderSet(LONG _nOrder) {
  IVxAudio_I* owner = Owner();
  return owner ? owner->TrackOrderSet(this, _nOrder) : E_NOINTERFACE;
}

STDMETHODIMP CCoVxTrack::TrackOrderGet(LONG* _pnOrder) {
  IVxAudio_I* owner = Owner();
  return owner ? owner->TrackOrderGet(this, _pnOrder) : E_NOINTERFACE;
}

// Moves one entry of the output order: in {0, 1, 2, 3}, channel 3 to position 1 gives {0, 3, 1,
// 2}. The position is the index the entry has afterwards. Only the first entry with that channel
// number is moved.
STDMETHODIMP CCoVxTrack::TrackChannelOrderSet(LONG _bInput, LONG _nChannel, LONG _nPosition) {
  if (!Owner()) return E_NOINTERFACE;
  if (_bInput) return E_NOTIMPL;
  CRWSynchroLock lock(m_lockTrack, true);
  if (_nChannel < 0 || _nPosition < 0 || _nPosition >= static_cast<LONG>(m_order.size())) return E_INVALIDARG;
  auto it = std::find(m_order.begin(), m_order.end(), static_cast<int>(_nChannel));
  if (it == m_order.end()) return kBadIndex;
  // Erased first, so the insert position counts the remaining entries; the last valid position
  // then inserts at the end.
  m_order.erase(it);
  m_order.insert(m_order.begin() + _nPosition, static_cast<int>(_nChannel));
  return S_OK;
}

STDMETHODIMP CCoVxTrack::TrackChannelOrderGet(LONG _bInput, LONG _nChannel, LONG* _pnPosition) {
  if (!Owner()) return E_NOINTERFACE;
  if (!_pnPosition) return E_POINTER;
  if (_nChannel < 0) return E_INVALIDARG;
  if (_bInput) return E_NOTIMPL;
  CRWSynchroLock lock(m_lockTrack, false);
  auto it = std::find(m_order.begin(), m_order.end(), static_cast<int>(_nChannel));
  if (it == m_order.end()) return kBadIndex;
  *_pnPosition = static_cast<LONG>(it - m_order.begin());
  return S_OK;
}

// Sets the target and a per-sample step that ProcessAll follows; call with m_lockTrack held. Going
// from 1 to 0 in 0.1 s at 48000 Hz takes 4800 steps of -1/4800. A ramp starts from the current
// gain, so a new one can take over from an unfinished one without a jump.
void CCoVxTrack::RampTo(int ch, double target, double time) {
  m_target[ch] = target;
  if (time > 0) {
    // Before any audio is loaded the rate is unknown and 48000 is assumed.
    const int rate = m_channels.FormatGet().nSamplesPerSec > 0 ? m_channels.FormatGet().nSamplesPerSec : 48000;
    // At least one sample, or a very short time would divide by zero.
    const double samples = std::max(1.0, std::floor(rate * time + 0.5));
    m_step[ch] = (target - m_current[ch]) / samples;
  } else {
    m_current[ch] = target;
    m_step[ch] = 0;
  }
}

void CCoVxTrack::GainApply(int ch, double gain, double time) {
  m_gain[ch] = gain;
  if (m_mute[ch]) {
    m_target[ch] = m_current[ch] = 0;  // unmuting restores the new gain
    m_step[ch] = 0;
    return;
  }
  RampTo(ch, gain, time);
}

// m_gain is left alone, so unmuting ramps back to the gain set before or during the mute.
void CCoVxTrack::MuteApply(int ch, bool mute, double time) {
  m_mute[ch] = mute ? 1 : 0;
  RampTo(ch, mute ? 0.0 : m_gain[ch], time);
}

// A negative channel sets all kMaxChannels entries, including those the track does not use now, so
// channels added later have the same gain. -6 dB becomes a factor of about 0.501.
STDMETHODIMP CCoVxTrack::TrackGainSet(LONG _nChannel, DOUBLE _dblGainDb, DOUBLE _dblTimeForChange) {
  if (!Owner()) return E_NOINTERFACE;
  if (_nChannel >= kMaxChannels) return kBadIndex;
  const double gain = std::pow(10.0, _dblGainDb / 20.0);
  CRWSynchroLock lock(m_lockTrack, true);
  for (int ch = 0; ch < kMaxChannels; ++ch)
    if (_nChannel < 0 || ch == _nChannel) GainApply(ch, gain, _dblTimeForChange);
  return S_OK;
}

STDMETHODIMP CCoVxTrack::TrackGainGet(LONG _nChannel, DOUBLE* _pdblGainDb) {
  if (!Owner()) return E_NOINTERFACE;
  if (!_pdblGainDb) return E_POINTER;
  if (_nChannel < 0 || _nChannel >= kMaxChannels) return kBadIndex;
  CRWSynchroLock lock(m_lockTrack, false);
  *_pdblGainDb = 20.0 * std::log10(m_gain[_nChannel]);
  return S_OK;
}

STDMETHODIMP CCoVxTrack::TrackMuteSet(LONG _nChannel, LONG _bMute, DOUBLE _dblTimeForChange) {
  if (!Owner()) return E_NOINTERFACE;
  if (_nChannel >= kMaxChannels) return kBadIndex;
  const bool mute = _bMute != 0;
  bool changed = false;
  CRWSynchroLock lock(m_lockTrack, true);
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    // Channels already in the wanted state are skipped, so repeating a call does not restart a
    // running ramp. If none changes, the result is S_FALSE.
    if ((_nChannel >= 0 && ch != _nChannel) || (m_mute[ch] != 0) == mute) continue;
    MuteApply(ch, mute, _dblTimeForChange);
    changed = true;
  }
  return changed ? S_OK : S_FALSE;
}

STDMETHODIMP CCoVxTrack::TrackMuteGet(LONG _nChannel, LONG* _pbMute) {
  if (!Owner()) return E_NOINTERFACE;
  if (!_pbMute) return E_POINTER;
  if (_nChannel < 0 || _nChannel >= kMaxChannels) return E_INVALIDARG;
  CRWSynchroLock lock(m_lockTrack, false);
  *_pbMute = m_mute[_nChannel];
  return S_OK;
}

// ---- the owner's side ----

void CCoVxTrack::InputChannelsSet(int first, int count, const int* list) {
  CRWSynchroLock lock(m_lockTrack, true);
  m_input.clear();
  // List entries count from `first`: first 2 with the list {0, 1} takes channels 2 and 3 of the
  // block.
  for (int i = 0; i < count; ++i) m_input.push_back(first + (list ? list[i] : i));
  // Only a track that follows its input gets a fresh order; with an output count of its own the
  // order refers to output channels and is kept.
  if (m_nOutputChannels <= 0) {
    m_order.resize(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) m_order[static_cast<size_t>(i)] = i;
  }
}

int CCoVxTrack::InputChannelsCountGet() {
  CRWSynchroLock lock(m_lockTrack, false);
  return static_cast<int>(m_input.size());
}

int CCoVxTrack::FirstInputChannelGet() {
  CRWSynchroLock lock(m_lockTrack, false);
  if (m_input.empty()) return -1;
  // The lowest input channel, reported as 32 at most; -1 means no input.
  return std::min(32, *std::min_element(m_input.begin(), m_input.end()));
}

// A track carries at most the channels of its store: a larger count is refused.
void CCoVxTrack::OutputChannelsSet(int count) {
  if (count > VxTrackChannels::kMaxChannels) return;
  CRWSynchroLock lock(m_lockTrack, true);
  m_nOutputChannels = count;
  const int n = count > 0 ? count : static_cast<int>(m_input.size());
  // Entries that no longer exist go and missing ones are appended, so the chosen order survives:
  // {3, 1, 0, 2} cut to 2 channels becomes {1, 0}, and back at 4 it is {1, 0, 2, 3}.
  std::erase_if(m_order, [n](int entry) { return entry >= n; });
  std::vector<bool> placed(static_cast<size_t>(n), false);
  // Negative entries stand for silent channels. They stay in the order but mark no channel as
  // placed.
  for (int entry : m_order)
    if (entry >= 0) placed[static_cast<size_t>(entry)] = true;
  for (int k = 0; k < n; ++k)
    if (!placed[static_cast<size_t>(k)]) m_order.push_back(k);
}

int CCoVxTrack::OutputChannelsCountGet() {
  CRWSynchroLock lock(m_lockTrack, false);
  return OutputCountLocked();
}

void CCoVxTrack::OutputChannelIdxSet(int index) {
  CRWSynchroLock lock(m_lockTrack, true);
  m_nOutputIndex = index;
}

// Stored as given; Reorder makes a silent channel of any number that has no plane.
void CCoVxTrack::OrderSet(const std::vector<int>& order) {
  CRWSynchroLock lock(m_lockTrack, true);
  m_order = order;
}

std::vector<int> CCoVxTrack::OrderGet() {
  CRWSynchroLock lock(m_lockTrack, false);
  return m_order;
}

// Returns true when there was nothing to process (disabled track, no inputs, or a block that could
// not be loaded) and false when the store holds a processed block.
bool CCoVxTrack::Process(const VX_AUD_PROPS* format, const BYTE* data, LONG bytes, bool levelsOff) {
  CRWSynchroLock lock(m_lockTrack, false);
  if (m_eMode == eVxAT_Disabled || m_input.empty()) return true;
  if (FAILED(m_channels.Load(format, data, bytes, static_cast<int>(m_input.size()), m_input.data()))) return true;
  // The count is changed before reordering, because the order names output channels, not input
  // ones.
  if (m_nOutputChannels > 0) m_channels.ChannelsSet(m_nOutputChannels);
  m_channels.Reorder(m_order);
  CRWSynchroLock levels(m_lockLevels, true);
  // Zeroed first, since ProcessAll returns without setting the counts when the store is not valid.
  m_levelsIn.nValidChannels = m_levelsOut.nValidChannels = 0;
  m_channels.ProcessAll(m_current, m_step, m_target, &m_levelsIn, &m_levelsOut, levelsOff);
  return false;
}

void CCoVxTrack::MixInto(const VxTrackChannels& other, double addGain) {
  CRWSynchroLock lock(m_lockTrack, false);
  if (!m_input.empty()) m_channels.AddFrom(other, addGain);
}

// Measures the samples as they now stand, for instance after MixInto, without changing them. At
// unity gain ChannelProcess copies the input levels to the output side, so a local copy takes the
// input readings and m_levelsIn keeps those from Process.
void CCoVxTrack::OutputRemeasure() {
  CRWSynchroLock lock(m_lockTrack, false);
  CRWSynchroLock levels(m_lockLevels, true);
  VX_AUDIO_TRACK_LOUDNESS input = m_levelsIn;  // only the output side is measured again
  m_channels.ProcessAll(nullptr, nullptr, nullptr, &input, &m_levelsOut, false);
}

VxTrackChannels* CCoVxTrack::ChannelsGet() { return m_channels.IsValid() ? &m_channels : nullptr; }

BYTE* CCoVxTrack::ChannelPtrGet(int channel) { return m_channels.ChannelPtrGet(channel); }

void CCoVxTrack::ChannelsClear() {
  CRWSynchroLock lock(m_lockTrack, true);
  m_channels.Clear();
}

void CCoVxTrack::VirtualSet(int source, const std::vector<int>& channels) {
  CRWSynchroLock lock(m_lockTrack, true);
  m_bVirtual = true;
  m_nVirtualSource = source;
  m_virtual = channels;
}

bool CCoVxTrack::VirtualGet(int* source, std::vector<int>* channels) {
  CRWSynchroLock lock(m_lockTrack, false);
  if (source) *source = m_nVirtualSource;
  if (channels) *channels = m_virtual;
  return m_bVirtual;
}

// ---- settings ----

void CCoVxTrack::SettingsLoad(XMLParse::CoXMLNode* node, int number) {
  if (!node) return;
  CRWSynchroLock lock(m_lockTrack, true);
  CComBSTR desc;
  XMLParse::PropsGetStr(node, u"desc", desc);
  if (!desc || !*desc) {
    WCHAR text[32];
    swprintf_s(text, 32, u"Track %d", number);
    desc = text;
  }
  m_bsDesc = desc;
  m_nSourceIndex = XMLParse::PropsIntGet(node, u"source_index", 0);
  CComBSTR modeText;
  XMLParse::PropsGetStr(node, u"mode", modeText);
  INT index = eVxAT_Enabled;
  // A missing or unknown mode text loads as enabled.
  if (!modeText || !NameTableIndexGet(modeText, &index)) index = eVxAT_Enabled;
  m_eMode = static_cast<eVxAudioTrackMode>(index);
  m_nVirtualSource = XMLParse::PropsIntGet(node, u"virtual_track_source", -1);
  // The presence of the attribute makes the track virtual, even if its list is empty; SettingsSave
  // therefore writes it for virtual tracks only.
  m_bVirtual = XMLParse::PropsAttrHas(node, u"virtual_track_channels");
  CComBSTR text;
  m_virtual = IntsOf(XMLParse::PropsGetStr(node, u"virtual_track_channels", text));
  m_input = IntsOf(XMLParse::PropsGetStr(node, u"input_channels", text));
  m_order = IntsOf(XMLParse::PropsGetStr(node, u"output_channels", text));
  const std::vector<double> gains = NumbersOf(XMLParse::PropsGetStr(node, u"gain", text));
  const std::vector<double> mutes = NumbersOf(XMLParse::PropsGetStr(node, u"mute", text));
  // Missing entries default to 0 dB and not muted. With three inputs, gain "-6,0" and mute "0,1",
  // channel 0 runs at about 0.501, channel 1 is silent but remembers gain 1, and channel 2 runs at
  // 1.
  for (size_t ch = 0; ch < m_input.size() && ch < static_cast<size_t>(kMaxChannels); ++ch) {
    m_gain[ch] = std::pow(10.0, (ch < gains.size() ? gains[ch] : 0.0) / 20.0);
    m_mute[ch] = ch < mutes.size() && mutes[ch] > 0 ? 1 : 0;
    // Loaded gains take effect at once, without a ramp.
    m_target[ch] = m_current[ch] = m_mute[ch] ? 0.0 : m_gain[ch];
    m_step[ch] = 0;
  }
}

void CCoVxTrack::SettingsSave(XMLParse::CoXMLNode* node) {
  if (!node) return;
  CRWSynchroLock lock(m_lockTrack, false);
  const INT source = m_nSourceIndex;
  XMLParse::PropsIntSet(node, u"source_index", &source, true, false);
  // Clamped so that a mode outside the table cannot index past it.
  XMLParse::PropsStringSet(node, u"mode", kModeTexts[std::clamp<int>(m_eMode, 0, 5)], true, false);
  if (m_bVirtual) {
    const INT virtualSource = m_nVirtualSource;
    XMLParse::PropsIntSet(node, u"virtual_track_source", &virtualSource, true, false);
    XMLParse::PropsStringSet(node, u"virtual_track_channels", JoinInts(m_virtual), true, false);
  }
  XMLParse::PropsStringSet(node, u"input_channels", JoinInts(m_input), true, false);
  std::vector<double> gains;
  std::vector<double> mutes;
  for (size_t ch = 0; ch < m_input.size() && ch < static_cast<size_t>(kMaxChannels); ++ch) {
    // The set gain is saved, not the current one, so a muted or ramping channel keeps its intended
    // level in the settings.
    gains.push_back(20.0 * std::log10(m_gain[ch]));
    mutes.push_back(m_mute[ch]);
  }
  XMLParse::PropsStringSet(node, u"gain", JoinNumbers(gains), true, false);
  XMLParse::PropsStringSet(node, u"mute", JoinNumbers(mutes), true, false);
  XMLParse::PropsStringSet(node, u"output_channels", JoinInts(m_order), true, false);
  if (m_bsDesc) XMLParse::PropsStringSet(node, u"desc", m_bsDesc, true, false);
}

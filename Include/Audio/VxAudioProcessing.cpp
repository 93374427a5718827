/*
 * Changes the loudness of audio in place, one block at a time: a compressor lowers the gain above
 * a threshold, and an amplifier raises quiet passages up to a limit. AudioEffectsApply and
 * AudioDynamicsApply look up the settings in the property tree, fetch or create the effect object
 * kept there and pass each channel present to its Process. Process checks the format, takes over
 * the settings and leaves the arithmetic to ProcessSamples. Gain, level window and hold counter
 * stay in the effect object between calls, which is why it is stored in the tree rather than made
 * per block.
 */
#include "Audio/VxAudioProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>

#include "Base/VxLog.h"
#include "XML/XMLProps.h"

namespace VxAudioProcessor {

namespace {
constexpr const char* kSource = "Include\\Audio\\VxAudioProcessing";

// Serialises the look-up and the store of a new effect, so that two threads end with one effect.
std::mutex g_createLock;

template <class T>
HRESULT EffectCreate(XMLParse::CoXMLNode* node, LPCWSTR name, CAutoObj<T>& out, bool* created) {
  if (created) *created = false;
  if (!node) return E_POINTER;
  std::lock_guard<std::mutex> guard(g_createLock);
  // An effect already stored is returned as it is, with its running state, and `created` stays
  // false.
  if (node->ObjectValGet(name, out) && !out.IsEmpty()) return S_OK;
  T* made = new (std::nothrow) T;
  if (!made) return E_OUTOFMEMORY;
  out.Set(made);
  // The tree stores the effect inside a wrapper object, and `out` gives the caller its own hold on
  // the same effect.
  CAutoObj<ObjectBase> holder(new ObjectVal<CAutoObj<T>>(out));
  node->ObjectSet(name, holder.Peek());
  if (created) *created = true;
  return S_OK;
}

// -32 stands for float samples and the positive widths for integers. Others, such as 24, are
// refused, since the sample loops treat a width they do not list as 8 bits.
bool KnownWidth(int bits) { return bits == -32 || bits == 8 || bits == 16 || bits == 32; }
}  // namespace

namespace {
struct DoubleDefault {
  LPCWSTR key;
  double value;
};
// The compressor's times are in seconds.
constexpr DoubleDefault kCompressorDefaults[] = {{u"compressor::attack_time", 0.05},
                                                 {u"compressor::decay_time", 0.5},
                                                 {u"compressor::threshold_db", -12.0},
                                                 {u"compressor::ratio", 2.0},
                                                 {u"compressor::gain_db", 0.0}};
// These are read back as integers in thousandths: attack_time 1000 lets the gain rise by 1.0 per
// second, release_time 3000 holds it for 3 seconds and max_amplification 10000 limits it to 10.
constexpr DoubleDefault kDynAmplifyDefaults[] = {{u"dyn_amplify::attack_time", 1000.0},
                                                 {u"dyn_amplify::release_time", 3000.0},
                                                 {u"dyn_amplify::max_amplification", 10000.0}};

// "enabled" (false) and the doubles, each only where it is absent.
template <size_t N>
void DefaultsAdd(XMLParse::CoXMLNode* audio, LPCWSTR enabledKey, const DoubleDefault (&doubles)[N]) {
  const BYTE off = 0;
  XMLParse::PropsBoolSet(audio, enabledKey, &off, true, true);
  for (const DoubleDefault& d : doubles) XMLParse::PropsDoubleSet(audio, d.key, &d.value, true, true);
}
}  // namespace

// Returns nothing: it writes the missing defaults of both effects into the tree, the amplifier's
// included, so that the settings show up there and can be edited.
void CompressorPropsRead(XMLParse::CoXMLNode* audio) {
  if (!audio) return;
  DefaultsAdd(audio, u"compressor::enabled", kCompressorDefaults);
  DefaultsAdd(audio, u"dyn_amplify::enabled", kDynAmplifyDefaults);
}

namespace {
template <class Effect>
void EffectRun(XMLParse::CoXMLNode* audio, LPCWSTR name, HRESULT (*create)(XMLParse::CoXMLNode*, CAutoObj<Effect>&, bool*),
               const VX_AUD_PROPS* props, void* const* channels, int samples) {
  XMLNodePtr node;
  // The node is only looked up, not made. A missing or disabled effect leaves the samples
  // untouched, and no effect object is created for it.
  if (!audio->NodeGetByPath(node, name, false) || node.IsEmpty()) return;
  if (!XMLParse::PropsBoolGet(node.Peek(), u"enabled", 0)) return;
  CAutoObj<Effect> effect;
  // The effect is stored on its own settings node, below `audio`.
  if (FAILED(create(node.Peek(), effect, nullptr)) || effect.IsEmpty()) return;
  for (int c = 0; c < props->nChannels; ++c)
    if (channels[c]) effect.Peek()->Process(props, channels[c], samples, node.Peek());
}
}  // namespace

void AudioEffectsApply(const VX_AUD_PROPS* props, void* const* channels, int samples, XMLParse::CoXMLNode* audio) {
  if (!props || !channels || !audio || samples <= 0) return;
  // The defaults have to be there before the effects are looked up; they make both settings nodes
  // exist, with the effects switched off.
  CompressorPropsRead(audio);
  // The compressor runs first, so the amplifier measures the peaks of the compressed signal.
  EffectRun<CCompressor>(audio, u"compressor", &CompressorCreate, props, channels, samples);
  EffectRun<CDynamicAmplify>(audio, u"dyn_amplify", &DynAmplifyCreate, props, channels, samples);
}

HRESULT CompressorCreate(XMLParse::CoXMLNode* node, CAutoObj<CCompressor>& out, bool* created) {
  return EffectCreate(node, u"compressor", out, created);
}

HRESULT DynAmplifyCreate(XMLParse::CoXMLNode* node, CAutoObj<CDynamicAmplify>& out, bool* created) {
  return EffectCreate(node, u"dyn_amplify", out, created);
}

// Unlike AudioEffectsApply this adds no defaults, and it keeps the effects on `audio` itself
// instead of the child nodes. The two entry points therefore use separate effect objects with
// separate state for the same tree. A sample count of 0 or less is turned away by Process.
void AudioDynamicsApply(XMLParse::CoXMLNode* audio, const VX_AUD_PROPS* format, BYTE* const* planes, int count,
                        int samples) {
  if (!audio || !format || !planes) return;
  auto run = [&](LPCWSTR child, auto create) {
    XMLNodePtr settings;
    if (!audio->NodeGetByPath(settings, child, false) || settings.IsEmpty()) return;
    // Here the effect runs only when the setting reads as exactly 1.
    if (XMLParse::PropsIntGet(settings.Peek(), u"enabled", 0) != 1) return;
    auto effect = create();
    if (effect.IsEmpty()) return;
    for (int c = 0; c < count; ++c)
      if (planes[c]) effect.Peek()->Process(format, planes[c], samples, settings.Peek());
  };
  run(u"compressor", [&] {
    CAutoObj<CCompressor> effect;
    CompressorCreate(audio, effect, nullptr);
    return effect;
  });
  run(u"dyn_amplify", [&] {
    CAutoObj<CDynamicAmplify> effect;
    DynAmplifyCreate(audio, effect, nullptr);
    return effect;
  });
}

// ---- compressor ----

void CCompressor::SettingsRead(XMLParse::CoXMLNode* settings) {
  // Values that are absent leave the fields as they were, so settings from an earlier call or the
  // initial ones stay in force. A decay of 0 and a ratio of 0 or less are ignored in the same way;
  // the ratio is a divisor later on.
  if (!settings) return;
  BYTE found = 0;
  double v = XMLParse::PropsDoubleGet(settings, u"attack_time", 0, &found);
  if (found) m_dblAttack = v;
  v = XMLParse::PropsDoubleGet(settings, u"decay_time", 0, &found);
  if (found && v != 0) m_dblDecay = v;
  v = XMLParse::PropsDoubleGet(settings, u"threshold_db", 0, &found);
  if (found) m_dblThreshold = v;
  v = XMLParse::PropsDoubleGet(settings, u"ratio", 0, &found);
  if (found && v > 0) m_dblRatio = v;
  v = XMLParse::PropsDoubleGet(settings, u"gain_db", 0, &found);
  if (found) m_dblMakeUp = v;
}

// Sets up the window and coefficients ahead of the first block. The rate is not checked here and
// has to be above 0, because Prepare divides by it.
bool CCompressor::SetSampleRate(double rate) {
  Prepare(rate);
  return true;
}

void CCompressor::Prepare(double rate) {
  const int n = static_cast<int>(std::floor(rate * m_dblWindowMs / 1000.0 + 0.5));
  // The window is cleared only when its length changes; clearing it on each call would make the
  // measured level start from silence in every block. A length of 0 keeps the old window. As an
  // example, 10 ms at 48000 Hz would be 480 samples.
  if (n != m_nWindow && n > 0) {
    m_nWindow = n;
    m_squares.assign(static_cast<size_t>(n), 0.0);
    m_levels.assign(static_cast<size_t>(n), 0.0);
    m_nIndex = 0;
    m_dblSum = 0;
  }
  m_dblPeriod = 1.0 / rate;
  m_dblLinearThreshold = std::pow(10.0, m_dblThreshold / 20.0);
  // Scales the time constants so that the gain covers the share m_dblReach of its way within the
  // attack or decay time: after that time the remaining distance is exp(-k), which equals 1 -
  // m_dblReach. For a reach between 0 and 1 an attack time of 0 gives the coefficient 1, so the
  // gain jumps to its target.
  const double k = -std::log(1.0 - m_dblReach);
  m_dblAttackCoeff = 1.0 - std::exp(-m_dblPeriod * k / m_dblAttack);
  m_dblReleaseCoeff = 1.0 - std::exp(-m_dblPeriod * k / m_dblDecay);
  m_dblLinearMakeUp = std::pow(10.0, m_dblMakeUp / 20.0);
}

int CCompressor::Process(const VX_AUD_PROPS* props, void* samples, int count, XMLParse::CoXMLNode* settings) {
  if (!props || !samples || count <= 0 || props->nSamplesPerSec <= 0) return 1;
  if (!KnownWidth(props->nBitsPerSample)) {
    VX_ASSERT_TEXT_AT(kSource, false, "!\"Unexpected BPS\"");
    return 1;
  }
  // The settings go first, because Prepare turns them into the linear values and coefficients that
  // ProcessSamples uses. This is repeated for each block, so an edited setting takes effect with
  // the next one.
  SettingsRead(settings);
  Prepare(props->nSamplesPerSec);
  ProcessSamples(props->nBitsPerSample, samples, count);
  return 1;
}

void CCompressor::ProcessSamples(int bits, void* samples, int n) {
  // The working buffer only grows, so blocks of a steady size allocate once.
  if (m_samples.size() < static_cast<size_t>(n)) m_samples.resize(static_cast<size_t>(n));
  double* x = m_samples.data();
  // Four views of the same buffer; only the one that matches `bits` is used.
  auto* f = static_cast<float*>(samples);
  auto* s16 = static_cast<int16_t*>(samples);
  auto* s32 = static_cast<int32_t*>(samples);
  auto* s8 = static_cast<uint8_t*>(samples);
  for (int i = 0; i < n; ++i) {
    switch (bits) {
      case -32: x[i] = f[i]; break;
      case 16: x[i] = s16[i] / 32768.0; break;
      case 32: x[i] = s32[i] / 2147483648.0; break;
      default: x[i] = (s8[i] - 128) / 128.0; break;
    }
  }
  for (int i = 0; i < n; ++i) {
    const double sq = x[i] * x[i];
    // Keeps the sum over the window without adding it up again: the new square comes in and the
    // one it replaces, a full window old, goes out. The sum has to match the contents of
    // m_squares, so both are reset together in Prepare.
    m_dblSum += sq - m_squares[static_cast<size_t>(m_nIndex)];
    m_squares[static_cast<size_t>(m_nIndex)] = sq;
    // The peak of a sine with the window's RMS.
    const double level = std::sqrt(std::max(0.0, 2.0 * m_dblSum / m_nWindow));
    m_levels[static_cast<size_t>(m_nIndex)] = level;
    m_nIndex = (m_nIndex + 1) % m_nWindow;
    // Above the threshold the excess in dB is divided by the ratio. With a threshold of -12 dB
    // (0.251), a level of 1.0 and a ratio of 2 the target is 0.251 to the power 0.5, about 0.5 or
    // -6 dB, which leaves the signal 6 dB above the threshold instead of 12. A ratio of 1 changes
    // nothing.
    if (level > m_dblLinearThreshold) {
      const double target = std::pow(m_dblLinearThreshold / level, 1.0 - 1.0 / m_dblRatio);
      m_dblGain += (target - m_dblGain) * m_dblAttackCoeff;
      m_bCompressing = true;
    } else {
      // Below the threshold the gain glides back to 1 at the release speed.
      m_dblGain += (1.0 - m_dblGain) * m_dblReleaseCoeff;
      m_bCompressing = false;
    }
    m_dblLastLevel = level;
    // The make-up gain is applied on top and kept out of m_dblGain, so it does not disturb the
    // gliding. The product is limited to full scale for float samples too.
    m_dblLastGain = m_dblGain * m_dblLinearMakeUp;
    x[i] = std::clamp(x[i] * m_dblLastGain, -1.0, 1.0);
  }
  for (int i = 0; i < n; ++i) {
    switch (bits) {
      case -32: f[i] = static_cast<float>(x[i]); break;
      // A value of 1.0 scales to 32768, one more than 16 bits can hold, hence the saturation. The
      // other integer widths have the same edge.
      case 16: s16[i] = static_cast<int16_t>(Saturate16(RoundHalfUp(x[i] * 32768.0))); break;
      case 32: s32[i] = static_cast<int32_t>(Saturate32(RoundHalfUp(x[i] * 2147483648.0))); break;
      default: s8[i] = static_cast<uint8_t>(Saturate8(RoundHalfUp(x[i] * 128.0)) + 128); break;
    }
  }
}

// ---- dynamic amplifier ----

int CDynamicAmplify::Process(const VX_AUD_PROPS* props, void* samples, int count, XMLParse::CoXMLNode* settings) {
  if (!props || !samples || count <= 0 || props->nSamplesPerSec <= 0) return 1;
  if (!KnownWidth(props->nBitsPerSample)) {
    VX_ASSERT_TEXT_AT(kSource, false, "!\"Unexpected BPS\"");
    return 1;
  }
  if (settings) {
    BYTE found = 0;
    int v = XMLParse::PropsIntGet(settings, u"attack_time", 0, &found);
    // Zero and negative values are ignored and the earlier setting stays.
    if (found && v > 0) m_nAttack = v;
    v = XMLParse::PropsIntGet(settings, u"release_time", 0, &found);
    if (found && v > 0) m_nRelease = v;
    v = XMLParse::PropsIntGet(settings, u"max_amplification", 0, &found);
    if (found && v > 0) m_nMaxAmplification = v;
  }
  ProcessSamples(props, samples, count);
  return 1;
}

void CDynamicAmplify::ProcessSamples(const VX_AUD_PROPS* props, void* samples, int n) {
  const int bits = props->nBitsPerSample;
  const int fs = props->nSamplesPerSec;
  const int b = std::abs(bits) / 8;
  // The hold time is counted in bytes of one channel: 16-bit samples at 48000 Hz and 3000 ms give
  // 288000. The product is formed in 64 bits, since 4 x 192000 x 3000 already exceeds a 32-bit
  // int.
  m_nHoldThreshold = static_cast<int>(static_cast<long long>(b) * fs * m_nRelease / 1000);
  const int blockBytes = n * b;
  const auto m = static_cast<float>(m_nMaxAmplification / 1000);
  auto* f = static_cast<float*>(samples);
  auto* s16 = static_cast<int16_t*>(samples);
  auto* s32 = static_cast<int32_t*>(samples);
  auto* s8 = static_cast<uint8_t*>(samples);

  // The gain that would bring the block's peak to full scale.
  double peak = 1;
  double full = 32768.0;
  for (int i = 0; i < n; ++i) {
    switch (bits) {
      // Float peaks are brought to the 16-bit scale so that they can share its full-scale value. A
      // peak of 0.5 becomes 16384 and allows a gain of 2.
      case -32: peak = std::max(peak, std::floor(std::fabs(f[i]) * 32767.0 + 0.5)); break;
      case 16: peak = std::max(peak, std::fabs(static_cast<double>(s16[i]))); break;
      case 32: peak = std::max(peak, std::fabs(static_cast<double>(s32[i]))); break;
      default: peak = std::max(peak, std::fabs(static_cast<double>(s8[i]) - 128)); break;
    }
  }
  if (bits == 32) full = 2147483648.0;
  if (bits == 8) full = 128.0;
  const auto t = static_cast<float>(full / peak);

  // The highest gain this block can take, within the configured maximum.
  const float v = std::min(m, t);
  const float u = m_fGain;
  float next = u;
  if (u > v) {
    next = v;  // a louder block drops the gain at once
    // Each drop restarts the hold, so the gain rises again only after a stretch without a louder
    // block.
    m_nHoldCounter = 0;
  } else if (m_nHoldCounter <= m_nHoldThreshold) {
    // The gain stays put while the counter runs. With 960 samples of 16 bits a block adds 1920
    // bytes, so a threshold of 288000 holds the gain for 151 blocks, about 3 seconds at 48000 Hz.
    m_nHoldCounter += blockBytes;
  } else {
    // Once the hold is over the gain climbs in proportion to the block's duration, whatever the
    // block size: 960 samples at 48000 Hz and an attack of 1000 add 0.02. The counter is left as
    // it is, so the climb goes on until the next drop.
    next = std::min(m, static_cast<float>(u + m_nAttack / 1000.0 * n / fs));
  }
  // A linear ramp from the old gain to the new one; integer samples are truncated toward zero.
  for (int i = 0; i < n; ++i) {
    // The first sample still gets the old gain, and the new one would fall on the sample after the
    // last, which is where the next block begins. During a drop the early samples can thus exceed
    // full scale, and the integer cases clamp them.
    const double g = u - static_cast<double>(i) * (u - next) / n;
    switch (bits) {
      case -32: f[i] = static_cast<float>(f[i] * g); break;
      case 16: s16[i] = static_cast<int16_t>(std::clamp(std::trunc(s16[i] * g), -32768.0, 32767.0)); break;
      case 32: s32[i] = static_cast<int32_t>(std::clamp(std::trunc(s32[i] * g), -2147483647.0, 2147483647.0)); break;
      default:
        s8[i] = static_cast<uint8_t>(std::clamp(std::trunc((s8[i] - 128) * g), -128.0, 127.0) + 128);
        break;
    }
  }
  // Stored last, so that the next block's ramp starts where this one ended and the gain has no
  // step between blocks.
  m_fGain = next;
}

}  // namespace VxAudioProcessor

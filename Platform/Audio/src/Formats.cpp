// Sample formats of the audio endpoints: wave format records, sample conversions, the clock.
#include <cmath>
#include <cstring>

#include "AudioInternal.h"
#include "com/automation.h"
#include "com/oleauto.h"
#include "win/time.h"

namespace corvane::audio {

// Translates between Windows wave format records and the internal Fmt, and between packed sample
// bytes and floats of nominal plus or minus one. FmtFrom is the gate: it admits 8, 16, 24 and
// 32-bit PCM and 32-bit float, the layouts the two converters handle, and writes its result only
// on success. The converters count single samples, so callers pass frames times channels, and they
// check neither pointers nor buffer sizes. The clock and duration helpers work in units of 100 ns.
bool FmtFrom(const WAVEFORMATEX* wf, Fmt* out) {
  if (!wf || wf->nChannels == 0 || wf->nSamplesPerSec == 0) return false;
  Fmt f;
  f.rate = wf->nSamplesPerSec;
  f.channels = wf->nChannels;
  f.bits = wf->wBitsPerSample;
  if (wf->wFormatTag == WAVE_FORMAT_PCM) {
    f.isFloat = false;
  } else if (wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    f.isFloat = true;
  } else if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wf->cbSize >= 22) {
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf);
    if (IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
      f.isFloat = false;
    else if (IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
      f.isFloat = true;
    else
      return false;
  } else {
    return false;
  }
  if (f.isFloat ? f.bits != 32 : (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32)) return false;
  // Padded layouts must not get through, as the converters step by exactly bits / 8 bytes a
  // sample.
  if (wf->nBlockAlign != f.BlockAlign()) return false;
  *out = f;
  return true;
}

WAVEFORMATEXTENSIBLE FmtToWave(const Fmt& fmt) {
  WAVEFORMATEXTENSIBLE wf{};
  wf.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wf.Format.nChannels = fmt.channels;
  wf.Format.nSamplesPerSec = fmt.rate;
  wf.Format.wBitsPerSample = fmt.bits;
  wf.Format.nBlockAlign = fmt.BlockAlign();
  wf.Format.nAvgBytesPerSec = fmt.rate * fmt.BlockAlign();
  wf.Format.cbSize = 22;
  wf.Samples.wValidBitsPerSample = fmt.bits;
  // Sets one low bit for each channel: 2 channels give 0x3, 6 give 0x3F. Shifting a 32-bit value
  // by 32 is undefined, hence the separate case.
  wf.dwChannelMask = fmt.channels >= 32 ? 0xFFFFFFFFu : (1u << fmt.channels) - 1u;
  wf.SubFormat = fmt.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  return wf;
}

WAVEFORMATEXTENSIBLE MakeFormat(DWORD rate, WORD channels, WORD bits, bool isFloat) {
  Fmt f;
  f.rate = rate;
  f.channels = channels;
  f.bits = bits;
  f.isFloat = isFloat;
  return FmtToWave(f);
}

WAVEFORMATEX* WaveCopyTask(const WAVEFORMATEXTENSIBLE& wf) {
  const size_t size = sizeof(WAVEFORMATEX) + wf.Format.cbSize;
  // The full extensible size is allocated and zeroed whatever cbSize says, so a reader of the
  // longer record stays inside the block. The caller frees it with CoTaskMemFree.
  auto* copy = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
  if (!copy) return nullptr;
  std::memset(copy, 0, sizeof(WAVEFORMATEXTENSIBLE));
  std::memcpy(copy, &wf, size < sizeof(wf) ? size : sizeof(wf));
  return reinterpret_cast<WAVEFORMATEX*>(copy);
}

void DecodeToFloat(const BYTE* in, size_t samples, const Fmt& fmt, float* out) {
  for (size_t i = 0; i < samples; ++i) {
    switch (fmt.bits) {
      case 8:
        // 8-bit PCM is unsigned with silence at 128: 0 becomes -1.0 and 255 becomes 0.9921875.
        out[i] = static_cast<float>(static_cast<int>(in[i]) - 128) / 128.0f;
        break;
      case 16: {
        int16_t v;
        std::memcpy(&v, in + i * 2, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
        break;
      }
      case 24: {
        const BYTE* p = in + i * 3;
        // The three bytes go to the top of the word so that the shift back carries the sign: FF FF
        // FF becomes 0xFFFFFF00, then -1.
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                               static_cast<uint32_t>(p[2]) << 24) >> 8;
        out[i] = static_cast<float>(v) / 8388608.0f;
        break;
      }
      default: {
        if (fmt.isFloat) {
          std::memcpy(out + i, in + i * 4, 4);
        } else {
          int32_t v;
          std::memcpy(&v, in + i * 4, 4);
          out[i] = static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
      }
    }
  }
}

namespace {
// A float of nominal +-1.0 as an integer of `scale` (2^(bits-1)), clamped to the integer's range.
int64_t Quantise(float v, double scale) {
  const double x = std::nearbyint(static_cast<double>(v) * scale);
  // Positive full scale has no integer of its own: 1.0 at scale 32768 gives 32768 and is cut to
  // 32767, while -1.0 fits as -32768.
  if (x >= scale) return static_cast<int64_t>(scale) - 1;
  if (x < -scale) return -static_cast<int64_t>(scale);
  return static_cast<int64_t>(x);
}
}  // namespace

void EncodeFloat(const float* in, size_t samples, const Fmt& fmt, BYTE* out) {
  for (size_t i = 0; i < samples; ++i) {
    switch (fmt.bits) {
      case 8:
        out[i] = static_cast<BYTE>(Quantise(in[i], 128.0) + 128);
        break;
      case 16: {
        const auto v = static_cast<int16_t>(Quantise(in[i], 32768.0));
        std::memcpy(out + i * 2, &v, 2);
        break;
      }
      case 24: {
        const auto v = static_cast<uint32_t>(Quantise(in[i], 8388608.0));
        out[i * 3] = static_cast<BYTE>(v);
        out[i * 3 + 1] = static_cast<BYTE>(v >> 8);
        out[i * 3 + 2] = static_cast<BYTE>(v >> 16);
        break;
      }
      default:
        if (fmt.isFloat) {
          std::memcpy(out + i * 4, in + i, 4);
        } else {
          const auto v = static_cast<int32_t>(Quantise(in[i], 2147483648.0));
          std::memcpy(out + i * 4, &v, 4);
        }
    }
  }
}

LONGLONG NowHns() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // The raw count is taken as 100 ns ticks, with no frequency query; timeGetTime relies on the
  // same unit.
  return now.QuadPart;
}

UINT32 FramesOf(REFERENCE_TIME duration, DWORD rate) {
  if (duration <= 0) return 0;
  // Adding half the divisor rounds to the nearest frame: 10 ms at 22050 Hz is 220.5 frames and
  // gives 221.
  return static_cast<UINT32>((duration * static_cast<LONGLONG>(rate) + 5000000) / 10000000);
}

}  // namespace corvane::audio

extern "C" HRESULT PropVariantClear(PROPVARIANT* pv) {
  if (!pv) return E_INVALIDARG;
  if (pv->vt == VT_LPWSTR)
    CoTaskMemFree(pv->pwszVal);
  else if (pv->vt == VT_BSTR)
    SysFreeString(pv->bstrVal);
  // Other types are only reset, with nothing freed. Resetting to empty also makes a second clear
  // harmless.
  PropVariantInit(pv);
  return S_OK;
}

// ALSA's PCM devices as audio endpoints: the device hints become endpoints named by their
// descriptions; streams open the PCM device with ALSA's conversions (rate, channels, sample type).
#include <alsa/asoundlib.h>

#include <cstdlib>

#include "AudioInternal.h"
#include "win/utf.h"

namespace corvane::audio {

namespace {

// ALSA allocates the hint text with malloc, so it is freed here once copied. A hint the device
// lacks comes back null and becomes an empty string, which AlsaDevicesList tells apart from a
// value.
std::string HintText(void* hint, const char* id) {
  char* text = snd_device_name_get_hint(hint, id);
  std::string value = text ? text : "";
  std::free(text);
  return value;
}

// A description of one or more lines, as one line.
std::u16string Describe(const std::string& pcm, const std::string& desc) {
  // A device without a description is named by its PCM name. "Front\nSpeakers" becomes "Front,
  // Speakers".
  std::string line;
  for (char c : desc.empty() ? pcm : desc) {
    if (c == '\n') {
      line += ", ";
    } else {
      line += c;
    }
  }
  return corvane::win::ToUtf16(line);
}

snd_pcm_format_t AlsaFormat(const Fmt& fmt) {
  if (fmt.isFloat) return SND_PCM_FORMAT_FLOAT_LE;
  switch (fmt.bits) {
    case 8: return SND_PCM_FORMAT_U8;
    // 24-bit samples are packed in three bytes, not padded to four, hence the S24_3LE format.
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    default: return SND_PCM_FORMAT_S32_LE;
  }
}

snd_pcm_t* AlsaOpen(const std::string& pcm, snd_pcm_stream_t stream, const Fmt& fmt) {
  snd_pcm_t* handle = nullptr;
  // Non-blocking, so later reads and writes return at once; Stream calls them with its lock held,
  // and a wait there would stall its other calls.
  if (snd_pcm_open(&handle, pcm.c_str(), stream, SND_PCM_NONBLOCK) < 0) return nullptr;
  // The 1 lets ALSA resample when the hardware lacks the rate; 100000 is the wanted latency in
  // microseconds, 4800 frames at 48000 Hz.
  if (snd_pcm_set_params(handle, AlsaFormat(fmt), SND_PCM_ACCESS_RW_INTERLEAVED, fmt.channels, fmt.rate, 1, 100000) < 0) {
    snd_pcm_close(handle);
    return nullptr;
  }
  return handle;
}

class AlsaSource : public CaptureSource {
 public:
  // Takes over the open handle and closes it in the destructor.
  AlsaSource(snd_pcm_t* pcm, WORD channels) : m_pcm(pcm), m_channels(channels) {}
  ~AlsaSource() override { snd_pcm_close(m_pcm); }
  LONGLONG Ready() override {
    snd_pcm_sframes_t avail = snd_pcm_avail(m_pcm);
    if (avail == -EPIPE) {  // an overrun: start again
      snd_pcm_prepare(m_pcm);
      snd_pcm_start(m_pcm);
      avail = 0;
    }
    // Errors count as nothing to read. The result must not be negative, because Stream takes a
    // negative count at Initialize as a source paced by the clock.
    return avail < 0 ? 0 : avail;
  }
  void Read(float* out, UINT32 frames) override {
    snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, out, frames);
    if (got < 0) got = 0;
    // A short or failed read is filled up with silence: 300 stereo frames got of 480 leave samples
    // 600 to 959 at zero.
    std::fill(out + got * m_channels, out + static_cast<size_t>(frames) * m_channels, 0.0f);
  }
  void Start() override { snd_pcm_start(m_pcm); }
  void Stop() override {
    // Dropping discards what was recorded but not read; the device must then be prepared again, or
    // the next Start would fail.
    snd_pcm_drop(m_pcm);
    snd_pcm_prepare(m_pcm);
  }

 private:
  snd_pcm_t* m_pcm;
  WORD m_channels;
};

class AlsaSink : public RenderSink {
 public:
  explicit AlsaSink(std::string pcm) : m_name(std::move(pcm)) {}
  ~AlsaSink() override {
    if (m_pcm) snd_pcm_close(m_pcm);
  }
  // The device is opened here and not in the constructor, so m_pcm stays null until this succeeds.
  HRESULT Open(const Fmt& fmt) override {
    m_pcm = AlsaOpen(m_name, SND_PCM_STREAM_PLAYBACK, fmt);
    return m_pcm ? S_OK : AUDCLNT_E_DEVICE_IN_USE;
  }
  // Writes what the device takes now; an underrun starts the device again.
  void Write(const BYTE* data, UINT32 frames) override {
    const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, frames);
    if (n == -EPIPE) snd_pcm_prepare(m_pcm);
  }

 private:
  std::string m_name;
  snd_pcm_t* m_pcm = nullptr;
};

class AlsaEndpoint : public EndpointCore {
 public:
  AlsaEndpoint(std::u16string id, const AlsaDevice& d, EDataFlow flow)
      : EndpointCore(std::move(id), d.name, flow), m_pcm(d.pcm) {}
  std::unique_ptr<CaptureSource> MakeSource() override {
    Fmt fmt;
    // Capture always opens in the mix format; Stream encodes the samples into the format its
    // client chose.
    const WAVEFORMATEXTENSIBLE mix = Mix();
    FmtFrom(&mix.Format, &fmt);
    snd_pcm_t* pcm = AlsaOpen(m_pcm, SND_PCM_STREAM_CAPTURE, fmt);
    if (!pcm) return nullptr;
    return std::make_unique<AlsaSource>(pcm, fmt.channels);
  }
  std::unique_ptr<RenderSink> MakeSink() override { return std::make_unique<AlsaSink>(m_pcm); }

 private:
  std::string m_pcm;
};

}  // namespace

std::vector<AlsaDevice> AlsaDevicesList() {
  std::vector<AlsaDevice> devices;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
  // The hint list ends with a null pointer.
  for (void** h = hints; *h; ++h) {
    AlsaDevice d;
    d.pcm = HintText(*h, "NAME");
    if (d.pcm.empty() || d.pcm == "null") continue;
    const std::string io = HintText(*h, "IOID");
    // ALSA gives no IOID for a device that works in both directions, so an empty text sets both
    // flags.
    d.playback = io.empty() || io == "Output";
    d.capture = io.empty() || io == "Input";
    d.name = Describe(d.pcm, HintText(*h, "DESC"));
    devices.push_back(std::move(d));
  }
  snd_device_name_free_hint(hints);
  return devices;
}

EndpointPtr MakeAlsa(std::u16string id, const AlsaDevice& device, EDataFlow flow) {
  return std::make_shared<AlsaEndpoint>(std::move(id), device, flow);
}

}  // namespace corvane::audio

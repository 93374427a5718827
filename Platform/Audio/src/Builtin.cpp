// The endpoints that need no hardware: a null render endpoint, a WAV-writing render endpoint, a
// capture endpoint playing a WAV file, a tone capture endpoint and the scripted test endpoints.
#include <cmath>
#include <cstring>

#include "AudioInternal.h"
#include "win/file.h"
#include "win/kernel.h"

namespace corvane::audio {

namespace {

constexpr double kTwoPi = 6.283185307179586;

class ToneSource : public CaptureSource {
 public:
  ToneSource(DWORD rate, WORD channels, double hz, double level)
      : m_rate(rate), m_channels(channels), m_hz(hz), m_level(level) {}
  void Read(float* out, UINT32 frames) override {
    for (UINT32 f = 0; f < frames; ++f) {
      const auto v = static_cast<float>(m_level * std::sin(kTwoPi * m_hz * static_cast<double>(m_n) / m_rate));
      for (WORD c = 0; c < m_channels; ++c) out[f * m_channels + c] = v;
      m_n = (m_n + 1) % m_rate;
    }
  }

 private:
  DWORD m_rate;
  WORD m_channels;
  double m_hz;
  double m_level;
  DWORD m_n = 0;
};

// The whole content of a file, or false.
bool FileRead(const std::u16string& path, std::vector<BYTE>* out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart < 0x7FFFFFFF;
  if (ok) {
    out->resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ok = out->empty() || (ReadFile(h, out->data(), static_cast<DWORD>(out->size()), &read, nullptr) && read == out->size());
  }
  CloseHandle(h);
  return ok;
}

DWORD Le32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

// The format and the sample bytes of a RIFF WAVE file of PCM or float samples.
bool WavParse(const std::vector<BYTE>& file, Fmt* fmt, size_t* dataOffset, size_t* dataBytes) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return false;
  bool haveFmt = false;
  for (size_t at = 12; at + 8 <= file.size();) {
    const DWORD size = Le32(file.data() + at + 4);
    const size_t body = at + 8;
    const size_t avail = file.size() - body;
    if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && size >= 16 && size <= avail) {
      WAVEFORMATEXTENSIBLE wf{};
      std::memcpy(&wf, file.data() + body, size < sizeof(wf) ? size : sizeof(wf));
      if (size < 18) wf.Format.cbSize = 0;
      haveFmt = FmtFrom(&wf.Format, fmt);
    } else if (std::memcmp(file.data() + at, "data", 4) == 0 && haveFmt) {
      *dataOffset = body;
      *dataBytes = (size < avail ? size : avail) / fmt->BlockAlign() * fmt->BlockAlign();
      return *dataBytes > 0;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// Plays the file's samples in order, starting again at its end.
class WavSource : public CaptureSource {
 public:
  WavSource(std::vector<BYTE> file, Fmt fmt, size_t offset, size_t bytes)
      : m_file(std::move(file)), m_fmt(fmt), m_offset(offset), m_frames(bytes / fmt.BlockAlign()) {}
  void Read(float* out, UINT32 frames) override {
    const size_t block = m_fmt.BlockAlign();
    for (UINT32 done = 0; done < frames;) {
      const size_t n = std::min<size_t>(frames - done, m_frames - m_pos);
      DecodeToFloat(m_file.data() + m_offset + m_pos * block, n * m_fmt.channels, m_fmt, out + done * m_fmt.channels);
      done += static_cast<UINT32>(n);
      m_pos = (m_pos + n) % m_frames;
    }
  }

 private:
  std::vector<BYTE> m_file;
  Fmt m_fmt;
  size_t m_offset;
  size_t m_frames;
  size_t m_pos = 0;
};

class WavCapture : public EndpointCore {
 public:
  WavCapture(std::u16string id, std::u16string name, std::u16string path)
      : EndpointCore(std::move(id), std::move(name), eCapture), m_path(std::move(path)) {}
  WAVEFORMATEXTENSIBLE Mix() const override {
    std::vector<BYTE> file;
    Fmt fmt;
    size_t offset = 0, bytes = 0;
    if (FileRead(m_path, &file) && WavParse(file, &fmt, &offset, &bytes)) return FmtToWave(fmt);
    return EndpointCore::Mix();
  }
  std::unique_ptr<CaptureSource> MakeSource() override {
    std::vector<BYTE> file;
    Fmt fmt;
    size_t offset = 0, bytes = 0;
    if (!FileRead(m_path, &file) || !WavParse(file, &fmt, &offset, &bytes)) return nullptr;
    return std::make_unique<WavSource>(std::move(file), fmt, offset, bytes);
  }

 private:
  std::u16string m_path;
};

class ToneCapture : public EndpointCore {
 public:
  ToneCapture(std::u16string id, std::u16string name, double hz, double level)
      : EndpointCore(std::move(id), std::move(name), eCapture), m_hz(hz), m_level(level) {}
  std::unique_ptr<CaptureSource> MakeSource() override {
    const WAVEFORMATEXTENSIBLE mix = Mix();
    return MakeToneSource(mix.Format.nSamplesPerSec, mix.Format.nChannels, m_hz, m_level);
  }

 private:
  double m_hz;
  double m_level;
};

void Put32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Writes a RIFF WAVE file, its sizes brought up to date after every write so that the file is
// complete whenever it is read.
class WavSink : public RenderSink {
 public:
  explicit WavSink(std::u16string path) : m_path(std::move(path)) {}
  ~WavSink() override {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }
  HRESULT Open(const Fmt& fmt) override {
    m_fmt = fmt;
    m_file = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    BYTE header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    const WORD tag = fmt.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    header[20] = static_cast<BYTE>(tag);
    header[22] = static_cast<BYTE>(fmt.channels);
    Put32(header + 24, fmt.rate);
    Put32(header + 28, fmt.rate * fmt.BlockAlign());
    header[32] = static_cast<BYTE>(fmt.BlockAlign());
    header[34] = static_cast<BYTE>(fmt.bits);
    std::memcpy(header + 36, "data", 4);
    Put32(header + 4, 36);
    DWORD written = 0;
    WriteFile(m_file, header, sizeof(header), &written, nullptr);
    return S_OK;
  }
  void Write(const BYTE* data, UINT32 frames) override {
    if (m_file == INVALID_HANDLE_VALUE || frames == 0) return;
    const DWORD bytes = frames * m_fmt.BlockAlign();
    LARGE_INTEGER at{};
    at.QuadPart = 44 + static_cast<LONGLONG>(m_bytes);
    SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(m_file, data, bytes, &written, nullptr);
    m_bytes += written;
    BYTE size[4];
    Put32(size, 36 + m_bytes);
    at.QuadPart = 4;
    SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN);
    WriteFile(m_file, size, 4, &written, nullptr);
    Put32(size, m_bytes);
    at.QuadPart = 40;
    SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN);
    WriteFile(m_file, size, 4, &written, nullptr);
  }

 private:
  std::u16string m_path;
  Fmt m_fmt;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  DWORD m_bytes = 0;
};

class WavRender : public EndpointCore {
 public:
  WavRender(std::u16string id, std::u16string name, std::u16string path, DWORD rate, WORD channels)
      : EndpointCore(std::move(id), std::move(name), eRender), m_path(std::move(path)), m_rate(rate), m_channels(channels) {}
  WAVEFORMATEXTENSIBLE Mix() const override { return MakeFormat(m_rate, m_channels, 32, true); }
  std::unique_ptr<RenderSink> MakeSink() override { return std::make_unique<WavSink>(m_path); }

 private:
  std::u16string m_path;
  DWORD m_rate;
  WORD m_channels;
};

class ScriptedCore : public EndpointCore {
 public:
  ScriptedCore(std::u16string id, const ScriptedEndpoint& s) : EndpointCore(std::move(id), s.name, s.flow), m_script(s) {
    if (m_script.mix.Format.nChannels == 0) m_script.mix = EndpointCore::Mix();
    if (m_script.closest.Format.nChannels == 0) m_script.closest = m_script.mix;
  }
  WAVEFORMATEXTENSIBLE Mix() const override { return m_script.mix; }
  REFERENCE_TIME DefaultPeriod() const override { return m_script.defaultPeriod; }
  REFERENCE_TIME MinimumPeriod() const override { return m_script.minimumPeriod; }
  std::unique_ptr<CaptureSource> MakeSource() override;
  bool Scripted(Call call, HRESULT* hr) override;
  bool ScriptedClosest(WAVEFORMATEXTENSIBLE* closest) override {
    *closest = m_script.closest;
    return true;
  }
  void Record(const InitializeCall& call) override {
    std::lock_guard lock(m_lock);
    m_calls.push_back(call);
  }
  std::vector<InitializeCall> Calls() const override {
    std::lock_guard lock(m_lock);
    return m_calls;
  }

 private:
  mutable std::mutex m_lock;
  ScriptedEndpoint m_script;
  std::vector<InitializeCall> m_calls;
};

// A source that never has a frame ready.
class SilentSource : public CaptureSource {
 public:
  LONGLONG Ready() override { return 0; }
  void Read(float*, UINT32) override {}
};

std::unique_ptr<CaptureSource> ScriptedCore::MakeSource() {
  if (m_script.silentCapture) return std::make_unique<SilentSource>();
  return MakeToneSource(m_script.mix.Format.nSamplesPerSec, m_script.mix.Format.nChannels, m_script.toneHz,
                        m_script.toneLevel);
}

bool ScriptedCore::Scripted(Call call, HRESULT* hr) {
  std::lock_guard lock(m_lock);
  std::deque<HRESULT>* queue = nullptr;
  switch (call) {
    case Call::Activate: queue = &m_script.activate; break;
    case Call::MixFormat: queue = &m_script.mixFormat; break;
    case Call::FormatSupported: queue = &m_script.formatSupported; break;
    case Call::Initialize: queue = &m_script.initialize; break;
    case Call::DevicePeriod: queue = &m_script.devicePeriod; break;
    case Call::GetBuffer: queue = &m_script.getBuffer; break;
  }
  if (queue->empty()) return false;
  *hr = queue->front();
  queue->pop_front();
  return true;
}

}  // namespace

std::unique_ptr<CaptureSource> MakeToneSource(DWORD rate, WORD channels, double hz, double level) {
  return std::make_unique<ToneSource>(rate, channels, hz, level);
}

EndpointPtr MakeNullRender(std::u16string id, std::u16string name) {
  return std::make_shared<EndpointCore>(std::move(id), std::move(name), eRender);
}
EndpointPtr MakeWavRender(std::u16string id, std::u16string name, std::u16string path, DWORD rate, WORD channels) {
  if (rate <= 800 || channels == 0 || channels > 32) return nullptr;
  return std::make_shared<WavRender>(std::move(id), std::move(name), std::move(path), rate, channels);
}
EndpointPtr MakeWavCapture(std::u16string id, std::u16string name, std::u16string path) {
  return std::make_shared<WavCapture>(std::move(id), std::move(name), std::move(path));
}
EndpointPtr MakeToneCapture(std::u16string id, std::u16string name, double hz, double level) {
  return std::make_shared<ToneCapture>(std::move(id), std::move(name), hz, level);
}
EndpointPtr MakeScripted(std::u16string id, const ScriptedEndpoint& script) {
  return std::make_shared<ScriptedCore>(std::move(id), script);
}

std::vector<InitializeCall> ScriptedEndpointCalls(const std::u16string& id) {
  EndpointPtr e = EndpointFind(id);
  return e ? e->Calls() : std::vector<InitializeCall>{};
}

}  // namespace corvane::audio

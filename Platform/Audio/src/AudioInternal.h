// The endpoint model behind the Core Audio interfaces of this platform: sample formats, what a
// capture endpoint records (a source), where a render endpoint plays to (a sink), the loopback tap
// of a render endpoint and the process-wide endpoint table.
#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "atlbase.h"
#include "audioclient.h"
#include "corvane/audioendpoints.h"
#include "mmdeviceapi.h"

namespace corvane::audio {

// An uncompressed format: integer PCM of 8 to 32 bits or 32-bit float.
struct Fmt {
  DWORD rate = 0;
  WORD channels = 0;
  WORD bits = 0;  // container bits per sample
  bool isFloat = false;
  WORD BlockAlign() const { return static_cast<WORD>(channels * (bits / 8)); }
  bool SameAs(const Fmt& o) const {
    return rate == o.rate && channels == o.channels && bits == o.bits && isFloat == o.isFloat;
  }
};

// False for a record that is not PCM, float or an extensible form of them, or is inconsistent.
bool FmtFrom(const WAVEFORMATEX* wf, Fmt* out);
WAVEFORMATEXTENSIBLE FmtToWave(const Fmt& fmt);
// A copy of the record in task memory (extensible records keep their 40 bytes).
WAVEFORMATEX* WaveCopyTask(const WAVEFORMATEXTENSIBLE& wf);
// Interleaved samples between the format and floats of nominal +-1.0.
void DecodeToFloat(const BYTE* in, size_t samples, const Fmt& fmt, float* out);
void EncodeFloat(const float* in, size_t samples, const Fmt& fmt, BYTE* out);

// The platform clock, 100-ns units.
LONGLONG NowHns();
// Frames of a duration at a rate, rounded to the nearest frame.
UINT32 FramesOf(REFERENCE_TIME duration, DWORD rate);

// What a capture stream records, as float frames of the endpoint's mix channel count.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Frames ready now, or -1 when the stream's clock paces the source (it always has frames).
  virtual LONGLONG Ready() { return -1; }
  virtual void Read(float* out, UINT32 frames) = 0;
  virtual void Start() {}
  virtual void Stop() {}
};

// Where a render stream plays to: frames of the stream's own format.
class RenderSink {
 public:
  virtual ~RenderSink() = default;
  virtual HRESULT Open(const Fmt& fmt) = 0;
  virtual void Write(const BYTE* data, UINT32 frames) = 0;
};

// What a render endpoint played, for its loopback streams.
struct LoopbackTap {
  std::mutex lock;
  std::deque<float> samples;
  WORD channels = 0;
  size_t maxFrames = 0;  // older frames are dropped beyond this
};

enum class Call { Activate, MixFormat, FormatSupported, Initialize, DevicePeriod, GetBuffer };

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(std::u16string id, std::u16string name, EDataFlow flow);
  virtual ~EndpointCore() = default;

  const std::u16string& Id() const { return m_id; }
  const std::u16string& Name() const { return m_name; }
  EDataFlow Flow() const { return m_flow; }

  virtual WAVEFORMATEXTENSIBLE Mix() const;
  virtual REFERENCE_TIME DefaultPeriod() const { return 100000; }
  virtual REFERENCE_TIME MinimumPeriod() const { return 30000; }
  // The recorded signal of a capture endpoint (null: the endpoint cannot be opened).
  virtual std::unique_ptr<CaptureSource> MakeSource() { return nullptr; }
  virtual std::unique_ptr<RenderSink> MakeSink();
  // A scripted answer for the next call of that kind: true with `hr` when one was queued.
  virtual bool Scripted(Call, HRESULT*) { return false; }
  virtual bool ScriptedClosest(WAVEFORMATEXTENSIBLE*) { return false; }
  virtual void Record(const InitializeCall&) {}
  virtual std::vector<InitializeCall> Calls() const { return {}; }

  // Listed by the current settings (false once dropped from them or removed).
  bool Present() const { return m_present.load(); }
  void PresentSet(bool present) { m_present.store(present); }

  // Loopback: taps opened by loopback streams, fed by the running render streams.
  std::shared_ptr<LoopbackTap> TapOpen(WORD channels, size_t maxFrames);
  void Played(const float* samples, UINT32 frames, WORD channels);

 private:
  std::u16string m_id;
  std::u16string m_name;
  EDataFlow m_flow;
  std::atomic<bool> m_present{true};
  std::mutex m_tapsLock;
  std::vector<std::weak_ptr<LoopbackTap>> m_taps;
};

using EndpointPtr = std::shared_ptr<EndpointCore>;

// The endpoints listed now (settings read again), in listing order.
std::vector<EndpointPtr> EndpointsList();
EndpointPtr EndpointFind(const std::u16string& id);
// The default endpoint of a flow, or null.
EndpointPtr EndpointDefault(EDataFlow flow);

// Hands out a new object (made by its Make) as the interface asked for.
template <class T>
HRESULT HandOut(const CComPtr<T>& object, REFIID riid, void** ppv) {
  return object->QueryInterface(riid, ppv);
}

// The IAudioClient of an endpoint (one reference).
HRESULT AudioClientCreate(const EndpointPtr& endpoint, REFIID riid, void** ppv);

// Built-in endpoint kinds and ALSA devices.
EndpointPtr MakeNullRender(std::u16string id, std::u16string name);
EndpointPtr MakeWavRender(std::u16string id, std::u16string name, std::u16string path, DWORD rate, WORD channels);
EndpointPtr MakeWavCapture(std::u16string id, std::u16string name, std::u16string path);
EndpointPtr MakeToneCapture(std::u16string id, std::u16string name, double hz, double level);
EndpointPtr MakeScripted(std::u16string id, const ScriptedEndpoint& script);

struct AlsaDevice {
  std::string pcm;        // the name to open
  std::u16string name;    // the description, for people
  bool playback = false;
  bool capture = false;
};
std::vector<AlsaDevice> AlsaDevicesList();
EndpointPtr MakeAlsa(std::u16string id, const AlsaDevice& device, EDataFlow flow);

// A sine source (also the signal of scripted capture endpoints).
std::unique_ptr<CaptureSource> MakeToneSource(DWORD rate, WORD channels, double hz, double level);

}  // namespace corvane::audio

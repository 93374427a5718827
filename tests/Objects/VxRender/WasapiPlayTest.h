// Shared parts of the WASAPI playback tests: frames of 16-bit sine audio (a fake frame that tells
// its record through QvAllGet), the settings node and its statistics, scripted endpoints.
#pragma once
#include <cmath>
#include <vector>

#include "VxPlayWASAPI.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/AudioEndpoints.h"
#include "support/FakeFrame.h"

namespace corvane::test::wasapi {

class AudioFakeFrame : public CRefCounted<AudioFakeFrame, FakeQvFrame> {
 public:
  AudioFakeFrame(VX_AUD_PROPS format, std::vector<BYTE> bytes, LONG flags)
      : m_format(format), m_bytes(std::move(bytes)), m_flags(flags) {}
  STDMETHOD(QvAllGet)(QV_FRAME_INFO* info) override {
    *info = QV_FRAME_INFO{};
    info->avProps.audProps = m_format;
    info->cbAudio = static_cast<ULONG>(m_bytes.size());
    info->lpAudio = m_bytes.empty() ? 0 : static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(m_bytes.data()));
    info->mTime.eFFlags = static_cast<eVxFrameFlags>(m_flags);
    return S_OK;
  }
  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* av, LONG* samples) override {
    *av = VX_AV_PROPS{};
    av->audProps = m_format;
    if (samples) *samples = 0;
    return S_OK;
  }

 private:
  VX_AUD_PROPS m_format;
  std::vector<BYTE> m_bytes;
  LONG m_flags;
};

// Consecutive frames of a 1 kHz sine at `level` (peak, of full scale) in 16-bit stereo at 48 kHz.
class SineFrames {
 public:
  explicit SineFrames(double level = 0.1) : m_level(level) {}
  CComPtr<IQvFrame> Next(LONG samples = 1920, LONG flags = 0) {
    std::vector<BYTE> bytes(static_cast<size_t>(samples) * 4);
    auto* out = reinterpret_cast<int16_t*>(bytes.data());
    for (LONG i = 0; i < samples; ++i, ++m_n) out[2 * i] = out[2 * i + 1] = Value(m_level, m_n);
    CComPtr<AudioFakeFrame> frame = AudioFakeFrame::Make(VX_AUD_PROPS{2, 48000, 16, 0}, std::move(bytes), flags);
    return CComPtr<IQvFrame>(frame);
  }
  // Sample `n` of the sine.
  static int16_t Value(double level, long long n) {
    return static_cast<int16_t>(std::lround(level * 32767.0 * std::sin(6.283185307179586 * 1000.0 * n / 48000.0)));
  }

 private:
  double m_level;
  long long m_n = 0;
};

class WasapiPlayTest : public AudioEndpointsTest {
 protected:
  std::u16string Add(const std::u16string& name, bool isDefault = false) {
    audio::ScriptedEndpoint s;
    s.name = name;
    s.flow = eRender;
    s.isDefault = isDefault;
    return audio::ScriptedEndpointAdd(s);
  }
  double Stat(LPCWSTR key) { return XMLParse::PropsDoubleGet(m_props.Peek(), key, -12345.0); }
  std::u16string Text(LPCWSTR key) {
    CComBSTR text;
    XMLParse::PropsGetStr(m_props.Peek(), key, text);
    return text.m_str ? std::u16string(text.m_str) : u"<none>";
  }
  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(m_props.Peek(), key, value, true, false); }

  XMLNodePtr m_props = XMLParse::XMLNodeNew(u"external_audio_props");
};

}  // namespace corvane::test::wasapi

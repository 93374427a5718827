// The profile manager and its codec information over the platform's codec table: two video codecs
// with one FORMAT_VideoInfo format each, two audio codecs with a fixed table of CBR formats.
#include <cstdio>

#include "WMProfileObjects.h"

namespace corvane::wmf {

namespace {
// One audio format of the table.
struct AudioFormat {
  // Thousands of bits per second, counted in 1000s and not 1024s: 128 becomes a stream bit rate of
  // 128000.
  DWORD kbps;
  DWORD rate;
  WORD channels;
};

// Built on the first call and kept from then on, so the returned reference stays valid. A format's
// position in the list is the format index that callers pass to GetCodecFormat, so reordering the
// loops renumbers the formats.
const std::vector<AudioFormat>& AudioFormats() {
  static const std::vector<AudioFormat> formats = [] {
    std::vector<AudioFormat> list;
    // Highest bit rate first, then 48 kHz before 44.1 kHz, then stereo before mono. Mono stops at
    // 96 kbps, so the three upper rates give 3 * 2 = 6 entries and the six lower ones 6 * 2 * 2 =
    // 24, which makes 30. Index 0 is 192 kbps, 48 kHz stereo; index 7 is 96 kbps, 48 kHz mono.
    for (DWORD kbps : {192u, 160u, 128u, 96u, 80u, 64u, 48u, 40u, 32u})
      for (DWORD rate : {48000u, 44100u})
        for (WORD channels : {WORD(2), WORD(1)})
          if (channels == 2 || kbps <= 96) list.push_back({kbps, rate, channels});
    return list;
  }();
  return formats;
}

std::u16string Describe(const AudioFormat& f) {
  char text[64];
  // The division drops the fraction, so 44100 reads as 44 kHz. The longest text the table can
  // produce has 35 characters and fits the buffer.
  std::snprintf(text, sizeof text, "%u kbps, %u kHz, %s 1-pass CBR", f.kbps, f.rate / 1000,
                f.channels == 2 ? "stereo" : "mono");
  // Widening char by char is enough because the text is plain ASCII.
  return std::u16string(text, text + std::strlen(text));
}

CComPtr<CWMStreamConfig> AudioFormatConfig(const CodecEntry& codec, const AudioFormat& f) {
  auto config = CWMStreamConfig::Make(MEDIATYPE_Audio);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = static_cast<WORD>(codec.tag);
  wfx.nChannels = f.channels;
  wfx.nSamplesPerSec = f.rate;
  wfx.nAvgBytesPerSec = f.kbps * 1000 / 8;
  // The bytes that 2048 samples take at this bit rate, rounded down: 128 kbps is 16000 bytes per
  // second, and 16000 * 2048 / 44100 gives 743. The largest product, 24000 * 2048, is far below
  // the DWORD limit.
  wfx.nBlockAlign = static_cast<WORD>(wfx.nAvgBytesPerSec * 2048 / f.rate);
  wfx.wBitsPerSample = 16;
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = codec.subtype;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wfx.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof wfx;
  // Borrows the local record. SetMediaType makes its own copy, so this type must not be freed
  // here.
  type.pbFormat = reinterpret_cast<BYTE*>(&wfx);
  config->SetMediaType(&type);
  config->SetBitrate(f.kbps * 1000);
  config->SetBufferWindow(3000);
  return config;
}

// No bit rate is set here, so the configuration reports 0 until the caller sets one.
CComPtr<CWMStreamConfig> VideoFormatConfig(const CodecEntry& codec) {
  auto config = CWMStreamConfig::Make(MEDIATYPE_Video);
  VIDEOINFOHEADER vih{};
  vih.rcSource = vih.rcTarget = RECT{0, 0, 320, 240};
  // In units of 100 ns: 400000 is 40 ms per frame, or 25 frames per second.
  vih.AvgTimePerFrame = 400000;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = 320;
  vih.bmiHeader.biHeight = 240;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = codec.tag;
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = codec.subtype;
  type.bTemporalCompression = TRUE;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof vih;
  type.pbFormat = reinterpret_cast<BYTE*>(&vih);
  config->SetMediaType(&type);
  config->SetBufferWindow(3000);
  config->SetQuality(80);
  // Also in 100 ns units, which makes 8 seconds.
  config->SetMaxKeyFrameSpacing(80000000);
  return config;
}

// Null for a type other than video and audio; the callers turn that into E_INVALIDARG.
const std::vector<CodecEntry>* CodecsOf(REFGUID type) {
  if (IsEqualGUID(type, MEDIATYPE_Video)) return &VideoCodecs();
  if (IsEqualGUID(type, MEDIATYPE_Audio)) return &AudioCodecs();
  return nullptr;
}

// QueryInterface takes a reference for the caller, so the object outlives the local smart pointer
// that made it.
HRESULT HandOut(const CComPtr<CWMStreamConfig>& config, IWMStreamConfig** pp) {
  return config->QueryInterface(IID_IWMStreamConfig, reinterpret_cast<void**>(pp));
}

// Holds no state of its own. Codec and format numbers are positions in the static tables, counted
// from 0.
class CWMProfileManager final : public CRefCounted<CWMProfileManager, IWMProfileManager, IWMCodecInfo3> {
 public:
  // ---- IWMProfileManager ----
  STDMETHOD(CreateEmptyProfile)(WMT_VERSION version, IWMProfile** pp) override {
    if (!pp) return E_POINTER;
    *pp = CWMProfile::Make(version).Detach();
    return S_OK;
  }
  STDMETHOD(LoadProfileByID)(REFGUID, IWMProfile** pp) override {
    if (pp) *pp = nullptr;
    return NS_E_INVALID_PROFILE;
  }
  STDMETHOD(LoadProfileByData)(const WCHAR* text, IWMProfile** pp) override {
    if (!text || !pp) return E_POINTER;
    *pp = nullptr;
    // The parser fills a local pointer first, so a failed parse leaves the caller with null.
    CComPtr<CWMProfile> profile;
    const HRESULT hr = ParseProfileText(text, profile);
    if (FAILED(hr)) return hr;
    *pp = profile.Detach();
    return S_OK;
  }
  STDMETHOD(SaveProfile)(IWMProfile*, WCHAR*, DWORD*) override { return E_NOTIMPL; }
  // Reports no system profiles, which is why LoadSystemProfile refuses whatever index it gets.
  STDMETHOD(GetSystemProfileCount)(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHOD(LoadSystemProfile)(DWORD, IWMProfile** pp) override {
    if (pp) *pp = nullptr;
    return E_INVALIDARG;
  }

  // ---- IWMCodecInfo3 ----
  STDMETHOD(GetCodecInfoCount)(REFGUID type, DWORD* count) override {
    if (!count) return E_POINTER;
    const auto* codecs = CodecsOf(type);
    if (!codecs) return E_INVALIDARG;
    *count = static_cast<DWORD>(codecs->size());
    return S_OK;
  }
  STDMETHOD(GetCodecFormatCount)(REFGUID type, DWORD codec, DWORD* count) override {
    if (!count) return E_POINTER;
    const auto* codecs = CodecsOf(type);
    // The codec index is checked for both types, although the count does not depend on which codec
    // it is. The single video format must agree with the test for format 0 in GetCodecFormatDesc.
    if (!codecs || codec >= codecs->size()) return E_INVALIDARG;
    *count = IsEqualGUID(type, MEDIATYPE_Video) ? 1 : static_cast<DWORD>(AudioFormats().size());
    return S_OK;
  }
  STDMETHOD(GetCodecFormat)(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** pp) override {
    return GetCodecFormatDesc(type, codec, format, pp, nullptr, nullptr);
  }
  STDMETHOD(GetCodecName)(REFGUID type, DWORD codec, WCHAR* name, DWORD* cch) override {
    const auto* codecs = CodecsOf(type);
    if (!codecs || codec >= codecs->size()) return E_INVALIDARG;
    return CopyName(std::u16string((*codecs)[codec].name), name, cch);
  }
  STDMETHOD(GetCodecFormatDesc)(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** pp, WCHAR* desc,
                                DWORD* cch) override {
    // Cleared before the checks, so the caller sees null after a failure.
    if (pp) *pp = nullptr;
    const auto* codecs = CodecsOf(type);
    if (!codecs || codec >= codecs->size()) return E_INVALIDARG;
    const CodecEntry& entry = (*codecs)[codec];
    CComPtr<CWMStreamConfig> config;
    // Stays empty for video, so a caller asking for the description length gets 1, the terminator
    // alone.
    std::u16string text;
    if (IsEqualGUID(type, MEDIATYPE_Video)) {
      if (format != 0) return E_INVALIDARG;
      config = VideoFormatConfig(entry);
    } else {
      if (format >= AudioFormats().size()) return E_INVALIDARG;
      config = AudioFormatConfig(entry, AudioFormats()[format]);
      text = Describe(AudioFormats()[format]);
    }
    // The description goes first: when its buffer is too short the call fails before a reference
    // has been handed out.
    if (cch) {
      const HRESULT hr = CopyName(text, desc, cch);
      if (FAILED(hr)) return hr;
    }
    // With a null pp the caller gets just the description, and the configuration is released on
    // return.
    return pp ? HandOut(config, pp) : S_OK;
  }
  STDMETHOD(GetCodecFormatProp)(REFGUID, DWORD, DWORD, const WCHAR*, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override {
    return E_NOTIMPL;
  }
  STDMETHOD(GetCodecProp)(REFGUID, DWORD, const WCHAR*, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override {
    return E_NOTIMPL;
  }
  STDMETHOD(SetCodecEnumerationSetting)(REFGUID, DWORD, const WCHAR*, WMT_ATTR_DATATYPE, const BYTE*, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHOD(GetCodecEnumerationSetting)(REFGUID, DWORD, const WCHAR*, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override {
    return E_NOTIMPL;
  }

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    // Both are bases of IWMCodecInfo3, so the same pointer answers for them.
    if (IsEqualIID(riid, IID_IWMCodecInfo) || IsEqualIID(riid, IID_IWMCodecInfo2))
      return Answer(static_cast<IWMCodecInfo3*>(this), ppv);
    return E_NOINTERFACE;
  }
};
}  // namespace

}  // namespace corvane::wmf

HRESULT WMCreateProfileManager(IWMProfileManager** pp) {
  if (!pp) return E_POINTER;
  *pp = corvane::wmf::CWMProfileManager::Make().Detach();
  return S_OK;
}

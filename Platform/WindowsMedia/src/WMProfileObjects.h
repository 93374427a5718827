// The profile objects of the Windows Media layer: stream configurations (media type, numbers,
// names, bit rate, key-frame spacing, data-unit extensions, language), mutual exclusions and
// profiles, and the codec table they are built from.
#pragma once
#include <string>
#include <vector>

#include "com/refcounted.h"
#include "wmsdk.h"

namespace corvane::wmf {

// One codec of the table: its name, the FFmpeg encoder and the subtype it writes.
struct CodecEntry {
  const char16_t* name;
  const char* encoder;
  GUID subtype;
  DWORD tag;  // FourCC of video, format tag of audio
};
const std::vector<CodecEntry>& VideoCodecs();
const std::vector<CodecEntry>& AudioCodecs();
// The codec that writes `subtype`, null when the platform has none.
const CodecEntry* CodecBySubtype(REFGUID majortype, REFGUID subtype);

// One data-unit extension a stream carries in every sample.
struct DataUnitExtension {
  GUID id;
  WORD size;
};

class CWMStreamConfig final : public CRefCounted<CWMStreamConfig, IWMStreamConfig3, IWMVideoMediaProps> {
 public:
  explicit CWMStreamConfig(REFGUID type);
  ~CWMStreamConfig() override;
  // An independent copy (the profile keeps copies of what is added to it).
  CComPtr<CWMStreamConfig> Clone() const;

  // ---- IWMStreamConfig3 ----
  STDMETHOD(GetStreamType)(GUID* pguidStreamType) override;
  STDMETHOD(GetStreamNumber)(WORD* pwStreamNum) override;
  STDMETHOD(SetStreamNumber)(WORD wStreamNum) override;
  STDMETHOD(GetStreamName)(WCHAR* pwszStreamName, WORD* pcchStreamName) override;
  STDMETHOD(SetStreamName)(const WCHAR* pwszStreamName) override;
  STDMETHOD(GetConnectionName)(WCHAR* pwszInputName, WORD* pcchInputName) override;
  STDMETHOD(SetConnectionName)(const WCHAR* pwszInputName) override;
  STDMETHOD(GetBitrate)(DWORD* pdwBitrate) override;
  STDMETHOD(SetBitrate)(DWORD pdwBitrate) override;
  STDMETHOD(GetBufferWindow)(DWORD* pmsBufferWindow) override;
  STDMETHOD(SetBufferWindow)(DWORD msBufferWindow) override;
  STDMETHOD(GetTransportType)(LONG* pnTransportType) override;
  STDMETHOD(SetTransportType)(LONG nTransportType) override;
  STDMETHOD(AddDataUnitExtension)(GUID guidExtensionSystemID, WORD cbExtensionDataSize, BYTE* pbExtensionSystemInfo,
                                  DWORD cbExtensionSystemInfo) override;
  STDMETHOD(GetDataUnitExtensionCount)(WORD* pcDataUnitExtensions) override;
  STDMETHOD(GetDataUnitExtension)(WORD wDataUnitExtensionNumber, GUID* pguidExtensionSystemID,
                                  WORD* pcbExtensionDataSize, BYTE* pbExtensionSystemInfo,
                                  DWORD* pcbExtensionSystemInfo) override;
  STDMETHOD(RemoveAllDataUnitExtensions)() override;
  STDMETHOD(GetLanguage)(WCHAR* pwszLanguageString, WORD* pcchLanguageStringLength) override;
  STDMETHOD(SetLanguage)(const WCHAR* pwszLanguageString) override;

  // ---- IWMVideoMediaProps ----
  STDMETHOD(GetType)(GUID* pguidType) override;
  STDMETHOD(GetMediaType)(WM_MEDIA_TYPE* pType, DWORD* pcbType) override;
  STDMETHOD(SetMediaType)(WM_MEDIA_TYPE* pType) override;
  STDMETHOD(GetMaxKeyFrameSpacing)(LONGLONG* pllTime) override;
  STDMETHOD(SetMaxKeyFrameSpacing)(LONGLONG llTime) override;
  STDMETHOD(GetQuality)(DWORD* pdwQuality) override;
  STDMETHOD(SetQuality)(DWORD dwQuality) override;

  const AM_MEDIA_TYPE& MediaType() const { return m_type; }
  bool IsVideo() const { return IsEqualGUID(m_streamType, MEDIATYPE_Video); }
  WORD StreamNumber() const { return m_number; }
  DWORD Bitrate() const { return m_bitrate; }
  DWORD BufferWindowMs() const { return m_bufferWindow; }
  LONGLONG KeyFrameSpacing() const { return m_keySpacing; }
  const std::vector<DataUnitExtension>& Extensions() const { return m_extensions; }
  const std::u16string& ConnectionName() const { return m_connection; }

 protected:
  HRESULT QueryRefuse(REFIID riid) override;
  HRESULT QueryMore(REFIID riid, void** ppv) override;

 private:
  GUID m_streamType;
  WORD m_number = 0;
  std::u16string m_name, m_connection, m_language;
  DWORD m_bitrate = 0;
  DWORD m_bufferWindow = 0;
  LONG m_transport = 0;
  LONGLONG m_keySpacing = 0;
  DWORD m_quality = 0;
  AM_MEDIA_TYPE m_type{};
  std::vector<DataUnitExtension> m_extensions;
};

class CWMMutualExclusion final : public CRefCounted<CWMMutualExclusion, IWMMutualExclusion> {
 public:
  STDMETHOD(GetStreams)(WORD* pwStreamNumArray, WORD* pcStreams) override;
  STDMETHOD(AddStream)(WORD wStreamNum) override;
  STDMETHOD(RemoveStream)(WORD wStreamNum) override;
  STDMETHOD(GetType)(GUID* pguidType) override;
  STDMETHOD(SetType)(REFGUID guidType) override;

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override;

 private:
  std::vector<WORD> m_streams;
  GUID m_type{};
};

class CWMProfile final : public CRefCounted<CWMProfile, IWMProfile> {
 public:
  explicit CWMProfile(WMT_VERSION version) : m_version(version) {}

  STDMETHOD(GetVersion)(WMT_VERSION* pdwVersion) override;
  STDMETHOD(GetName)(WCHAR* pwszName, DWORD* pcchName) override;
  STDMETHOD(SetName)(const WCHAR* pwszName) override;
  STDMETHOD(GetDescription)(WCHAR* pwszDescription, DWORD* pcchDescription) override;
  STDMETHOD(SetDescription)(const WCHAR* pwszDescription) override;
  STDMETHOD(GetStreamCount)(DWORD* pcStreams) override;
  STDMETHOD(GetStream)(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) override;
  STDMETHOD(GetStreamByNumber)(WORD wStreamNum, IWMStreamConfig** ppConfig) override;
  STDMETHOD(RemoveStream)(IWMStreamConfig* pConfig) override;
  STDMETHOD(RemoveStreamByNumber)(WORD wStreamNum) override;
  STDMETHOD(AddStream)(IWMStreamConfig* pConfig) override;
  STDMETHOD(ReconfigStream)(IWMStreamConfig* pConfig) override;
  STDMETHOD(CreateNewStream)(REFGUID guidStreamType, IWMStreamConfig** ppConfig) override;
  STDMETHOD(GetMutualExclusionCount)(DWORD* pcME) override;
  STDMETHOD(GetMutualExclusion)(DWORD dwMEIndex, IWMMutualExclusion** ppME) override;
  STDMETHOD(RemoveMutualExclusion)(IWMMutualExclusion* pME) override;
  STDMETHOD(AddMutualExclusion)(IWMMutualExclusion* pME) override;
  STDMETHOD(CreateNewMutualExclusion)(IWMMutualExclusion** ppME) override;

  // The stream configurations in their order (the writer's inputs follow it).
  const std::vector<CComPtr<CWMStreamConfig>>& Streams() const { return m_streams; }

 private:
  WMT_VERSION m_version;
  std::u16string m_name, m_description;
  std::vector<CComPtr<CWMStreamConfig>> m_streams;
  std::vector<CComPtr<IWMMutualExclusion>> m_exclusions;
};

// The stream configuration behind an IWMStreamConfig of this layer; null for a foreign one.
CWMStreamConfig* StreamConfigOf(IUnknown* config);
// The profile behind an IWMProfile of this layer; null for a foreign one.
CWMProfile* ProfileOf(IWMProfile* profile);

// Copies `text` into a caller's buffer: a null buffer asks the length (with the terminator);
// a short one is ERROR_INSUFFICIENT_BUFFER as an HRESULT.
template <class Count>
HRESULT CopyName(const std::u16string& text, WCHAR* buffer, Count* count);

// Hands out a media type and its format block in one piece (the block follows the record): a null
// record asks the size; a short buffer is ERROR_INSUFFICIENT_BUFFER as an HRESULT.
HRESULT MediaTypeCopyOut(const WM_MEDIA_TYPE& type, WM_MEDIA_TYPE* out, DWORD* size);

// A profile from the text of a profile file; NS_E_INVALID_PROFILE when it holds none.
HRESULT ParseProfileText(std::u16string_view text, CComPtr<CWMProfile>& profile);

}  // namespace corvane::wmf

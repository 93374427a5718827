// The Windows Media Format calls the writer makes: the profile manager with its codec table,
// profiles and stream configurations, the writer with its inputs and samples, and the file, HTTP
// and push sinks. Encoding and muxing run on FFmpeg (wmv1, wmv2, wmav1, wmav2 into ASF).
#pragma once
#include "dshow/mediatype.h"
#include "dshow/uuids.h"

using WM_MEDIA_TYPE = AM_MEDIA_TYPE;
using QWORD = uint64_t;

enum WMT_VERSION : LONG {
  WMT_VER_4_0 = 0x00040000,
  WMT_VER_7_0 = 0x00070000,
  WMT_VER_8_0 = 0x00080000,
  WMT_VER_9_0 = 0x00090000
};

enum WMT_ATTR_DATATYPE : LONG {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6
};

enum WMT_STATUS : LONG {
  WMT_ERROR = 0,
  WMT_OPENED = 1,
  WMT_END_OF_FILE = 4,
  WMT_STARTED = 11,
  WMT_STOPPED = 12,
  WMT_CLOSED = 13,
  WMT_CLIENT_CONNECT = 18,
  WMT_CLIENT_DISCONNECT = 19
};

enum WMT_NET_PROTOCOL : LONG { WMT_PROTOCOL_HTTP = 0 };

// WriteSample flags.
#define WM_SF_CLEANPOINT 0x1
#define WM_SF_DISCONTINUITY 0x2
#define WM_SF_DATALOSS 0x4

// AcquireCredentials flags.
#define WMT_CREDENTIAL_SAVE 0x1
#define WMT_CREDENTIAL_DONT_CACHE 0x2
#define WMT_CREDENTIAL_CLEAR_TEXT 0x4
#define WMT_CREDENTIAL_PROXY 0x8
#define WMT_CREDENTIAL_ENCRYPT 0x10

// The data of the timecode sample extension: range, timecode (hours in the top byte, then
// minutes, seconds, frames), user bits, flags.
#pragma pack(push, 2)
struct WMT_TIMECODE_EXTENSION_DATA {
  WORD wRange;
  DWORD dwTimecode;
  DWORD dwUserbits;
  DWORD dwAmFlags;
};
#pragma pack(pop)
static_assert(sizeof(WMT_TIMECODE_EXTENSION_DATA) == 14);

CORVANE_GUID(WM_SampleExtensionGUID_Timecode, "399595EC-8667-4E2D-8FDB-98814CE76C1E");
CORVANE_GUID(WM_SampleExtensionGUID_PixelAspectRatio, "1B1EE554-F9EA-4BC8-821A-376B74E4C4B8");
CORVANE_GUID(CLSID_WMMUTEX_Language, "D6E22A00-35DA-11D1-9034-00A0C90349BE");
CORVANE_GUID(WMMEDIASUBTYPE_WMV1, "31564D57-0000-0010-8000-00AA00389B71");
CORVANE_GUID(WMMEDIASUBTYPE_WMV2, "32564D57-0000-0010-8000-00AA00389B71");
CORVANE_GUID(WMMEDIASUBTYPE_WMAudioV7, "00000160-0000-0010-8000-00AA00389B71");
CORVANE_GUID(WMMEDIASUBTYPE_WMAudioV8, "00000161-0000-0010-8000-00AA00389B71");

// Results of the format layer.
#define NS_E_NO_STREAM static_cast<HRESULT>(0xC00D0010)
#define NS_E_INVALID_REQUEST static_cast<HRESULT>(0xC00D002B)
#define NS_E_INVALID_INPUT_FORMAT static_cast<HRESULT>(0xC00D0BB8)
#define NS_E_INVALID_STREAM static_cast<HRESULT>(0xC00D07F1)
#define NS_E_VIDEO_CODEC_NOT_INSTALLED static_cast<HRESULT>(0xC00D0BBC)
#define NS_E_AUDIO_CODEC_NOT_INSTALLED static_cast<HRESULT>(0xC00D0BBD)
#define NS_E_INVALID_PROFILE static_cast<HRESULT>(0xC00D07E6)
#define NS_E_NOT_CONFIGURED static_cast<HRESULT>(0xC00D000C)
#define NS_E_CONNECTION_FAILURE static_cast<HRESULT>(0xC00D0035)
#define NS_E_PROXY_ACCESSDENIED static_cast<HRESULT>(0xC00D0CA3)

// ---- buffers ----
struct INSSBuffer : IUnknown {
  STDMETHOD(GetLength)(DWORD* pdwLength) PURE;
  STDMETHOD(SetLength)(DWORD dwLength) PURE;
  STDMETHOD(GetMaxSize)(DWORD* pdwMaxSize) PURE;
  STDMETHOD(GetBuffer)(BYTE** ppdwBuffer) PURE;
  STDMETHOD(GetBufferAndLength)(BYTE** ppdwBuffer, DWORD* pdwLength) PURE;
};
CORVANE_INTERFACE_ID(INSSBuffer, "E1CD3524-03D7-11D2-9EED-006097D2D7CF");

struct INSSBuffer2 : INSSBuffer {
  STDMETHOD(GetSampleProperties)(DWORD cbProperties, BYTE* pbProperties) PURE;
  STDMETHOD(SetSampleProperties)(DWORD cbProperties, BYTE* pbProperties) PURE;
};
CORVANE_INTERFACE_ID(INSSBuffer2, "4F528693-1035-43FE-B428-757561AD3A68");

// Per-sample properties: the data-unit extensions of the stream, by their GUID.
struct INSSBuffer3 : INSSBuffer2 {
  STDMETHOD(SetProperty)(GUID guidBufferProperty, void* pvBufferProperty, DWORD dwBufferPropertySize) PURE;
  STDMETHOD(GetProperty)(GUID guidBufferProperty, void* pvBufferProperty, DWORD* pdwBufferPropertySize) PURE;
};
CORVANE_INTERFACE_ID(INSSBuffer3, "C87CEAAF-75BE-4BC4-84EB-AC2798507672");

// ---- media properties and stream configurations ----
struct IWMMediaProps : IUnknown {
  STDMETHOD(GetType)(GUID* pguidType) PURE;
  // pType null: the size the type needs in *pcbType.
  STDMETHOD(GetMediaType)(WM_MEDIA_TYPE* pType, DWORD* pcbType) PURE;
  STDMETHOD(SetMediaType)(WM_MEDIA_TYPE* pType) PURE;
};
CORVANE_INTERFACE_ID(IWMMediaProps, "96406BCE-2B2B-11D3-B36B-00C04F6108FF");

struct IWMVideoMediaProps : IWMMediaProps {
  STDMETHOD(GetMaxKeyFrameSpacing)(LONGLONG* pllTime) PURE;
  STDMETHOD(SetMaxKeyFrameSpacing)(LONGLONG llTime) PURE;
  STDMETHOD(GetQuality)(DWORD* pdwQuality) PURE;
  STDMETHOD(SetQuality)(DWORD dwQuality) PURE;
};
CORVANE_INTERFACE_ID(IWMVideoMediaProps, "96406BCF-2B2B-11D3-B36B-00C04F6108FF");

struct IWMInputMediaProps : IWMMediaProps {
  STDMETHOD(GetConnectionName)(WCHAR* pwszName, WORD* pcchName) PURE;
  STDMETHOD(GetGroupName)(WCHAR* pwszName, WORD* pcchName) PURE;
};
CORVANE_INTERFACE_ID(IWMInputMediaProps, "96406BD5-2B2B-11D3-B36B-00C04F6108FF");

struct IWMStreamConfig : IUnknown {
  STDMETHOD(GetStreamType)(GUID* pguidStreamType) PURE;
  STDMETHOD(GetStreamNumber)(WORD* pwStreamNum) PURE;
  STDMETHOD(SetStreamNumber)(WORD wStreamNum) PURE;
  STDMETHOD(GetStreamName)(WCHAR* pwszStreamName, WORD* pcchStreamName) PURE;
  STDMETHOD(SetStreamName)(const WCHAR* pwszStreamName) PURE;
  STDMETHOD(GetConnectionName)(WCHAR* pwszInputName, WORD* pcchInputName) PURE;
  STDMETHOD(SetConnectionName)(const WCHAR* pwszInputName) PURE;
  STDMETHOD(GetBitrate)(DWORD* pdwBitrate) PURE;
  STDMETHOD(SetBitrate)(DWORD pdwBitrate) PURE;
  STDMETHOD(GetBufferWindow)(DWORD* pmsBufferWindow) PURE;
  STDMETHOD(SetBufferWindow)(DWORD msBufferWindow) PURE;
};
CORVANE_INTERFACE_ID(IWMStreamConfig, "96406BDC-2B2B-11D3-B36B-00C04F6108FF");

struct IWMStreamConfig2 : IWMStreamConfig {
  STDMETHOD(GetTransportType)(LONG* pnTransportType) PURE;
  STDMETHOD(SetTransportType)(LONG nTransportType) PURE;
  STDMETHOD(AddDataUnitExtension)(GUID guidExtensionSystemID, WORD cbExtensionDataSize, BYTE* pbExtensionSystemInfo,
                                  DWORD cbExtensionSystemInfo) PURE;
  STDMETHOD(GetDataUnitExtensionCount)(WORD* pcDataUnitExtensions) PURE;
  STDMETHOD(GetDataUnitExtension)(WORD wDataUnitExtensionNumber, GUID* pguidExtensionSystemID,
                                  WORD* pcbExtensionDataSize, BYTE* pbExtensionSystemInfo,
                                  DWORD* pcbExtensionSystemInfo) PURE;
  STDMETHOD(RemoveAllDataUnitExtensions)() PURE;
};
CORVANE_INTERFACE_ID(IWMStreamConfig2, "7688D8CB-FC0D-43BD-9459-5A8DEC200CFA");

struct IWMStreamConfig3 : IWMStreamConfig2 {
  STDMETHOD(GetLanguage)(WCHAR* pwszLanguageString, WORD* pcchLanguageStringLength) PURE;
  STDMETHOD(SetLanguage)(const WCHAR* pwszLanguageString) PURE;
};
CORVANE_INTERFACE_ID(IWMStreamConfig3, "CB164104-3AA9-45A7-9AC9-4DAEE131D6E1");

struct IWMStreamList : IUnknown {
  STDMETHOD(GetStreams)(WORD* pwStreamNumArray, WORD* pcStreams) PURE;
  STDMETHOD(AddStream)(WORD wStreamNum) PURE;
  STDMETHOD(RemoveStream)(WORD wStreamNum) PURE;
};
CORVANE_INTERFACE_ID(IWMStreamList, "96406BDD-2B2B-11D3-B36B-00C04F6108FF");

struct IWMMutualExclusion : IWMStreamList {
  STDMETHOD(GetType)(GUID* pguidType) PURE;
  STDMETHOD(SetType)(REFGUID guidType) PURE;
};
CORVANE_INTERFACE_ID(IWMMutualExclusion, "96406BDE-2B2B-11D3-B36B-00C04F6108FF");

// ---- profiles ----
struct IWMProfile : IUnknown {
  STDMETHOD(GetVersion)(WMT_VERSION* pdwVersion) PURE;
  STDMETHOD(GetName)(WCHAR* pwszName, DWORD* pcchName) PURE;
  STDMETHOD(SetName)(const WCHAR* pwszName) PURE;
  STDMETHOD(GetDescription)(WCHAR* pwszDescription, DWORD* pcchDescription) PURE;
  STDMETHOD(SetDescription)(const WCHAR* pwszDescription) PURE;
  STDMETHOD(GetStreamCount)(DWORD* pcStreams) PURE;
  STDMETHOD(GetStream)(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) PURE;
  STDMETHOD(GetStreamByNumber)(WORD wStreamNum, IWMStreamConfig** ppConfig) PURE;
  STDMETHOD(RemoveStream)(IWMStreamConfig* pConfig) PURE;
  STDMETHOD(RemoveStreamByNumber)(WORD wStreamNum) PURE;
  STDMETHOD(AddStream)(IWMStreamConfig* pConfig) PURE;
  STDMETHOD(ReconfigStream)(IWMStreamConfig* pConfig) PURE;
  STDMETHOD(CreateNewStream)(REFGUID guidStreamType, IWMStreamConfig** ppConfig) PURE;
  STDMETHOD(GetMutualExclusionCount)(DWORD* pcME) PURE;
  STDMETHOD(GetMutualExclusion)(DWORD dwMEIndex, IWMMutualExclusion** ppME) PURE;
  STDMETHOD(RemoveMutualExclusion)(IWMMutualExclusion* pME) PURE;
  STDMETHOD(AddMutualExclusion)(IWMMutualExclusion* pME) PURE;
  STDMETHOD(CreateNewMutualExclusion)(IWMMutualExclusion** ppME) PURE;
};
CORVANE_INTERFACE_ID(IWMProfile, "96406BDB-2B2B-11D3-B36B-00C04F6108FF");

struct IWMProfileManager : IUnknown {
  STDMETHOD(CreateEmptyProfile)(WMT_VERSION dwVersion, IWMProfile** ppProfile) PURE;
  STDMETHOD(LoadProfileByID)(REFGUID guidProfile, IWMProfile** ppProfile) PURE;
  STDMETHOD(LoadProfileByData)(const WCHAR* pwszProfile, IWMProfile** ppProfile) PURE;
  STDMETHOD(SaveProfile)(IWMProfile* pIWMProfile, WCHAR* pwszProfile, DWORD* pdwLength) PURE;
  STDMETHOD(GetSystemProfileCount)(DWORD* pcProfiles) PURE;
  STDMETHOD(LoadSystemProfile)(DWORD dwProfileIndex, IWMProfile** ppProfile) PURE;
};
CORVANE_INTERFACE_ID(IWMProfileManager, "D16679F2-6CA0-472D-8D31-2F5D55AEE155");

struct IWMCodecInfo : IUnknown {
  STDMETHOD(GetCodecInfoCount)(REFGUID guidType, DWORD* pcCodecs) PURE;
  STDMETHOD(GetCodecFormatCount)(REFGUID guidType, DWORD dwCodecIndex, DWORD* pcFormat) PURE;
  STDMETHOD(GetCodecFormat)(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                            IWMStreamConfig** ppIStreamConfig) PURE;
};
CORVANE_INTERFACE_ID(IWMCodecInfo, "A970F41E-34DE-4A98-B3BA-E4B3CA7528F0");

struct IWMCodecInfo2 : IWMCodecInfo {
  STDMETHOD(GetCodecName)(REFGUID guidType, DWORD dwCodecIndex, WCHAR* wszName, DWORD* pcchName) PURE;
  STDMETHOD(GetCodecFormatDesc)(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                IWMStreamConfig** ppIStreamConfig, WCHAR* wszDesc, DWORD* pcchDesc) PURE;
};
CORVANE_INTERFACE_ID(IWMCodecInfo2, "AA65E273-B686-4056-91EC-DD768D4DF710");

struct IWMCodecInfo3 : IWMCodecInfo2 {
  STDMETHOD(GetCodecFormatProp)(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex, const WCHAR* pszName,
                                WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) PURE;
  STDMETHOD(GetCodecProp)(REFGUID guidType, DWORD dwCodecIndex, const WCHAR* pszName, WMT_ATTR_DATATYPE* pType,
                          BYTE* pValue, DWORD* pdwSize) PURE;
  STDMETHOD(SetCodecEnumerationSetting)(REFGUID guidType, DWORD dwCodecIndex, const WCHAR* pszName,
                                        WMT_ATTR_DATATYPE Type, const BYTE* pValue, DWORD dwSize) PURE;
  STDMETHOD(GetCodecEnumerationSetting)(REFGUID guidType, DWORD dwCodecIndex, const WCHAR* pszName,
                                        WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) PURE;
};
CORVANE_INTERFACE_ID(IWMCodecInfo3, "7E51F487-4D93-4F98-8AB4-27D0565ADC51");

// ---- callbacks ----
struct IWMStatusCallback : IUnknown {
  STDMETHOD(OnStatus)(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE dwType, BYTE* pValue, void* pvContext) PURE;
};
CORVANE_INTERFACE_ID(IWMStatusCallback, "6D7CDC70-9888-11D3-8EDC-00C04F6109CF");

struct IWMCredentialCallback : IUnknown {
  STDMETHOD(AcquireCredentials)(WCHAR* pwszRealm, WCHAR* pwszSite, WCHAR* pwszUser, DWORD cchUser,
                                WCHAR* pwszPassword, DWORD cchPassword, HRESULT hrStatus, DWORD* pdwFlags) PURE;
};
CORVANE_INTERFACE_ID(IWMCredentialCallback, "342E0EB7-E651-450C-975B-2ACE2C90C48E");

struct IWMRegisterCallback : IUnknown {
  STDMETHOD(Advise)(IWMStatusCallback* pCallback, void* pvContext) PURE;
  STDMETHOD(Unadvise)(IWMStatusCallback* pCallback, void* pvContext) PURE;
};
CORVANE_INTERFACE_ID(IWMRegisterCallback, "CF4B1F99-4DE2-4E49-A363-252740D99BC1");

// ---- sinks ----
struct IWMWriterSink : IUnknown {
  STDMETHOD(OnHeader)(INSSBuffer* pHeader) PURE;
  STDMETHOD(IsRealTime)(BOOL* pfRealTime) PURE;
  STDMETHOD(AllocateDataUnit)(DWORD cbDataUnit, INSSBuffer** ppDataUnit) PURE;
  STDMETHOD(OnDataUnit)(INSSBuffer* pDataUnit) PURE;
  STDMETHOD(OnEndWriting)() PURE;
};
CORVANE_INTERFACE_ID(IWMWriterSink, "96406BE4-2B2B-11D3-B36B-00C04F6108FF");

struct IWMWriterFileSink : IWMWriterSink {
  STDMETHOD(Open)(const WCHAR* pwszFilename) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterFileSink, "96406BE5-2B2B-11D3-B36B-00C04F6108FF");

struct IWMWriterFileSink2 : IWMWriterFileSink {
  STDMETHOD(Start)(QWORD cnsStartTime) PURE;
  STDMETHOD(Stop)(QWORD cnsStopTime) PURE;
  STDMETHOD(IsStopped)(BOOL* pfStopped) PURE;
  STDMETHOD(GetFileDuration)(QWORD* pcnsDuration) PURE;
  STDMETHOD(GetFileSize)(QWORD* pcbFile) PURE;
  STDMETHOD(Close)() PURE;
  STDMETHOD(IsClosed)(BOOL* pfClosed) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterFileSink2, "14282BA7-4AEF-4205-8CE5-C229035A05BC");

struct IWMWriterNetworkSink : IWMWriterSink {
  STDMETHOD(SetMaximumClients)(DWORD dwMaxClients) PURE;
  STDMETHOD(GetMaximumClients)(DWORD* pdwMaxClients) PURE;
  STDMETHOD(SetNetworkProtocol)(WMT_NET_PROTOCOL protocol) PURE;
  STDMETHOD(GetNetworkProtocol)(WMT_NET_PROTOCOL* pProtocol) PURE;
  STDMETHOD(GetHostURL)(WCHAR* pwszURL, DWORD* pcchURL) PURE;
  // *pdwPortNum 0 picks a free port and answers it.
  STDMETHOD(Open)(DWORD* pdwPortNum) PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(Close)() PURE;
};
CORVANE_INTERFACE_ID(IWMWriterNetworkSink, "96406BE7-2B2B-11D3-B36B-00C04F6108FF");

struct IWMWriterPushSink : IWMWriterSink {
  STDMETHOD(Connect)(const WCHAR* pwszURL, const WCHAR* pwszTemplateURL, BOOL fAutoDestroy) PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(EndSession)() PURE;
};
CORVANE_INTERFACE_ID(IWMWriterPushSink, "DC10E6A5-072C-467D-BF57-6330A9DDE12A");

// ---- the writer ----
struct IWMWriter : IUnknown {
  STDMETHOD(SetProfileByID)(REFGUID guidProfile) PURE;
  STDMETHOD(SetProfile)(IWMProfile* pProfile) PURE;
  STDMETHOD(SetOutputFilename)(const WCHAR* pwszFilename) PURE;
  STDMETHOD(GetInputCount)(DWORD* pcInputs) PURE;
  STDMETHOD(GetInputProps)(DWORD dwInputNum, IWMInputMediaProps** ppInput) PURE;
  STDMETHOD(SetInputProps)(DWORD dwInputNum, IWMInputMediaProps* pInput) PURE;
  STDMETHOD(GetInputFormatCount)(DWORD dwInputNumber, DWORD* pcFormats) PURE;
  STDMETHOD(GetInputFormat)(DWORD dwInputNumber, DWORD dwFormatNumber, IWMInputMediaProps** pProps) PURE;
  STDMETHOD(BeginWriting)() PURE;
  STDMETHOD(EndWriting)() PURE;
  STDMETHOD(AllocateSample)(DWORD dwSampleSize, INSSBuffer** ppSample) PURE;
  // cnsSampleTime in 100-ns units.
  STDMETHOD(WriteSample)(DWORD dwInputNum, QWORD cnsSampleTime, DWORD dwFlags, INSSBuffer* pSample) PURE;
  STDMETHOD(Flush)() PURE;
};
CORVANE_INTERFACE_ID(IWMWriter, "96406BD4-2B2B-11D3-B36B-00C04F6108FF");

struct IWMWriterAdvanced : IUnknown {
  STDMETHOD(GetSinkCount)(DWORD* pcSinks) PURE;
  STDMETHOD(GetSink)(DWORD dwSinkNum, IWMWriterSink** ppSink) PURE;
  STDMETHOD(AddSink)(IWMWriterSink* pSink) PURE;
  STDMETHOD(RemoveSink)(IWMWriterSink* pSink) PURE;
  STDMETHOD(WriteStreamSample)(WORD wStreamNum, QWORD cnsSampleTime, DWORD msSampleSendTime,
                               QWORD cnsSampleDuration, DWORD dwFlags, INSSBuffer* pSample) PURE;
  STDMETHOD(SetLiveSource)(BOOL fIsLiveSource) PURE;
  STDMETHOD(IsRealTime)(BOOL* pfRealTime) PURE;
  STDMETHOD(GetWriterTime)(QWORD* pcnsCurrentTime) PURE;
  STDMETHOD(GetStatistics)(WORD wStreamNum, void* pStats) PURE;
  STDMETHOD(SetSyncTolerance)(DWORD msWindow) PURE;
  STDMETHOD(GetSyncTolerance)(DWORD* pmsWindow) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterAdvanced, "96406BE3-2B2B-11D3-B36B-00C04F6108FF");

struct IWMWriterAdvanced2 : IWMWriterAdvanced {
  STDMETHOD(GetInputSetting)(DWORD dwInputNum, const WCHAR* pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                             WORD* pcbLength) PURE;
  STDMETHOD(SetInputSetting)(DWORD dwInputNum, const WCHAR* pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                             WORD cbLength) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterAdvanced2, "962DC1EC-C046-4DB8-9CC7-26CEAE500817");

HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager);
HRESULT WMCreateWriter(IUnknown* pUnkCert, IWMWriter** ppWriter);
HRESULT WMCreateWriterFileSink(IWMWriterFileSink** ppSink);
HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** ppSink);
HRESULT WMCreateWriterPushSink(IWMWriterPushSink** ppSink);

// What this layer's writer kept of the samples it wrote, for diagnostics: per input, the last
// samples' times, flags and sample extensions (INSSBuffer3 properties), oldest first.
struct IWMWriterSampleRecord : IUnknown {
  STDMETHOD(GetRecordCount)(DWORD dwInputNum, DWORD* pcRecords) PURE;
  // *pcbData in: the room in pbData; out: the property's size. NS_E_NO_STREAM-like
  // E_INVALIDARG when the sample carried no such property.
  STDMETHOD(GetRecordProperty)(DWORD dwInputNum, DWORD dwRecord, REFGUID guidProperty, QWORD* pcnsTime,
                               BYTE* pbData, DWORD* pcbData) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterSampleRecord, "5E9A0D67-14B2-4C3F-A8D1-7B20C6E94F58");

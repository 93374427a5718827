// The Windows Media Format calls the writer makes: the profile manager with its codec table,
// profiles and stream configurations, the writer with its inputs and samples, and the file, HTTP
// and push sinks. Encoding and muxing run on FFmpeg (wmv1, wmv2, wmav1, wmav2 into ASF).
#pragma once
#include "dshow/mediatype.h"
#include "dshow/uuids.h"

using WM_MEDIA_TYPE = AM_MEDIA_TYPE;
using QWORD = uint64_t;

// The major version is in the high word: 0x00090000 is 9.0.
enum WMT_VERSION : LONG {
  WMT_VER_4_0 = 0x00040000,
  WMT_VER_7_0 = 0x00070000,
  WMT_VER_8_0 = 0x00080000,
  WMT_VER_9_0 = 0x00090000
};

// Tells what a BYTE* value really points to, so the reader must choose the cast and the size from
// this tag: 4 bytes for a DWORD or BOOL, 8 for a QWORD, 2 for a WORD, 16 for a GUID.
enum WMT_ATTR_DATATYPE : LONG {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6
};

// The numbers have gaps and are part of the interface, so they must not be renumbered. A callback
// should expect values it doesn't handle.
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
// The flags are single bits to be combined: a clean point after a gap is 0x1 | 0x2 = 0x3.
#define WM_SF_DISCONTINUITY 0x2
#define WM_SF_DATALOSS 0x4

// AcquireCredentials flags.
#define WMT_CREDENTIAL_SAVE 0x1
// These are bits too, passed through the pdwFlags of AcquireCredentials, which can carry several
// at once.
#define WMT_CREDENTIAL_DONT_CACHE 0x2
#define WMT_CREDENTIAL_CLEAR_TEXT 0x4
#define WMT_CREDENTIAL_PROXY 0x8
#define WMT_CREDENTIAL_ENCRYPT 0x10

// The data of the timecode sample extension: range, timecode (hours in the top byte, then
// minutes, seconds, frames), user bits, flags.
#pragma pack(push, 2)
struct WMT_TIMECODE_EXTENSION_DATA {
  // With 2-byte packing the fields sit at offsets 0, 2, 6 and 10. Default alignment would put
  // dwTimecode at 4 and make the struct 16 bytes.
  WORD wRange;
  // 01:02:03:04 is 0x01020304.
  DWORD dwTimecode;
  DWORD dwUserbits;
  DWORD dwAmFlags;
};
#pragma pack(pop)
// The struct travels as raw bytes with a separate size, so a change in packing would shift the
// fields without a compile error elsewhere.
static_assert(sizeof(WMT_TIMECODE_EXTENSION_DATA) == 14);

// One GUID serves two places: AddDataUnitExtension declares the extension on the stream, and
// SetProperty attaches its data to a sample.
CORVANE_GUID(WM_SampleExtensionGUID_Timecode, "E2265BED-BB07-48F8-B8B1-E7CED121C083");
CORVANE_GUID(WM_SampleExtensionGUID_PixelAspectRatio, "F66FC339-49DA-47A6-B8DA-50912877C04F");
CORVANE_GUID(CLSID_WMMUTEX_Language, "7DB04907-81FD-4A90-940D-F1EDCAA3B340");
// The four subtypes share everything after the first group, which holds the video format's
// four-character code or the audio format's wave tag.
CORVANE_GUID(WMMEDIASUBTYPE_WMV1, "31564D57-0000-0010-8000-00AA00389B71");
CORVANE_GUID(WMMEDIASUBTYPE_WMV2, "32564D57-0000-0010-8000-00AA00389B71");
CORVANE_GUID(WMMEDIASUBTYPE_WMAudioV7, "00000160-0000-0010-8000-00AA00389B71");
CORVANE_GUID(WMMEDIASUBTYPE_WMAudioV8, "00000161-0000-0010-8000-00AA00389B71");

// Results of the format layer.
#define NS_E_NO_STREAM static_cast<HRESULT>(0xC00D0010)
// The cast is needed because the literal doesn't fit a signed 32-bit value. The top bit makes each
// of these codes negative, so FAILED() is true for them.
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
  // Length is the part in use, separate from the capacity that GetMaxSize gives. After filling the
  // memory from GetBuffer, set the length to what was really written.
  STDMETHOD(SetLength)(DWORD dwLength) PURE;
  STDMETHOD(GetMaxSize)(DWORD* pdwMaxSize) PURE;
  STDMETHOD(GetBuffer)(BYTE** ppdwBuffer) PURE;
  // The pointer leads into the buffer object itself, so hold a reference to the object for as long
  // as the memory is used.
  STDMETHOD(GetBufferAndLength)(BYTE** ppdwBuffer, DWORD* pdwLength) PURE;
};
// QueryInterface finds an interface by this identifier, and callers rely on the method order
// behind it. Adding or moving a method would break them; extensions go into a derived interface
// with its own identifier, as INSSBuffer2 shows.
CORVANE_INTERFACE_ID(INSSBuffer, "5536D8A5-63F6-48FD-B759-6E4E367D5163");

struct INSSBuffer2 : INSSBuffer {
  STDMETHOD(GetSampleProperties)(DWORD cbProperties, BYTE* pbProperties) PURE;
  STDMETHOD(SetSampleProperties)(DWORD cbProperties, BYTE* pbProperties) PURE;
};
CORVANE_INTERFACE_ID(INSSBuffer2, "7A5C20BE-86AF-4425-A50D-3F56547582F2");

// Per-sample properties: the data-unit extensions of the stream, by their GUID.
struct INSSBuffer3 : INSSBuffer2 {
  // The size must match the property's type: a timecode passes a WMT_TIMECODE_EXTENSION_DATA and
  // 14.
  STDMETHOD(SetProperty)(GUID guidBufferProperty, void* pvBufferProperty, DWORD dwBufferPropertySize) PURE;
  // The size goes both ways: the room on the way in, the property's size on the way out.
  STDMETHOD(GetProperty)(GUID guidBufferProperty, void* pvBufferProperty, DWORD* pdwBufferPropertySize) PURE;
};
CORVANE_INTERFACE_ID(INSSBuffer3, "83ECBABA-85EB-46F4-8973-83184F15A8D5");

// ---- media properties and stream configurations ----
struct IWMMediaProps : IUnknown {
  STDMETHOD(GetType)(GUID* pguidType) PURE;
  // pType null: the size the type needs in *pcbType.
  STDMETHOD(GetMediaType)(WM_MEDIA_TYPE* pType, DWORD* pcbType) PURE;
  // The format block hangs off the struct through a pointer, so both must be valid during the
  // call.
  STDMETHOD(SetMediaType)(WM_MEDIA_TYPE* pType) PURE;
};
CORVANE_INTERFACE_ID(IWMMediaProps, "6AEB4E3E-2A62-4FDE-9330-089BC23E911B");

struct IWMVideoMediaProps : IWMMediaProps {
  // Times as LONGLONG count 100-ns units: a key frame at least every 8 seconds is 80,000,000.
  STDMETHOD(GetMaxKeyFrameSpacing)(LONGLONG* pllTime) PURE;
  STDMETHOD(SetMaxKeyFrameSpacing)(LONGLONG llTime) PURE;
  STDMETHOD(GetQuality)(DWORD* pdwQuality) PURE;
  STDMETHOD(SetQuality)(DWORD dwQuality) PURE;
};
CORVANE_INTERFACE_ID(IWMVideoMediaProps, "FD0A09A6-5B5D-4E04-9D3E-32694E16948A");

struct IWMInputMediaProps : IWMMediaProps {
  // Name lengths are WORD here and in IWMStreamConfig but DWORD in IWMProfile, so one length
  // variable can't serve both.
  STDMETHOD(GetConnectionName)(WCHAR* pwszName, WORD* pcchName) PURE;
  STDMETHOD(GetGroupName)(WCHAR* pwszName, WORD* pcchName) PURE;
};
CORVANE_INTERFACE_ID(IWMInputMediaProps, "64B850FF-4F1B-48F0-919B-62B5696B9419");

struct IWMStreamConfig : IUnknown {
  STDMETHOD(GetStreamType)(GUID* pguidStreamType) PURE;
  // The number identifies the stream within its profile and is what WriteStreamSample, stream
  // lists and GetStreamByNumber take. It isn't an index.
  STDMETHOD(GetStreamNumber)(WORD* pwStreamNum) PURE;
  STDMETHOD(SetStreamNumber)(WORD wStreamNum) PURE;
  STDMETHOD(GetStreamName)(WCHAR* pwszStreamName, WORD* pcchStreamName) PURE;
  STDMETHOD(SetStreamName)(const WCHAR* pwszStreamName) PURE;
  // The connection name ties a stream to a writer input; IWMInputMediaProps reports the same kind
  // of name from the input's side.
  STDMETHOD(GetConnectionName)(WCHAR* pwszInputName, WORD* pcchInputName) PURE;
  STDMETHOD(SetConnectionName)(const WCHAR* pwszInputName) PURE;
  // The rate is in bits per second, while the buffer window below is in milliseconds.
  STDMETHOD(GetBitrate)(DWORD* pdwBitrate) PURE;
  STDMETHOD(SetBitrate)(DWORD pdwBitrate) PURE;
  STDMETHOD(GetBufferWindow)(DWORD* pmsBufferWindow) PURE;
  STDMETHOD(SetBufferWindow)(DWORD msBufferWindow) PURE;
};
CORVANE_INTERFACE_ID(IWMStreamConfig, "55AE0CEB-D301-4A77-ABB8-0F7F2C2551DA");

struct IWMStreamConfig2 : IWMStreamConfig {
  STDMETHOD(GetTransportType)(LONG* pnTransportType) PURE;
  STDMETHOD(SetTransportType)(LONG nTransportType) PURE;
  // Declares extra data that samples of this stream may carry. cbExtensionDataSize is the size per
  // sample; the info block, with its own size, belongs to the extension as a whole.
  STDMETHOD(AddDataUnitExtension)(GUID guidExtensionSystemID, WORD cbExtensionDataSize, BYTE* pbExtensionSystemInfo,
                                  DWORD cbExtensionSystemInfo) PURE;
  STDMETHOD(GetDataUnitExtensionCount)(WORD* pcDataUnitExtensions) PURE;
  // Extensions are numbered from 0 up to the count less one.
  STDMETHOD(GetDataUnitExtension)(WORD wDataUnitExtensionNumber, GUID* pguidExtensionSystemID,
                                  WORD* pcbExtensionDataSize, BYTE* pbExtensionSystemInfo,
                                  DWORD* pcbExtensionSystemInfo) PURE;
  STDMETHOD(RemoveAllDataUnitExtensions)() PURE;
};
CORVANE_INTERFACE_ID(IWMStreamConfig2, "A8A8F514-9E8C-48EB-A327-17AFA9EBA924");

struct IWMStreamConfig3 : IWMStreamConfig2 {
  STDMETHOD(GetLanguage)(WCHAR* pwszLanguageString, WORD* pcchLanguageStringLength) PURE;
  // Languages are tags such as "en-us". Streams that differ by language can be grouped in a mutual
  // exclusion of type CLSID_WMMUTEX_Language.
  STDMETHOD(SetLanguage)(const WCHAR* pwszLanguageString) PURE;
};
CORVANE_INTERFACE_ID(IWMStreamConfig3, "2B0541AF-CEC9-422D-B290-52C3D548C61B");

struct IWMStreamList : IUnknown {
  // Takes two calls: a null array asks for the count, then an array of that many WORDs receives
  // the stream numbers.
  STDMETHOD(GetStreams)(WORD* pwStreamNumArray, WORD* pcStreams) PURE;
  STDMETHOD(AddStream)(WORD wStreamNum) PURE;
  STDMETHOD(RemoveStream)(WORD wStreamNum) PURE;
};
CORVANE_INTERFACE_ID(IWMStreamList, "2CFA09C1-9928-46EA-AF84-209A42F109F2");

// A list of streams of which a player uses one at a time; the type says on what basis they exclude
// each other.
struct IWMMutualExclusion : IWMStreamList {
  STDMETHOD(GetType)(GUID* pguidType) PURE;
  STDMETHOD(SetType)(REFGUID guidType) PURE;
};
CORVANE_INTERFACE_ID(IWMMutualExclusion, "2546E4D9-C854-4896-B71B-B76829D97496");

// ---- profiles ----
struct IWMProfile : IUnknown {
  STDMETHOD(GetVersion)(WMT_VERSION* pdwVersion) PURE;
  // Called with a null buffer first to learn the length, which counts the terminator, then again
  // with the room.
  STDMETHOD(GetName)(WCHAR* pwszName, DWORD* pcchName) PURE;
  STDMETHOD(SetName)(const WCHAR* pwszName) PURE;
  STDMETHOD(GetDescription)(WCHAR* pwszDescription, DWORD* pcchDescription) PURE;
  STDMETHOD(SetDescription)(const WCHAR* pwszDescription) PURE;
  STDMETHOD(GetStreamCount)(DWORD* pcStreams) PURE;
  // Takes a position from 0 to the count less one, while GetStreamByNumber takes the stream's own
  // number. A stream numbered 1 can be at index 0.
  STDMETHOD(GetStream)(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) PURE;
  STDMETHOD(GetStreamByNumber)(WORD wStreamNum, IWMStreamConfig** ppConfig) PURE;
  STDMETHOD(RemoveStream)(IWMStreamConfig* pConfig) PURE;
  STDMETHOD(RemoveStreamByNumber)(WORD wStreamNum) PURE;
  STDMETHOD(AddStream)(IWMStreamConfig* pConfig) PURE;
  // Changing a configuration object doesn't change the profile by itself; this call puts the
  // edited settings back.
  STDMETHOD(ReconfigStream)(IWMStreamConfig* pConfig) PURE;
  // The new configuration isn't in the profile yet: fill it in, then pass it to AddStream.
  STDMETHOD(CreateNewStream)(REFGUID guidStreamType, IWMStreamConfig** ppConfig) PURE;
  STDMETHOD(GetMutualExclusionCount)(DWORD* pcME) PURE;
  STDMETHOD(GetMutualExclusion)(DWORD dwMEIndex, IWMMutualExclusion** ppME) PURE;
  STDMETHOD(RemoveMutualExclusion)(IWMMutualExclusion* pME) PURE;
  STDMETHOD(AddMutualExclusion)(IWMMutualExclusion* pME) PURE;
  // Follows the same pattern: set the type and the streams, then call AddMutualExclusion.
  STDMETHOD(CreateNewMutualExclusion)(IWMMutualExclusion** ppME) PURE;
};
CORVANE_INTERFACE_ID(IWMProfile, "BC1BBE7C-7258-439C-B83C-3E12F1C75D11");

struct IWMProfileManager : IUnknown {
  STDMETHOD(CreateEmptyProfile)(WMT_VERSION dwVersion, IWMProfile** ppProfile) PURE;
  STDMETHOD(LoadProfileByID)(REFGUID guidProfile, IWMProfile** ppProfile) PURE;
  STDMETHOD(LoadProfileByData)(const WCHAR* pwszProfile, IWMProfile** ppProfile) PURE;
  // Writes the profile as text that LoadProfileByData can read back. pdwLength works like the
  // other text lengths, with a null string asking for the size.
  STDMETHOD(SaveProfile)(IWMProfile* pIWMProfile, WCHAR* pwszProfile, DWORD* pdwLength) PURE;
  STDMETHOD(GetSystemProfileCount)(DWORD* pcProfiles) PURE;
  STDMETHOD(LoadSystemProfile)(DWORD dwProfileIndex, IWMProfile** ppProfile) PURE;
};
CORVANE_INTERFACE_ID(IWMProfileManager, "7EB5CD54-B40C-4087-A720-552DF661F5A9");

struct IWMCodecInfo : IUnknown {
  // Enumeration is nested: a stream type, a codec index below this count, then a format index
  // below GetCodecFormatCount. Each GetCodecFormat result is a stream configuration that can go
  // into a profile.
  STDMETHOD(GetCodecInfoCount)(REFGUID guidType, DWORD* pcCodecs) PURE;
  STDMETHOD(GetCodecFormatCount)(REFGUID guidType, DWORD dwCodecIndex, DWORD* pcFormat) PURE;
  STDMETHOD(GetCodecFormat)(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                            IWMStreamConfig** ppIStreamConfig) PURE;
};
CORVANE_INTERFACE_ID(IWMCodecInfo, "BAC359DB-10E1-4CB7-AE8F-C39A5D36E2CF");

struct IWMCodecInfo2 : IWMCodecInfo {
  STDMETHOD(GetCodecName)(REFGUID guidType, DWORD dwCodecIndex, WCHAR* wszName, DWORD* pcchName) PURE;
  // Returns the same configuration as GetCodecFormat together with a readable description of it.
  STDMETHOD(GetCodecFormatDesc)(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                IWMStreamConfig** ppIStreamConfig, WCHAR* wszDesc, DWORD* pcchDesc) PURE;
};
CORVANE_INTERFACE_ID(IWMCodecInfo2, "C3923A26-971A-4AE1-B0D9-CC3A4AA8E330");

struct IWMCodecInfo3 : IWMCodecInfo2 {
  // pType tells how to read the bytes in pValue, and pdwSize carries the room in and the size out.
  STDMETHOD(GetCodecFormatProp)(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex, const WCHAR* pszName,
                                WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) PURE;
  STDMETHOD(GetCodecProp)(REFGUID guidType, DWORD dwCodecIndex, const WCHAR* pszName, WMT_ATTR_DATATYPE* pType,
                          BYTE* pValue, DWORD* pdwSize) PURE;
  // A setting can change which formats the codec lists, so read the format count again afterwards
  // and don't reuse old format indexes.
  STDMETHOD(SetCodecEnumerationSetting)(REFGUID guidType, DWORD dwCodecIndex, const WCHAR* pszName,
                                        WMT_ATTR_DATATYPE Type, const BYTE* pValue, DWORD dwSize) PURE;
  STDMETHOD(GetCodecEnumerationSetting)(REFGUID guidType, DWORD dwCodecIndex, const WCHAR* pszName,
                                        WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) PURE;
};
CORVANE_INTERFACE_ID(IWMCodecInfo3, "85B5DF54-8110-46DE-A611-178FEB2BA45A");

// ---- callbacks ----
struct IWMStatusCallback : IUnknown {
  // dwType says how to read pValue, and pvContext is the caller's own pointer handed back
  // unchanged. Check hr as well as Status.
  STDMETHOD(OnStatus)(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE dwType, BYTE* pValue, void* pvContext) PURE;
};
CORVANE_INTERFACE_ID(IWMStatusCallback, "5F5E12A7-ED77-492E-AAF1-992A57A26781");

struct IWMCredentialCallback : IUnknown {
  // Realm and site describe who is asking; user and password are buffers for the callback to fill,
  // within the given character counts. pdwFlags goes both ways.
  STDMETHOD(AcquireCredentials)(WCHAR* pwszRealm, WCHAR* pwszSite, WCHAR* pwszUser, DWORD cchUser,
                                WCHAR* pwszPassword, DWORD cchPassword, HRESULT hrStatus, DWORD* pdwFlags) PURE;
};
CORVANE_INTERFACE_ID(IWMCredentialCallback, "9BBD0DE2-8CEE-4AF5-AFC7-CE97CF6A3887");

struct IWMRegisterCallback : IUnknown {
  STDMETHOD(Advise)(IWMStatusCallback* pCallback, void* pvContext) PURE;
  // Pass the same callback and context as to Advise, since the pair identifies the registration.
  STDMETHOD(Unadvise)(IWMStatusCallback* pCallback, void* pvContext) PURE;
};
CORVANE_INTERFACE_ID(IWMRegisterCallback, "10D44DBA-D218-47A5-98E3-71CFEE0EBF6E");

// ---- sinks ----
struct IWMWriterSink : IUnknown {
  // The header comes first, data units follow, and OnEndWriting closes the sequence.
  STDMETHOD(OnHeader)(INSSBuffer* pHeader) PURE;
  STDMETHOD(IsRealTime)(BOOL* pfRealTime) PURE;
  // The sink supplies the buffer that the writer fills and passes back through OnDataUnit, so a
  // sink can use its own memory.
  STDMETHOD(AllocateDataUnit)(DWORD cbDataUnit, INSSBuffer** ppDataUnit) PURE;
  STDMETHOD(OnDataUnit)(INSSBuffer* pDataUnit) PURE;
  STDMETHOD(OnEndWriting)() PURE;
};
CORVANE_INTERFACE_ID(IWMWriterSink, "FACFEAE2-265E-417F-B1B1-23B3C895B96F");

struct IWMWriterFileSink : IWMWriterSink {
  // The file must be opened before writing begins, as the header is delivered then.
  STDMETHOD(Open)(const WCHAR* pwszFilename) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterFileSink, "3D6598DA-3E55-4859-A811-96571D60C756");

struct IWMWriterFileSink2 : IWMWriterFileSink {
  // Start and stop times are in 100-ns units: 5 seconds is 50,000,000.
  STDMETHOD(Start)(QWORD cnsStartTime) PURE;
  STDMETHOD(Stop)(QWORD cnsStopTime) PURE;
  STDMETHOD(IsStopped)(BOOL* pfStopped) PURE;
  STDMETHOD(GetFileDuration)(QWORD* pcnsDuration) PURE;
  STDMETHOD(GetFileSize)(QWORD* pcbFile) PURE;
  STDMETHOD(Close)() PURE;
  STDMETHOD(IsClosed)(BOOL* pfClosed) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterFileSink2, "B3437E98-DF0D-4822-90C7-ABF5B88A0CC1");

struct IWMWriterNetworkSink : IWMWriterSink {
  STDMETHOD(SetMaximumClients)(DWORD dwMaxClients) PURE;
  STDMETHOD(GetMaximumClients)(DWORD* pdwMaxClients) PURE;
  STDMETHOD(SetNetworkProtocol)(WMT_NET_PROTOCOL protocol) PURE;
  STDMETHOD(GetNetworkProtocol)(WMT_NET_PROTOCOL* pProtocol) PURE;
  STDMETHOD(GetHostURL)(WCHAR* pwszURL, DWORD* pcchURL) PURE;
  // *pdwPortNum 0 picks a free port and answers it.
  STDMETHOD(Open)(DWORD* pdwPortNum) PURE;
  // Drops the connected clients, while Close also gives up the port.
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(Close)() PURE;
};
CORVANE_INTERFACE_ID(IWMWriterNetworkSink, "CFF7422A-2956-4F8A-AA4D-24654B338A9F");

struct IWMWriterPushSink : IWMWriterSink {
  // fAutoDestroy asks for the publishing point to be removed when the session ends.
  STDMETHOD(Connect)(const WCHAR* pwszURL, const WCHAR* pwszTemplateURL, BOOL fAutoDestroy) PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(EndSession)() PURE;
};
CORVANE_INTERFACE_ID(IWMWriterPushSink, "97C0FA1E-2A38-4491-BFD9-AC9F52E577E8");

// ---- the writer ----
struct IWMWriter : IUnknown {
  STDMETHOD(SetProfileByID)(REFGUID guidProfile) PURE;
  // The profile comes first because it determines the inputs; then set the input formats, call
  // BeginWriting, write samples and finish with EndWriting.
  STDMETHOD(SetProfile)(IWMProfile* pProfile) PURE;
  STDMETHOD(SetOutputFilename)(const WCHAR* pwszFilename) PURE;
  STDMETHOD(GetInputCount)(DWORD* pcInputs) PURE;
  STDMETHOD(GetInputProps)(DWORD dwInputNum, IWMInputMediaProps** ppInput) PURE;
  // Changes to an object from GetInputProps or GetInputFormat take effect when it is passed back
  // here.
  STDMETHOD(SetInputProps)(DWORD dwInputNum, IWMInputMediaProps* pInput) PURE;
  STDMETHOD(GetInputFormatCount)(DWORD dwInputNumber, DWORD* pcFormats) PURE;
  STDMETHOD(GetInputFormat)(DWORD dwInputNumber, DWORD dwFormatNumber, IWMInputMediaProps** pProps) PURE;
  STDMETHOD(BeginWriting)() PURE;
  STDMETHOD(EndWriting)() PURE;
  // Fill the returned buffer and set its length before WriteSample.
  STDMETHOD(AllocateSample)(DWORD dwSampleSize, INSSBuffer** ppSample) PURE;
  // cnsSampleTime in 100-ns units.
  STDMETHOD(WriteSample)(DWORD dwInputNum, QWORD cnsSampleTime, DWORD dwFlags, INSSBuffer* pSample) PURE;
  STDMETHOD(Flush)() PURE;
};
CORVANE_INTERFACE_ID(IWMWriter, "C3E2EC6F-CD99-42F2-810E-1059D439837A");

struct IWMWriterAdvanced : IUnknown {
  STDMETHOD(GetSinkCount)(DWORD* pcSinks) PURE;
  STDMETHOD(GetSink)(DWORD dwSinkNum, IWMWriterSink** ppSink) PURE;
  // Attaches a sink made by one of the factory functions below; SetOutputFilename is the short way
  // to write to a file.
  STDMETHOD(AddSink)(IWMWriterSink* pSink) PURE;
  STDMETHOD(RemoveSink)(IWMWriterSink* pSink) PURE;
  // Takes already compressed data and addresses a stream number, where WriteSample takes an input
  // number. The units are mixed: 40 ms is 40 as msSampleSendTime but 400,000 as cnsSampleDuration.
  STDMETHOD(WriteStreamSample)(WORD wStreamNum, QWORD cnsSampleTime, DWORD msSampleSendTime,
                               QWORD cnsSampleDuration, DWORD dwFlags, INSSBuffer* pSample) PURE;
  STDMETHOD(SetLiveSource)(BOOL fIsLiveSource) PURE;
  STDMETHOD(IsRealTime)(BOOL* pfRealTime) PURE;
  STDMETHOD(GetWriterTime)(QWORD* pcnsCurrentTime) PURE;
  STDMETHOD(GetStatistics)(WORD wStreamNum, void* pStats) PURE;
  STDMETHOD(SetSyncTolerance)(DWORD msWindow) PURE;
  STDMETHOD(GetSyncTolerance)(DWORD* pmsWindow) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterAdvanced, "C9A09079-C77B-4A75-A4C2-648A05B198D8");

struct IWMWriterAdvanced2 : IWMWriterAdvanced {
  // The length is a WORD here, unlike the DWORD sizes of the codec properties.
  STDMETHOD(GetInputSetting)(DWORD dwInputNum, const WCHAR* pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                             WORD* pcbLength) PURE;
  STDMETHOD(SetInputSetting)(DWORD dwInputNum, const WCHAR* pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                             WORD cbLength) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterAdvanced2, "6B6DFC26-2A6E-40E4-91F5-8E0A6EC9FDAF");

// As usual in COM, the factories hand out a reference that the caller must release.
HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager);
HRESULT WMCreateWriter(IUnknown* pUnkCert, IWMWriter** ppWriter);
HRESULT WMCreateWriterFileSink(IWMWriterFileSink** ppSink);
HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** ppSink);
HRESULT WMCreateWriterPushSink(IWMWriterPushSink** ppSink);

// What this layer's writer kept of the samples it wrote, for diagnostics: per input, the last
// samples' times, flags and sample extensions (INSSBuffer3 properties), oldest first.
struct IWMWriterSampleRecord : IUnknown {
  // Records are numbered from 0, the oldest kept, so the latest sample is at the count less one.
  STDMETHOD(GetRecordCount)(DWORD dwInputNum, DWORD* pcRecords) PURE;
  // *pcbData in: the room in pbData; out: the property's size. NS_E_NO_STREAM-like
  // E_INVALIDARG when the sample carried no such property.
  STDMETHOD(GetRecordProperty)(DWORD dwInputNum, DWORD dwRecord, REFGUID guidProperty, QWORD* pcnsTime,
                               BYTE* pbData, DWORD* pcbData) PURE;
};
CORVANE_INTERFACE_ID(IWMWriterSampleRecord, "780CA0A3-3E2C-469B-8244-40DAD84E961E");

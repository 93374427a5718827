// Filter, pin, allocator, sample, clock, seeking and graph interfaces, in their published method order.
#pragma once
#include "com/oleauto.h"
#include "com/rot.h"
#include "dshow/mediatype.h"

// Declared ahead because the structures and interfaces below refer to one another through
// pointers; FILTER_INFO, for one, names IFilterGraph long before its definition.
struct IBaseFilter;
struct IEnumFilters;
struct IEnumMediaTypes;
struct IEnumPins;
struct IFilterGraph;
struct IMediaSample;
struct IMemAllocatorNotifyCallbackTemp;
struct IPin;
struct IReferenceClock;

// A graph passes through the paused state on its way between stopped and running. The LONG base
// gives the values the same width as OAFilterState.
enum FILTER_STATE : LONG { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION : LONG { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Counts WCHARs including the terminator, so a name has at most 127 characters.
#define MAX_FILTER_NAME 128
#define MAX_PIN_NAME 128

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // holds a reference when not null
};
// 128 two-byte characters take 256 bytes and the pointer 8, which ties this layout to 64-bit
// pointers.
static_assert(sizeof(FILTER_INFO) == 264);

struct PIN_INFO {
  IBaseFilter* pFilter;  // holds a reference when not null
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};
// The pointer, direction and name take 8 + 4 + 256 = 268 bytes, rounded up to 272 by the pointer's
// 8-byte alignment.
static_assert(sizeof(PIN_INFO) == 272);

// Each buffer has cbPrefix bytes in front of the address a sample reports, and cbBuffer does not
// include them. cbAlign must be at least 1; 1 means no alignment.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

// dwFlags of IMemAllocator::GetBuffer.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Without this flag GetBuffer blocks until a sample is free; with it the call fails at once when
// none is.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

// dwSampleFlags of AM_SAMPLE2_PROPERTIES.
#define AM_SAMPLE_SPLICEPOINT 0x01
#define AM_SAMPLE_PREROLL 0x02
#define AM_SAMPLE_DATADISCONTINUITY 0x04
// Tells the receiver that pMediaType holds a new format, which applies from this sample on.
#define AM_SAMPLE_TYPECHANGED 0x08
// Covers tStart alone; tStop counts when AM_SAMPLE_STOPVALID is set too, so a sample with both
// times carries 0x110.
#define AM_SAMPLE_TIMEVALID 0x10
#define AM_SAMPLE_TIMEDISCONTINUITY 0x40
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x80
#define AM_SAMPLE_STOPVALID 0x100
#define AM_SAMPLE_ENDOFSTREAM 0x200
#define AM_STREAM_MEDIA 0
#define AM_STREAM_CONTROL 1

// Passed as raw bytes through IMediaSample2 together with a byte count, so field offsets are part
// of the contract.
struct AM_SAMPLE2_PROPERTIES {
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 64);
// dwStreamId ends at byte 36, so four bytes of padding precede the pointer. The last field ends at
// 60, and tail padding makes the total 64.
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) == 40);

enum QualityMessageType : LONG { Famine = 0, Flood = 1 };
// Sent by a renderer that falls behind or runs ahead. A Proportion of 500 asks for half the
// current data rate, 2000 for twice as much.
struct Quality {
  QualityMessageType Type;
  LONG Proportion;  // 1000 = the current rate
  // Positive when the sample came late, negative when it was early, in 100 ns units.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};
static_assert(sizeof(Quality) == 24);

// IAMFilterMiscFlags::GetMiscFlags.
#define AM_FILTER_MISC_FLAGS_IS_RENDERER 0x00000001
#define AM_FILTER_MISC_FLAGS_IS_SOURCE 0x00000002

// IMediaSeeking capabilities and positioning flags.
#define AM_SEEKING_CanSeekAbsolute 0x001
#define AM_SEEKING_CanSeekForwards 0x002
#define AM_SEEKING_CanSeekBackwards 0x004
#define AM_SEEKING_CanGetCurrentPos 0x008
#define AM_SEEKING_CanGetStopPos 0x010
#define AM_SEEKING_CanGetDuration 0x020
#define AM_SEEKING_CanPlayBackwards 0x040
#define AM_SEEKING_CanDoSegments 0x080
#define AM_SEEKING_Source 0x100
// The positioning mode is a two-bit number, not a set of flags, so mask with
// AM_SEEKING_PositioningBitsMask before comparing. Incremental (3) contains the bits of both
// absolute (1) and relative (2), and testing a single bit would mistake it for either. The
// modifiers lie above the mask: absolute with AM_SEEKING_ReturnTime is 0x09.
#define AM_SEEKING_NoPositioning 0x00
#define AM_SEEKING_AbsolutePositioning 0x01
#define AM_SEEKING_RelativePositioning 0x02
#define AM_SEEKING_IncrementalPositioning 0x03
#define AM_SEEKING_PositioningBitsMask 0x03
#define AM_SEEKING_SeekToKeyFrame 0x04
#define AM_SEEKING_ReturnTime 0x08
#define AM_SEEKING_Segment 0x10
#define AM_SEEKING_NoFlush 0x20

// Event codes of IMediaEvent.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_PALETTE_CHANGED 0x09
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_OPENING_FILE 0x10
#define EC_BUFFERING_DATA 0x11
#define EC_FULLSCREEN_LOST 0x12
#define EC_ACTIVATE 0x13
#define EC_NEED_RESTART 0x14
#define EC_WINDOW_DESTROYED 0x15
#define EC_DISPLAY_CHANGED 0x16
#define EC_STARVATION 0x17
#define EC_OLE_EVENT 0x18
#define EC_NOTIFY_WINDOW 0x19
#define EC_STREAM_CONTROL_STOPPED 0x1A
#define EC_STREAM_CONTROL_STARTED 0x1B
#define EC_END_OF_SEGMENT 0x1C
#define EC_SEGMENT_STARTED 0x1D
#define EC_LENGTH_CHANGED 0x1E
#define EC_DEVICE_LOST 0x1F
// Codes from here upwards are left to applications, clear of the system's own numbers.
#define EC_USER 0x8000

using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;
using OAFilterState = LONG;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;

struct IReferenceClock : IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
  // Signals hEvent once, when the clock reaches baseTime + streamTime: a base of 50,000,000 and a
  // stream time of 10,000,000 fire at 60,000,000. The cookie is what Unadvise needs to cancel the
  // request.
  STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                        DWORD_PTR* pdwAdviseCookie) PURE;
  // Takes a semaphore rather than an event, so that periods which pass while the waiter is busy
  // are counted instead of merged. It repeats until Unadvise.
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                            DWORD_PTR* pdwAdviseCookie) PURE;
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;
};
CORVANE_INTERFACE_ID(IReferenceClock, "56A86897-0AD4-11CE-B03A-0020AF0BA770");

struct IMediaFilter : IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  // tStart is the clock time at which stream time is zero. A sample stamped 5,000,000 is therefore
  // due at tStart + 5,000,000, half a second into the run.
  STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
  // A transition still in progress is reported with a success code (VFW_S_STATE_INTERMEDIATE), so
  // SUCCEEDED alone does not show that the state was reached.
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
  // A null clock is valid and means that samples are processed without waiting for their times.
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;
};
CORVANE_INTERFACE_ID(IMediaFilter, "56A86899-0AD4-11CE-B03A-0020AF0BA770");

struct IBaseFilter : IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
  // A null pGraph means the filter is leaving. The filter must not add a reference to the graph,
  // because the graph already holds the filter and the cycle would keep both alive.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;
};
CORVANE_INTERFACE_ID(IBaseFilter, "56A86895-0AD4-11CE-B03A-0020AF0BA770");

struct IPin : IUnknown {
  // Called on the output pin, which then offers types to the peer through ReceiveConnection. pmt
  // may be null, or partial with GUID_NULL as a wildcard.
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
  // Breaks this pin's side alone, so a full disconnection calls it on both pins.
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
  // The identifier is task memory for the caller to free, and IBaseFilter::FindPin turns it back
  // into the pin.
  STDMETHOD(QueryId)(LPWSTR* Id) PURE;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
  // Returning E_NOTIMPL has a meaning here: every input pin is taken to feed every output pin.
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
  // Belongs in sequence with the samples and comes after the last of them; a further sample needs
  // a flush or restart first.
  STDMETHOD(EndOfStream)() PURE;
  // May arrive from another thread while Receive is blocked, and must not wait for the streaming
  // thread, since its job is to release it. Samples are refused until EndFlush.
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  // Sample times that follow are relative to tStart: in a segment starting at 20,000,000, a sample
  // stamped 0 shows the content at two seconds.
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;
};
CORVANE_INTERFACE_ID(IPin, "56A86891-0AD4-11CE-B03A-0020AF0BA770");

struct IEnumPins : IUnknown {
  // Returns S_FALSE when fewer than cPins were left, with the number delivered in pcFetched. The
  // caller releases each pin it received.
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cPins) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;
};
CORVANE_INTERFACE_ID(IEnumPins, "56A86892-0AD4-11CE-B03A-0020AF0BA770");

// The types handed out are task memory, freed with DeleteMediaType.
struct IEnumMediaTypes : IUnknown {
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;
};
CORVANE_INTERFACE_ID(IEnumMediaTypes, "89C31040-846B-11CE-97D3-00AA0055595A");

struct IEnumFilters : IUnknown {
  STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cFilters) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;
};
CORVANE_INTERFACE_ID(IEnumFilters, "56A86893-0AD4-11CE-B03A-0020AF0BA770");

struct IFilterGraph : IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
  // Joins the two pins with no filter in between, whereas IGraphBuilder::Connect may insert
  // transforms to make them fit.
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Reconnect)(IPin* ppin) PURE;
  STDMETHOD(Disconnect)(IPin* ppin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;
};
CORVANE_INTERFACE_ID(IFilterGraph, "56A8689F-0AD4-11CE-B03A-0020AF0BA770");

struct IGraphBuilder : IFilterGraph {
  STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
  STDMETHOD(Render)(IPin* ppinOut) PURE;
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
  STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
  STDMETHOD(SetLogFile)(DWORD_PTR hFile) PURE;
  STDMETHOD(Abort)() PURE;
  STDMETHOD(ShouldOperationContinue)() PURE;
};
CORVANE_INTERFACE_ID(IGraphBuilder, "56A868A9-0AD4-11CE-B03A-0020AF0BA770");

struct IMediaSample : IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
  STDMETHOD_(LONG, GetSize)() PURE;
  // A sample may have no times, or a start without a stop; the latter comes back as a success
  // code, so check the result before using pTimeEnd.
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
  // The valid bytes, which may be fewer than the capacity reported by GetSize; consumers must read
  // no further than this.
  STDMETHOD_(LONG, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(LONG length) PURE;
  // Gives S_FALSE and a null type when the format has not changed since the previous sample.
  // Otherwise the caller frees the copy.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
};
CORVANE_INTERFACE_ID(IMediaSample, "56A8689A-0AD4-11CE-B03A-0020AF0BA770");

struct IMediaSample2 : IMediaSample {
  STDMETHOD(GetProperties)(DWORD cbProperties, BYTE* pbProperties) PURE;
  STDMETHOD(SetProperties)(DWORD cbProperties, const BYTE* pbProperties) PURE;
};
CORVANE_INTERFACE_ID(IMediaSample2, "36B73884-C2C8-11CF-8B46-00805F6CEF60");

struct IMemAllocator : IUnknown {
  // Works while the allocator is decommitted and no buffers are outstanding. The values granted in
  // pActual may differ from the request, so check them before relying on a size.
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
  STDMETHOD(Commit)() PURE;
  // Makes a blocked GetBuffer return with an error, which lets a streaming thread end when its
  // filter stops.
  STDMETHOD(Decommit)() PURE;
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                       DWORD dwFlags) PURE;
  // Reached from the sample's last Release; code that holds a sample calls Release on it instead.
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;
};
CORVANE_INTERFACE_ID(IMemAllocator, "56A8689C-0AD4-11CE-B03A-0020AF0BA770");

struct IMemAllocatorNotifyCallbackTemp : IUnknown {
  STDMETHOD(NotifyRelease)() PURE;
};
CORVANE_INTERFACE_ID(IMemAllocatorNotifyCallbackTemp, "92980B30-C1DE-11D2-ABF5-00A0C905F375");

struct IMemAllocatorCallbackTemp : IMemAllocator {
  STDMETHOD(SetNotify)(IMemAllocatorNotifyCallbackTemp* pNotify) PURE;
  STDMETHOD(GetFreeCount)(LONG* plBuffersFree) PURE;
};
CORVANE_INTERFACE_ID(IMemAllocatorCallbackTemp, "379A0CF0-C1DE-11D2-ABF5-00A0C905F375");

struct IMemInputPin : IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
  // S_FALSE is a success code that tells the sender to stop delivering, as happens during a flush,
  // so senders must test for S_OK.
  STDMETHOD(Receive)(IMediaSample* pSample) PURE;
  // After a refusal, nSamplesProcessed tells how many samples of the array were accepted before
  // it.
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;
};
CORVANE_INTERFACE_ID(IMemInputPin, "56A8689D-0AD4-11CE-B03A-0020AF0BA770");

struct IAMFilterMiscFlags : IUnknown {
  STDMETHOD_(ULONG, GetMiscFlags)() PURE;
};
CORVANE_INTERFACE_ID(IAMFilterMiscFlags, "2DD74950-A890-11D1-ABE8-00A0C905F375");

struct IQualityControl : IUnknown {
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
  STDMETHOD(SetSink)(IQualityControl* piqc) PURE;
};
CORVANE_INTERFACE_ID(IQualityControl, "56A868A5-0AD4-11CE-B03A-0020AF0BA770");

struct IMediaSeeking : IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) PURE;
  // In and out: the caller passes the wanted bits and gets back those available. S_FALSE means
  // that just some of them are.
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) PURE;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) PURE;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) PURE;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) PURE;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) PURE;
  // A null format pointer stands for the format currently set.
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) PURE;
  // Each position is read according to its own flags. With AM_SEEKING_ReturnTime the pointer is
  // also written, so the caller's variable may change.
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) PURE;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) PURE;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) PURE;
  STDMETHOD(SetRate)(double dRate) PURE;
  STDMETHOD(GetRate)(double* pdRate) PURE;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) PURE;
};
CORVANE_INTERFACE_ID(IMediaSeeking, "36B73880-C2C8-11CF-8B46-00805F6CEF60");

struct IMediaControl : IDispatch {
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
  STDMETHOD(RenderFile)(BSTR strFilename) PURE;
  STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
  STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
  STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
  STDMETHOD(StopWhenReady)() PURE;
};
CORVANE_INTERFACE_ID(IMediaControl, "56A868B1-0AD4-11CE-B03A-0020AF0BA770");

struct IMediaEvent : IDispatch {
  // The handle stays the graph's property, so the caller must not close it.
  STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
  // Each event fetched here needs a matching FreeEventParams call with the same three values,
  // because the parameters may hold strings or references.
  STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) PURE;
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
  STDMETHOD(CancelDefaultHandling)(LONG lEvCode) PURE;
  STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) PURE;
  STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;
};
CORVANE_INTERFACE_ID(IMediaEvent, "56A868B6-0AD4-11CE-B03A-0020AF0BA770");

struct IMediaEventEx : IMediaEvent {
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) PURE;
  STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) PURE;
  STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) PURE;
};
CORVANE_INTERFACE_ID(IMediaEventEx, "56A868C0-0AD4-11CE-B03A-0020AF0BA770");

// The graph's sink for events raised by its filters.
struct IMediaEventSink : IUnknown {
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;
};
CORVANE_INTERFACE_ID(IMediaEventSink, "56A868A2-0AD4-11CE-B03A-0020AF0BA770");

// The system device enumerator: monikers of the filters of a category.
struct ICreateDevEnum : IUnknown {
  // An empty category gives S_FALSE and a null enumerator, so test for S_OK before using the
  // pointer.
  STDMETHOD(CreateClassEnumerator)(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;
};
CORVANE_INTERFACE_ID(ICreateDevEnum, "29840822-5B84-11D0-BD3B-00A0C911CE86");

struct IKsPropertySet : IUnknown {
  STDMETHOD(Set)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                 LPVOID pPropData, DWORD cbPropData) PURE;
  STDMETHOD(Get)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                 LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) PURE;
  // pTypeSupport receives separate bits for reading and writing, so a property may allow Get but
  // not Set.
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) PURE;
};
CORVANE_INTERFACE_ID(IKsPropertySet, "31EFAC30-515C-11D0-A9AA-00AA0061BE93");

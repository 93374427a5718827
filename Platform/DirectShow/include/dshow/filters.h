// Interfaces of sources, readers, renderers and capture pins, in their published method order.
#pragma once
#include "dshow/interfaces.h"

using REFTIME = double;

// A byte stream pulled from a source's output pin (the asynchronous file reader).
struct IAsyncReader : IUnknown {
  // Reads must use the allocator returned through ppActual, since the source may turn down
  // pPreferred or adjust pProps.
  STDMETHOD(RequestAllocator)(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) PURE;
  // Queues a read that WaitForNext later completes; dwUser comes back there so that the caller can
  // match results to requests. The sample's times hold byte offsets multiplied by 10,000,000, not
  // clock times: bytes 512 to 1024 are written as 5,120,000,000 to 10,240,000,000.
  STDMETHOD(Request)(IMediaSample* pSample, DWORD_PTR dwUser) PURE;
  STDMETHOD(WaitForNext)(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) PURE;
  STDMETHOD(SyncReadAligned)(IMediaSample* pSample) PURE;
  // Takes plain byte positions, unlike the sample-based reads, and needs no aligned buffer.
  STDMETHOD(SyncRead)(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) PURE;
  STDMETHOD(Length)(LONGLONG* pTotal, LONGLONG* pAvailable) PURE;
  // From here until EndFlush, outstanding requests are handed back through WaitForNext, so that a
  // waiting thread can give up its samples.
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
};
CORVANE_INTERFACE_ID(IAsyncReader, "56A868AA-0AD4-11CE-B03A-0020AF0BA770");

struct IFileSourceFilter : IUnknown {
  STDMETHOD(Load)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
  // The name and the type's format block are task memory that the caller must free.
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;
};
CORVANE_INTERFACE_ID(IFileSourceFilter, "56A868A6-0AD4-11CE-B03A-0020AF0BA770");

struct IBasicAudio : IDispatch {
  // Hundredths of a decibel from -10000 (silence) to 0 (full volume): -600 is 6 dB down, about
  // half the amplitude.
  STDMETHOD(put_Volume)(LONG lVolume) PURE;
  STDMETHOD(get_Volume)(LONG* plVolume) PURE;
  // Runs from -10000 to 10000 with 0 as the centre; a negative value attenuates the right channel.
  STDMETHOD(put_Balance)(LONG lBalance) PURE;
  STDMETHOD(get_Balance)(LONG* plBalance) PURE;
};
CORVANE_INTERFACE_ID(IBasicAudio, "56A868B3-0AD4-11CE-B03A-0020AF0BA770");

struct IBasicVideo : IDispatch {
  // REFTIME counts seconds, not 100 ns units: 0.04 here is 400000 as a REFERENCE_TIME.
  STDMETHOD(get_AvgTimePerFrame)(REFTIME* pAvgTimePerFrame) PURE;
  STDMETHOD(get_BitRate)(LONG* pBitRate) PURE;
  STDMETHOD(get_BitErrorRate)(LONG* pBitErrorRate) PURE;
  STDMETHOD(get_VideoWidth)(LONG* pVideoWidth) PURE;
  STDMETHOD(get_VideoHeight)(LONG* pVideoHeight) PURE;
  STDMETHOD(put_SourceLeft)(LONG SourceLeft) PURE;
  STDMETHOD(get_SourceLeft)(LONG* pSourceLeft) PURE;
  STDMETHOD(put_SourceWidth)(LONG SourceWidth) PURE;
  STDMETHOD(get_SourceWidth)(LONG* pSourceWidth) PURE;
  STDMETHOD(put_SourceTop)(LONG SourceTop) PURE;
  STDMETHOD(get_SourceTop)(LONG* pSourceTop) PURE;
  STDMETHOD(put_SourceHeight)(LONG SourceHeight) PURE;
  STDMETHOD(get_SourceHeight)(LONG* pSourceHeight) PURE;
  STDMETHOD(put_DestinationLeft)(LONG DestinationLeft) PURE;
  STDMETHOD(get_DestinationLeft)(LONG* pDestinationLeft) PURE;
  STDMETHOD(put_DestinationWidth)(LONG DestinationWidth) PURE;
  STDMETHOD(get_DestinationWidth)(LONG* pDestinationWidth) PURE;
  STDMETHOD(put_DestinationTop)(LONG DestinationTop) PURE;
  STDMETHOD(get_DestinationTop)(LONG* pDestinationTop) PURE;
  STDMETHOD(put_DestinationHeight)(LONG DestinationHeight) PURE;
  STDMETHOD(get_DestinationHeight)(LONG* pDestinationHeight) PURE;
  STDMETHOD(SetSourcePosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
  STDMETHOD(GetSourcePosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
  STDMETHOD(SetDefaultSourcePosition)() PURE;
  STDMETHOD(SetDestinationPosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
  STDMETHOD(GetDestinationPosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
  STDMETHOD(SetDefaultDestinationPosition)() PURE;
  STDMETHOD(GetVideoSize)(LONG* pWidth, LONG* pHeight) PURE;
  STDMETHOD(GetVideoPaletteEntries)(LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette) PURE;
  // Called twice: a null pDIBImage yields the size to allocate, then the second call fills the
  // buffer.
  STDMETHOD(GetCurrentImage)(LONG* pBufferSize, LONG* pDIBImage) PURE;
  // Answers S_OK or S_FALSE, and both pass SUCCEEDED, so compare the result with S_OK.
  STDMETHOD(IsUsingDefaultSource)() PURE;
  STDMETHOD(IsUsingDefaultDestination)() PURE;
};
CORVANE_INTERFACE_ID(IBasicVideo, "56A868B5-0AD4-11CE-B03A-0020AF0BA770");

struct IAMStreamConfig : IUnknown {
  STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) PURE;
  // The caller owns the returned type and frees it with DeleteMediaType.
  STDMETHOD(GetFormat)(AM_MEDIA_TYPE** ppmt) PURE;
  // piSize is the byte size of the structure that GetStreamCaps writes to pSCC, so the caller
  // allocates that buffer from it.
  STDMETHOD(GetNumberOfCapabilities)(int* piCount, int* piSize) PURE;
  STDMETHOD(GetStreamCaps)(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) PURE;
};
CORVANE_INTERFACE_ID(IAMStreamConfig, "C6E13340-30AC-11D0-A18C-00A0C9118956");

// DirectX Media Objects: the IMediaObject stream interface, their enumeration by category and the
// wrapper filter that puts one into a graph. This layer's DMOs are decoders over libavcodec for
// the Windows Media video and audio subtypes, registered in the DMO decoder categories.
#pragma once
#include "dshow/filterregistry.h"

using DMO_MEDIA_TYPE = AM_MEDIA_TYPE;

struct DMO_PARTIAL_MEDIATYPE {
  GUID type;
  GUID subtype;
};

struct IMediaBuffer : IUnknown {
  STDMETHOD(SetLength)(DWORD cbLength) PURE;
  STDMETHOD(GetMaxLength)(DWORD* pcbMaxLength) PURE;
  STDMETHOD(GetBufferAndLength)(BYTE** ppBuffer, DWORD* pcbLength) PURE;
};
CORVANE_INTERFACE_ID(IMediaBuffer, "59EFF8B9-938C-4A26-82F2-95CB84CDC837");

struct DMO_OUTPUT_DATA_BUFFER {
  IMediaBuffer* pBuffer;
  DWORD dwStatus;
  REFERENCE_TIME rtTimestamp;
  REFERENCE_TIME rtTimelength;
};

#define DMO_INPUT_DATA_BUFFERF_SYNCPOINT 0x1
#define DMO_INPUT_DATA_BUFFERF_TIME 0x2
#define DMO_INPUT_DATA_BUFFERF_TIMELENGTH 0x4
#define DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT 0x1
#define DMO_OUTPUT_DATA_BUFFERF_TIME 0x2
#define DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH 0x4
#define DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE 0x01000000
#define DMO_INPUT_STATUSF_ACCEPT_DATA 0x1
#define DMO_SET_TYPEF_TEST_ONLY 0x1
#define DMO_SET_TYPEF_CLEAR 0x2
#define DMO_ENUMF_INCLUDE_KEYED 0x1
#define DMO_E_INVALIDSTREAMINDEX CORVANE_HR(0x80040201)
#define DMO_E_INVALIDTYPE CORVANE_HR(0x80040202)
#define DMO_E_TYPE_NOT_SET CORVANE_HR(0x80040203)
#define DMO_E_NOTACCEPTING CORVANE_HR(0x80040204)
#define DMO_E_TYPE_NOT_ACCEPTED CORVANE_HR(0x80040205)
#define DMO_E_NO_MORE_ITEMS CORVANE_HR(0x80040206)

struct IMediaObject : IUnknown {
  STDMETHOD(GetStreamCount)(DWORD* pcInputStreams, DWORD* pcOutputStreams) PURE;
  STDMETHOD(GetInputStreamInfo)(DWORD dwInputStreamIndex, DWORD* pdwFlags) PURE;
  STDMETHOD(GetOutputStreamInfo)(DWORD dwOutputStreamIndex, DWORD* pdwFlags) PURE;
  STDMETHOD(GetInputType)(DWORD dwInputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(GetOutputType)(DWORD dwOutputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(SetInputType)(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) PURE;
  STDMETHOD(SetOutputType)(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) PURE;
  STDMETHOD(GetInputCurrentType)(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(GetOutputCurrentType)(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(GetInputSizeInfo)(DWORD dwInputStreamIndex, DWORD* pcbSize, DWORD* pcbMaxLookahead, DWORD* pcbAlignment) PURE;
  STDMETHOD(GetOutputSizeInfo)(DWORD dwOutputStreamIndex, DWORD* pcbSize, DWORD* pcbAlignment) PURE;
  STDMETHOD(GetInputMaxLatency)(DWORD dwInputStreamIndex, REFERENCE_TIME* prtMaxLatency) PURE;
  STDMETHOD(SetInputMaxLatency)(DWORD dwInputStreamIndex, REFERENCE_TIME rtMaxLatency) PURE;
  STDMETHOD(Flush)() PURE;
  STDMETHOD(Discontinuity)(DWORD dwInputStreamIndex) PURE;
  STDMETHOD(AllocateStreamingResources)() PURE;
  STDMETHOD(FreeStreamingResources)() PURE;
  STDMETHOD(GetInputStatus)(DWORD dwInputStreamIndex, DWORD* dwFlags) PURE;
  STDMETHOD(ProcessInput)(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags, REFERENCE_TIME rtTimestamp,
                          REFERENCE_TIME rtTimelength) PURE;
  STDMETHOD(ProcessOutput)(DWORD dwFlags, DWORD cOutputBufferCount, DMO_OUTPUT_DATA_BUFFER* pOutputBuffers,
                           DWORD* pdwStatus) PURE;
  STDMETHOD(Lock)(LONG bLock) PURE;
};
CORVANE_INTERFACE_ID(IMediaObject, "D8AD0F58-5494-4102-97C5-EC798E59BCF4");

struct IEnumDMO : IUnknown {
  STDMETHOD(Next)(DWORD cItemsToFetch, CLSID* pCLSID, LPWSTR* Names, DWORD* pcItemsFetched) PURE;
  STDMETHOD(Skip)(DWORD cItemsToSkip) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumDMO** ppEnum) PURE;
};
CORVANE_INTERFACE_ID(IEnumDMO, "2C3CD98A-2BFA-4A53-9C27-5249BA64BA0F");

struct IDMOWrapperFilter : IUnknown {
  STDMETHOD(Init)(REFCLSID clsidDMO, REFCLSID catDMO) PURE;
};
CORVANE_INTERFACE_ID(IDMOWrapperFilter, "52D6F586-9F0F-4824-8FC8-E32CA04930C2");

CORVANE_GUID(DMOCATEGORY_AUDIO_DECODER, "57F2DB8B-E6BB-4513-9D43-DCD2A6593125");
CORVANE_GUID(DMOCATEGORY_VIDEO_DECODER, "4A69B442-28BE-4991-969C-B500ADF5D8A8");
CORVANE_CLASS_ID(DMOWrapperFilter, "94297043-BD82-4DFD-B0DE-8177739C6D20");
// The system's Windows Media decoder DMOs; this layer's decoders answer under these ids.
CORVANE_CLASS_ID(CWMVDecMediaObject, "82D353DF-90BD-4382-8BC2-3F6192B76E34");
CORVANE_CLASS_ID(CWMADecMediaObject, "2EEB4ADF-4578-4D10-BCA7-BB955F56320A");

extern "C" {
// The DMOs of a category (the filter registry's entries of that category) that take every given
// input type and give every given output type (a null subtype matches any); names in task memory.
HRESULT DMOEnum(REFGUID guidCategory, DWORD dwFlags, DWORD cInTypes, const DMO_PARTIAL_MEDIATYPE* pInTypes,
                DWORD cOutTypes, const DMO_PARTIAL_MEDIATYPE* pOutTypes, IEnumDMO** ppEnum);
}

// The properties of one DirectShow media sample, read in one call.
#pragma once
#include "dshow.h"

struct SampleProps {
  // Which fields were read.
  enum eValid : WORD {
    eV_Start = 0x1,
    eV_Stop = 0x2,
    eV_MediaTimes = 0x4,
    eV_SyncPoint = 0x10,
    eV_Preroll = 0x20,
    eV_Discontinuity = 0x40,
    eV_Properties = 0x80,
    eV_PropertiesRead = 0x8000,
    eV_MediaType = 0x100,
    eV_Pointer = 0x1000,
    eV_Length = 0x2000,
  };

  WORD wValid = 0;
  REFERENCE_TIME rtStart = 0;
  REFERENCE_TIME rtStop = 0;
  LONGLONG llMediaStart = 0;
  LONGLONG llMediaStop = 0;
  INT nSyncPoint = 0;
  INT nPreroll = 0;
  INT nDiscontinuity = 0;
  INT nTypeSpecificFlags = 0;
  AM_MEDIA_TYPE* pMediaType = nullptr;  // owned
  INT nLength = 0;
  BYTE* pbData = nullptr;
  INT nBufferSize = 0;
  INT nStreamId = 0;

  SampleProps() = default;
  SampleProps(const SampleProps&) = delete;
  SampleProps& operator=(const SampleProps&) = delete;
  ~SampleProps() { Clear(); }

  void Clear();
  // Clears the record and reads the sample: E_INVALIDARG for no sample; a flag query answering other
  // than S_OK or S_FALSE, a failed or short IMediaSample2 record, a media type answer of S_OK without
  // a type or a data length above the buffer size fail the read (E_FAIL unless the sample gave an
  // error of its own).
  HRESULT Read(IMediaSample* sample);
};

/*
 * Takes a snapshot of a sample's times, flags, type and buffer, setting a bit in wValid for what
 * was obtained. Missing times, media times or IMediaSample2 leave their bits unset, while a bad
 * flag answer or an inconsistent length ends the read. After a failure the fields read so far stay
 * until the next Clear.
 */
#include "DSTL/DSSampleProps.h"

#include "DSTL/DSMediaType.h"
#include "atlbase.h"

namespace {

constexpr DWORD kRecordBytes = 36;  // AM_SAMPLE2_PROPERTIES up to the stream id

// A yes/no query of the sample: S_OK yes, S_FALSE no, anything else fails the read.
HRESULT FlagRead(HRESULT answer, INT& value, WORD& valid, WORD bit) {
  if (answer != S_OK && answer != S_FALSE) return FAILED(answer) ? answer : E_FAIL;
  value = answer == S_OK ? 1 : 0;
  valid |= bit;
  return S_OK;
}

}  // namespace

void SampleProps::Clear() {
  // The media type is the one field that is owned; pbData points into the sample's buffer and is
  // not freed.
  if (pMediaType) MediaTypeFree(pMediaType);
  wValid = 0;
  rtStart = rtStop = llMediaStart = llMediaStop = 0;
  nSyncPoint = nPreroll = nDiscontinuity = nTypeSpecificFlags = 0;
  pMediaType = nullptr;
  nLength = nBufferSize = nStreamId = 0;
  pbData = nullptr;
}

HRESULT SampleProps::Read(IMediaSample* sample) {
  if (!sample) return E_INVALIDARG;
  Clear();
  const HRESULT times = sample->GetTime(&rtStart, &rtStop);
  if (times == S_OK) {
    wValid |= eV_Start | eV_Stop;
    // Keeps the interval from being empty or reversed: start 1000 with stop 1000 becomes stop
    // 1001.
    if (rtStop <= rtStart) rtStop = rtStart + 1;
  } else if (times == VFW_S_NO_STOP_TIME) {
    wValid |= eV_Start;
  }
  if (sample->GetMediaTime(&llMediaStart, &llMediaStop) == S_OK) wValid |= eV_MediaTimes;
  HRESULT hr = FlagRead(sample->IsSyncPoint(), nSyncPoint, wValid, eV_SyncPoint);
  if (SUCCEEDED(hr)) hr = FlagRead(sample->IsPreroll(), nPreroll, wValid, eV_Preroll);
  if (SUCCEEDED(hr)) hr = FlagRead(sample->IsDiscontinuity(), nDiscontinuity, wValid, eV_Discontinuity);
  if (FAILED(hr)) return hr;
  CComQIPtr<IMediaSample2> sample2(sample);
  if (sample2) {
    AM_SAMPLE2_PROPERTIES record{};
    record.cbData = kRecordBytes;
    hr = sample2->GetProperties(kRecordBytes, reinterpret_cast<BYTE*>(&record));
    if (FAILED(hr)) return hr;
    // A sample that filled in less than the 36 bytes has not given the stream id at their end.
    if (record.cbData < kRecordBytes) return E_FAIL;
    nTypeSpecificFlags = static_cast<INT>(record.dwTypeSpecificFlags);
    nStreamId = static_cast<INT>(record.dwStreamId);
    wValid |= eV_Properties | eV_PropertiesRead;
  }
  // S_OK means the sample carries a type of its own; other answers just leave the bit unset.
  if (sample->GetMediaType(&pMediaType) == S_OK) {
    if (!pMediaType) return E_FAIL;
    wValid |= eV_MediaType;
  }
  BYTE* data = nullptr;
  if (SUCCEEDED(sample->GetPointer(&data))) pbData = data;
  nBufferSize = sample->GetSize();
  if (pbData && nBufferSize) wValid |= eV_Pointer;
  nLength = sample->GetActualDataLength();
  if (nLength > nBufferSize) return E_FAIL;
  wValid |= eV_Length;
  return S_OK;
}

/*
 * Helpers for the in-place transform pins: pin records, allocator requirements and the copying of
 * sample properties. SamplePropsCopy reads the masked properties into a temporary record whose
 * flags tell what was obtained, then writes to the target just what is both flagged and masked.
 * Allocator sizes are raised to a common minimum by PropsRaise, and AllocatorPropsApply checks
 * what the allocator really granted.
 */
#include "DSTL/DSTransInPlace.h"

#include <cstddef>

namespace VxDSTrans {

HRESULT PinInfoFill(PIN_INFO* info, IBaseFilter* filter, LPCWSTR name, PIN_DIRECTION dir) {
  if (!info) return E_POINTER;
  info->pFilter = filter;
  // The reference belongs to whoever receives the record and has to be released there.
  if (filter) filter->AddRef();
  info->dir = dir;
  VxDSFilter::NameCopy(info->achName, name);
  return S_OK;
}

HRESULT TypeEnumCreate(const AM_MEDIA_TYPE* type, IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  std::vector<corvane::dshow::CMediaType> types;
  // Without a usable type the vector stays empty, and the caller gets an enumerator that yields
  // nothing.
  if (type && GuidIsSet(type->majortype)) types.emplace_back(*type);
  return corvane::dshow::CreateMediaTypeEnum(std::move(types), out);
}

HRESULT AllocatorPropsApply(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& wanted) {
  ALLOCATOR_PROPERTIES request = wanted, actual{};
  const HRESULT hr = allocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may report success and still grant other values than requested, so the actual
  // ones are compared.
  return PropsAcceptable(actual, wanted) ? S_OK : VFW_E_SIZENOTSET;
}

bool PropsAcceptable(const ALLOCATOR_PROPERTIES& actual, const ALLOCATOR_PROPERTIES& wanted) {
  // A power of two shares no bit with the number below it: 16 & 15 = 0, but 12 & 11 = 8. The test
  // above 0 is needed because 0 would pass the mask.
  const bool powerOfTwo = actual.cbAlign > 0 && (actual.cbAlign & (actual.cbAlign - 1)) == 0;
  return actual.cBuffers >= wanted.cBuffers && actual.cbBuffer >= wanted.cbBuffer && actual.cbAlign >= wanted.cbAlign &&
         actual.cbPrefix >= wanted.cbPrefix && powerOfTwo;
}

// Merging {0, 0, 0, 0} with {2, 1, 1, 0} gives 2 buffers of 1 byte, alignment 1 and prefix 0; a
// prefix of 0 is allowed and stays.
ALLOCATOR_PROPERTIES PropsRaise(const ALLOCATOR_PROPERTIES& a, const ALLOCATOR_PROPERTIES& b) {
  ALLOCATOR_PROPERTIES props{std::max(a.cBuffers, b.cBuffers), std::max(a.cbBuffer, b.cbBuffer),
                             std::max(a.cbAlign, b.cbAlign), std::max(a.cbPrefix, b.cbPrefix)};
  if (props.cBuffers <= 0) props.cBuffers = 1;
  if (props.cbBuffer <= 0) props.cbBuffer = 1;
  if (props.cbAlign == 0) props.cbAlign = 1;
  return props;
}

namespace {

// Private to this namespace and separate from the global struct of the same name; flags uses the
// eSP_ bits.
struct SampleProps {
  WORD flags = 0;
  REFERENCE_TIME start = 0, stop = 0;
  LONGLONG mediaStart = 0, mediaStop = 0;
  BOOL sync = FALSE, preroll = FALSE, discontinuity = FALSE;
  DWORD typeFlags = 0, streamId = 0;
  CMediaTypeEx type;
};

// The size of the IMediaSample2 properties read: up to the stream identifier when it is wanted.
DWORD Sample2Size(WORD flags) {
  // With the stream id the record is 32 + 4 = 36 bytes; without it 8 bytes cover the size field
  // and the type-specific flags.
  return flags & eSP_StreamId ? offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) + sizeof(DWORD)
                              : offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags);
}

// One S_OK/S_FALSE query; another result is an error.
HRESULT FlagRead(HRESULT hr, WORD flag, BOOL* value, SampleProps* props) {
  if (hr != S_OK && hr != S_FALSE) return FAILED(hr) ? hr : E_FAIL;
  *value = hr == S_OK;
  props->flags |= flag;
  return S_OK;
}

HRESULT SamplePropsRead(IMediaSample* sample, WORD mask, SampleProps* props) {
  if (mask & (eSP_Start | eSP_Stop)) {
    const HRESULT hr = sample->GetTime(&props->start, &props->stop);
    if (hr == S_OK) {
      // A stop at or before the start is moved just past it, so 500 to 500 is copied as 500 to
      // 501.
      if (props->stop <= props->start) props->stop = props->start + 1;
      props->flags |= mask & (eSP_Start | eSP_Stop);
    } else if (hr == VFW_S_NO_STOP_TIME) {
      props->flags |= mask & eSP_Start;
    }
  }
  if ((mask & eSP_MediaTimes) && sample->GetMediaTime(&props->mediaStart, &props->mediaStop) == S_OK)
    props->flags |= eSP_MediaTimes;
  HRESULT hr = S_OK;
  if (mask & eSP_SyncPoint) hr = FlagRead(sample->IsSyncPoint(), eSP_SyncPoint, &props->sync, props);
  if (SUCCEEDED(hr) && (mask & eSP_Preroll)) hr = FlagRead(sample->IsPreroll(), eSP_Preroll, &props->preroll, props);
  if (SUCCEEDED(hr) && (mask & eSP_Discontinuity))
    hr = FlagRead(sample->IsDiscontinuity(), eSP_Discontinuity, &props->discontinuity, props);
  if (FAILED(hr)) return hr;
  // These two values are optional: without IMediaSample2, or when its query fails, their flags
  // stay unset and the read goes on.
  if (mask & (eSP_TypeFlags | eSP_StreamId)) {
    CComQIPtr<IMediaSample2> sample2(sample);
    AM_SAMPLE2_PROPERTIES values{};
    if (sample2 && SUCCEEDED(sample2->GetProperties(Sample2Size(mask), reinterpret_cast<BYTE*>(&values)))) {
      props->typeFlags = values.dwTypeSpecificFlags;
      props->streamId = values.dwStreamId;
      props->flags |= mask & (eSP_TypeFlags | eSP_StreamId);
    }
  }
  AM_MEDIA_TYPE* type = nullptr;
  if ((mask & eSP_MediaType) && sample->GetMediaType(&type) == S_OK && type) {
    // Set makes its own copy of the type, so the sample's record is freed below in either case.
    props->type.Set(type);
    props->flags |= eSP_MediaType;
  }
  if (type) MediaTypeFree(type);
  return S_OK;
}

HRESULT Sample2Write(IMediaSample* sample, const SampleProps& props, WORD flags) {
  CComQIPtr<IMediaSample2> sample2(sample);
  if (!sample2) return E_NOINTERFACE;
  const DWORD size = Sample2Size(flags);
  AM_SAMPLE2_PROPERTIES values{};
  // SetProperties takes the whole leading part of the record, which with the stream id includes
  // the sample flags, length and times. The target's current values are read first so that those
  // are written back as they were.
  if (const HRESULT hr = sample2->GetProperties(size, reinterpret_cast<BYTE*>(&values)); FAILED(hr)) return hr;
  if (flags & eSP_TypeFlags) values.dwTypeSpecificFlags = props.typeFlags;
  if (flags & eSP_StreamId) values.dwStreamId = props.streamId;
  values.cbData = size;
  return sample2->SetProperties(size, reinterpret_cast<const BYTE*>(&values));
}

HRESULT SamplePropsWrite(IMediaSample* sample, const SampleProps& props, WORD mask) {
  const WORD flags = props.flags & mask;
  // S_FALSE means that values were read but the mask selects none of them; E_FAIL means that
  // nothing was read.
  if (!flags) return props.flags ? S_FALSE : E_FAIL;
  // The setters take non-const pointers, so they are given local copies.
  REFERENCE_TIME start = props.start, stop = props.stop;
  LONGLONG mediaStart = props.mediaStart, mediaStop = props.mediaStop;
  HRESULT hr = S_OK;
  // Runs first because the 36-byte record also carries the target's old times and flags; the
  // setters below then put the new ones over them. Each step needs S_OK from the one before.
  if (flags & (eSP_TypeFlags | eSP_StreamId)) hr = Sample2Write(sample, props, flags);
  // A start without a stop passes null for the stop; a stop without a start is not written.
  if (hr == S_OK && (flags & eSP_Start)) hr = sample->SetTime(&start, flags & eSP_Stop ? &stop : nullptr);
  if (hr == S_OK && (flags & eSP_MediaTimes)) hr = sample->SetMediaTime(&mediaStart, &mediaStop);
  if (hr == S_OK && (flags & eSP_SyncPoint)) hr = sample->SetSyncPoint(props.sync);
  if (hr == S_OK && (flags & eSP_Preroll)) hr = sample->SetPreroll(props.preroll);
  if (hr == S_OK && (flags & eSP_Discontinuity)) hr = sample->SetDiscontinuity(props.discontinuity);
  if (hr == S_OK && (flags & eSP_MediaType)) hr = sample->SetMediaType(const_cast<CMediaTypeEx*>(&props.type));
  return hr == S_OK || FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

// Writing is not undone on an error, so the target may keep the properties set before the step
// that failed.
HRESULT SamplePropsCopy(IMediaSample* from, IMediaSample* to, WORD mask) {
  SampleProps props;
  const HRESULT read = SamplePropsRead(from, mask, &props);
  if (FAILED(read)) return read;
  const HRESULT written = SamplePropsWrite(to, props, mask);
  if (FAILED(written)) return written;
  return read != S_OK ? read : written;
}

// The header sits at a different offset in each of the two records, so the format type decides
// which is used. The pointer leads into the type's own block and is valid as long as that block
// is.
const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE* type) {
  if (const VIDEOINFOHEADER2* vih2 = MediaTypeVideoInfo2(type)) return &vih2->bmiHeader;
  if (const VIDEOINFOHEADER* vih = MediaTypeVideoInfo(type)) return &vih->bmiHeader;
  return nullptr;
}

}  // namespace VxDSTrans

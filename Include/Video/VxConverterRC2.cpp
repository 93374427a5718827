// The converter object: construction and closing, the rate planning and reset of engine 0 under the
// object lock, the conversion into a new frame (on the calling thread, or field by field on the two
// field threads) and the field threads themselves.
#include "Video/VxConverterRC2.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Video/ImageConverterM.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"

using namespace VxConverterImpl;

namespace {

// How long Close gives a field thread to end before it says so and goes on waiting.
constexpr DWORD kStopLimitMs = 1000;

}  // namespace

VxConverterRC2::VxConverterRC2() {
  if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw VxThreads::LastErrorHr();
}

VxConverterRC2::~VxConverterRC2() {
  Close();
  DeleteCriticalSection(&m_cs);
}

HRESULT VxConverterRC2::Create(VxConverterRC2** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    *out = new VxConverterRC2;
  } catch (HRESULT hr) {
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  (*out)->AddRef();
  return S_OK;
}

void VxConverterRC2::Close() {
  EnterCriticalSection(&m_cs);
  for (INT i = 0; i < 2; ++i) {
    // A thread is never stopped in the middle of a field: a late one is waited for, and logged.
    if (m_arrThreads[i].StopThread(kStopLimitMs) == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) {
      VX_TRACE_AT(kConverterSource, eVxLL_Warning, "VxConverterRC2::Close",
                  u"[VxConverterRC2] field thread %d still busy after %u ms: waiting for it to end\n", i,
                  kStopLimitMs);
      m_arrThreads[i].StopThread(INFINITE);
    }
  }
  for (HANDLE& done : m_arrDone) {
    if (done) CloseHandle(done);
    done = nullptr;
  }
  for (VxConverterRC& engine : m_arrEngines) engine.Conv().Free();
  if (m_cpFrameIn || m_cpFrameOut) {
    VX_CONV_FAIL("!m_cpFrameIn && !m_cpFrameOut");
    ReleaseFrames();
  }
  LeaveCriticalSection(&m_cs);
}

INT VxConverterRC2::CalcFrame_RC_Deq(const VX_TIME* time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                                     VX_FRC_FIELDS& fields, INT mergeMode, double speed) {
  EnterCriticalSection(&m_cs);
  const INT result = m_arrEngines[0].CalcFrame_RC_Deq(time, propsIn, propsOut, fields, mergeMode, speed);
  LeaveCriticalSection(&m_cs);
  return result;
}

void VxConverterRC2::Reset() {
  EnterCriticalSection(&m_cs);
  m_arrEngines[0].Reset();
  LeaveCriticalSection(&m_cs);
}

double VxConverterRC2::LastOutRate() {
  EnterCriticalSection(&m_cs);
  const double rate = m_arrEngines[0].OutRate();
  LeaveCriticalSection(&m_cs);
  return rate;
}

double VxConverterRC2::LastSpeed() {
  EnterCriticalSection(&m_cs);
  const double speed = m_arrEngines[0].Speed();
  LeaveCriticalSection(&m_cs);
  return speed;
}

INT VxConverterRC2::FieldThreadsRunning() {
  INT running = 0;
  for (FieldThread& t : m_arrThreads)
    if (t.ThreadState() == eVxTS_Running) ++running;
  return running;
}

// ---- conversion ----

HRESULT VxConverterRC2::ConvertToNewFrame(IQvFrame* source, const VX_VID_PROPS* propsOut, UINT field,
                                          INT scalingQuality, bool fieldWise, IQvFrame** dest) {
  if (!VX_CONV_ASSERT(source && dest, "_pSourceF1 && _ppDest")) return E_POINTER;
  *dest = nullptr;
  if (!propsOut) return E_POINTER;
  VX_AV_PROPS av{};
  LONG samples = 0;
  HRESULT hr = source->QvAVPropsGet(&av, &samples);
  if (FAILED(hr)) return hr;
  const INT orderIn = VxConverter::FieldOrder(&av.vidProps);

  EnterCriticalSection(&m_cs);
  m_cpFrameIn = source;
  const INT quality = ScalingQualityResolve(scalingQuality, &av.vidProps, propsOut, static_cast<INT>(field));
  __atomic_store_n(&m_nScaleQuality, quality, __ATOMIC_RELAXED);
  hr = NewOutputFrame(source, propsOut);
  if (SUCCEEDED(hr)) {
    if (fieldWise && field >= 2 && orderIn != 0 && quality < 10) {
      hr = ConvertOnFieldThreads();
      if (SUCCEEDED(hr)) FieldOrderShift(orderIn);
    } else {
      hr = ConvertStep(field, false, quality, fieldWise);
    }
  }
  if (SUCCEEDED(hr)) *dest = m_cpFrameOut.Detach();
  ReleaseFrames();
  LeaveCriticalSection(&m_cs);
  return hr;
}

// The output: a plain frame of exactly the output's byte size with the source's time and ancillary
// data, no audio.
HRESULT VxConverterRC2::NewOutputFrame(IQvFrame* source, const VX_VID_PROPS* propsOut) {
  VX_CONV_ASSERT(!m_cpFrameOut, "!m_cpFrameOut");
  m_cpFrameOut.Release();
  const ULONGLONG bytes = VidPropsBufferSize(propsOut);
  if (bytes == 0 || bytes > 0x7FFFFFFFull) return E_INVALIDARG;
  CComPtr<IQvFrame> made;
  HRESULT hr = FrameCreate(static_cast<INT>(bytes), &made);
  if (FAILED(hr)) return hr;
  VX_AV_PROPS in{}, out{};
  LONG samples = 0;
  source->QvAVPropsGet(&in, &samples);
  out.vidProps = *propsOut;
  out.ancData = in.ancData;
  hr = made->QvAVPropsSet(&out, nullptr);
  if (FAILED(hr)) return hr;
  VX_TIME time{};
  if (SUCCEEDED(source->QvTimeGet(&time))) made->QvTimeSet(&time);
  m_cpFrameOut = made;
  return S_OK;
}

HRESULT VxConverterRC2::ConvertStep(UINT field, bool threaded, INT quality, bool fieldWise) {
  if (!VX_CONV_ASSERT(m_cpFrameIn && m_cpFrameOut, "m_cpFrameIn && m_cpFrameOut")) return E_UNEXPECTED;
  VX_AV_PROPS avIn{}, avOut{};
  LONG samples = 0;
  m_cpFrameIn->QvAVPropsGet(&avIn, &samples);
  m_cpFrameOut->QvAVPropsGet(&avOut, &samples);
  VX_CONV_ASSERT(VidPropsBufferSize(&avIn.vidProps) > 0, "cbVideoIn > 0");
  VX_CONV_ASSERT(VidPropsBufferSize(&avOut.vidProps) > 0, "cbVideoOut > 0");
  QV_VID_PTR in{}, out{};
  FrameVidPtrGet(&in, m_cpFrameIn);
  FrameVidPtrGet(&out, m_cpFrameOut);
  VX_VID_PROPS propsIn = avIn.vidProps, propsOut = avOut.vidProps;
  // A frame hands a bottom-up RGB picture out top row first; the field views and the scalers take
  // the rows in the order the properties give them (bottom row first) and turn them themselves.
  VidPtrToBottomUp(&propsIn, &propsIn, &in);
  VidPtrToBottomUp(&propsOut, &propsOut, &out);
  const bool rgbIn = VxConverter::IsRGB(Fcc(propsIn.fccType)), rgbOut = VxConverter::IsRGB(Fcc(propsOut.fccType));
  const INT colourSpace =
      rgbIn ? (rgbOut ? -1 : FrameColorSpaceGet(m_cpFrameOut)) : FrameColorSpaceGet(m_cpFrameIn);
  const INT fieldWiseFlag = fieldWise ? 1 : 0;

  if (field < 2 && !threaded && quality >= 10) {
    // The field-aware scaler reads the whole source and writes the one output field.
    VxConverter::FieldPropsGet(&propsOut, static_cast<INT>(field), &out);
    return VxConverter::ConvertFrame_Format(&m_arrEngines[field].Conv(), &in, nullptr, field == 0 ? &out : nullptr,
                                            field == 1 ? &out : nullptr, &propsIn, &propsOut, quality, colourSpace,
                                            VxConverter::eVxCE_Both, fieldWiseFlag);
  }
  if (field < 2) {
    const INT orderIn = VxConverter::FieldOrder(&propsIn);
    VX_CONV_ASSERT(orderIn != 0, "IsInterlaced( &avPropsIn.vidProps )");
    propsIn = VxConverter::FieldPropsGet(&propsIn, static_cast<INT>(field), &in);
    if (threaded) {
      const INT orderOut = VxConverter::FieldOrder(&propsOut);
      const INT target = orderOut != 0 && orderOut != orderIn ? 1 - static_cast<INT>(field) : static_cast<INT>(field);
      propsOut = VxConverter::FieldPropsGet(&propsOut, target, &out);
    }
  }
  VxConverterRC& engine = m_arrEngines[field == 1 ? 1 : 0];
  return VxConverter::ConvertFrame_Format(&engine.Conv(), &in, &out, nullptr, nullptr, &propsIn, &propsOut, quality,
                                          colourSpace, VxConverter::eVxCE_Both, fieldWiseFlag);
}

void VxConverterRC2::FieldOrderShift(INT orderIn) {
  VX_AV_PROPS av{};
  LONG samples = 0;
  m_cpFrameOut->QvAVPropsGet(&av, &samples);
  const INT orderOut = VxConverter::FieldOrder(&av.vidProps);
  if (orderOut == 0 || orderOut == orderIn) return;
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, m_cpFrameOut);
  for (INT i = 0; i < 4; ++i) {
    if (!PlaneValid(vp, i)) continue;
    const LONG rows = std::abs(vp.szVideoPlanes[i].cy);
    const INT step = vp.cbVideoRowBytes[i];
    const size_t width = static_cast<size_t>(std::abs(step));
    BYTE* plane = Ptr(vp.lpVideoPlanes[i]);
    auto row = [&](LONG r) { return plane + static_cast<ptrdiff_t>(r) * step; };
    if (orderOut > 0) {
      for (LONG r = 0; r + 1 < rows; ++r) std::memcpy(row(r), row(r + 1), width);  // up by one row
    } else {
      for (LONG r = rows - 1; r > 0; --r) std::memcpy(row(r), row(r - 1), width);  // down by one row
    }
  }
}

void VxConverterRC2::ReleaseFrames() {
  m_cpFrameIn.Release();
  m_cpFrameOut.Release();
}

// ---- field threads ----

HRESULT VxConverterRC2::ConvertOnFieldThreads() {
  const HRESULT hr = StartFieldThreads();
  if (FAILED(hr)) return hr;
  for (INT i = 0; i < 2; ++i) {
    m_arrResult[i] = E_UNEXPECTED;  // a thread that does no work leaves it so
    ResetEvent(m_arrDone[i]);
  }
  for (FieldThread& t : m_arrThreads) t.WakeThread();
  return FieldsWait();
}

HRESULT VxConverterRC2::StartFieldThreads() {
  for (HANDLE& done : m_arrDone)
    if (!done && !(done = CreateEventW(nullptr, TRUE, FALSE, nullptr))) return VxThreads::LastErrorHr();
  for (INT i = 0; i < 2; ++i) {
    const HRESULT hr = m_arrThreads[i].StartThreadOnce(this, i);
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) return hr;
  }
  return S_OK;
}

HRESULT VxConverterRC2::FieldsWait() {
  EnterCriticalSection(&m_cs);
  HRESULT hr = S_OK;
  if (!m_cpFrameOut) {
    hr = HRESULT_FROM_WIN32(ERROR_EMPTY);
  } else {
    const DWORD wait = WaitForMultipleObjects(2, m_arrDone, TRUE, INFINITE);
    m_cpFrameIn.Release();
    if (wait == WAIT_TIMEOUT)
      hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    else if (!VX_CONV_ASSERT(wait == WAIT_OBJECT_0 || wait == WAIT_OBJECT_0 + 1, "dwWait == WAIT_OBJECT_0"))
      hr = E_UNEXPECTED;
    else
      hr = FAILED(m_arrResult[0]) ? m_arrResult[0] : FAILED(m_arrResult[1]) ? m_arrResult[1] : S_OK;
  }
  LeaveCriticalSection(&m_cs);
  return hr;
}

DWORD VxConverterRC2::WorkerThread(FieldThread* record) {
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  record->Owner()->FieldLoop(record);
  if (SUCCEEDED(apartment)) CoUninitialize();
  return 0;
}

// Converts field `index` each time the thread is woken, while the caller waits under the object
// lock; the frames and the quality it reads stay unchanged until its done event is set.
void VxConverterRC2::FieldLoop(FieldThread* record) {
  const INT index = record->Index();
  while (record->IsRunning()) {
    const DWORD wait = WaitForSingleObject(record->WakeEvent(), INFINITE);
    if (!record->IsRunning()) break;
    VX_CONV_ASSERT(wait == WAIT_OBJECT_0, "dwWait == WAIT_OBJECT_0");
    m_arrResult[index] = E_UNEXPECTED;
    if (m_cpFrameIn && m_cpFrameOut)
      m_arrResult[index] = ConvertStep(static_cast<UINT>(index), true, ScaleQualityGet(), true);
    SetEvent(m_arrDone[index]);
  }
  // A waiter is never left hanging by a thread that stops.
  if (m_arrDone[index]) SetEvent(m_arrDone[index]);
}

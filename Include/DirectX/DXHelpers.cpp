/*
 * Supports the media path with handle waits, frame time and side-data copies, crop margin parsing,
 * frame conversion through the process factory and texture cuts. The timed wait puts its own timer
 * among the extra handles and leaves the waiting to WaitForAllHandles. FrameInfoCopy writes the
 * time and then relies on FrameSideDataCopy, while DX_TextureCut obtains its target from
 * DX_TextureCutCreate before it copies pixels. VxWaitClock keeps its timer handle from one wait to
 * the next; the free functions hold no state of their own. Failures come back as HRESULTs or as
 * marker values such as -1, 0 or the unchanged input.
 */
#include "DirectX/DXHelpers.h"

#include <algorithm>
#include <vector>

#include "Base/VxFrameFactory.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxNumberList.h"
#include "Base/FrameLocal.h"
#include "DirectX/VxPropsHelper.h"
#include "XML/XMLProps.h"
#include "atlbase.h"

namespace {

constexpr HRESULT kClassCreateFailed = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);           // ERROR_NOT_FOUND
// In units of 100 ns: 10000000 * 1001 / 30000 = 333666.67, rounded up.
constexpr LONGLONG kDefaultFrameDuration = 333667;                        // one frame at 30000/1001

// A wait index of the combined list (WAIT_OBJECT_0 + i, or an abandoned mutex at i) as i; -1 when
// the result names no handle of a list of `size`.
LONG SignalledIndex(DWORD result, size_t size) {
  // WAIT_TIMEOUT (258) and WAIT_FAILED (0xFFFFFFFF) lie outside both ranges for any list the
  // system accepts, so they end as -1.
  if (result < WAIT_OBJECT_0 + size) return static_cast<LONG>(result - WAIT_OBJECT_0);
  if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + size) return static_cast<LONG>(result - WAIT_ABANDONED_0);
  return -1;
}

}  // namespace

// ---- waits ----

LONG WaitForAllHandles(LONG count, const HANDLE* handles, LONG extraCount, const HANDLE* extra, DWORD timeoutMs) {
  if (count <= 0) return -1;
  // Without extra handles the system can wait for all at once; its success value WAIT_OBJECT_0 is
  // 0, which matches the extraCount that the loop below returns on success.
  if (extraCount <= 0 || !extra)
    return static_cast<LONG>(WaitForMultipleObjects(static_cast<DWORD>(count), handles, TRUE, timeoutMs));

  // The extra handles first, so that an index below extraCount names one of them.
  std::vector<HANDLE> list;
  list.reserve(static_cast<size_t>(extraCount) + static_cast<size_t>(count));
  list.insert(list.end(), extra, extra + extraCount);
  list.insert(list.end(), handles, handles + count);

  const DWORD start = GetTickCount();
  DWORD wait = timeoutMs;
  // One system call cannot wait for all of one group or any of another, so the list is waited on
  // for any handle and each signalled main handle is struck off. With extra {E} and main {A, B}: B
  // fires at index 2 and is erased, then A fires at index 1 with two entries left, and 1 is
  // returned. An auto-reset event is consumed when it is struck off and stays reset even if a
  // later round times out.
  while (list.size() > static_cast<size_t>(extraCount)) {
    // Extra and main handles together must stay within MAXIMUM_WAIT_OBJECTS (64), or the call
    // fails and -1 is returned. Of several signalled handles the lowest index is reported, so an
    // extra handle wins over a main one.
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(list.size()), list.data(), FALSE, wait);
    if (result == WAIT_TIMEOUT) return WAIT_TIMEOUT;
    const LONG index = SignalledIndex(result, list.size());
    if (index < extraCount) return index;  // an extra handle, or WAIT_FAILED as -1
    if (list.size() == static_cast<size_t>(extraCount) + 1) return extraCount;  // the last main handle
    list.erase(list.begin() + index);
    if (timeoutMs != INFINITE) {
      // Once the time is up the remaining handles are only polled: handles that are all signalled
      // already (a poll with time-out 0 included) still end in success.
      const DWORD elapsed = GetTickCount() - start;  // modulo 2^32
      // Each round gets only what is left of the whole time-out, so many handles firing one after
      // another cannot stretch the wait. The unsigned difference survives a wrap of the tick
      // count: start 0xFFFFFFF0 and now 0x10 give 32 ms.
      wait = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
    }
  }
  return extraCount;
}

VxWaitClock::~VxWaitClock() { TimerClose(); }

// Clearing the handle makes a second call harmless and lets the next timed wait create a new
// timer.
void VxWaitClock::TimerClose() {
  if (m_hTimer) CloseHandle(m_hTimer);
  m_hTimer = nullptr;
}

// The delay is in units of 100 ns: negative waits without limit, 0 polls, and a positive one is
// measured by a waitable timer. The elapsed time is reported on each of these paths, failures
// included.
LONG VxWaitClock::WaitHandlesOrTimer(LONG count, const HANDLE* handles, LONG extraCount, const HANDLE* extra,
                                     LONGLONG delay, LONGLONG* spent) {
  m_llWaitStart = TimeGet();
  const LONG extras = extra && extraCount > 0 ? extraCount : 0;
  LONG result;
  if (count <= 0) {
    result = -1;
  } else if (delay <= 0) {
    result = WaitForAllHandles(count, handles, extras, extras ? extra : nullptr, delay < 0 ? INFINITE : 0);
  } else {
    // The timer is created at the first positive delay and reused; setting it again also returns
    // this manual-reset timer to the unsignalled state.
    if (!m_hTimer) m_hTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -delay;  // relative
    // A negative due time counts from now, a positive one would be an absolute date.
    if (!m_hTimer || !SetWaitableTimer(m_hTimer, &due, 0, nullptr, nullptr, FALSE)) {
      result = static_cast<LONG>(WAIT_FAILED);
    } else {
      std::vector<HANDLE> list;
      list.reserve(static_cast<size_t>(extras) + 1);
      if (extras) list.assign(extra, extra + extras);
      // The timer goes behind the caller's extra handles, so their indexes stay as the caller
      // knows them and the timer's index equals extras.
      list.push_back(m_hTimer);
      // The timer ends the wait; the time-out only guards against a timer that never fires.
      const DWORD timeoutMs = static_cast<DWORD>((delay / 10000) * 2 + 1000);
      // For a delay of 400000 (40 ms) the guard is 40 * 2 + 1000 = 1080 ms.
      result = WaitForAllHandles(count, handles, extras + 1, list.data(), timeoutMs);
      // The timer firing is reported as a time-out. With the timer counted among the extra
      // handles, success comes back as extras + 1, for example 3 with two extra handles.
      if (result == extras) result = WAIT_TIMEOUT;
    }
  }
  if (spent) *spent = TimeGet() - m_llWaitStart;
  return result;
}

// ---- frame state ----

LONG Frame_FlagsAdd(IUnknown* object, LONG flags) {
  // The result is the flags before the change; 0 also stands for an object that is no frame or
  // whose time cannot be read.
  CComQIPtr<IQvFrame> frame(object);
  if (!frame) return 0;
  VX_TIME time{};
  if (FAILED(frame->QvTimeGet(&time))) return 0;
  const LONG previous = time.eFFlags;
  const LONG next = previous | flags;
  // The time is written back only when a new bit was added, and the whole structure read above
  // goes back with it, so the start and end times are kept.
  if (next != previous) {
    time.eFFlags = static_cast<eVxFrameFlags>(next);
    frame->QvTimeSet(&time);
  }
  return previous;
}

HRESULT FrameSideDataCopy(IUnknown* source, IUnknown* target) {
  CComQIPtr<IQvFrame> from(source);
  CComQIPtr<IQvFrame> to(target);
  if (!from || !to) return E_NOINTERFACE;
  QV_FRAME_INFO info;
  FrameAVPropsGet(&info, source);
  // With nothing to copy the target is not touched: side data it already holds stays, and S_FALSE
  // tells this from a copy.
  if (info.nDataCount <= 0 && info.nObjCount <= 0 && info.nStrCount <= 0) return S_FALSE;
  // The object under no name stands for the whole side-data set.
  CComPtr<IUnknown> set;
  const HRESULT hr = from->QvObjGet(nullptr, &set, FALSE);
  if (FAILED(hr)) return hr;  // the target keeps its own set
  return to->QvObjSet(nullptr, set);
}

HRESULT FrameInfoCopy(IUnknown* source, IUnknown* target) {
  CComQIPtr<IQvFrame> from(source);
  CComQIPtr<IQvFrame> to(target);
  if (!from || !to) return E_NOINTERFACE;
  VX_TIME time{};
  HRESULT hr = from->QvTimeGet(&time);
  // The time is already in the target when the side data fails to copy; a failure from there does
  // not undo it. S_FALSE from a source without side data passes through as success.
  if (SUCCEEDED(hr)) hr = to->QvTimeSet(&time);
  if (FAILED(hr)) return hr;
  return FrameSideDataCopy(source, target);
}

bool FramesSameVideo(IUnknown* first, IUnknown* second) {
  CComQIPtr<IQvFrame> a(first);
  CComQIPtr<IQvFrame> b(second);
  // Two arguments that are both no frames, null included, count as the same; a single one does
  // not.
  if (!a || !b) return !a && !b;
  QV_FRAME_INFO infoA;
  QV_FRAME_INFO infoB;
  FrameAVPropsGet(&infoA, a);
  FrameAVPropsGet(&infoB, b);
  // One picture in memory is enough to decide by the video ids.
  if (infoA.lpVideo || infoB.lpVideo) return infoA.llVideoID == infoB.llVideoID;
  // GPU pictures are the same when their field-0 texture objects are one object.
  CComPtr<IUnknown> textureA, textureB;
  DX_FrameTextureIdGet(first, &textureA);
  DX_FrameTextureIdGet(second, &textureB);
  // Two frames with neither a memory picture nor a texture compare equal here, since two null
  // pointers are equal.
  return textureA.IsEqualObject(textureB);
}

LONGLONG FrameTimeDuration(const VX_TIME* time) {
  // A span of 10 units (1 microsecond) or less, or an end before the start, counts as no usable
  // duration: start 0 and end 10 give the default, end 11 gives 11.
  if (!time || time->rtEndTime <= time->rtStartTime + 10) return kDefaultFrameDuration;
  return time->rtEndTime - time->rtStartTime;
}

double AudioTimeAdvance(double& accumulator, const VX_AUD_PROPS* props, LONG samples) {
  // The sum stays in double so that fractions are not lost per block: 1024 samples at 48000 Hz add
  // 213333.33 units. Without a usable rate it is returned unchanged.
  if (props && props->nSamplesPerSec > 0)
    accumulator += static_cast<double>(samples) * 10000000.0 / static_cast<double>(props->nSamplesPerSec);
  return accumulator;
}

// ---- an object's audio settings ----

INT FrameAudioGainApply(IUnknown* object, XMLNodePtr props) {
  // The result is -1 for an object that is no frame, else bit 1 when "audio_channels" was present
  // and bit 2 when "audio_gain" was.
  CComQIPtr<IQvFrame> frame(object);
  if (!frame) return -1;
  INT bits = 0;
  XMLParse::CoXMLNode* root = props.Get();  // a reference of its own for the reads
  CComBSTR channels;
  XMLParse::PropsGetStr(root, u"audio_channels", channels);
  if (channels.Length()) {
    frame->QvAVPropsSet(nullptr, channels);
    bits |= 1;
  }
  CComBSTR gain;
  XMLParse::PropsGetStr(root, u"audio_gain", gain);
  if (root) root->Release();
  if (gain.Length()) {
    std::vector<double> values;
    ParseNumberList(gain, values);
    // A single number is applied under no name; several are applied one by one under their
    // position as the name, "0", "1" and so on.
    if (values.size() == 1) {
      frame->QvAudioGain(nullptr, values[0], values[0]);
    } else {
      for (size_t i = 0; i < values.size(); ++i) {
        WCHAR name[16];
        swprintf_s(name, 16, u"%d", static_cast<INT>(i));
        frame->QvAudioGain(CComBSTR(name), values[i], values[i]);
      }
    }
    bits |= 2;
  }
  props.Release();
  return bits;
}

// ---- crop margins ----

namespace {

// One item: its number and unit ("%", "px", "pt", else a plain number).
void MeasureParse(LPCWSTR item, double& value, LONG& unit) {
  value = 0.0;
  unit = eVxMU_Number;
  if (!item) return;
  LPWSTR end = nullptr;
  // Text without a leading number gives 0. Spaces before the unit are skipped and its case is
  // ignored, so "10 PX" is read as pixels.
  value = wcstod(item, &end);
  if (!end) return;
  while (*end == u' ') ++end;
  if (*end == u'%')
    unit = eVxMU_Percent;
  else if (_wcsnicmp(end, u"px", 2) == 0)
    unit = eVxMU_Pixels;
  else if (_wcsnicmp(end, u"pt", 2) == 0)
    unit = eVxMU_Points;
}

}  // namespace

double MeasureValueGet(double value, LONG unit, double reference) {
  // 10 percent of 1920 gives 192. Pixels, points and plain numbers pass unchanged, as does a
  // percentage against a reference of 0.
  if (unit == eVxMU_Percent && reference != 0.0) return value * reference / 100.0;
  return value;
}

HRESULT CropMarginsParse(LPCWSTR text, double* margins, const double* reference) {
  if (!text || !*text) return E_INVALIDARG;
  if (!margins) return E_POINTER;
  CBStrArray items;
  VxPropsHelper::SplitList(text, items);
  const INT count = items.Count();
  if (count <= 0) return E_INVALIDARG;
  // Without a picture size a percentage comes out negated, 10% as 10 * -100 / 100 = -10, which
  // sets it apart from a positive pixel margin.
  const double width = reference ? reference[0] : -100.0;
  const double height = reference ? reference[1] : -100.0;
  double value[4] = {};
  LONG unit[4] = {};
  for (INT i = 0; i < count && i < 4; ++i) MeasureParse(items[i], value[i], unit[i]);
  // Which item each margin (left, top, right, bottom) takes.
  static constexpr INT kItemOf[5][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2}, {0, 1, 2, 3}};
  const INT* pick = kItemOf[count < 4 ? count : 4];
  for (INT m = 0; m < 4; ++m) {
    const double against = (m % 2 == 0) ? width : height;
    margins[m] = MeasureValueGet(value[pick[m]], unit[pick[m]], against);
  }
  return S_OK;
}

// ---- through the frame factory ----

HRESULT DXHelpers::FrameMakeLocal(IUnknown* frame, IQvFrame** out) {
  if (!frame) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  // A frame of this process is handed out itself, with a new reference; only a foreign one goes
  // through the factory.
  if (Frame_IsLocalProcess(frame)) return frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  CComPtr<IUnknown> local;
  const HRESULT hr = factory->QvFrameMakeLocal(frame, &local, FALSE);
  if (FAILED(hr)) return hr;
  if (!local) return E_UNEXPECTED;
  return local->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}

HRESULT FrameMakeGPU(IUnknown** frame) {
  if (!frame) return E_POINTER;
  if (!*frame) return E_INVALIDARG;
  // S_FALSE means the frame was already local and on the GPU, and the caller's pointer is
  // unchanged.
  if (Frame_IsLocalProcess(*frame) && FrameGPUKind(*frame) != 0) return S_FALSE;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return kClassCreateFailed;
  CComPtr<IUnknown> clone;
  const HRESULT hr = factory->QvFrameClone(*frame, &clone, eQvC_Reference_ForceGPU, eQvCC(0));
  if (FAILED(hr)) return hr;
  if (!clone) return E_UNEXPECTED;
  // The caller's reference is exchanged only after the clone has proved to have the GPU interface,
  // so on every failure the caller still owns the old frame.
  IQvFrameGPU* gpu = nullptr;
  const HRESULT query = clone->QueryInterface(IID_IQvFrameGPU, reinterpret_cast<void**>(&gpu));
  if (FAILED(query)) return query;
  (*frame)->Release();
  *frame = gpu;
  return S_OK;
}

HRESULT FactoryGpuFrameGet(IUnknown* object, IQvFrameGPU** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Without an object the factory's own side data is searched.
  CComQIPtr<IQvSideData> side(object ? object : static_cast<IUnknown*>(QvFactory_Get()));
  if (!side) return E_NOINTERFACE;
  CComPtr<IUnknown> held;
  side->QvObjGet(nullptr, &held, FALSE);
  // The outcome is judged by the object received, not by the call's result.
  if (!held) return kNotFound;
  return held->QueryInterface(IID_IQvFrameGPU, reinterpret_cast<void**>(out));
}

HRESULT FactorySettingsSave(LPCWSTR key, LPCWSTR attributes) {
  CComQIPtr<IQvConfig> config(QvFactory_Get());
  if (!config) return E_NOINTERFACE;
  return config->SaveSettings(CComBSTR(key), CComBSTR(attributes));
}

HRESULT FactorySettingsLoad(LPCWSTR key, BSTR* attributes) {
  CComQIPtr<IQvConfig> config(QvFactory_Get());
  if (!config) return E_NOINTERFACE;
  return config->LoadSettings(CComBSTR(key), attributes);
}

// ---- texture cuts ----

namespace {
constexpr const char* kDXHelpersSource = "Include/DirectX/DXHelpers";

D3D11_TEXTURE2D_DESC CutDesc(D3D11_TEXTURE2D_DESC desc, const RECT* cut, INT mipLevels) {
  // A null or empty rectangle keeps the source's size.
  if (cut && cut->left < cut->right && cut->top < cut->bottom) {
    desc.Width = UINT(cut->right - cut->left);
    desc.Height = UINT(cut->bottom - cut->top);
  }
  // Read before the fields are overwritten, because the choice of flags below depends on the
  // source's original access and usage.
  const bool cpu = desc.CPUAccessFlags != 0;
  const bool defaultUsage = desc.Usage == D3D11_USAGE_DEFAULT;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.CPUAccessFlags = 0;
  // A texture the CPU can access may lack bindings the GPU needs (a staging one has none), so they
  // are set anew; other textures keep theirs.
  if (cpu) {
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  } else if (!defaultUsage) {
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  }
  // A negative count keeps the source's levels, and 0 asks Direct3D for the full chain. Generating
  // mips requires the render-target binding.
  if (mipLevels >= 0) {
    desc.MipLevels = UINT(mipLevels);
    if (mipLevels != 1) {
      desc.MiscFlags |= D3D11_RESOURCE_MISC_GENERATE_MIPS;
      desc.BindFlags |= D3D11_BIND_RENDER_TARGET;
    }
  }
  return desc;
}

// Box sides are unsigned, so a negative coordinate would otherwise wrap to a huge value.
UINT Clamp16(LONG v) { return UINT(std::clamp<LONG>(v, 0, 65535)); }
}  // namespace

// Makes the texture without copying any pixels; only the pixel-format tag is carried over, as the
// DXGI format alone does not tell packed layouts apart.
HRESULT DX_TextureCutCreate(IUnknown* source, const RECT* cut, DX11Texture** out, INT mipLevels) {
  CComQIPtr<ID3D11Texture2D> texture(source);
  if (!texture) return E_INVALIDARG;
  if (!out) return E_POINTER;
  CComPtr<ID3D11Device> device;
  if (!DX_DeviceGet(&device, texture, nullptr)) return E_UNEXPECTED;
  D3D11_TEXTURE2D_DESC sourceDesc;
  texture->GetDesc(&sourceDesc);
  const D3D11_TEXTURE2D_DESC desc = CutDesc(sourceDesc, cut, mipLevels);
  CAutoObj<DX11Texture> made;
  if (const HRESULT hr = DX_TextureCreate(device, made, &desc); FAILED(hr)) {
    VX_TRACE_AT(kDXHelpersSource, eVxLL_Error, "DX_TextureCut", u"cpDevice->CreateTexture2D(%ws) FAILED hr=%08X",
                static_cast<LPCWSTR>(DX_TextureDescText(&desc)), hr);
    VX_ASSERT_TEXT_AT(kDXHelpersSource, false, "!\"DX_TextureCut\"");
    return hr;
  }
  LONGLONG format = -1;
  DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &format);
  if (format != -1) DX_DataSet(DX11TextureTexGet(made), static_cast<LONG>(format));
  *out = made.Get();
  return S_OK;
}

HRESULT DX_TextureCut(IUnknown* source, const RECT* cut, DX11Texture** out, INT mipLevels) {
  if (!out) return E_POINTER;
  DX11Texture* created = nullptr;
  if (const HRESULT hr = DX_TextureCutCreate(source, cut, &created, mipLevels); FAILED(hr)) return hr;
  // The reference received is adopted rather than counted again, so it is released on the early
  // return below.
  CAutoObj<DX11Texture> made{CAutoObjAdopt<DX11Texture>{created}};
  CComQIPtr<ID3D11Texture2D> texture(source);
  CComPtr<ID3D11Device> device;
  CComPtr<ID3D11DeviceContext> context;
  if (!DX_DeviceGet(&device, texture, &context)) return E_UNEXPECTED;
  D3D11_TEXTURE2D_DESC sourceDesc, desc;
  texture->GetDesc(&sourceDesc);
  // Read back from the made texture, because a request for 0 levels has become the real count by
  // now.
  DX11TextureTexGet(made)->GetDesc(&desc);
  const bool whole = !cut || DX_RectIsFull(cut, LONG(sourceDesc.Width), LONG(sourceDesc.Height));
  // A whole-resource copy needs equal sizes and level counts; otherwise only level 0 is copied.
  if (whole && desc.MipLevels == sourceDesc.MipLevels) {
    context->CopyResource(DX11TextureTexGet(made), texture);
  } else {
    // A zero right or bottom side means the source's own side, so {0, 0, 0, 0} on 1920 x 1080
    // copies the full picture, matching the size CutDesc kept.
    const LONG right = cut && cut->right ? cut->right : LONG(sourceDesc.Width);
    const LONG bottom = cut && cut->bottom ? cut->bottom : LONG(sourceDesc.Height);
    const D3D11_BOX box{Clamp16(cut ? cut->left : 0), Clamp16(cut ? cut->top : 0), 0, Clamp16(right), Clamp16(bottom), 1};
    context->CopySubresourceRegion(DX11TextureTexGet(made), 0, 0, 0, 0, texture, 0, &box);
  }
  DX_QueryIssue(DX11TextureTexGet(made));
  *out = made.Get();
  return S_OK;
}

// ---- small helpers of the media path ----

HRESULT Frame_BufferGetLocal(IUnknown* frame, IQvBuffer** buffer) {
  if (!frame) return E_INVALIDARG;
  // A local frame serves as its own buffer; one from another process is transferred by the
  // factory's allocator along with its side data.
  if (Frame_IsLocalProcess(frame)) return frame->QueryInterface(IID_IQvBuffer, reinterpret_cast<void**>(buffer));
  CComQIPtr<IQvBuffer> remote(frame);
  if (!remote) return E_NOINTERFACE;
  CComQIPtr<IQvBuffersAllocator> allocator(QvFactory_Get());
  if (!allocator) return E_UNEXPECTED;
  return allocator->QvBufferTransferIPC(remote, buffer, eQvTF_SideDataCopy);
}

HRESULT FrameConvertHQ(IUnknown* source, VX_AV_PROPS* description, IUnknown** target) {
  IQvFactory_I* internal = QvFactoryInternalGet();
  if (!internal) return E_UNEXPECTED;
  return internal->FrameConvert_I(source, 0, description, target, CComBSTR(u"scaling_quality=8"));
}

LONGLONG TimeToRateUnits(LONGLONG time, const LONG rate[2]) {
  // An unset time or an unusable rate returns the input unconverted.
  if (time == VX_TIME_NONE || !rate || rate[0] <= 0 || rate[1] <= 0) return time;
  // A unit lasts rate[0] / rate[1] seconds: with {1001, 30000} a time of 333667 gives 1.000001,
  // rounded to 1. Halves round away from zero.
  const double units = double(time) * rate[1] / 10000000.0 / rate[0];
  return static_cast<LONGLONG>(units < 0 ? units - 0.5 : units + 0.5);
}

LONG RegWriteQWord(HKEY key, LPCWSTR name, ULONGLONG value) {
  // The result is a Win32 error code, 0 for success, not an HRESULT.
  return RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

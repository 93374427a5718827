#include "Base/VxFrameHelpers.h"

#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "Base/VxClock.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "Base/FrameLocal.h"
#include "XML/XMLProps.h"
#include "XML/XMLValueText.h"
#include "win/text.h"

namespace {

constexpr char kSource[] = "Include\\Base\\VxHelpers";
constexpr char16_t kAvgOverlay[] = u"avg_overlay";

// A name as a BSTR (null stays null); throws E_OUTOFMEMORY when it cannot be allocated.
CComBSTR Bstr(LPCWSTR text) {
  CComBSTR out(text);
  if (text && !out) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return out;
}

BYTE* Ptr(LONGLONG address) { return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address)); }

// The side data of the object, or of the frame factory for a null object.
CComPtr<IQvSideData> SideOf(IUnknown* object) {
  CComPtr<IQvSideData> side;
  IUnknown* holder = object ? object : static_cast<IUnknown*>(QvFactory_Get());
  if (holder) holder->QueryInterface(IID_IQvSideData, reinterpret_cast<void**>(&side));
  return side;
}

CComPtr<IQvFrame> QvFrameOf(IUnknown* object) {
  CComPtr<IQvFrame> frame;
  if (object) object->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
  return frame;
}

bool SameText(LPCWSTR a, LPCWSTR b) { return std::u16string_view(a ? a : u"") == std::u16string_view(b ? b : u""); }

bool IsBufferName(LPCWSTR name) { return SameText(name, kSideBuffer) || SameText(name, kSideBuffer2); }

bool HasString(IQvSideData* side, BSTR name) {
  CComBSTR text;
  return side->QvStrGet(name, &text) == S_OK;
}

// The frame's buffer made usable here. The frames of the stand-in factory hold their own buffers,
// and no buffer interface of another process exists in this system: a frame of this process is its
// own buffer, one of another process has none that could be transferred.
HRESULT BufferGetLocal(IUnknown* frame, IUnknown** out) {
  *out = nullptr;
  if (!frame) return E_INVALIDARG;
  if (!Frame_IsLocalProcess(frame)) return E_NOINTERFACE;
  frame->AddRef();
  *out = frame;
  return S_OK;
}

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(WCHAR c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

template <class Fn>
bool TextOnly(LPCWSTR text, Fn allowed) {
  if (!text || !*text) return false;
  for (; *text; ++text)
    if (!allowed(*text)) return false;
  return true;
}

BSTR NewBstr(const std::u16string& text) {
  BSTR out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!out) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return out;
}

}  // namespace

// ---- side data ----

BSTR SideDataStrGet(IUnknown* object, LPCWSTR name) {
  CComPtr<IQvSideData> side = SideOf(object);
  if (!side) throw static_cast<HRESULT>(E_INVALIDARG);
  BSTR text = nullptr;
  if (FAILED(side->QvStrGet(Bstr(name), &text))) {
    SysFreeString(text);
    return nullptr;
  }
  return text;
}

HRESULT SideDataObjSet(IUnknown* object, LPCWSTR name, IUnknown* value) {
  CComPtr<IQvSideData> side = SideOf(object);
  if (!side) return E_NOINTERFACE;
  return side->QvObjSet(Bstr(name), value);
}

HRESULT SideDataDataSet(IUnknown* object, LPCWSTR name, LONGLONG address, LONG size) {
  CComPtr<IQvSideData> side = SideOf(object);
  if (!side) return E_NOINTERFACE;
  return side->QvDataSet(Bstr(name), size, address);
}

void* SideDataDataGet(IUnknown* object, LPCWSTR name, LONG* size, LONGLONG /*reserved*/) {
  CComPtr<IQvSideData> side = SideOf(object);
  if (!side) return nullptr;
  LONG got = size ? *size : -1;
  LONGLONG address = 0;
  if (FAILED(side->QvDataGet(Bstr(name), &got, &address))) return nullptr;
  if (size) *size = got;
  return Ptr(address);
}

bool FrameReaderRateGet(IUnknown* frame, double* rate) {
  LONG size = -1;
  const void* data = SideDataDataGet(frame, u"reader_rate", &size);
  if (size == static_cast<LONG>(sizeof(double)) && data) {
    std::memcpy(rate, data, sizeof(double));
    return true;
  }
  if (size == 0) {
    *rate = std::bit_cast<double>(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(data)));
    return true;
  }
  return false;
}

// ---- frame records ----

QV_FRAME_INFO* FrameAVPropsGet(QV_FRAME_INFO* info, IUnknown* frame) {
  if (!info) return info;
  std::memset(info, 0, sizeof(*info));
  if (!frame) return info;
  HRESULT hr = E_NOINTERFACE;
  CComQIPtr<IQvFrameExt> ext(frame);
  if (ext) {
    hr = ext->FrameInfoGet(info);
  } else if (CComPtr<IQvFrame> qv = QvFrameOf(frame)) {
    hr = qv->QvAllGet(info);
  }
  if (FAILED(hr)) std::memset(info, 0, sizeof(*info));
  return info;
}

namespace {
// The common part of the frame reads: properties, sample count, audio address and, when asked, the
// planes (written only when the frame answers IQvFrame).
bool FrameReadCommon(VX_AV_PROPS* props, IUnknown* frame, LONG* samples, QV_VID_PTR* planes, BYTE** audio) {
  VX_AV_PROPS local{};
  LONG count = 0;
  LONGLONG audioAddress = 0;
  CComPtr<IQvFrame> qv = QvFrameOf(frame);
  if (qv) {
    qv->QvAVPropsGet(&local, &count);
    if (planes && FAILED(qv->QvVideoGetBytesEx(planes))) std::memset(planes, 0, sizeof(*planes));
    if (audio) {
      LONG bytes = 0;
      if (FAILED(qv->QvAudioGetBytes(&bytes, &audioAddress))) audioAddress = 0;
    }
  }
  if (samples) *samples = qv ? count : 0;
  if (audio) *audio = Ptr(audioAddress);
  if (props) std::memcpy(props, &local, sizeof(local));
  return qv != nullptr;
}
}  // namespace

VX_AV_PROPS* FrameInfoGet(VX_AV_PROPS* props, IUnknown* frame, LONG* samples, BYTE** video, BYTE** audio,
                          bool* answered) {
  QV_VID_PTR planes{};
  const bool ok = FrameReadCommon(props, frame, samples, video ? &planes : nullptr, audio);
  if (answered) *answered = ok;
  if (video) {
    LONGLONG address = planes.lpVideoPlanes[0];
    const LONG step = planes.cbVideoRowBytes[0];
    // A bottom-up picture starts at its last row: hand out the row lowest in memory.
    if (address && step < 0 && planes.szVideoPlanes[0].cy > 1)
      address += static_cast<LONGLONG>(step) * (planes.szVideoPlanes[0].cy - 1);
    if (step != 0 && props) props->vidProps.nRowBytes = step < 0 ? -step : step;
    *video = Ptr(address);
  }
  return props;
}

VX_AV_PROPS* FrameInfoGetPlanes(VX_AV_PROPS* props, IUnknown* frame, LONG* samples, QV_VID_PTR* planes, BYTE** audio,
                                bool* answered) {
  // The caller's plane record is written only when the frame answers.
  const bool ok = FrameReadCommon(props, frame, samples, planes, audio);
  if (answered) *answered = ok;
  return props;
}

QV_VID_PTR* FrameVidPtrGet(QV_VID_PTR* planes, IUnknown* frame) {
  if (!planes) return planes;
  std::memset(planes, 0, sizeof(*planes));
  if (!frame) return planes;
  HRESULT hr = S_OK;
  CComQIPtr<IQvFrameExt> ext(frame);
  if (ext) {
    hr = ext->VideoPtrGet(planes);
  } else if (CComPtr<IQvFrame> qv = QvFrameOf(frame)) {
    hr = qv->QvVideoGetBytesEx(planes);
  }
  if (FAILED(hr)) std::memset(planes, 0, sizeof(*planes));
  return planes;
}

// ---- frame queries ----

bool FrameIsLocal(IUnknown* frame) {
  CComPtr<IQvFrame> qv = QvFrameOf(frame);
  DWORD pid = 0;
  return qv && SUCCEEDED(qv->QvGetProcessID(&pid)) && pid == GetCurrentProcessId();
}

INT FrameGPUKind(IUnknown* frame) {
  VX_AV_PROPS props;
  FrameInfoGet(&props, frame);
  const LONG flags = props.vidProps.eGPUFlags;
  if (flags == 0) return 0;
  return (flags & eGTF_GPU_SeparateFields) ? 2 : 1;
}

INT FrameFieldGet(IUnknown* _pFrame, LONG* offset) {
  if (offset) *offset = 0;
  CComPtr<IQvFrame> qpQvFrame = QvFrameOf(_pFrame);
  if (!qpQvFrame) {
    VX_ASSERT_AT(kSource, qpQvFrame || !_pFrame);
    return 0;
  }
  QV_FRAME_INFO info;
  FrameAVPropsGet(&info, _pFrame);
  LONG size = -1;
  LONGLONG base = 0;
  // Without the whole picture's address the frame is taken as a whole picture.
  if (FAILED(qpQvFrame->QvDataGet(Bstr(kSideFieldBase), &size, &base)) || base == 0) return 0;
  const LONG distance =
      static_cast<LONG>(static_cast<DWORD>(info.lpVideo) - static_cast<DWORD>(static_cast<ULONGLONG>(base)));
  if (offset) *offset = distance;
  const VX_VID_PROPS& video = info.avProps.vidProps;
  const INT rowBytes = FourCCRowBytes(static_cast<DWORD>(video.fccType), video.nWidth);
  // A field views every other row of the larger picture.
  if (rowBytes <= 0 || video.nRowBytes != 2 * rowBytes) return 0;
  if (distance == video.nRowBytes / 2) return 2;
  return distance == 0 ? 1 : 0;
}

INT FrameColorSpaceGet(IUnknown* frame) {
  CComBSTR colors;
  colors.Attach(SideDataStrGet(frame, kSideColors));
  if (colors) {
    const std::u16string_view text(colors.m_str);
    if (text == u"BT601") return 0;
    if (text == u"BT709") return 1;
    if (text == u"BT2020") return 2;
  }
  VX_AV_PROPS props;
  FrameInfoGet(&props, frame);
  return VidPropsIsHD(&props.vidProps) ? 1 : 0;
}

HRESULT FrameGPUGet(IQvFrameGPU** gpu, IUnknown* object) {
  if (!gpu) return E_POINTER;
  *gpu = nullptr;
  if (!object) return E_INVALIDARG;
  const HRESULT hr = object->QueryInterface(IID_IQvFrameGPU, reinterpret_cast<void**>(gpu));
  if (FAILED(hr)) *gpu = nullptr;
  return hr;
}

HRESULT FrameVuMetersRecalc(IUnknown* _pFrame) {
  if (!_pFrame) return S_FALSE;
  CComPtr<IQvFrame> qpQvFrame = QvFrameOf(_pFrame);
  VX_ASSERT_AT(kSource, qpQvFrame || !_pFrame);
  if (!qpQvFrame) return S_FALSE;
  return qpQvFrame->QvAudioGain(Bstr(u"recalc_vu_meters"), 0.0, 0.0);
}

HRESULT FrameLoudnessSet(IUnknown* frame, const LUFS_METERS* loudness, bool outputOnly) {
  CComPtr<IQvFrame> qv = QvFrameOf(frame);
  if (!qv) return E_INVALIDARG;
  if (!loudness) return E_POINTER;
  VX_AV_PROPS props;
  FrameInfoGet(&props, frame);
  props.ancData.audOutput.lufs = *loudness;
  if (!outputOnly) props.ancData.audOriginal.lufs = *loudness;
  return qv->QvAVPropsSet(&props, Bstr(u"override"));
}

VX_PACKET_INFO* PacketInfoRead(VX_PACKET_INFO* info, IUnknown* packet, VX_STREAM_INFO* stream) {
  VX_PACKET_INFO local{};
  CComQIPtr<IQvPacket> qv;
  if (packet) qv = packet;
  if (qv) {
    if (FAILED(qv->PacketInfoGet(&local))) std::memset(&local, 0, sizeof(local));
    if (stream) qv->PacketStreamInfoGet(stream);
  }
  if (info) *info = local;
  return info;
}

// ---- copies ----

HRESULT SideDataCopy(IUnknown* source, IUnknown* target, LONG flags) {
  CComQIPtr<IQvSideData> from, to;
  if (source) from = source;
  if (target) to = target;
  if (!from || !to) return E_NOINTERFACE;

  if (flags == eSDC_All) {
    CComPtr<IQvFrame> frameFrom = QvFrameOf(source), frameTo = QvFrameOf(target);
    if (frameFrom && frameTo) {
      LONG size = 0;
      LONGLONG block = 0;
      if (SUCCEEDED(frameFrom->QvSave(&size, &block, eQvC_Data)) && block) frameTo->QvLoad(size, block, eQvC_Data);
      if (block) CoTaskMemFree(Ptr(block));
    } else {
      // The unnamed object carries the whole side-data set.
      CComPtr<IUnknown> all;
      if (SUCCEEDED(from->QvObjGet(nullptr, &all, TRUE)) && all) to->QvObjSet(nullptr, all);
    }
    return S_OK;
  }
  if (flags & eSDC_Strings) {
    for (LONG i = 0;; ++i) {
      CComBSTR name, text;
      if (from->QvStrGetByIndex(i, &name, &text) != S_OK) break;
      if (SameText(name, kSideStartTime) && HasString(to, name)) continue;
      to->QvStrSet(name, text);
    }
  }
  if (flags & eSDC_Data) {
    for (LONG i = 0;; ++i) {
      CComBSTR name;
      LONG size = 0;
      LONGLONG address = 0;
      if (from->QvDataGetByIndex(i, &name, &size, &address) != S_OK) break;
      to->QvDataSet(name, size, address);
    }
  }
  if (flags & eSDC_Objects) {
    for (LONG i = 0;; ++i) {
      CComBSTR name;
      CComPtr<IUnknown> object;
      if (from->QvObjGetByIndex(i, &name, &object, FALSE) != S_OK) break;
      if (IsBufferName(name) && !(flags & eSDC_Buffers)) break;
      to->QvObjSet(name, object);
    }
  }
  return S_OK;
}

HRESULT SideDataCopyNamed(IUnknown* source, IUnknown* target, const LPCWSTR* names) {
  CComQIPtr<IQvSideData> from, to;
  if (source) from = source;
  if (target) to = target;
  if (!from || !to) return E_NOINTERFACE;
  for (const LPCWSTR* p = names; p && *p; ++p) {
    CComBSTR name = Bstr(*p);
    CComPtr<IUnknown> object;
    if (SUCCEEDED(from->QvObjGet(name, &object, TRUE)) && object) {
      to->QvObjSet(name, object);
      continue;
    }
    CComBSTR text;
    if (from->QvStrGet(name, &text) == S_OK && text) {
      if (!(SameText(name, kSideStartTime) && HasString(to, name))) to->QvStrSet(name, text);
      continue;
    }
    LONG size = -1;
    LONGLONG address = 0;
    if (SUCCEEDED(from->QvDataGet(name, &size, &address))) to->QvDataSet(name, size, address);
  }
  return S_OK;
}

HRESULT CrtmCopy(IUnknown* source, IUnknown* target) {
  CComPtr<IQvSideData> from = SideOf(source);
  if (!from) return E_NOINTERFACE;
  CComBSTR name = Bstr(kSideCreateTime);
  LONG size = 0;
  LONGLONG stamp = 0;
  if (FAILED(from->QvDataGet(name, &size, &stamp)) || stamp <= 0) return E_NOINTERFACE;
  CComPtr<IQvSideData> to = SideOf(target);
  if (to) to->QvDataSet(name, 0, stamp);
  return S_OK;
}

LONGLONG CrtmGet(IUnknown* object) {
  CComPtr<IQvSideData> side = SideOf(object);
  if (!side) return 0;
  LONG size = 0;
  LONGLONG stamp = 0;
  if (FAILED(side->QvDataGet(Bstr(kSideCreateTime), &size, &stamp))) return 0;
  return stamp;
}

double FrameAgeMsec(IUnknown* object) {
  const LONGLONG stamp = CrtmGet(object);
  return stamp == 0 ? 0 : static_cast<double>(FileTimeLocalNow() - stamp) / 10000.0;
}

// ---- local frames ----

namespace VxFrameHelpers {

HRESULT FrameMakeLocal(IUnknown** frame) {
  if (!frame || !*frame) return E_INVALIDARG;
  IUnknown* held = *frame;
  CComPtr<IUnknown> result;
  HRESULT hr = E_FAIL;
  IQvFactory* factory = nullptr;
  if (Frame_IsLocalProcess(held)) {
    hr = held->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&result));
  } else if ((factory = QvFactory_Get()) != nullptr) {
    CComPtr<IUnknown> local;
    hr = factory->QvFrameMakeLocal(held, &local, FALSE);
    if (SUCCEEDED(hr) && local) {
      const HRESULT asked = local->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&result));
      if (FAILED(asked)) return asked;
    }
  }
  if (FAILED(hr)) {
    result.Release();
    CComPtr<IUnknown> buffer;
    hr = BufferGetLocal(held, &buffer);
    if (FAILED(hr)) return hr;
    hr = buffer->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&result));
    if (FAILED(hr)) return hr;
  }
  if (!result) return S_FALSE;
  if (result.p != held) {
    *frame = result.Detach();
    held->Release();
  }
  return S_OK;
}

}  // namespace VxFrameHelpers

// ---- repeated frames ----

bool VxFrameComparer::IsSameFrame(IUnknown* frame, const VX_AV_PROPS* props, XMLParse::CoXMLNode* node) {
  VxFrameComparer& comparer = *this;
  CComPtr<IVxFrame_I> qpVxFrameNext;
  if (frame) frame->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(&qpVxFrameNext));
  if (!qpVxFrameNext) {
    VX_ASSERT_AT(kSource, qpVxFrameNext);
    return false;
  }
  // The kept frame is held through its internal frame interface.
  CComQIPtr<IVxFrame_I> kept(comparer.m_pFrame.p);
  bool same = false;
  if (kept && (!props || VidPropsEqual(&props->vidProps, &comparer.m_vidProps, 0))) {
    LONG size = 0;
    LONGLONG keptVideo = 0, nextVideo = 0;
    kept->FrameVideoGetBytes(&size, &keptVideo);
    qpVxFrameNext->FrameVideoGetBytes(&size, &nextVideo);
    if (keptVideo == nextVideo) {
      VX_AV_PROPS keptProps{}, nextProps{};
      kept->FrameAVPropsGet(&keptProps);
      qpVxFrameNext->FrameAVPropsGet(&nextProps);
      if (VidPropsEqual(&keptProps.vidProps, &nextProps.vidProps, 0)) {
        VX_TRACE_AT(kSource, 0, "VxFrameComparer::IsSameFrame",
                    u"VxFrameComparer(%08X)::IsSameFrame() [FRC-X] - SAME FRAME IN (DUP)\n",
                    static_cast<DWORD>(reinterpret_cast<uintptr_t>(&comparer)));
        same = true;
      }
    }
  }
  kept.Release();
  if (!same) {
    // The old frame is released after the member holds the new one.
    IUnknown* old = comparer.m_pFrame.Detach();
    comparer.m_pFrame.Attach(static_cast<IUnknown*>(qpVxFrameNext.Detach()));
    if (old) old->Release();
    if (props)
      comparer.m_vidProps = props->vidProps;
    else
      std::memset(&comparer.m_vidProps, 0, sizeof(comparer.m_vidProps));
  }
  bool changed = false;
  if (node) {
    struct Watched {
      LPCWSTR name;
      CComBSTR& text;
    };
    Watched watched[] = {
        {u"crop", comparer.m_bsCrop}, {u"mirror", comparer.m_bsMirror}, {u"rotate", comparer.m_bsRotate}};
    for (Watched& w : watched) {
      CComBSTR now;
      XMLParse::PropsGetStr(node, w.name, now);
      if (!SameText(now, w.text)) {
        w.text = std::move(now);
        changed = true;
      }
    }
  }
  return same && !changed;
}

// ---- the "avg_overlay" probe ----

namespace {
using AvgProbe = CAutoObj<VxAverageTime>;
// Serialises the stores of new probes, so that two callers never store two probes.
SRWLOCK g_avgStoreLock = SRWLOCK_INIT;
}  // namespace

HRESULT NodeAvgOverlayGet(XMLParse::CoXMLNode* node, VxAverageTime** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!node) return E_INVALIDARG;
  AvgProbe probe;
  if (!node->ObjectValGet(kAvgOverlay, probe)) return S_FALSE;
  *out = probe.Get();
  return *out ? S_OK : S_FALSE;
}

HRESULT NodeAvgOverlayGetOrCreate(XMLParse::CoXMLNode* node, VxAverageTime** out) {
  HRESULT hr = NodeAvgOverlayGet(node, out);
  if (hr != S_FALSE) return hr;
  VxAverageTime* created = nullptr;
  if (FAILED(VxAverageTimeCreate(&created)) || !created) return E_OUTOFMEMORY;
  AvgProbe probe(created);
  created->Release();  // the holder keeps it
  bool stored = true;
  {
    AvgProbe existing;
    AcquireSRWLockExclusive(&g_avgStoreLock);
    if (!node->ObjectValGet(kAvgOverlay, existing)) {
      auto* value = new (std::nothrow) ObjectVal<AvgProbe>(probe);
      stored = value && node->ObjectSet(kAvgOverlay, value);
    }
    ReleaseSRWLockExclusive(&g_avgStoreLock);
  }
  if (!stored) return E_OUTOFMEMORY;
  hr = NodeAvgOverlayGet(node, out);
  return hr == S_FALSE ? E_OUTOFMEMORY : hr;
}

// ---- text helpers ----

namespace {
void AppendMarkup(XMLParse::CoXMLNode* node, std::u16string& out, bool htmlBreaks) {
  const char16_t* lineBreak = htmlBreaks ? u"<br/>" : u"\r\n";
  const int count = node->ChildCount();
  for (int i = 0; i < count; ++i) {
    XMLNodePtr holder;
    if (!node->ChildAt(i, holder)) continue;
    XMLParse::XMLPropsRoot root(holder);
    XMLParse::CoXMLNode* child = root;
    if (!child) continue;
    if (child->IsText()) {
      for (LPCWSTR p = child->TextRef(); p && *p; ++p) out += (*p == u'\r' || *p == u'\n' || *p == u'\t') ? u' ' : *p;
      continue;
    }
    CComBSTR name;
    child->NameGet(name);
    const std::u16string_view tag(name.m_str ? name.m_str : u"");
    const bool hasChildren = child->ChildCount() > 0;
    if (tag == u"br") {
      out += lineBreak;
    } else if (tag == u"tab") {
      out += htmlBreaks ? u"<tab/>" : u"\t";
    } else if (tag == u"p") {
      out += lineBreak;
      if (hasChildren) {
        AppendMarkup(child, out, htmlBreaks);
        out += lineBreak;
      }
    } else if (hasChildren) {
      AppendMarkup(child, out, htmlBreaks);
    }
  }
}
}  // namespace

void MarkupNodeText(XMLParse::CoXMLNode* node, CComBSTR& text, bool htmlBreaks) {
  if (!node) return;
  std::u16string plain;
  AppendMarkup(node, plain, htmlBreaks);
  if (!plain.empty() && FAILED(text.Append(plain.data(), static_cast<int>(plain.size()))))
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
}

bool StrStartsWithI(LPCWSTR text, LPCWSTR prefix, LPCWSTR* rest) {
  if (!text || !prefix) return false;
  const size_t length = wcslen(prefix);
  if (_wcsnicmp(text, prefix, length) != 0) return false;
  if (rest) *rest = text + length;
  return true;
}

bool StrHasPrefixI(LPCWSTR text, LPCWSTR prefix) { return StrStartsWithI(text, prefix, nullptr); }

bool StrInListI(LPCWSTR text, const LPCWSTR* list) {
  if (!text) return false;
  if (!list) return true;
  for (; *list; ++list)
    if (_wcsicmp(text, *list) == 0) return true;
  return false;
}

LPCWSTR NameWithIndex(LPCWSTR name, INT index, LPWSTR buffer, size_t size, WCHAR separator) {
  if (index <= 0) return name;
  if (!buffer || size == 0) return buffer;
  const LPCWSTR text = name ? name : u"";
  if (separator == u'(')
    _snwprintf_s(buffer, size, _TRUNCATE, u"%ws (%d)", text, index);
  else if (separator == u'<')
    _snwprintf_s(buffer, size, _TRUNCATE, u"%ws<%d>", text, index);
  else
    _snwprintf_s(buffer, size, _TRUNCATE, u"%ws%wc%d", text, separator, index);
  return buffer;
}

HRESULT IntArrayToStr(const INT* values, INT count, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (!values || count <= 0) return S_FALSE;
  std::u16string joined;
  WCHAR number[16];
  for (INT i = 0; i < count; ++i) {
    if (i) joined += u", ";
    swprintf_s(number, 16, u"%d", values[i]);
    joined += number;
  }
  *text = NewBstr(joined);
  return S_OK;
}

BSTR IntArrayToBSTR(const INT* values, INT count) {
  BSTR text = nullptr;
  try {
    if (IntArrayToStr(values, count, &text) != S_OK) return nullptr;
  } catch (HRESULT) {
    return nullptr;
  }
  return text;
}

HRESULT DoubleArrayToStr(const CSimpleArray<double>& values, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (values.GetSize() == 0) return E_INVALIDARG;
  std::u16string joined;
  WCHAR number[XML_VALUE_TEXT_MAX];
  for (int i = 0; i < values.GetSize(); ++i) {
    if (i) joined += u", ";
    joined += DoubleToStr(values[i], number, 3);
  }
  *text = NewBstr(joined);
  return S_OK;
}

HRESULT DoubleArrayToStr(const INT* values, INT count, BSTR* text) { return IntArrayToStr(values, count, text); }

HRESULT IntArrayFromStr(LPCWSTR text, CSimpleArray<INT>& list) {
  if (!text || !*text) return E_INVALIDARG;
  LPCWSTR p = text;
  while (*p) {
    if (!IsDigit(*p) && *p != u'-') {
      ++p;
      continue;
    }
    char16_t* end = nullptr;
    const LONG value = wcstol(p, &end, 0);
    if (!end || end == p) {  // a "-" without digits
      ++p;
      continue;
    }
    list.Add(value);
    p = end;
    if (*p == u'.') {
      ++p;
      while (IsDigit(*p)) ++p;
    }
  }
  return S_OK;
}

bool TextIsDigits(LPCWSTR text) { return TextOnly(text, IsDigit); }
bool TextIsDecimal(LPCWSTR text) {
  return TextOnly(text, [](WCHAR c) { return IsDigit(c) || c == u'.'; });
}
bool TextIsNumber(LPCWSTR text) { return TextOnly(text, CharIsNumber); }
bool TextIsHex(LPCWSTR text) { return text && text[0] == u'0' && text[1] == u'x' && TextOnly(text + 2, IsHexDigit); }
bool CharIsNumber(WCHAR c) { return IsDigit(c) || c == u'.' || c == u'-'; }

HRESULT Frame_SideDataPacketGet(IUnknown* frame, LONG index, BSTR* name, IQvPacket** packet) {
  if (packet) *packet = nullptr;
  CComQIPtr<IQvSideData> side(frame ? frame : static_cast<IUnknown*>(QvFactory_Get()));
  if (!side) return E_NOINTERFACE;
  CComPtr<IUnknown> object;
  const HRESULT hr = side->QvObjGetByIndex(index, name, &object, 1);  // made local for this process
  if (FAILED(hr)) return hr;
  if (!object) return static_cast<HRESULT>(0x80070490);  // element not found
  return packet ? object->QueryInterface(IID_IQvPacket, reinterpret_cast<void**>(packet)) : S_OK;
}

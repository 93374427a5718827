// The play time of a playlist item: its in and end points and its length, from the inner object
// and the item's settings, on whole frames of the container's output.
#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "CoVxItem.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "CoVxItemTiming.cpp";
constexpr double kSecond = static_cast<double>(VX_TIME_SECOND);
// Points this close to a frame boundary (in 100-ns units) keep their frame.
constexpr double kFrameTolerance = 0.003;
constexpr double kDefaultDuration = 3600.0;

// The frame count of a point, truncated towards zero to 32 bits.
double FramesTrunc(double value) { return static_cast<double>(static_cast<INT>(value)); }

double InRound(double in, double frame) { return FramesTrunc((in * kSecond + kFrameTolerance) / frame) * frame / kSecond; }
double OutRound(double out, double frame) {
  return FramesTrunc((out * kSecond - kFrameTolerance + frame) / frame) * frame / kSecond;
}

// The inner object's text property; null when it has none.
CComBSTR InnerText(IVxObject* inner, LPCWSTR key) {
  CComBSTR value;
  ObjectPropStrGet(value, inner, key);
  return value;
}
}  // namespace

CCoVxItem::PlayTimes CCoVxItem::TimesGet() {
  std::lock_guard lock(m_lockTiming);
  return m_times;
}

double CCoVxItem::ContainerFrameDuration() {
  const CComPtr<IVxContainer_I> container = m_container.Get();
  const double rate = container ? container->ContainerRateGet() : 0.0;
  return rate > 0 ? FrameDurationNormalize(rate, 0.0) : 0.0;
}

HRESULT CCoVxItem::InOutGet_I(IVxObject* inner, double& in, double& out, double& duration) {
  if (!inner) return E_NOINTERFACE;
  CComQIPtr<IVxFile> file(inner);
  if (file && !m_times.bLive) return file->FileInOutGet(&in, &out, &duration);
  in = XMLParse::PropsDoubleGet(m_props, u"in", 0.0);
  out = XMLParse::PropsDoubleGet(m_props, u"out", 0.0);
  const CComBSTR innerDuration = InnerText(inner, u"file::duration");
  const double fallback = innerDuration.Length() ? _wtof(innerDuration.m_str) : kDefaultDuration;
  duration = XMLParse::PropsDoubleGet(m_props, u"duration", fallback);
  return S_OK;
}

LONGLONG CCoVxItem::UpdatePlayTime(bool position, bool refresh) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxItem::UpdatePlayTime", u"CCoVxItem(%08X)::UpdatePlayTime()\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)));
  const CComPtr<IVxObject> inner = m_inner.Get();
  std::lock_guard lock(m_lockTiming);
  if (!inner) return m_times.rtPlayTime;

  double in = 0, out = 0, duration = 0;
  m_times.bLive = false;
  if (refresh) InOutGet_I(inner, in, out, duration);
  if (CComQIPtr<IVxProps> props{inner.p}) {
    const CComBSTR live = InnerText(inner, u"live");
    if (live.Length()) {
      m_times.bLive = ObjectPropsBoolGet(inner, u"live", 0) != 0;
    } else {
      m_times.bLive = ObjectPropsBoolGet(inner, u"file::info::network", 0) != 0;
      m_times.bPlayWhileRec = ObjectPropsBoolGet(inner, u"file::info::play_while_rec", 0) != 0;
    }
  }
  CComQIPtr<IVxFile> file(inner.p);
  if (!refresh) {
    InOutGet_I(inner, in, out, duration);
  } else if (m_times.bLive || !file) {
    in = XMLParse::PropsDoubleGet(m_props, u"in", in);
    out = XMLParse::PropsDoubleGet(m_props, u"out", out);
  }

  // Without an out point the length may run to the exact end of the media.
  if (out <= in && out >= 0 && ObjectPropsBoolGet(inner, u"object::experimental.exact_duration", 0)) out = duration;
  if (const double frame = ContainerFrameDuration(); frame > 0) {
    in = InRound(in, frame);
    out = OutRound(out, frame);
  }
  double length = (out > in ? out : duration) - in;
  if (out < 0) length += out;
  if (length < 0) length = 0;
  m_times.rtIn = VxRound(in * kSecond);
  m_times.rtEnd = out > in ? VxRound(out * kSecond) : VxRound(length * kSecond);

  if (position) {
    double pos = 0;
    if (file && SUCCEEDED(file->FilePosGet(&pos))) {
      m_times.rtPlayPos = VxRound(pos * kSecond);
      VX_ASSERT_TEXT_AT(kSource, m_times.rtPlayPos >= 0, "m_rtPlayPos >= 0");
    } else {
      m_times.rtPlayPos = 0;
    }
    m_times.rtElapsed = m_times.rtPlayPos;
  }
  m_times.rtPlayTime = VxRound(length * kSecond);

  m_times.dblInnerRate = 0;
  if (CComQIPtr<IVxFormat> format{inner.p}) {
    VX_VID_PROPS video{};
    if (SUCCEEDED(format->FormatVideoGet(eVxFT_Input, &video, nullptr, nullptr))) m_times.dblInnerRate = video.dblRate;
  }
  return m_times.rtPlayTime;
}

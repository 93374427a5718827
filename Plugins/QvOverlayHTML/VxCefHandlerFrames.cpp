// VxCefHandler's frames: the pull at the output rate (wait for a paint, view size, zoom, paint
// rate, scrolling, the page's frame function and its second field) and the CPU paint that turns
// the browser's BGRA buffer into a cropped, stamped frame.
#include <algorithm>
#include <cmath>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "Base/VxSettings.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "Helpers/VxTimecode.h"
#include "VxCefHandler.h"
#include "Video/VxFrameConverter.h"
#include "XML/XMLProps.h"

namespace {

constexpr char kSource[] = "Plugins\\QvOverlayHTML\\VxCefHandler";
constexpr INT kRateLimit = 200;
constexpr INT kRateDefault = 30;
constexpr DWORD kFieldWaitMs = 300;
// A CPU paint waits this long at most for a frame request since the last paint.
constexpr DWORD kPaintWaitMs = 300;
// Painted frames waiting for the output at most; beyond them the oldest goes. A few ride out the
// paint timer's and the output's jitter without holding the picture back long.
constexpr size_t kFramesQueued = 3;
// Timecode field bits of the page's frame text.
constexpr LONG kFieldMask = 0x300, kFieldFirst = 0x100, kFieldSecond = 0x200;

LONG RoundHalfAway(double v) { return static_cast<LONG>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

std::u16string TimeText(LONGLONG t) {
  WCHAR buffer[64];
  return RefTimeToStr(t, buffer);
}

// Waits for `event` (when given) or the timer armed with `wait` (which counts as a time-out), at
// most twice the wait plus a second should the timer never fire. True when the event ended it.
bool WaitWithTimer(HANDLE event, HANDLE& timer, LONGLONG wait) {
  if (!timer) timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  LARGE_INTEGER due;
  due.QuadPart = -wait;
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
  const DWORD limit = static_cast<DWORD>(wait / 10000 * 2 + 1000);
  if (!event) {
    WaitForSingleObject(timer, limit);
    return false;
  }
  const HANDLE handles[2] = {event, timer};
  return WaitForMultipleObjects(2, handles, FALSE, limit) == WAIT_OBJECT_0;
}

// The same picture (a reference to it) stamped with `time` less the break flag; null when no
// such frame can be made.
CComPtr<IQvFrame> WithoutBreak(IQvFrame* frame, VX_TIME time) {
  IQvFactory* factory = QvFactory_Get();
  CComPtr<IUnknown> made;
  if (!factory || FAILED(factory->QvFrameClone(frame, &made.p, eQvC_Reference, static_cast<eQvCC>(0))) || !made)
    return nullptr;
  CComQIPtr<IQvFrame> continued(made);
  if (!continued) return nullptr;
  time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags & ~eQvF_Break);
  continued->QvTimeSet(&time);
  return CComPtr<IQvFrame>(continued.p);
}

}  // namespace

struct VxCefHandler::SecondFieldItem {
  std::u16string text;
  CComPtr<VxCefHandler> handler;
};

RECT VxCefHandler::CropGet() {
  std::lock_guard lock(m_csFrame);
  return m_rcCrop;
}

SIZE VxCefHandler::ViewSizeGet() {
  std::lock_guard lock(m_csFrame);
  return m_szView;
}

// ---------------------------------------------------------------------------------------------
// The pull.
HRESULT VxCefHandler::GetFrame(IQvFrame** frame, const VX_AV_PROPS* props, const VX_TIME* time, LONGLONG maxWait) {
  const LONGLONG step = m_clkGet.MarkStep();
  m_clkWait.MarkSet(m_clkWait.TimeGet());
  FrameReadyWait(maxWait, step);
  bool secondField = false;
  if (props) {
    const HRESULT hr = OutputApply(*props, &secondField);
    if (hr != S_OK) return hr;
  }
  if (time) {
    std::lock_guard lock(m_csFrame);
    m_tmFrame = *time;
  }
  ScrollStep();
  std::lock_guard lock(m_csFrame);
  const bool paced = PageFrameCall(secondField);
  HRESULT hr = S_FALSE;
  if (CComPtr<IQvFrame> out = FrameHandOut(paced)) {
    AudioAttach(out);
    if (frame) hr = out->QueryInterface(__uuidof(IQvFrame), reinterpret_cast<void**>(frame));
  }
  SetEvent(m_shFrameGot);
  return hr;
}

// Under m_csFrame: the frame for this hand-out, the oldest painted one not handed out yet (the
// paints go out in order, one each), else the last one again. A page paced by its frame function
// draws what each call asks: the paints before the newest show states it has left, and go. The
// first frame of a page marks the
// break once; the same picture then stays published without it, so that a still page handed out
// again at the output's rate continues rather than starting anew each time (a rate converter
// would otherwise begin every frame afresh and never give one out).
CComPtr<IQvFrame> VxCefHandler::FrameHandOut(bool newest) {
  CComPtr<IQvFrame> out;
  {
    std::unique_lock frameLock(m_lockFrame);
    while (newest && m_qFrames.size() > 1) m_qFrames.pop_front();
    if (!m_qFrames.empty()) {
      m_cpFrame = m_qFrames.front();
      m_qFrames.pop_front();
    }
    out = m_cpFrame;
  }
  VX_TIME time{};
  if (!out || FAILED(out->QvTimeGet(&time)) || (time.eFFlags & eQvF_Break) == 0) return out;
  if (CComPtr<IQvFrame> continued = WithoutBreak(out, time)) {
    std::unique_lock frameLock(m_lockFrame);
    m_cpFrame = continued;
  }
  return out;
}

bool VxCefHandler::FrameReadyWait(LONGLONG maxWait, LONGLONG step) {
  bool ready;
  if (maxWait > 0) ready = WaitWithTimer(m_shFrameReady, m_htWait, maxWait);
  else ready = WaitForSingleObject(m_shFrameReady, maxWait == 0 ? 0 : INFINITE) == WAIT_OBJECT_0;
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::GetFrame", u"Wait m_shFrameReady=%ws Wait:%ws/%ws Step:%ws",
              ready ? u"OK" : u"TIMEOUT", TimeText(m_clkWait.TimeFromMark()).c_str(), TimeText(maxWait).c_str(),
              TimeText(step).c_str());
  return ready;
}

// View, zoom and paint rate for the wanted output; S_FALSE without browser host.
HRESULT VxCefHandler::OutputApply(const VX_AV_PROPS& props, bool* secondField) {
  XMLNodePtr node = PropsNode();
  const SIZE size = ComputeViewSize(props);
  SetViewSizeAndZoom(size, node.IsEmpty() ? 1.0 : XMLParse::PropsDoubleGet(node, u"zoom", 1.0));
  CefRefPtr<CefBrowserHost> host = GetBrowserHost();
  if (!host) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCefHandler::GetFrame", u"Browser host not available!");
    return S_FALSE;
  }
  PaintRateSet(host, PaintRateChoose(props, secondField));
  std::lock_guard lock(m_csFrame);
  m_avProps = props;
  return S_OK;
}

// The forced rate (30 above 200), else the output's, doubled for interlaced output. The second
// field is called only for CPU paints in field mode, where one request makes a frame of two
// paints; otherwise each field of an interlaced output is a request of its own (the frame
// converter weaves two paints), which calls the page itself.
INT VxCefHandler::PaintRateChoose(const VX_AV_PROPS& props, bool* secondField) {
  const VX_VID_PROPS& output = props.vidProps;
  XMLNodePtr node = PropsNode();
  const INT forced = node.IsEmpty() ? 0 : static_cast<INT>(XMLParse::PropsDoubleGet(node, u"force_framerate", 0));
  *secondField = false;
  if (forced > 0) return forced > kRateLimit ? kRateDefault : forced;
  INT rate = RoundHalfAway(output.dblRate);
  const bool interlacing = node.IsEmpty() || XMLParse::PropsBoolGet(node, u"interlacing", 1);
  if (VidPropsFieldOrder(&output) != 0 && interlacing) {
    rate *= 2;
    *secondField = !GpuPipelineIsOn() && FieldMode(props);
  }
  return rate <= 0 || rate > kRateLimit ? kRateDefault : rate;
}

void VxCefHandler::PaintRateSet(const CefRefPtr<CefBrowserHost>& host, INT rate) {
  XMLNodePtr node = PropsNode();
  if (!node.IsEmpty() && XMLParse::PropsIntGet(node, u"stat::fps.required", -1) == rate) return;
  host->SetWindowlessFrameRate(rate);
  if (!node.IsEmpty()) XMLParse::PropsIntSet(node, u"stat::fps.required", &rate, true, false);
}

SIZE VxCefHandler::ComputeViewSize(const VX_AV_PROPS& props) {
  XMLNodePtr node = PropsNode();
  auto intGet = [&](LPCWSTR key, INT def) { return node.IsEmpty() ? def : XMLParse::PropsIntGet(node, key, def); };
  double left = 0, top = 0, right = 0, bottom = 0;
  if (!node.IsEmpty()) {
    CComBSTR crop;
    XMLParse::PropsGetStr(node, u"crop", crop);
    double m[4];
    if (crop.m_str && SUCCEEDED(VxFrameConvert::CropParse(crop.m_str, m, -1.0)))
      left = m[0], top = m[1], right = m[2], bottom = m[3];
  }
  const LONG W = props.vidProps.nWidth, H = std::abs(props.vidProps.nHeight);
  LONG b = W >= intGet(u"width.min", 16) ? W : intGet(u"width.min", 16);
  if (const INT maxW = intGet(u"width.max", 1920); b > maxW) b = maxW;
  if (b <= 0) b = std::min<LONG>(W, 1920);
  LONG f = H >= intGet(u"height.min", 16) ? H : intGet(u"height.min", 16);
  // Keep the output's shape when a limit changed one side (a top-down output's negative height
  // counts by its size).
  if (W > 0 && H > 0 && (b >= W || f >= H)) {
    const double r = static_cast<double>(W) / H, m = f * r, t = b / r;
    if (b < W) {
      if (m < b) b = RoundHalfAway(m);
      else if (f > t) f = RoundHalfAway(t);
    } else {
      if (m > b) b = RoundHalfAway(m);
      else if (f < t) f = RoundHalfAway(t);
    }
  }
  // The view holds the picture and the margins; fractional margins are shares of the view.
  auto side = [](INT fixed, double before, double after, LONG inner) {
    LONG n = fixed;
    if (n > 0) return n;
    n = static_cast<LONG>(std::max(after, 0.0) + inner + std::max(before, 0.0));
    const double share = -(std::min(before, 0.0) + std::min(after, 0.0));
    if (share < 1) n = static_cast<LONG>(n / (1 - share) + 0.999);
    return n;
  };
  const INT width = intGet(u"width", 0), height = intGet(u"height", 0);
  SIZE size{side(width, left, right, b), side(height, top, bottom, f)};
  VX_ASSERT_TEXT_AT(kSource, size.cx > 0, "szFrame.cx > 0");
  size.cx += size.cx & 1;
  auto pixels = [](double margin, LONG over) {
    return margin > 0 ? static_cast<LONG>(margin) : RoundHalfAway(-margin * over);
  };
  RECT crop{pixels(left, size.cx), pixels(top, size.cy), pixels(right, size.cx), pixels(bottom, size.cy)};
  if (width <= 0) crop.right = size.cx - b - crop.left;
  if (height <= 0) crop.bottom = size.cy - crop.top - f;
  std::lock_guard lock(m_csFrame);
  m_rcCrop = crop;
  return size;
}

HRESULT VxCefHandler::SetViewSizeAndZoom(SIZE size, double zoom) {
  SIZE view;
  double known;
  LONGLONG paints;
  {
    std::lock_guard lock(m_csFrame);
    view = m_szView, known = m_dblZoom, paints = m_nPaintCount;
  }
  const bool resize = size.cx != view.cx || size.cy != view.cy;
  if (!resize && zoom == known) return S_FALSE;
  CefRefPtr<CefBrowserHost> host = GetBrowserHost();
  if (!host) return E_UNEXPECTED;
  XMLNodePtr node = PropsNode();
  // Before the first paint of a page the size waits for a later call.
  if (paints > 0 && resize) {
    {
      std::lock_guard lock(m_csFrame);
      m_szView = size;
    }
    if (!node.IsEmpty()) {
      const std::u16string text = CefString(std::to_string(size.cx) + ", " + std::to_string(size.cy)).ToU16String();
      XMLParse::PropsStringSet(node, u"stat::size", text.c_str(), true, false);
    }
    host->WasResized();
  }
  if (zoom != known) {
    const double level = std::log(zoom) / std::log(1.2);
    if (level != host->GetZoomLevel() || zoom == 1.0) host->SetZoomLevel(level);
    {
      std::lock_guard lock(m_csFrame);
      m_dblZoom = zoom;
    }
    if (!node.IsEmpty()) XMLParse::PropsDoubleSet(node, u"stat::zoom", &zoom, true, false);
  }
  return S_OK;
}

// Whole pixels of the scroll speeds go to the page; fractions wait for the next calls.
void VxCefHandler::ScrollStep() {
  XMLNodePtr node = PropsNode();
  if (node.IsEmpty()) return;
  const double h = XMLParse::PropsDoubleGet(node, u"scroll.speed_h", 0),
               v = XMLParse::PropsDoubleGet(node, u"scroll.speed_v", 0);
  if (h == 0 && v == 0) return;
  m_dblScrollH += h;
  m_dblScrollV += v;
  const int dx = static_cast<int>(m_dblScrollH), dy = static_cast<int>(m_dblScrollV);
  m_dblScrollH -= dx;
  m_dblScrollV -= dy;
  if (dx == 0 && dy == 0) return;
  char statement[256];
  snprintf(statement, sizeof statement, "document.body.scrollTop += %d; document.body.scrollLeft += %d;", dy, dx);
  CallPageFunction(CefString(statement).ToU16String(), u"", false);
}

// Under m_csFrame: the page's frame function with this frame's information; for the second field
// the same call half a frame later from the work queue. True when the page paces the paints: the
// function was called and the next call waits for a paint after it ("sync_paint").
bool VxCefHandler::PageFrameCall(bool secondField) {
  std::u16string function;
  {
    std::lock_guard lock(m_csPageFunctions);
    function = m_sOnFrame;
  }
  if (function.empty()) {
    SetEvent(m_shFrameReady);
    return false;
  }
  if (secondField) {
    const double frameDuration = VidPropsFrameDuration(&m_avProps.vidProps, 400000.0);
    m_clkFieldDue.TimeSet(-static_cast<LONGLONG>(frameDuration) / 2);
    m_tmFrame.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>((m_tmFrame.tcFrame.eTCFlags & ~kFieldMask) | kFieldFirst);
  }
  CallPageFunction(function, FrameInfoText(m_avProps, m_tmFrame), false);
  if (secondField) {
    m_tmFrame.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>((m_tmFrame.tcFrame.eTCFlags & ~kFieldMask) | kFieldSecond);
    SecondFieldQueue(FrameInfoText(m_avProps, m_tmFrame));
  }
  XMLNodePtr node = PropsNode();
  const bool synced = node.IsEmpty() || XMLParse::PropsBoolGet(node, u"sync_paint", 1);
  if (synced) ResetEvent(m_shFrameReady);
  else SetEvent(m_shFrameReady);
  return synced;
}

// The page has a frame function and "sync_paint" is on.
bool VxCefHandler::PagePaces() {
  {
    std::lock_guard lock(m_csPageFunctions);
    if (m_sOnFrame.empty()) return false;
  }
  XMLNodePtr node = PropsNode();
  return node.IsEmpty() || XMLParse::PropsBoolGet(node, u"sync_paint", 1);
}

void VxCefHandler::SecondFieldQueue(const std::u16string& text) {
  auto* item = new SecondFieldItem{text, CComPtr<VxCefHandler>(this)};
  if (!QueueUserWorkItem(&VxCefHandler::SecondField_Callback, item, 0)) delete item;
}

DWORD WINAPI VxCefHandler::SecondField_Callback(LPVOID context) {
  std::unique_ptr<SecondFieldItem> item(static_cast<SecondFieldItem*>(context));
  item->handler->SecondFieldRun(item->text);
  return 0;
}

void VxCefHandler::SecondFieldRun(const std::u16string& text) {
  const LONGLONG due = m_clkFieldDue.TimeGet();
  if (due < 0) WaitWithTimer(nullptr, m_htField, -due);
  const DWORD fieldWait = WaitForSingleObject(m_shFieldReady, kFieldWaitMs);
  ResetEvent(m_shFieldReady);
  const bool previousTaken = WaitForSingleObject(m_shFrameGot, 0) == WAIT_OBJECT_0;
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::SecondField_Callback", u"Wait:%ws/%ws AfterGet:%ws %ws Wait(FieldReady):%d",
              TimeText(m_clkFieldDue.TimeGet()).c_str(), TimeText(-due).c_str(),
              TimeText(m_clkWait.TimeFromMark()).c_str(), previousTaken ? u"!!! WARNING PREV NOT READY" : u"OK",
              static_cast<int>(fieldWait));
  std::u16string function;
  {
    std::lock_guard lock(m_csPageFunctions);
    function = m_sOnFrame;
  }
  if (!function.empty()) CallPageFunction(function, text, false);
  SetEvent(m_shFrameGot);
}

void VxCefHandler::FrameInfoAnswer() {
  std::u16string function;
  {
    std::lock_guard lock(m_csPageFunctions);
    function = m_sOnFrame;
  }
  if (function.empty()) return;
  std::u16string text;
  {
    std::lock_guard lock(m_csFrame);
    text = FrameInfoText(m_avProps, m_tmFrame);
  }
  CallPageFunction(function, text, false);
}

std::u16string VxCefHandler::FrameInfoText(const VX_AV_PROPS& props, const VX_TIME& time) {
  WCHAR timeText[256], timecode[64], video[256];
  std::u16string frameTime = FrameTimeToStr(&time, timeText, 256);
  std::replace(frameTime.begin(), frameTime.end(), u'\'', u'`');
  return u"time = '" + frameTime + u"' timecode = '" + TimecodeToStr(&time.tcFrame, timecode, 64, -1) +
         u"' vid_props = '" + VidPropsToStr(&props.vidProps, video, 256) + u"'";
}

// ---------------------------------------------------------------------------------------------
// Paint.
void VxCefHandler::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  const SIZE view = ViewSizeGet();
  const LONG w = view.cx > 0 ? view.cx : 1920, h = view.cy > 0 ? view.cy : 1080;
  rect.Set(0, 0, static_cast<int>(w), static_cast<int>(h));
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::GetViewRect", u"rect.Set(%d, %d, %d, %d)", 0, 0,
              static_cast<int>(w), static_cast<int>(h));
}

VxCefHandler::PaintView VxCefHandler::PaintViewGet() {
  std::lock_guard lock(m_csFrame);
  return PaintView{m_szView, m_rcCrop, m_avProps};
}

// Interlaced output (by its interlace value or its format's) with the "interlacing" setting.
bool VxCefHandler::FieldMode(const VX_AV_PROPS& output) {
  if (VidPropsFieldOrder(&output.vidProps) == 0) return false;
  XMLNodePtr node = PropsNode();
  return !node.IsEmpty() && XMLParse::PropsBoolGet(node, u"interlacing", 0);
}

void VxCefHandler::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                           const void* buffer, int width, int height) {
  if (type != PET_VIEW) return;
  if (GpuPipelineIsOn()) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCefHandler::OnPaint", u"OnPaint(GPU) %dx%d", width, height);
    return;
  }
  XMLNodePtr node = PropsNode();
  if (!node.IsEmpty()) XMLParse::PropsStringSet(node, u"stat::mode", u"CPU", true, false);
  const LONGLONG step = m_clkPaint.MarkStep();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  const int paintRate = host ? host->GetWindowlessFrameRate() : kRateDefault;
  PaintTake(browser, buffer, width, height, paintRate);
  // A page paced by its frame function gets one paint a frame request: the picture just made is
  // published at once, and the paint holds the browser until a request since the last paint has
  // called the page (or 300 ms), so that the browser's next picture is the page after that call.
  // Another page paints on the browser's timer, whose steady grid keeps its own clock even.
  const DWORD got = WaitForSingleObject(m_shFrameGot, PagePaces() ? kPaintWaitMs : 0);
  ResetEvent(m_shFrameGot);
  const CefRect first = dirtyRects.empty() ? CefRect() : dirtyRects[0];
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnPaint",
              u"Dirty Rects:%d [0]=%d,%d,%d,%d dwRes=%d FromGet:%ws FrameRate:%d, Step:%ws [%ws]",
              static_cast<int>(dirtyRects.size()), first.x, first.y, first.width, first.height, static_cast<int>(got),
              TimeText(m_clkGet.TimeFromMark()).c_str(), paintRate, TimeText(step).c_str(), u"CPU");
}

// The CPU paint's picture: cropped, cut to the view, stamped and published (in field mode one
// field, the frame published with the second).
void VxCefHandler::PaintTake(const CefRefPtr<CefBrowser>& browser, const void* buffer, int width, int height,
                             int paintRate) {
  const PaintView view = PaintViewGet();
  const bool fieldMode = FieldMode(view.output);
  const RECT& c = view.crop;
  if (view.view.cx != width || view.view.cy != height)
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnPaint", u"ERROR Size WRONG:%dx%d Need:%dx%d", width, height,
                static_cast<int>(view.view.cx), static_cast<int>(view.view.cy));
  if (!(c.top + c.bottom + 16 < height && c.top < height && c.left + c.right + 16 < width && c.left < width)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnPaint", u"ERROR Size WRONG:%dx%d Need:%dx%d CROP INVALID", width,
                height, static_cast<int>(view.view.cx), static_cast<int>(view.view.cy));
    return;
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnPaint", u"Size:%dx%d Need:%dx%d", width, height,
              static_cast<int>(view.view.cx), static_cast<int>(view.view.cy));
  const double rate = fieldMode ? paintRate / 2.0 : paintRate;
  CComPtr<IQvFrame> frame;
  bool secondHalf = false;
  if (fieldMode) {
    std::lock_guard lock(m_csFrame);
    frame = m_cpFieldFrame;
    m_cpFieldFrame.Release();
  }
  // The kept first field goes on only into a frame of this paint's size.
  if (frame) {
    VX_AV_PROPS kept{};
    frame->QvAVPropsGet(&kept, nullptr);
    secondHalf = kept.vidProps.nWidth == width - c.left - c.right &&
                 std::abs(kept.vidProps.nHeight) == height - c.top - c.bottom;
    if (!secondHalf) frame.Release();
  }
  if (!frame) frame = PaintFrameCreate(width, height, c, view.output, fieldMode, rate);
  if (!frame) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCefHandler::OnPaint", u"Failed to create frame from memory!");
    return;
  }
  // The destination: the frame's memory, or its GPU surface locked for writing.
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  LONG bytes = 0;
  LONGLONG address = 0;
  frame->QvVideoGetBytes(&bytes, &address);
  BYTE* out = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address));
  INT outStep = props.vidProps.nRowBytes;
  CComQIPtr<IQvFrameGPU> gpu;
  if (!out) gpu = frame;
  if (gpu) {
    QV_VID_PTR locked{};
    VX_VID_PROPS lockedProps{};
    if (SUCCEEDED(gpu->QvVideoLock(eQvLT_Write, 0, &lockedProps, &locked, nullptr))) {
      out = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(locked.lpVideoPlanes[0]));
      outStep = locked.cbVideoRowBytes[0];
    }
  }
  VX_ASSERT_TEXT_AT(kSource, out, "lpVideoOut");
  const INT srcStep = width * 4;
  const BYTE* src = static_cast<const BYTE*>(buffer) + c.top * srcStep + c.left * 4;
  const INT rows = std::abs(props.vidProps.nHeight), rowBytes = props.vidProps.nWidth * 4;
  if (out && buffer) {
    if (!fieldMode) {
      PlaneRowsCopy(src, srcStep, out, outStep, rowBytes, rows);
    } else {
      // One field: the second-first output starts with row 1; the frame's second paint the other.
      const INT firstRow = VidPropsFieldOrder(&view.output.vidProps) < 0 ? 1 : 0;
      const INT f = secondHalf ? 1 - firstRow : firstRow;
      PlaneRowsCopy(src + f * srcStep, srcStep * 2, out + f * outStep, outStep * 2, rowBytes, (rows - f + 1) / 2);
    }
  }
  if (gpu && out) gpu->QvVideoUnlock();
  if (fieldMode && !secondHalf) {
    {
      std::lock_guard lock(m_csFrame);
      m_cpFieldFrame = frame;
    }
    SetEvent(m_shFieldReady);
    return;
  }
  frame = PaintCentreCut(frame, width, height, view);
  PaintPublish(frame, browser, rate, 333666.666666);
}

CComPtr<IQvFrame> VxCefHandler::PaintFrameCreate(int width, int height, const RECT& crop, const VX_AV_PROPS& output,
                                                 bool fieldMode, double rate) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return nullptr;
  VX_AV_PROPS props{};
  VX_VID_PROPS& v = props.vidProps;
  v.eVideoFormat = eVxVF_Custom;
  v.fccType = Transparency() == 0 ? eQvCC_RGB32 : eQvCC_ARGB32;
  v.nWidth = width - crop.left - crop.right;
  v.nHeight = -(height - crop.top - crop.bottom);
  v.nRowBytes = ((v.nWidth + 1) & ~1) * 4;
  // The interlace of the output as its field order says (a format's default resolved), since the
  // frame's own format is custom.
  const INT order = VidPropsFieldOrder(&output.vidProps);
  v.eInterlace = !fieldMode ? eVxI_Progressive : order < 0 ? eVxI_Field2First : eVxI_Field1First;
  v.dblRate = rate;
  CComPtr<IUnknown> made;
  CComBSTR hints(u"no_fill=true");
  if (FAILED(factory->QvFrameCreateFromMem(&props, 0, 0, 0, &made, hints)) || !made) return nullptr;
  CComQIPtr<IQvFrame> frame(made);
  return CComPtr<IQvFrame>(frame.p);
}

// A paint of another size than the view: the view's cropped picture from its centre.
CComPtr<IQvFrame> VxCefHandler::PaintCentreCut(CComPtr<IQvFrame> frame, int width, int height, const PaintView& view) {
  if (view.view.cx <= 0 || view.view.cy <= 0 || (view.view.cx == width && view.view.cy == height)) return frame;
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  const LONG fw = props.vidProps.nWidth, fh = std::abs(props.vidProps.nHeight);
  const LONG cw = std::min<LONG>(fw, view.view.cx - view.crop.left - view.crop.right),
             ch = std::min<LONG>(fh, view.view.cy - view.crop.top - view.crop.bottom);
  if (cw <= 0 || ch <= 0) return frame;
  QV_RECT rect{};
  rect.dblX = std::min<LONG>(std::abs(width - view.view.cx) / 2, fw - cw);
  rect.dblY = std::min<LONG>(std::abs(height - view.view.cy) / 2, fh - ch);
  rect.dblWidth = cw;
  rect.dblHeight = ch;
  CComPtr<IQvFrame> cut;
  if (SUCCEEDED(frame->QvCut(0, &rect, &cut.p)) && cut) return cut;
  return frame;
}

VX_TIME VxCefHandler::PaintTime(LONGLONG n, double rate, double defaultDuration) {
  double d = FrameDurationNormalize(rate, 0);
  if (d <= 0) d = defaultDuration;
  VX_TIME time{};
  time.rtStartTime = VxRound(n * d);
  time.rtEndTime = VxRound((n + 1) * d);
  time.tcFrame = VxTimecode::FromFrames(n, rate > 0 ? rate : VX_TIME_SECOND / d, false);
  time.eFFlags = static_cast<eVxFrameFlags>(eQvF_Live | (n == 0 ? eQvF_Break : 0));
  return time;
}

VX_TIME VxCefHandler::PaintTimeNext(double rate, double defaultDuration) {
  LONGLONG n;
  {
    std::lock_guard lock(m_csFrame);
    n = m_nPaintCount;
  }
  return PaintTime(n, rate, defaultDuration);
}

void VxCefHandler::PaintStatsWrite(const CComPtr<IQvFrame>& frame, const CefRefPtr<CefBrowser>& browser) {
  XMLNodePtr node = PropsNode();
  if (node.IsEmpty()) return;
  if (browser) {
    const std::u16string url = browser->GetMainFrame()->GetURL().ToU16String();
    XMLParse::PropsStringSet(node, u"stat::path", url.c_str(), true, false);
  }
  XMLNodePtr stat;
  if (node.Peek()->NodeGetByPath(stat, u"stat", true)) m_stat.Stat_OnFrame(frame, stat, u"VxCefHandler");
}

void VxCefHandler::PaintCountUp() {
  std::lock_guard lock(m_csFrame);
  ++m_nPaintCount;
}

void VxCefHandler::PaintPublish(CComPtr<IQvFrame> frame, CefRefPtr<CefBrowser> browser, double rate,
                                double defaultDuration) {
  VX_TIME time = PaintTimeNext(rate, defaultDuration);
  frame->QvTimeSet(&time);
  PaintStatsWrite(frame, browser);
  PaintCountUp();
  FramePublish(frame);
}

// The painted frame waits for the output behind the earlier ones.
void VxCefHandler::FramePublish(const CComPtr<IQvFrame>& frame) {
  std::lock_guard lock(m_csFrame);
  {
    std::unique_lock frameLock(m_lockFrame);
    m_qFrames.push_back(frame);
    while (m_qFrames.size() > kFramesQueued) m_qFrames.pop_front();
  }
  SetEvent(m_shFrameReady);
}

// The generator's frame roads: frames of a plug-in chain (OnMediaReceive, also behind
// IQvProcess), buffers and bitmaps of a direct caller, all ending in one core that runs the clock
// and draws the items; around it the output rectangle (the video squeezed into a rectangle over a
// background), the drawing on a copy, and the overlay worker that renders the titles on a thread
// of its own.
#include <algorithm>
#include <tuple>
#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxColors.h"
#include "Base/VxFourCC.h"
#include "Base/VxFrameFactory.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "Items/CGPicture.h"
#include "TypeLib/Internal.h"
#include "gdiplus.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenMix";
// The longest a frame waits in OverlayARGB for the worker's previous rendering. When it runs out,
// the frame takes whatever overlay was finished last and goes on.
constexpr DWORD kOverlayWaitMs = 10;
// The overlay worker holds its last canvases: the one it draws, the last one shown, the one a frame
// may still be laying over itself. The oldest one it lets go is free again for the next canvas, so
// a title that comes on finds picture memory in use already: a fresh 1080 canvas costs two thousand
// page faults, on a busy machine more than a frame waits for its overlay.
constexpr size_t kOverlayCanvasesKept = 3;
// How long a frame waits for the items lock: a drawing of the usual length ends within it and the
// frame gets the overlay it finishes; a longer one (a large picture made anew) does not hold the
// frame up.
constexpr DWORD kItemsLockWaitMs = 25;

bool Is10BitPacked(DWORD fcc) { return fcc == static_cast<DWORD>(eQvCC_r210) || fcc == static_cast<DWORD>(eQvCC_v210); }

// eVxI_Default leaves the choice to the video format. Only the two field orders count as
// interlaced; a mode that is neither is scaled as a whole frame.
bool IsInterlaced(const VX_VID_PROPS& props) {
  const LONG mode = props.eInterlace == eVxI_Default ? VideoFormatInterlace(props.eVideoFormat) : props.eInterlace;
  return mode == eVxI_Field1First || mode == eVxI_Field2First;
}

// A null rectangle becomes all zeros, which RectFull reads as full and SetVideoOutputRect_Int
// widens to the whole picture.
CGRect FromRect(const RECT* rect) {
  return rect ? CGRect{{double(rect->left), double(rect->top), double(rect->right), double(rect->bottom)}} : CGRect{};
}

LONG Abs(LONG v) { return v < 0 ? -v : v; }

}  // namespace

// ---- the output rectangle ----

bool CCoCharGen::RectFull(const CGRect& r, LONG width, LONG height) {
  // An empty or inverted rectangle counts as full. The all-zero value left by VideoOutputReset
  // therefore means "no rectangle" and fits any frame size.
  if (r.v[0] >= r.v[2] || r.v[1] >= r.v[3]) return true;
  // The test is made on rounded edges, as the scaler gets them, so fractions left over from a
  // timed change do not make a full rectangle look partial.
  const RECT i = RectRound(r);
  return i.left == 0 && i.top == 0 && i.right == width && i.bottom == Abs(height);
}

RECT CCoCharGen::RectRound(const CGRect& r) { return {CGRound(r.v[0]), CGRound(r.v[1]), CGRound(r.v[2]), CGRound(r.v[3])}; }

// Moves the rectangles and the background colour one step along a timed change and returns true
// while the change goes on. It takes no lock itself: on the frame road OnMediaReceive holds
// m_csOutput around it.
bool CCoCharGen::VideoOutputStep() {
  OutputRect& o = m_output;
  bool moving = false;
  // The results are gathered with |=, which does not short-circuit, so the target rectangle still
  // steps when the source has already reported movement. A rectangle whose step is all zeros is
  // left alone.
  for (auto [current, step, target] : {std::tuple{&o.source, &o.sourceStep, &o.sourceTarget},
                                       std::tuple{&o.target, &o.targetStep, &o.targetTarget}})
    if (std::any_of(std::begin(step->v), std::end(step->v), [](double d) { return d != 0; }))
      moving |= Doubles4StepToward(current->v, step->v, target->v);
  if (std::any_of(std::begin(o.colorStep), std::end(o.colorStep), [](double d) { return d != 0; }))
    moving |= ColorStepToward(o.color, o.colorStep, o.colorTarget);
  // The counted end of a timed change puts every value on its target, whatever the sums drifted.
  if (moving && o.steps > 0 && --o.steps == 0) {
    // With steps at 4, four calls count 3, 2, 1, 0; the fourth copies the targets over the summed
    // values, clears the steps and reports the end of the change.
    o.source = o.sourceTarget;
    o.target = o.targetTarget;
    std::copy(std::begin(o.colorTarget), std::end(o.colorTarget), o.color);
    o.sourceStep = o.targetStep = CGRect{};
    std::fill(std::begin(o.colorStep), std::end(o.colorStep), 0.0);
    moving = false;
  }
  if (!moving) o.steps = 0;
  return moving;
}

// Without "all" a running change is dropped and the picture stays where it had got to. With "all"
// the rectangles also go back to zeros, meaning full, and the colour to zero.
void CCoCharGen::VideoOutputReset(bool all) {
  OutputRect& o = m_output;
  o.sourceStep = o.targetStep = o.sourceTarget = o.targetTarget = CGRect{};
  std::fill(std::begin(o.colorStep), std::end(o.colorStep), 0.0);
  std::fill(std::begin(o.colorTarget), std::end(o.colorTarget), 0.0);
  o.steps = 0;
  if (!all) return;
  o.source = o.target = CGRect{};
  std::fill(std::begin(o.color), std::end(o.color), 0.0);
}

// Packs the colour in the byte order in which SetVideoOutputRect_Int took it apart: {16, 32, 48,
// 255} gives 0xFF302010. The values may be fractions in the middle of a change, hence the rounding
// and the clamp to a byte.
DWORD CCoCharGen::BackColor() const {
  const double* c = m_output.color;
  auto byte = [](double v) { return static_cast<DWORD>(std::clamp(CGRound(v), 0, 255)); };
  return byte(c[0]) | byte(c[1]) << 8 | byte(c[2]) << 16 | byte(c[3]) << 24;
}

HRESULT CCoCharGen::SetVideoOutputRectWithDelay(RECT* _prcSource, RECT* _prcTarget, LONG _crBackColor,
                                                LONG _bTopmostVideo, LONG _nMsecDelay, LONG _nMsecForChange) {
  // A delayed start is refused outright and nothing is changed; a duration for the change itself
  // is accepted.
  if (_nMsecDelay != 0) return E_NOTIMPL;
  return SetVideoOutputRect_Int(_prcSource, _prcTarget, _crBackColor, _bTopmostVideo, _nMsecForChange);
}

HRESULT CCoCharGen::SetVideoOutputRect_Int(const RECT* source, const RECT* target, LONG color, LONG topVideo,
                                           LONG changeMs) {
  const LONG width = m_format.nWidth, height = Abs(m_format.nHeight);
  // Each axis is completed on its own: on a 1920x1080 picture {0,100,0,500} becomes
  // {0,100,1920,500}. A rectangle still empty or inverted after that, such as {800,0,200,0}, is
  // replaced by the whole picture.
  auto normalise = [&](const RECT* given) {
    CGRect r = FromRect(given);
    if (r.v[0] == 0 && r.v[2] == 0) r.v[2] = width;
    if (r.v[1] == 0 && r.v[3] == 0) r.v[3] = height;
    if (r.v[0] >= r.v[2] || r.v[1] >= r.v[3]) r = {{0, 0, double(width), double(height)}};
    return r;
  };
  const CGRect src = normalise(source), dst = normalise(target);
  const double rgba[4] = {double(color & 0xFF), double((color >> 8) & 0xFF), double((color >> 16) & 0xFF),
                          double((static_cast<DWORD>(color) >> 24) & 0xFF)};
  // The duration is counted in fields for interlaced output, so 10 frames make 20 steps.
  // SqueezeCpu uses two per interlaced frame: one between the fields and one at the end of the
  // frame.
  LONG steps = MsecToFrames(changeMs);
  if (m_eInterlace != eCGI_Progressive) steps *= 2;
  std::lock_guard<std::mutex> lock(m_csOutput);
  OutputRect& o = m_output;
  const CGRect whole{{0, 0, double(width), double(height)}};
  if (steps > 0) {
    // "No rectangle" is stored as zeros, and a change starting there would grow out of the top
    // left corner. The start is therefore written out as the whole picture before the steps are
    // worked out.
    const CGRect from = RectFull(o.source, width, height) ? whole : o.source;
    const CGRect to = RectFull(o.target, width, height) ? whole : o.target;
    o.source = from;
    o.target = to;
    o.sourceTarget = src;
    o.targetTarget = dst;
    o.sourceStep = CGRectStep(from, src, steps);
    o.targetStep = CGRectStep(to, dst, steps);
    // Each colour byte gets an equal share per step: from 0 to 200 in 10 steps adds 20 each time.
    // The start is the colour of the moment, so a new change can take over from one still running.
    for (int i = 0; i < 4; ++i) {
      o.colorTarget[i] = rgba[i];
      o.colorStep[i] = (rgba[i] - o.color[i]) / steps;
    }
    o.steps = steps;
  } else {
    o.source = o.sourceTarget = src;
    o.target = o.targetTarget = dst;
    std::copy(rgba, rgba + 4, o.color);
    std::copy(rgba, rgba + 4, o.colorTarget);
    o.steps = 0;
  }
  // Set under m_csOutput together with the rectangles, so a frame does not see new rectangles with
  // the old order of video and titles.
  m_bTopVideo = topVideo != 0;
  return S_OK;
}

// Steps left in the timed change, 0 when none is running. They are fields rather than frames when
// the generator is interlaced.
LONG CCoCharGen::OutputTransitionSteps() {
  std::lock_guard<std::mutex> lock(m_csOutput);
  return m_output.steps;
}

RECT CCoCharGen::OutputTargetRect() {
  std::lock_guard<std::mutex> lock(m_csOutput);
  return RectRound(m_output.target);
}

// ---- the plug-in road ----

HRESULT CCoCharGen::OnMediaReceive(LONGLONG, IUnknown*, IUnknown* _pFrame, IUnknown** _ppFrameResult) {
  // Cleared first, so that every early return leaves the caller a null result. S_FALSE means the
  // frame was not handled here: it is no IVxFrame_I, has no valid video format, or was declined by
  // SqueezeCpu.
  if (_ppFrameResult) *_ppFrameResult = nullptr;
  if (!_pFrame) return E_INVALIDARG;
  CComQIPtr<IVxFrame_I> input(_pFrame);
  if (!input) return S_FALSE;
  // Held to the end, so frames pass one at a time. m_csItems is taken and released inside
  // HasItemsNow before m_csOutput is locked, so those two are not nested at this point.
  std::lock_guard<std::mutex> frameLock(m_csFrame);
  VX_AV_PROPS props{};
  input->FrameAVPropsGet(&props);
  if (!VidPropsIsValid(&props.vidProps, false)) return S_FALSE;
  const LONG width = props.vidProps.nWidth, height = Abs(props.vidProps.nHeight);
  const bool items = HasItemsNow();
  // Held from the test of the rectangles until the step at the end of the frame, so a new output
  // rectangle cannot arrive between choosing the road and scaling the picture.
  std::unique_lock<std::mutex> outLock(m_csOutput);
  const bool fullSource = RectFull(m_output.source, width, height);
  const bool fullTarget = RectFull(m_output.target, width, height);
  CComPtr<IUnknown> result;
  const bool squeezed = !fullSource || !fullTarget;
  if (squeezed) {
    // A squeezed picture needs a new frame to go into. When the caller passes no result pointer,
    // the squeeze functions get null and answer E_POINTER instead of writing into the input.
    IUnknown** made = _ppFrameResult ? &result.p : nullptr;
    const HRESULT hr = props.vidProps.eGPUFlags ? SqueezeGpu(_pFrame, props, items, made) : SqueezeCpu(_pFrame, items, made);
    if (hr != S_OK) return hr;
  } else if (m_settings.Int(u"ExtraBuffer.Mode", 0) != 0 && _ppFrameResult && items) {
    // With ExtraBuffer.Mode set, the titles go onto a full copy and the input keeps its picture.
    // Without items nothing would be drawn, so the copy is saved and the input itself goes on.
    CComPtr<IVxFrame> clone;
    input->FrameClone(&clone, eQvC_Full, static_cast<eQvCC>(0));
    result = clone;
  } else {
    result = _pFrame;
  }
  if (!result) return E_OUTOFMEMORY;
  VideoOutputFrameEnd(fullSource, fullTarget);
  const bool topVideo = m_bTopVideo;
  // Released before the titles are drawn, so a caller setting a new rectangle does not wait for
  // that drawing. The top-video flag was copied while the lock was still held.
  outLock.unlock();
  TitlesOnResult(result, items, topVideo, squeezed);
  if (_ppFrameResult) *_ppFrameResult = result.Detach();
  return S_OK;
}

// Tries the items lock at once and then after each of up to 25 one-millisecond sleeps. If a
// drawing still holds it, the answer is the one remembered from the last successful look, which
// may be out of date.
bool CCoCharGen::HasItemsNow() {
  std::unique_lock<std::recursive_mutex> lock(m_csItems, std::try_to_lock);
  for (DWORD waited = 0; !lock.owns_lock() && waited < kItemsLockWaitMs; ++waited) {
    Sleep(1);
    lock.try_lock();
  }
  if (lock.owns_lock()) m_bHasItems.store(!m_mapItems.empty());
  return m_bHasItems.load();
}

// Titles over the frame that leaves. Under top video the titles of a squeezed frame lie under the
// video already; without a rectangle the video covers them: nothing is drawn, and the clock goes
// on only where it would without a drawing (no items and no overlay worker).
void CCoCharGen::TitlesOnResult(IUnknown* result, bool items, bool topVideo, bool squeezed) {
  const bool worker = m_settings.Bool(u"Overlay.Thread", true);
  if (topVideo && (squeezed || worker || items)) return;
  CComQIPtr<IVxFrame_I> frame(result);
  VX_TIME time{};
  VX_AV_PROPS props{};
  BYTE* video = nullptr;
  LONG cbVideo = 0;
  frame->FrameAllGet_I(&time, &props, nullptr, nullptr, &video, &cbVideo);
  VX_VID_PROPS canvas;
  GpuCanvasPropsGet(canvas, props.vidProps, props.vidProps.eGPUFlags != 0);
  if (worker) {
    // Without items the target is null: the worker still renders for this time, which keeps its
    // clock going, but nothing is laid over the frame.
    OverlayARGB(items ? result : nullptr, &time, &canvas);
  } else if (items) {
    LONG drawn = 0;
    OnVideo(props.vidProps, &time, video, result, &drawn);
  } else {
    // With neither worker nor items, the clock and the format are still brought up to date, so an
    // item added later starts from the right time and size.
    OnSampleTime(time.rtStartTime);
    UpdateCGRes(canvas);
  }
}

void CCoCharGen::TitlesUnderVideo(IUnknown* frame, const VX_VID_PROPS& props, const VX_TIME& time, BYTE* pixels,
                                  bool items) {
  // Called after the background is filled and before the video is laid on, so that the video
  // covers the titles. With the worker on, the overlay goes onto the new frame; otherwise the
  // items are drawn straight into it.
  if (m_settings.Bool(u"Overlay.Thread", true)) {
    OverlayARGB(items ? frame : nullptr, &time, &props);
    return;
  }
  LONG drawn = 0;
  OnVideo(props, &time, pixels, frame, &drawn);
}

// Builds a new frame of the input's format in layers: background, titles if the video is on top,
// then the scaled video. The input is only read; its time, audio and strings are carried over.
HRESULT CCoCharGen::SqueezeCpu(IUnknown* input, bool items, IUnknown** result) {
  CComQIPtr<IVxFrame_I> in(input);
  // The pixels are read directly below, so work still pending on the frame has to end first.
  if (CComQIPtr<IQvFrame> qv(input); qv) qv->QvWaitAsync();
  VX_TIME time{};
  VX_AV_PROPS props{};
  BYTE *audio = nullptr, *video = nullptr;
  LONG cbAudio = 0, cbVideo = 0;
  in->FrameAllGet_I(&time, &props, &audio, &cbAudio, &video, &cbVideo);
  // A frame without pixels in memory, or in a packed 10-bit format, is declined. OnMediaReceive
  // returns the S_FALSE as it is, with no result frame.
  if (!video || Is10BitPacked(props.vidProps.fccType)) return S_FALSE;
  if (!result) return E_POINTER;
  CComPtr<IUnknown> made;
  if (FAILED(FrameCreateSized(static_cast<INT>(VidPropsBufferSize(&props.vidProps)), &made)) || !made)
    return E_OUTOFMEMORY;
  CComQIPtr<IVxFrame_I> out(made);
  if (!out) return E_OUTOFMEMORY;
  out->FrameAVPropsSet(&props);
  out->FrameTimeSet(&time);
  if (audio && cbAudio > 0) out->FrameAudioSet_I(cbAudio, audio);
  FrameStringsCopy(input, made);
  BYTE* target = nullptr;
  LONG cbTarget = 0;
  out->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &target, &cbTarget);
  if (!target) return E_OUTOFMEMORY;
  OutputBackgroundFill(target, props.vidProps);
  if (m_bTopVideo) TitlesUnderVideo(made, props.vidProps, time, target, items);
  OutputVideoScale(video, target, props.vidProps, IsInterlaced(props.vidProps));
  *result = made.Detach();
  return S_OK;
}

void CCoCharGen::OutputBackgroundFill(BYTE* target, const VX_VID_PROPS& props, LONG extraOffset) {
  // A full target is covered by the video completely, so the fill would be wasted. Otherwise the
  // new frame needs it, since the scaler writes the target rectangle alone.
  if (RectFull(m_output.target, props.nWidth, Abs(props.nHeight))) return;
  // The alpha of the set colour is replaced by opaque here; SqueezeGpu passes all four bytes on.
  const DWORD colour = (BackColor() & 0xFFFFFF) | 0xFF000000u;
  PictureColorFill(target, props, colour);
  if (extraOffset > 0) PictureColorFill(target + extraOffset, props, colour);
}

void CCoCharGen::OutputVideoScale(const BYTE* video, BYTE* target, const VX_VID_PROPS& props, bool interlaced,
                                  LONG extraOffset) {
  const INT quality = m_settings.Int(u"output_rect.scaling_quality", 0);
  // Both views of a stereo picture with the same rectangles.
  auto scale = [&](INT field) {
    ScaleInto(video, target, props, field, quality);
    if (extraOffset > 0) ScaleInto(video + extraOffset, target + extraOffset, props, field, quality);
  };
  if (!interlaced) {
    scale(-1);
    return;
  }
  // The second field is shown later than the first, so the rectangle moves on between them and a
  // timed change runs at field rate. VideoOutputFrameEnd then makes the step towards the next
  // frame.
  scale(0);
  VideoOutputStep();
  scale(1);
}

void CCoCharGen::VideoOutputFrameEnd(bool fullSource, bool fullTarget) {
  // Once nothing moves, a rectangle that was full is stored as zeros. Left as {0,0,1920,1080}, it
  // would turn into a partial one when a larger frame arrives.
  if (VideoOutputStep()) return;
  if (fullSource) m_output.source = m_output.sourceTarget = CGRect{};
  if (fullTarget) m_output.target = m_output.targetTarget = CGRect{};
}

// The source rectangle of the input into the target rectangle of the output; "none" (the whole
// frame) for a full rectangle.
HRESULT CCoCharGen::ScaleInto(const BYTE* from, BYTE* to, const VX_VID_PROPS& props, INT field, INT quality) {
  const LONG width = props.nWidth, height = Abs(props.nHeight);
  const RECT src = RectRound(m_output.source), dst = RectRound(m_output.target);
  const bool fullSource = RectFull(m_output.source, width, height), fullTarget = RectFull(m_output.target, width, height);
  return PictureScale(from, to, props, fullSource ? nullptr : &src, fullTarget ? nullptr : &dst, quality,
                      field);
}

HRESULT CCoCharGen::SqueezeGpu(IUnknown* input, const VX_AV_PROPS& avProps, bool items, IUnknown** result) {
  if (!result) return E_POINTER;
  CComQIPtr<IQvFrame> in(input);
  VX_TIME time{};
  if (in) in->QvTimeGet(&time);
  VX_AV_PROPS props = avProps;
  LONG samples = 0;
  if (in) in->QvAVPropsGet(&props, &samples);
  LONGLONG audio = 0;
  LONG cbAudio = 0;
  // The audio is handed to the new frame when it is created, which is why the overlay of the input
  // further down is told "audio=false".
  if (in) in->QvAudioGetBytes(&cbAudio, &audio);
  // The new frame is filled with the background colour by its options.
  const DWORD color = BackColor();
  WCHAR colorText[VX_COLOR_TEXT_MAX];
  const std::u16string options = std::u16string(u"color=") + ColorToStr(color, colorText);
  IQvFactory* factory = QvFactory_Get();
  CComPtr<IUnknown> made;
  if (!factory || FAILED(factory->QvFrameCreateFromMem(&props, 0, samples, audio, &made, CComBSTR(options.c_str()))) ||
      !made)
    return E_OUTOFMEMORY;
  CComQIPtr<IQvFrame> out(made);
  if (out) out->QvTimeSet(&time);
  if (m_bTopVideo) TitlesUnderVideo(made, props.vidProps, time, nullptr, items);
  // The step comes before the rectangles are read, so this frame already shows the position after
  // it.
  VideoOutputStep();
  const LONG width = props.vidProps.nWidth, height = Abs(props.vidProps.nHeight);
  if (RectFull(m_output.target, width, height) || !in || !out) {
    *result = input;
    // The result is written into the bare pointer of a CComPtr in OnMediaReceive, which releases
    // it later. The input therefore needs a reference of its own, and the prepared frame is
    // dropped.
    input->AddRef();
    return S_OK;
  }
  const RECT src = RectRound(m_output.source), dst = RectRound(m_output.target);
  // The target is given as position and size: {960,0,1920,540} becomes x 960, y 0, width 960,
  // height 540. The source rectangle goes the same way, but in the option text.
  QV_RECT rect{double(dst.left), double(dst.top), double(dst.right - dst.left), double(dst.bottom - dst.top),
               eQvRT_Absolute};
  WCHAR text[128];
  swprintf(text, std::size(text), u"audio=false src.x=%d src.y=%d src.w=%d src.h=%d", static_cast<INT>(src.left),
           static_cast<INT>(src.top), static_cast<INT>(src.right - src.left), static_cast<INT>(src.bottom - src.top));
  out->QvOverlayRect(in, nullptr, &rect, eQvOF_NoAR, 1.0, CComBSTR(text));
  FrameStringsCopy(input, made);
  *result = made.Detach();
  return S_OK;
}

void CCoCharGen::GpuCanvasPropsGet(VX_VID_PROPS& out, const VX_VID_PROPS& frame, bool gpu) {
  out = frame;
  const INT limit = m_settings.Int(u"gpu_pipeline.max_width", 0);
  if (frame.nWidth <= 0 || !gpu || limit <= 0 || limit >= frame.nWidth) return;
  // The limit is raised to at least 720, capped at the frame width and rounded up to a multiple of
  // 32. For a 3840x2160 frame a limit of 1900 gives 1920x1080, and a limit of 100 gives 736x414.
  const LONG width = ((std::min<LONG>(std::max<LONG>(limit, 720), frame.nWidth) + 31) / 32) * 32;
  LONG height = CGRound(static_cast<double>(Abs(frame.nHeight)) * width / frame.nWidth);
  height += height & 1;
  out.nWidth = width;
  out.nHeight = height;
  // The row size copied from the frame belongs to the old width; zero lets VidPropsRowBytesFix
  // work it out anew.
  out.nRowBytes = 0;
  VidPropsRowBytesFix(&out, false, false);
}

// ---- the overlay worker ----

HRESULT CCoCharGen::OverlayARGB(IUnknown* target, const VX_TIME* time, const VX_VID_PROPS* props) {
  // Leaves a request for this time with the worker and lays the last finished overlay over the
  // target. That overlay is taken before the worker wakes, so it normally belongs to the request
  // before, and titles trail by one frame.
  if (!props) return E_POINTER;
  if (!time) return E_POINTER;
  // A manual-reset event that starts signalled: the first frame has no rendering to wait for and
  // passes at once.
  if (!m_hOverlayReady) m_hOverlayReady = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (!m_overlayThread.IsRunning()) {
    // A worker starts from no request and no rendering, before this frame's request is stored.
    {
      std::lock_guard<std::mutex> lock(m_csOverlay);
      m_overlayProps = {};
      m_pOverlay.Release();
    }
    m_overlayThread.StartThread(this, 1);
  }
  WaitForSingleObject(m_hOverlayReady, kOverlayWaitMs);
  CComPtr<IUnknown> overlay;
  {
    // Storing the request, taking the overlay and resetting the event form one step under the
    // lock. The worker publishes and signals under the same lock, so its signal cannot fall in
    // between and be lost.
    std::lock_guard<std::mutex> lock(m_csOverlay);
    m_overlayProps = *props;
    m_overlayTime = *time;
    m_nOverlayPriority = GetThreadPriority(GetCurrentThread());
    overlay = m_pOverlay;
    ResetEvent(m_hOverlayReady);
  }
  // Woken after the request is stored; the other way round the worker could read the old one and
  // sleep through the new one.
  m_overlayThread.WakeThread();
  if (!overlay || !target) return S_FALSE;
  CComQIPtr<IQvFrame> to(target), from(overlay);
  if (to && from) {
    // The rectangle is relative, 0 to 1 on both axes, so a canvas made smaller by
    // GpuCanvasPropsGet is stretched over the whole frame.
    QV_RECT all{0, 0, 1.0, 1.0, eQvRT_Relative};
    return to->QvOverlayRect(from, nullptr, &all, eQvOF_NoAR, 1.0, nullptr);
  }
  CComQIPtr<IVxFrame> vxTo(target), vxFrom(overlay);
  return vxTo && vxFrom ? vxTo->FrameOverlay(vxFrom, nullptr, 0, 0, 1.0, nullptr) : S_FALSE;
}

// One entry for both threads of the object: the index tells the file check from the overlay
// worker, which is started with index 1.
DWORD CCoCharGen::WorkerThread(CSimpleThreadBase<CCoCharGen>* thread) {
  if (thread->Index() == kCheckThreadIndex) return thread->Owner()->CheckFileThread();
  return thread->Owner()->RunThreadEx();
}

DWORD CCoCharGen::RunThreadEx() {
  for (;;) {
    // The wait has no end of its own, so stopping the thread takes a wake as well; the running
    // flag is looked at right after it. Requests are overwritten, not queued: a slow rendering
    // skips to the newest.
    WaitForSingleObject(m_overlayThread.WakeEvent(), INFINITE);
    if (!m_overlayThread.IsRunning()) break;
    VX_VID_PROPS request;
    VX_TIME time;
    INT priority = THREAD_PRIORITY_NORMAL;
    {
      // The request is copied and the lock let go before drawing, so a frame can store its next
      // request while this one is still being rendered.
      std::lock_guard<std::mutex> lock(m_csOverlay);
      request = m_overlayProps;
      time = m_overlayTime;
      priority = m_nOverlayPriority;
    }
    // The frame thread waits for this rendering: it is drawn at that thread's priority.
    VxThreads::PriorityFollow(priority);
    if (!VidPropsIsValid(&request, false)) continue;
    CComPtr<IUnknown> canvas;
    LONG drawn = 0;
    VX_AV_PROPS props{};
    props.vidProps = request;
    props.vidProps.fccType = eQvCC_ARGB32;
    // The canvas is top-down ARGB32 whatever the frame's format is, as the overlay needs alpha.
    // The row size is worked out again for it.
    props.vidProps.nHeight = -Abs(request.nHeight);
    props.vidProps.nRowBytes = 0;
    VidPropsRowBytesFix(&props.vidProps, false, false);
    IQvFactory* factory = QvFactory_Get();
    if (factory &&
        SUCCEEDED(factory->QvFrameCreateFromMem(&props, 0, 0, 0, &canvas,
                                                CComBSTR(request.eGPUFlags ? u"gpu=true no_fill=true" : u"no_fill=true"))) &&
        canvas) {
      CComQIPtr<IQvFrame> frame(canvas);
      if (request.eGPUFlags && frame) frame->QvStrSet(CComBSTR(u"__split_fields_"), CComBSTR(u"copy"));
      if (frame) frame->QvTimeSet(&time);
      WCHAR timeText[64];
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::RunThreadEx", u"CCoCharGen::RunThreadEx(Time:%ls)\n",
                  RefTimeToStr(time.rtStartTime, timeText));
      LONG cbVideo = 0;
      LONGLONG video = 0;
      if (frame) frame->QvVideoGetBytes(&cbVideo, &video);
      BYTE* pixels = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(video));
      const PIC_PROPS picture{static_cast<DWORD>(eQvCC_ARGB32), props.vidProps.nWidth, props.vidProps.nHeight, 0};
      // Two formats go in: the request, so that the generator keeps the size and rate of the
      // video, and the picture, which says how the canvas memory is really laid out.
      OnVideo(request, &time, pixels, canvas, &drawn, &picture);
      m_overlayCanvases.push_back(canvas);
      if (m_overlayCanvases.size() > kOverlayCanvasesKept) m_overlayCanvases.pop_front();
    }
    std::lock_guard<std::mutex> lock(m_csOverlay);
    // When nothing was drawn the overlay becomes null, so titles that have gone off do not stay on
    // the following frames.
    m_pOverlay = drawn ? canvas : nullptr;
    SetEvent(m_hOverlayReady);
  }
  m_overlayCanvases.clear();
  return 0;
}

// ---- the core ----

HRESULT CCoCharGen::OnVideo(const VX_VID_PROPS& props, const VX_TIME* time, BYTE* pixels, IUnknown* frame,
                            LONG* drawn, const PIC_PROPS* picture) {
  if (!pixels && !frame) return S_FALSE;
  // The format comes first, because the core refuses to draw while m_format has no buffer size.
  // The first frame also starts the generator if it is not running yet.
  UpdateCGRes(props);
  if (StateGet() != State_Running) MixingStart();
  VX_VID_PROPS fixed = props;
  VidPropsRowBytesFix(&fixed, false, false);
  WCHAR timeText[64];
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::OnVideo", u"CCoCharGen::OnVideo(Ptr:%08X Time:%ls)\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(pixels)),
              time ? RefTimeToStr(time->rtStartTime, timeText) : u"-");
  DWORD timecode = 0;
  // A negative flags value means the frame carries no timecode. The top bit marks a valid one, so
  // 00:00:00:00 can be told from none, which is 0.
  if (time && static_cast<LONG>(time->tcFrame.eTCFlags) >= 0)
    timecode = 0x80000000u | CGTimecodePack(time->tcFrame.nHours, time->tcFrame.nMinutes, time->tcFrame.nSeconds,
                                            time->tcFrame.nFrames);
  // Times count in units of 100 ns: 25000000 becomes 2.5 seconds. The core multiplies back and
  // rounds, so the fraction lost in the double does not shift the time.
  const double seconds = time ? static_cast<double>(time->rtStartTime) / 10000000.0 : 0.0;
  // Only RGB with a positive height is stored bottom-up; other formats are top-down whatever the
  // sign says.
  const bool topDown = !FourCCIsRGB(fixed.fccType) || fixed.nHeight < 0;
  return DoMixingOnMemoryAligned_I(pixels, fixed.nRowBytes, topDown, frame, seconds, timecode, drawn, picture);
}

HRESULT CCoCharGen::UpdateCGRes(const VX_VID_PROPS& props) {
  VX_VID_PROPS fixed = props;
  VidPropsRowBytesFix(&fixed, false, false);
  WCHAR text[256];
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::UpdateCGRes", u"CCoCharGen(%08X)::UpdateCGRes(%ls)\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), VidPropsToStr(&fixed, text));
  const LONG format = fixed.eVideoFormat;
  // Bit 0x200 is looked at first, so it wins if both are set. With neither, the empty text clears
  // what an earlier frame left.
  m_settings.Set(u"3d-view", format & 0x200 ? u"side" : format & 0x400 ? u"top" : u"");
  WCHAR fourcc[16] = {};
  const LPCWSTR name = CGFourCCName(static_cast<DWORD>(fixed.fccType));
  CComBSTR space(name ? name : FourCCToStr(static_cast<DWORD>(fixed.fccType), fourcc));
  CG_VIDEO_PROPS video{fixed.dblRate, space, fixed.nWidth, Abs(fixed.nHeight),
                       static_cast<eCG_Interlace>(InterlaceNormalize(fixed.eInterlace)), fixed.nAspectX, fixed.nAspectY};
  const HRESULT hr = VideoPropsStore(video, CGFourCCFromName(space), false);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::UpdateCGRes", u"###Assert### SetVideoProperties hr=0x%08X\n",
                static_cast<DWORD>(hr));
  return hr;
}

// Without keying the alpha channel is not wanted, so ARGB32 is drawn as RGB32. The change is made
// on a copy and m_format keeps its type.
PIC_PROPS CCoCharGen::DrawingFormat() const {
  PIC_PROPS format = m_format;
  if (format.fccType == kCGFourCC_ARGB32 && !IsKeying()) format.fccType = kCGFourCC_RGB32;
  return format;
}

HRESULT CCoCharGen::DoMixingOnMemoryAligned_I(BYTE* pixels, LONG stride, bool topDown, IUnknown* frame, double seconds,
                                              DWORD timecode, LONG* drawn, const PIC_PROPS* picture) {
  if (!pixels && !frame) return E_POINTER;
  if (StateGet() != State_Running || CGBufferSize(&m_format) == 0) return VFW_E_NOT_RUNNING;
  const REFERENCE_TIME time = std::llround(seconds * 10000000.0);
  WCHAR timeText[64];
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::DoMixingOnMemory", u"CCoCharGen::DoMixingOnMemory(Ptr:%08X Time:%ls)\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(pixels)), RefTimeToStr(time, timeText));
  PIC_PROPS format = picture ? *picture : DrawingFormat();
  // A picture format from the caller is taken as it stands, and stride and direction are ignored.
  // Otherwise the stride in bytes becomes a width in pixels: 7680 bytes at 32 bits give 1920.
  // Formats under 8 bits are left out, as the division would be by zero.
  if (!picture) {
    format.nHeight = topDown ? -Abs(format.nHeight) : Abs(format.nHeight);
    const INT bits = FourCCBitsPerPixel(format.fccType);
    if (stride >= 1 && bits >= 8) format.nRowWidth = stride / (bits / 8);
  }
  // The clock moves before the drawing, so the items are drawn in their state for this time. If it
  // fails, nothing is drawn.
  if (const HRESULT hr = OnSampleTime(time); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::DoMixingOnMemory",
                u"###Err### CCoCharGen::DoMixingOnMemory() - OnSampleTime(%ls) FAILED: hr=0x%08X\n", timeText,
                static_cast<DWORD>(hr));
    return hr;
  }
  if (const HRESULT hr = OverlayItems(format, pixels, time, timecode, frame, drawn); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::DoMixingOnMemory",
                u"###Err### CCoCharGen::DoMixingOnMemory() - OverlayItems(%ls) FAILED: hr=0x%08X\n", timeText,
                static_cast<DWORD>(hr));
    return hr;
  }
  return S_OK;
}

// The bitmap must have the generator's size; the drawn picture comes back as a new bitmap over
// opaque black, the caller's to delete.
HRESULT CCoCharGen::DoMixingOnBitmap(LONG _hBitmap, LONG* _phBitmapOut, LONG _bDeleteInput, DOUBLE _dblTime) {
  if (!_hBitmap || !_phBitmapOut) return E_INVALIDARG;
  if (StateGet() != State_Running || CGBufferSize(&m_format) == 0) return VFW_E_NOT_RUNNING;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::DoMixingOnBitmap", u"CCoCharGen::DoMixingOnBitmap(HBITMAP:%08X Time:%.3f)\n",
              static_cast<DWORD>(_hBitmap), _dblTime);
  const HBITMAP input = reinterpret_cast<HBITMAP>(static_cast<intptr_t>(_hBitmap));
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromHBITMAP(input, nullptr));
  // GDI+ has made its own copy by now, so the input can go. From here on it is deleted even if a
  // later check fails; the two returns above leave it with the caller.
  if (_bDeleteInput) DeleteObject(input);
  if (!picture || picture->GetLastStatus() != Gdiplus::Ok) return E_INVALIDARG;
  const LONG width = static_cast<LONG>(picture->GetWidth()), height = static_cast<LONG>(picture->GetHeight());
  if (width != m_format.nWidth || height != Abs(m_format.nHeight)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::DoMixingOnBitmap",
                u"!!! WARNING CCoCharGen::DoMixingOnBitmap() - DIFFERENT SIZE [Image: %d x %d Input: %d x %d]\n",
                static_cast<INT>(width), static_cast<INT>(height), static_cast<INT>(m_format.nWidth),
                static_cast<INT>(Abs(m_format.nHeight)));
    return VFW_E_INVALID_MEDIA_TYPE;
  }
  // The locked rows run from the top down, and the negative height tells the drawing so. The
  // generator's format keeps this direction after the call.
  m_format.nHeight = -height;
  Gdiplus::BitmapData data{};
  const Gdiplus::Rect all{0, 0, width, height};
  if (const Gdiplus::Status status = picture->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                                                       Gdiplus::PixelFormat32bppARGB, &data);
      status != Gdiplus::Ok) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::DoMixingOnBitmap",
                u"###Err### CCoCharGen::DoMixingOnBitmap() - pBitmapMix->LockBits FAILED: Err=%d\n", static_cast<INT>(status));
    return E_FAIL;
  }
  const HRESULT hr = DoMixingOnMemory(static_cast<BYTE*>(data.Scan0), 1, _dblTime);
  // Unlocked before the result is looked at, so a failed drawing does not leave the bitmap locked.
  // This also writes the drawn pixels back for GetHBITMAP.
  picture->UnlockBits(&data);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::DoMixingOnBitmap",
                u"###Err### CCoCharGen::DoMixingOnBitmap() - DoMixingOnMemory() FAILED: hr=0x%08X\n", static_cast<DWORD>(hr));
    return hr;
  }
  HBITMAP output = nullptr;
  if (const Gdiplus::Status status = picture->GetHBITMAP(Gdiplus::Color(0xFF000000), &output); status != Gdiplus::Ok) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::DoMixingOnBitmap",
                u"###Err### CCoCharGen::DoMixingOnBitmap() - bitmapMix.LockBits FAILED: Err=%d\n", static_cast<INT>(status));
    return E_FAIL;
  }
  *_phBitmapOut = static_cast<LONG>(reinterpret_cast<intptr_t>(output));
  return S_OK;
}

HRESULT CCoCharGen::AllocatorPropose(LONG kind, IMemAllocator** allocator, bool* ownAllocator, bool* topFieldFirst) {
  const INT mode = m_settings.Int(u"ExtraBuffer.Mode", 0);
  // S_FALSE passes a SUCCEEDED test, yet the allocator and both flags are left untouched here. A
  // caller has to compare with S_OK before using them.
  if (mode > 0 && kind == 1) return S_FALSE;
  if (!m_allocatorProposal) return E_NOTIMPL;
  const HRESULT hr = m_allocatorProposal(kind, allocator);
  if (FAILED(hr)) return hr;
  if (ownAllocator) *ownAllocator = mode == 0;
  if (topFieldFirst) *topFieldFirst = m_eInterlace == eCGI_Field1First;
  return hr;
}

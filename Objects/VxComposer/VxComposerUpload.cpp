// The draw thread's upload of the inputs before each field: the removed streams' textures freed,
// the deadline of this cycle from the cycle history, the scans that bring each connected stream's
// newest picture into its texture and wait for late inputs by the deadline rule, and the timecode
// of the chosen stream on the output.
#include <cmath>
#include <memory>

#include "Base/VxClock.h"
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "CoVxComposer.h"
#include "SceneText_GPU.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxComposerUpload.cpp";
// UploadScan_GL treats an input as late on this result alone; success and other failures of
// UploadFrames_GL make no one wait.
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);
// With more than this many cycles, the oldest start time drops out, so a delay from long ago stops
// counting against the schedule.
constexpr size_t kCyclesKept = 100;

// Keeps the low 32 bits of a pointer for the %08X fields of the trace lines, so the result is for
// reading and not for use as an address.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// One field of the format: the frame duration, halved for an interlaced format.
LONGLONG FieldDuration(const VX_VID_PROPS& props) {
  // A missing or negative rate falls back to 29.97, which keeps the division defined. Durations
  // are in units of 100 ns, so 25 frames per second gives 400000.
  const double rate = props.dblRate > 0 ? props.dblRate : 29.97;
  double duration = 1e7 / rate;
  // A default interlace value counts as progressive. An interlaced 25 fps format gives 400000 / 2
  // = 200000 for one field.
  if (props.eInterlace != eVxI_Progressive && props.eInterlace != eVxI_Default) duration /= 2;
  // A whole number lets CycleDeadline detect a change of format with a plain comparison.
  return std::llround(duration);
}
}  // namespace

// Replaces the clock and the wait used by OnUploadInput_GL, which fills in its own for whichever
// is empty. The assignments take no lock, so a call must not overlap an upload.
template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::UploadTimingSet(VxUploadClock clock, VxUploadWait wait) {
  m_uploadClock = std::move(clock);
  m_uploadWait = std::move(wait);
}

// Swaps the removed streams out under their lock and closes them after releasing it, so a thread
// that is removing another stream does not wait for the GL work. The local list keeps the streams
// alive until the closing is done.
template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::RemovedClose_GL() {
  std::vector<CAutoObj<VxComposerStream>> removed;
  {
    std::lock_guard lock(m_csRemoved);
    removed.swap(m_removed);
  }
  for (const CAutoObj<VxComposerStream>& stream : removed) {
    // The image store is told by the pool's address, so this comes before Close_GL, while the pool
    // still has its textures.
    this->ImageStore().RemoveVideoInputs(&stream.Peek()->InputPool());
    stream.Peek()->Close_GL();
  }
}

// The time left until the nominal start of the next cycle: a cycle on schedule leaves one field.
template <class T, class TItem, class TFile, class TElement>
LONGLONG IVxComposerImpl<T, TItem, TFile, TElement>::CycleDeadline(const VX_VID_PROPS& props) {
  // Records this cycle's start and measures it against the history, so it must run once per cycle:
  // a second call would count a cycle that did not happen.
  const LONGLONG now = m_uploadClock();
  const LONGLONG field = FieldDuration(props);
  std::lock_guard start(m_csStart);
  // The sum below multiplies the number of cycles by one duration, so start times gathered under
  // another duration would give a wrong schedule.
  if (field != m_rtFieldDuration) {
    m_rtFieldDuration = field;
    m_cycles.clear();
  }
  m_cycles.push_back(now);
  if (m_cycles.size() > kCyclesKept) m_cycles.pop_front();
  // With a field of 200000, a first cycle at time 0 leaves 0 + 1 * 200000 - 0 = 200000. If the
  // second starts at 230000, it leaves 0 + 2 * 200000 - 230000 = 170000, the 30000 of delay being
  // taken off. The result is negative once the delay exceeds one field.
  LONGLONG left = m_cycles.front() + static_cast<LONGLONG>(m_cycles.size()) * field - now;
  // With a rate-controlled output the value shrinks by a factor of 1.1, for example from 200000 to
  // 181818.
  if (Self()->OutputRateControlled_I()) left = std::llround(static_cast<double>(left) / 1.1);
  return left;
}

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::UploadScan_GL(const VX_VID_PROPS& props, bool mipmap, bool timeLeft,
                                                              std::vector<HANDLE>& waits, bool& filePending,
                                                              bool& livePending) {
  // The results are rebuilt from nothing on each scan, because OnUploadInput_GL passes the same
  // variables in again after a wait and appends its stop handle to the list.
  waits.clear();
  filePending = livePending = false;
  CRWSynchroLock lock(m_lockStreams, false);
  for (const Entry& entry : m_deqStreams) {
    const CAutoObj<VxComposerStream> stream = ItemStreamGet(entry.item, false);
    if (stream.IsEmpty()) continue;
    VxComposerStream* input = stream.Peek();
    // Starting from stopped means that a stream whose StateGet writes nothing is skipped.
    eVxState state = eVxS_Stopped;
    input->StateGet(&state, nullptr);
    // A stream skipped here is not uploaded and adds no event, so an input that has not delivered
    // its first picture cannot hold up the output.
    if (state == eVxS_Stopped || input->HasFields() || !input->FirstFrameReceived()) continue;
    if (input->UploadFrames_GL(props, mipmap) != kTimeout) continue;
    if (!input->FileVideo()) {
      // Live inputs alone add an event. A late file by itself therefore leaves the list empty and
      // ends the caller's loop without a wait.
      waits.push_back(input->FrameReadyEvent());
      livePending = true;
    } else if (!timeLeft) {
      filePending = true;
    }
  }
}

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::VideoInputsSet_GL(VX_TIME* time) {
  // Counts down over the entries that have an inner object, and the one that meets zero supplies
  // the timecode. With index 1 and a second entry without an inner object, the first entry lowers
  // it to 0 and the third is chosen. A negative index chooses none.
  INT source = PropsIntGet(Self()->ObjectNode_I(), u"timecode.source_idx", 0);
  CRWSynchroLock lock(m_lockStreams, false);
  for (size_t i = 0; i < m_deqStreams.size(); ++i) {
    const Entry& entry = m_deqStreams[i];
    if (entry.item.IsEmpty() || !entry.item.Peek()->Inner()) continue;
    const CAutoObj<VxComposerStream> stream = ItemStreamGet(entry.item, false);
    CComPtr<IUnknown> frame;
    // CComPtr overloads the & operator to give the raw interface pointer's address; std::addressof
    // passes the smart pointer itself.
    GLTexArray* texture = stream.IsEmpty() ? nullptr : stream.Peek()->GetTexture(0, std::addressof(frame));
    // The scene's "video" elements find the picture by the stream's id or its position.
    if (texture) this->ImageStore().SetVideoInput(0, entry.id.c_str(), static_cast<int>(i), texture, 0);
    if (source-- != 0) continue;
    CComQIPtr<IQvFrame> f(frame);
    // Without a time to fill in, or with a frame that carries no time, the output timecode stays
    // as it was; the texture has already been set above.
    if (!f || !time) continue;
    VX_TIME from{};
    f->QvTimeGet(&from);
    WCHAR old[32] = {}, start[64] = {}, source[32] = {};
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxComposerImpl::OnUploadInput_GL",
                u"IVxComposerImpl(%08X)::OnUploadInput_GL() Update TIMECODE:%ws(Src time:%ws)->%ws Stream:%ws\n",
                Address(this), TimecodeToStr(&time->tcFrame, old), RefTimeToStr(from.rtStartTime, start),
                TimecodeToStr(&from.tcFrame, source), entry.id.c_str());
    // The timecode alone is taken over; the output keeps its own start time.
    time->tcFrame = from.tcFrame;
  }
}

// Needs no work beyond the trace, since the running of the routine is itself what ends the
// alertable wait. The context is the composer that armed the timer.
template <class T, class TItem, class TFile, class TElement>
void CALLBACK IVxComposerImpl<T, TItem, TFile, TElement>::TimerAPCProc(LPVOID context, DWORD, DWORD) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxComposerImpl::TimerAPCProc", u"IVxComposerImpl(%08X)::TimerAPCProc() [MIX]\n",
              Address(context));
}

// Runs the steps in a fixed order: removed streams are closed first, the deadline is taken once,
// then scan and wait alternate until no live input is late or a wait gives up. It returns S_OK
// even after a stop or a time-out, so a late input does not fail the cycle.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::OnUploadInput_GL(const VX_VID_PROPS& props, VX_TIME* time) {
  m_perfUpload.Begin();
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxComposerImpl::OnUploadInput_GL", u"IVxComposerImpl(%08X)::OnUploadInput_GL()\n",
              Address(this));
  if (!m_uploadClock) {
    // The lambda holds its own reference, so the clock object lives as long as the function stored
    // in m_uploadClock.
    CAutoObj<VzUzaro> clock(new VzUzaro);
    m_uploadClock = [clock] { return clock.Peek()->TimeGet(); };
  }
  if (!m_uploadWait) {
    // The timer handle is copied when the function is made, so m_hUploadTimer must exist before
    // the first upload, and a handle assigned later would not be seen here.
    m_uploadWait = [this, timer = m_hUploadTimer](DWORD count, const HANDLE* handles, LONGLONG due, DWORD ms) {
      // SetWaitableTimer reads a negative due time as relative, in units of 100 ns. The unlimited
      // wait below passes 0 and so arms no deadline.
      if (due < 0) {
        LARGE_INTEGER at{};
        at.QuadPart = due;
        SetWaitableTimer(timer, &at, 0, &TimerAPCProc, this, FALSE);
      }
      // Alertable: the timer's routine ends the wait with WAIT_IO_COMPLETION.
      const DWORD got = WaitForMultipleObjectsEx(count, handles, FALSE, ms, TRUE);
      LARGE_INTEGER later{};
      later.QuadPart = -36000000000LL;  // an hour ahead: only an armed deadline fires it
      SetWaitableTimer(timer, &later, 0, nullptr, nullptr, FALSE);
      return got;
    };
  }
  RemovedClose_GL();
  const LONGLONG start = m_uploadClock();
  const LONGLONG left = CycleDeadline(props);
  // Takes the time spent since the start off the one recorded result, so it can be read repeatedly
  // without adding to the cycle history. With 170000 left and 50000 spent it gives 120000.
  const auto deadline = [&] { return left - (m_uploadClock() - start); };
  // Mipmaps need both the composer's own setting and permission for the extra GPU work.
  const bool mipmap = PropsBoolGet(Self()->ObjectNode_I(), u"opengl.mipmap_video", 1) != 0 && this->GpuExtrasAllowed();
  const bool limit = PropsBoolGet(Self()->PropsRoot_I(), u"file.wait_limit", 1) != 0;
  std::vector<HANDLE> waits;
  bool filePending = false, livePending = false;
  for (;;) {
    UploadScan_GL(props, mipmap, deadline() >= 0, waits, filePending, livePending);
    if (waits.empty()) break;
    // Added last so that its index is count - 1, which the tests after both waits rely on.
    waits.push_back(m_hStop);  // a stop ends every wait
    const LONGLONG reading = deadline();
    WCHAR now[64] = {};
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxComposerImpl::OnUploadInput_GL",
                limit ? u"IVxComposerImpl(%08X)::OnUploadInput_GL() WAIT:%d Live:%d File:%d LiveTime:%ws (FORCE LIVE)\n"
                      : u"IVxComposerImpl(%08X)::OnUploadInput_GL() WAIT:%d Live:%d File:%d LiveTime:%ws\n",
                Address(this), static_cast<int>(waits.size()), filePending ? 1 : 0, livePending ? 1 : 0,
                RefTimeToStr(reading, now));
    const DWORD count = static_cast<DWORD>(waits.size());
    if (limit || filePending) {
      if (reading >= 0) break;
      // The time-out is two fields in milliseconds, a bound that does not depend on the timer:
      // 200000 gives 2 * 20 = 40. The inner division drops fractions, so 333667 gives 2 * 33 = 66.
      const DWORD got = m_uploadWait(count, waits.data(), reading, static_cast<DWORD>(2 * (m_rtFieldDuration / 10000)));
      // With two live inputs count is 3: results 0 and 1 mean a ready input and lead to a new
      // scan, while 2 is the stop. The codes for a routine that ran, a time-out and a failure are
      // all larger than any handle index, so one comparison covers them.
      if (got >= count - 1) break;  // the stop, the deadline, the time-out or a failure
      continue;
    }
    // Only live inputs are late and nothing limits the wait: until one of them is ready.
    if (m_uploadWait(count, waits.data(), 0, INFINITE) >= count - 1) break;  // the stop or a failure
  }
  // Reached however the loop ended, so the scene's video inputs are refreshed even when some
  // streams were still late.
  VideoInputsSet_GL(time);
  m_perfUpload.End(Self()->PropsRoot_I(), u"stat::mix.upload_input", this->CycleTimeGet(), kSource,
                   "IVxComposerImpl::OnUploadInput_GL", u"IVxComposerImpl(%08X)::OnUploadInput_GL() [CPERF] Step:%s Time:%s\n",
                   this);
  return S_OK;
}

// Adds the mixed sound to a finished frame and passes it on. A frame without the IVxFrame_I
// interface is dropped here with S_OK, neither sent nor queued.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::OnFrameReady_GL(IUnknown* frame) {
  CComQIPtr<IVxFrame_I> out(frame);
  if (!out) return S_OK;
  m_perfOutput.Begin();
  VX_AV_PROPS props{};
  out->FrameAVPropsGet(&props);
  VX_TIME time{};
  out->FrameTimeGet(&time);
  // Mixing needs a usable audio format, so a frame that has none takes the one of the composer's
  // output.
  if (!FormatAudIsValid(props.audProps)) props.audProps = Self()->OutputPropsGet_I().audProps;
  LONG samples = 0;
  const BYTE* sound = nullptr;
  // Success codes other than S_OK also count as no sound; the frame then goes out with its
  // properties unchanged.
  if (DoMixing_Audio(&props.audProps, time, &samples, &sound) == S_OK && samples > 0 && sound) {
    out->FrameAVPropsSet(&props);
    // The size comes from m_audioScratch and not from the sample count, so DoMixing_Audio must
    // leave that buffer sized to the sound it returns.
    out->FrameAudioSet_I(static_cast<LONG>(m_audioScratch.size()), sound);
  }
  // Below one buffer the frame is sent at once on this thread; otherwise it is queued, so a slow
  // receiver does not act directly on the drawing.
  if (PropsIntGet(Self()->ObjectNode_I(), u"output.buffers", 0) < 1)
    Self()->MediaSend_I(nullptr, Self()->GetUnknown(), frame);
  else
    this->DeqPutRT(DEQ_ITEM_TS(frame, nullptr, Self()->GetUnknown()), 2000000);  // 200 ms for room at most
  m_perfOutput.End(Self()->PropsRoot_I(), u"stat::mix.output", this->CycleTimeGet(), kSource,
                   "IVxComposerImpl::OnFrameReady_GL", u"IVxComposerImpl(%08X)::OnFrameReady_GL() [CPERF] Step:%s Time:%s\n",
                   this);
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::OnVMBackground() {
  GLSceneDrawContext context = this->SceneContext_GL();
  return SceneDraw_GL().OnVMBackground(context, this->SceneTimeGet());
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::OnVMMixing(int eye) {
  GLSceneDrawContext context = this->SceneContext_GL();
  return SceneDraw_GL().OnVMMixing(context, this->SceneTimeGet(), eye);
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::OnVMForeground(int field, int eye) {
  GLSceneDrawContext context = this->SceneContext_GL();
  (void)field;  // the scene time is the field counter's
  // The fonts advance once per call, before anything is drawn with them, and a context may come
  // without fonts.
  if (context.fonts) context.fonts->NextField();
  const HRESULT hr = SceneDraw_GL().OnVMForeground(context, this->SceneTimeGet(), eye);
  // Drawn after the foreground so that the text lies on top. The result returned is still the
  // scene's.
  if (XMLParse::PropsBoolGet(Self()->ObjectNode_I(), u"debug.show_fps", 1)) FrameRateDraw_GL(context);
  return hr;
}

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::FrameRateDraw_GL(GLSceneDrawContext& context) {
  const VX_AV_PROPS output = Self()->OutputPropsGet_I();
  const LPCWSTR format = VideoFormatName(static_cast<LONG>(output.vidProps.eVideoFormat));
  // The same rule as in FieldDuration, so the letter after the rate agrees with the timing in use.
  const bool progressive = output.vidProps.eInterlace == eVxI_Progressive || output.vidProps.eInterlace == eVxI_Default;
  const double rate = this->DrawRate();
  WCHAR line[160];
  // A negative rate is shown as 0.00 and an unknown format name as nothing; an interlaced output
  // at 25 ends in "fps:25.00i".
  swprintf_s(line, std::size(line), u"%ws %ws fps:%.2f%s", u"2D", format ? format : u"", rate < 0 ? 0.0 : rate,
            progressive ? u"p" : u"i");
  SceneFrameRateDraw(context, Self()->ObjectNode_I().Peek(), line);
}

// Moves the connected inputs on by one buffer without looking at their state, unlike the upload
// scan, which passes over stopped ones.
template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::InputsNextField_GL() {
  CRWSynchroLock lock(m_lockStreams, false);
  for (const Entry& entry : m_deqStreams)
    if (const CAutoObj<VxComposerStream> stream = ItemStreamGet(entry.item, false); !stream.IsEmpty())
      stream.Peek()->NextBuffer_GL();
}

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::InputsClose_GL() {
  // Removed streams are no longer in the list that the loop walks, so without this call their
  // textures would stay open.
  RemovedClose_GL();
  CRWSynchroLock lock(m_lockStreams, false);
  for (const Entry& entry : m_deqStreams)
    if (const CAutoObj<VxComposerStream> stream = ItemStreamGet(entry.item, false); !stream.IsEmpty())
      stream.Peek()->Close_GL();
}

using VxComposerEngine = IVxComposerImpl<CCoVxComposer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// The template bodies are in this source file, so other files can link only to what is
// instantiated here. A method newly called from elsewhere needs its own line.
template void VxComposerEngine::UploadTimingSet(VxUploadClock, VxUploadWait);
template HRESULT VxComposerEngine::OnUploadInput_GL(const VX_VID_PROPS&, VX_TIME*);
template void VxComposerEngine::InputsNextField_GL();
template HRESULT VxComposerEngine::OnFrameReady_GL(IUnknown*);
template HRESULT VxComposerEngine::OnVMBackground();
template HRESULT VxComposerEngine::OnVMMixing(int);
template HRESULT VxComposerEngine::OnVMForeground(int, int);
template void VxComposerEngine::InputsClose_GL();

/*
 * Takes the frames of one input and hands them to the mixer, pictures through the scene's blocks
 * and sound through a buffer. Mix_PutMedia reads a frame, passes the gates, buffers the audio,
 * then goes through VideoPath or NoVideoPath; both deliver with PutMedia_I, which waits until the
 * last picture was mixed, updates the blocks and sets the ready event. The mixer answers with
 * Mix_Done, which frees the next put. Commands such as flush, stop and pause come from other
 * threads and set the events so that no side keeps waiting. State, queued fields and audio each
 * have their own lock, and the state lock is taken before the other two.
 */
#include "VxMixerStream.h"

#include "Audio/VxTrackMix.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "Classes/VxSceneGeometry.h"
#include "XML/XMLProps.h"
#include "dshow/errors.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Objects\\VxMixer\\VxMixerStream";
constexpr const char16_t* kMixerStream = u"mixer_stream";
constexpr LONGLONG kDefaultFrame = 333667;


// Keeps the low 32 bits to fit the %08X of the log lines, so in a 64-bit process two objects can
// show the same value.
DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// 100 ns units as text for the logs.
struct TimeText {
  // The text lives inside the object, so its pointer is good only as long as the object; a
  // temporary built in a log call's arguments lasts until that call ends.
  WCHAR text[64] = {};
  explicit TimeText(LONGLONG t) { RefTimeToStr(t, text, 64); }
};

// A frame's timecode as text for the logs.
struct TimecodeText {
  WCHAR text[32] = {};
  explicit TimecodeText(const VX_TIMECODE& tc) { TimecodeToStr(&tc, text); }
};

// The index is the numeric value of eWait, so these texts must stay in the order of that enum; a
// new outcome needs a new text at the same place.
LPCWSTR WaitText(int outcome) {
  static const LPCWSTR kTexts[] = {u"STOP", u"FLUSH", u"DONE", u"TIME", u"###TIMEOUT###", u"NO WAIT (SYNC MODE)", u"###ERROR###"};
  return kTexts[outcome];
}

// Walks the tree depth first, a parent before its children. An element without a block adds
// nothing itself, but its children are still searched.
void CollectBlocks(VxScenes::CoElement* element, VxBlockList& out) {
  if (!element) return;
  CAutoObj<VxVideoBlock> block = VideoBlockFind(element);
  if (!block.IsEmpty()) out.emplace_back(VxScenes::ElementPtr(element), block);
  const int n = element->ChildCount();
  for (int i = 0; i < n; ++i) {
    VxScenes::ElementPtr child;
    if (element->ChildAt(i, child)) CollectBlocks(child.Peek(), out);
  }
}

}  // namespace

// A null root gives an empty list, so callers can pass a scene node that was not found.
VxBlockList BlockListGet(VxScenes::CoElement* root) {
  VxBlockList list;
  CollectBlocks(root, list);
  return list;
}

// Ties an element to the stream it shows: the stream is stored as an object value under
// "mixer_stream", where ShowsStream looks it up again. A null element is ignored.
void MixerStreamAttach(VxScenes::CoElement* element, VxMixerStream* stream) {
  if (!element) return;
  CAutoObj<VxMixerStream> holder(stream);
  CAutoObj<ObjectBase> value(new ObjectVal<CAutoObj<VxMixerStream>>(holder));
  element->ObjectSet(kMixerStream, value.Peek());
}

VxMixerStream::VxMixerStream() {
  // The ready event carries the stream's address in its name.
  char text[32];
  // The prefix has 13 characters and the id 8 hex digits, so with the end mark 22 of the 32 places
  // are used.
  std::snprintf(text, sizeof text, "!mixer-block-%08X", Id());
  char16_t name[32] = {};
  // Widening one character at a time is enough for plain ASCII; the zero-filled array supplies the
  // end mark.
  for (size_t i = 0; text[i]; ++i) name[i] = static_cast<char16_t>(text[i]);
  // All four events are manual-reset: they stay set for every waiter until the code resets them.
  // This one has a name, and Windows opens an existing event of the same name instead of making a
  // new one, so the id in it must be unique.
  m_shReady = CreateEventW(nullptr, TRUE, FALSE, name);
  // Starts set, because no mix is outstanding yet: the first put must pass its wait without a
  // Mix_Done before it.
  m_shMixDone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_shAudioReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Starts set, as an empty buffer has room.
  m_shAudioRoom = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  VxConverterRC2* converter = nullptr;
  // When creation fails m_converter stays empty, and each later use tests for that; VideoPath then
  // passes frames on whole, without rate conversion.
  if (SUCCEEDED(VxConverterRC2::Create(&converter))) m_converter = CAutoObj<VxConverterRC2>(CAutoObjAdopt<VxConverterRC2>{converter});
}

// Closes just the four events made in the constructor. The flush event and the timer, which are
// also waited on, are not created there and are not closed here.
VxMixerStream::~VxMixerStream() {
  if (!m_converter.IsEmpty()) m_converter.Peek()->Close();
  for (HANDLE h : {m_shReady, m_shMixDone, m_shAudioReady, m_shAudioRoom})
    if (h) CloseHandle(h);
}

// ---- Commands ----

void VxMixerStream::IgnoreFlush() {
  VX_TRACE_AT(kSource, eVxLL_Info, "IgnoreFlush", u"VxMixerStream(%08X)::IgnoreFlush(%d) STATE:%ws\n", Id(),
              m_bIgnoreFlush ? 1 : 0, IsSet(m_shFlush) ? u"FLASH" : u"NORMAL");
  VX_ASSERT_TEXT_AT(kSource, WaitForSingleObject(m_shFlush, 0) == WAIT_TIMEOUT, "::WaitForSingleObject( m_shFlush, 0 ) == 258L");
  // Holds until Mix_PutMedia admits the next frame, which clears it. Until then Stream_Flush(true)
  // returns without doing anything; leaving a flush is not affected.
  m_bIgnoreFlush = true;
}

// Entering a flush wakes all waiters and forgets the half-built picture; leaving it only sets the
// ready event, and does nothing if FlushLeave refuses. The audio lock is released before the
// fields lock is taken, so the two are never held together here.
void VxMixerStream::Stream_Flush(bool flush) {
  Lock state(m_csState);
  VX_TRACE_AT(kSource, eVxLL_Info, "Stream_Flush", u"VxMixerStream(%08X)::Stream_Flush(%d) STATE:%ws IGNORE:%d\n",
              Id(), flush ? 1 : 0, IsSet(m_shFlush) ? u"FLASH" : u"NORMAL", m_bIgnoreFlush ? 1 : 0);
  if (flush) {
    if (m_bIgnoreFlush) return;
    FlushEnter();
    {
      Lock audio(m_csAudio);
      // Both audio events are set, whatever the buffer holds, so that a thread waiting for sound
      // or for room wakes up and can see the flush.
      SetEvent(m_shAudioReady);
      SetEvent(m_shAudioRoom);
    }
    Lock fields(m_csFields);
    // A waiting first half must not be woven with a picture that comes after the flush, so the
    // queue and the converter's plan are dropped together.
    m_deqFields.clear();
    if (!m_converter.IsEmpty()) m_converter.Peek()->Reset();
  } else if (!FlushLeave()) {
    return;
  }
  SetEvent(m_shReady);
}

void VxMixerStream::Stream_EOS() {
  Lock state(m_csState);
  EndSet();
  // No further frame may come, so a mixer waiting for this stream is released and goes on with
  // what it has.
  SetEvent(m_shReady);
}

// Zero or more seconds start a pause, a negative value ends one, as Mix_Done does with -1. Only
// the start touches the audio: it can empty the buffer and marks the pause for AudioStep.
void VxMixerStream::Stream_PlayPause(double seconds, bool resetAudio) {
  Lock state(m_csState);
  if (PlayPause(seconds)) SetEvent(m_shReady);
  if (seconds < 0) return;
  if (resetAudio) {
    Lock audio(m_csAudio);
    VX_TRACE_AT(kSource, eVxLL_Info, "Stream_PlayPause", u"m_audBuffer.Reset(false), samples:%d\n",
                m_audBuffer.Peek()->SamplesGet());
    m_audBuffer.Peek()->Clear(false);
    // Set although the buffer is now empty: during the pause nobody should wait for sound from
    // this stream.
    SetEvent(m_shAudioReady);
    SetEvent(m_shAudioRoom);
  }
  // Makes the next AudioStep that stores sound consider a lead of silence before it; that step
  // sets the mark back to 0.
  m_nPausedAudio = 1;
}

// With an element, the blocks below it that show this stream also lose their picture; without one
// the last picture stays in them.
void VxMixerStream::Stream_Stop(VxScenes::CoElement* element) {
  Lock state(m_csState);
  if (element) {
    // BlocksUpdate changes the blocks under the same lock, so a put in progress can't fill a block
    // while it is being cleared.
    Lock fields(m_csFields);
    for (auto& [e, block] : BlockListGet(element))
      if (ShowsStream(e.Peek())) block.Peek()->ClearPicture();
  }
  Stop();
  SetEvent(m_shReady);
}

// ---- Hand-over ----

void VxMixerStream::Mix_Done(LPCWSTR name, const VX_TIME* mixed, VX_TIME* last, LONGLONG* created, INT newKind) {
  // The mixer's report that it has used the current picture. It first settles whether the stream
  // still counts as ready, then frees the next put and gives back the time of the picture used.
  Lock state(m_csState);
  if (Paused()) {
    VX_ASSERT_TEXT_AT(kSource, m_rtPause >= 0, "m_rtPause >= 0");
    // A remainder below 1 on entry is a pause without a time limit: the stream stays ready with
    // the same picture until someone ends the pause.
    if (m_rtPause < 1) {
      SetEvent(m_shReady);
    } else if (mixed) {
      // A timed pause is counted in mixed output time. With 1,000,000 left (100 ms) and output
      // frames of 400,000, the remainder goes to 600,000, 200,000 and -200,000, so the pause ends
      // with the third frame.
      m_rtPause -= mixed->rtEndTime - mixed->rtStartTime;
      if (m_rtPause >= 1) {
        SetEvent(m_shReady);
      } else {
        // Reset comes before the pause is ended, because Stream_PlayPause may set the event again.
        // That call takes the state lock a second time, which a critical section allows its own
        // thread.
        ResetEvent(m_shReady);
        Stream_PlayPause(-1.0, false);
      }
    }
  } else if (m_bEOS) {
    // After the end of the stream no new picture is due, so the last one stays ready for each
    // further mix.
    SetEvent(m_shReady);
  } else {
    // Normal play: this picture has had its mix, and the mixer must now wait until a put sets the
    // event again.
    ResetEvent(m_shReady);
    VX_TRACE_AT(kSource, eVxLL_Debug, "Mix_Done", u"VxMixerStream(%08X)::MixDone() RESET READY DONE [MIX]\n", Id());
  }
  // Must come after the ready event was settled. If the put were freed first, it could set ready
  // for a new picture and have that wiped by the reset above.
  SetEvent(m_shMixDone);
  // A caller that doesn't want to change the kind of the input passes a value below eLive_Unknown.
  if (newKind >= eLive_Unknown) m_nLive = newKind;
  if (last) *last = m_timeLast;
  if (created) *created = m_rtCreatedLast;
  const TimeText in(m_timeLast.rtStartTime), from(mixed ? mixed->rtStartTime : 0), to(mixed ? mixed->rtEndTime : 0),
      pause(m_rtPause);
  VX_TRACE_AT(kSource, eVxLL_Debug, "Mix_Done",
              u"VxMixerStream(%08X)::MixDone(%ws) [MIX] OK FPS In:%.3f Audio:%d Time In:%ws Out:%ws..%ws (EOS:%d) Pause:%ws\n",
              Id(), name ? name : u"", m_rateIn.Rate(), AudioSamples(), in.text, mixed ? from.text : u"NULL", mixed ? to.text : u"NULL",
              m_bEOS ? 1 : 0, pause.text);
}

// Holds a put back until the last picture was mixed. File and network inputs wait without limit
// while time is left on the clock, so the mixer sets their speed; a live input waits only until
// its frame time is over and then replaces the picture, mixed or not.
VxMixerStream::eWait VxMixerStream::WaitForMixDone(const VX_TIME& time, const VX_MIX_DELIVERY* delivery, HANDLE stop,
                                                   const VxMixClock& clock, bool syncMode, LONGLONG* planned,
                                                   LONGLONG* rest) {
  const LONGLONG d = FrameDurationOf(delivery ? delivery->props.dblRate : 0);
  // The clock counts up to zero: a negative value is the time still to go, in 100 ns. Without a
  // clock it is 0, and the wait below becomes a mere test of the events.
  const LONGLONG r = clock ? clock() : 0;
  *planned = -1;  // without limit
  *rest = r;
  // In sync mode the mixer asks for the frames itself, so the put never waits here.
  if (syncMode) return eWait::Sync;
  // If several events are set, the wait reports the lowest index, so stop goes before flush, flush
  // before done and done before time. Without a stop event the flush event fills the first place,
  // and that index is then reported as Flush.
  HANDLE handles[4] = {stop ? stop : m_shFlush, m_shFlush, m_shMixDone, m_hTimer};
  DWORD count = 3, limit = INFINITE;
  const bool paced = m_nLive >= eLive_Live && r < 0 && !(time.eFFlags & eQvF_Net);
  if (!paced) {
    limit = r < 0 ? INFINITE : 0;
  } else {
    LARGE_INTEGER due;
    // A waitable timer takes a negative due time as relative, in the same 100 ns units, so the
    // clock value fits as it is: -400,000 fires in 40 ms.
    due.QuadPart = r;  // relative: the time still to go
    SetWaitableTimer(m_hTimer, &due, 0, nullptr, nullptr, FALSE);
    count = 4;
    // Second limit in ms should the timer not fire: two frames, so 2 * 400,000 / 10,000 = 80 ms at
    // 25 frames a second.
    limit = static_cast<DWORD>(2 * d / 10000);
    *planned = -r;
  }
  const DWORD got = WaitForMultipleObjects(count, handles, FALSE, limit);
  *rest = clock ? clock() : 0;
  // A wait ended by another event would otherwise leave the timer running, to fire at some later
  // time.
  if (paced) CancelWaitableTimer(m_hTimer);
  switch (got) {
    case WAIT_OBJECT_0:
      return stop ? eWait::Stop : eWait::Flush;
    case WAIT_OBJECT_0 + 1:
      return eWait::Flush;
    case WAIT_OBJECT_0 + 2:
      return eWait::Done;
    case WAIT_OBJECT_0 + 3:
      return eWait::Time;
    case WAIT_TIMEOUT:
      // Not a failure for the caller: PutMedia_I gives up only on Stop and Flush and delivers
      // after any other outcome.
      return eWait::Timeout;
    default:
      return eWait::Error;
  }
}

// Gives the picture to each block below "foreground" that shows this stream. The result is the
// number of blocks that got a picture and the number that belong to the stream; `listed` counts
// all blocks found, of other streams too.
std::pair<INT, INT> VxMixerStream::BlocksUpdate(LPCWSTR name, const VX_TIME& time, const VX_MIX_DELIVERY* delivery,
                                                const VX_VID_PROPS& output, IVxMixerStreamHost* mixer, INT quality,
                                                INT* listed, bool* forceCaptions) {
  INT updated = 0, used = 0;
  double sum = 0, total = 0;
  // Without a mixer there is no scene and so no block, which is why the loop can use `mixer`
  // without a test.
  VxScenes::ElementPtr scene = mixer ? mixer->ActiveScene() : VxScenes::ElementPtr();
  VxScenes::ElementPtr foreground;
  if (!scene.IsEmpty()) scene.Peek()->NodeGetByPath(foreground, u"foreground", true);
  const VxBlockList blocks = BlockListGet(foreground.Peek());
  *listed = static_cast<INT>(blocks.size());
  // Held over the whole loop, so that Stream_Stop and the field queue's users don't meet
  // half-updated blocks.
  Lock fields(m_csFields);
  for (const auto& [elementPtr, blockPtr] : blocks) {
    VxScenes::CoElement* element = elementPtr.Peek();
    VxVideoBlock* block = blockPtr.Peek();
    if (!ShowsStream(element)) continue;
    block->StreamNameSet(name ? name : u"");
    // A gain of zero or more counts towards the total; a negative one means that the block counts
    // by its visible share instead. A hidden block with gain 0.5 and a visible one with gain -1
    // and share 0.25 give total 0.5 and sum 0.25.
    const double gain = block->AudioGain();
    if (!*forceCaptions && element->ElementBoolGet(u"force_cc", false)) *forceCaptions = true;
    // Hidden blocks skip the costly preparation unless the mixer wants them ready. They still
    // count as used and still add their gain, so a hidden input can be heard; their visible share
    // is left out.
    if (!mixer->PrepareHiddenBlocks() && !block->IsVisible()) {
      block->ClearPicture();
      if (gain >= 0) total += gain;
      ++used;
      continue;
    }
    CComBSTR mask, screenMask;
    element->ElementStringGet(u"mask", mask);
    element->ElementStringGet(u"screen_mask", screenMask);
    block->SetMask(eMaskSlot::Mask, mask, element->ElementDoubleGet(u"mask_brightness", 1.0),
                   element->ElementDoubleGet(u"mask_contrast", 1.0));
    block->SetMask(eMaskSlot::ScreenMask, screenMask, 1.0, 1.0);
    // Without a delivery, the audio-only case, the block keeps its picture and just gets the new
    // time.
    if (delivery && delivery->field.cpFrameSrc) {
      VxScenes::ElementHolderGet<VxVidPropsAuto>(element, VxScenes::kSourceProps, true).Peek()->Set(delivery->props);
      if (element->ElementBoolGet(u"maintain_ar", false)) block->KeepSourceAR(&delivery->props, &output, element);
      // The scaling engine is shared by the stream's blocks, so it travels with the lock that
      // guards it.
      const VX_MIX_CONVERTER converter{&m_engine, &m_csConverter};
      PrepareBlock(delivery->field, &output, block, converter, quality);
      ++updated;
    }
    block->FrameTimeSet(time);
    if (gain >= 0)
      total += gain;
    else
      sum += block->VisibleShare();
    ++used;
  }
  m_dblBlockSum = sum;
  m_dblBlockTotal = total;
  return {updated, used};
}

// One hand-over to the mixer: wait, mark the stream as busy, update the blocks, mark it ready. A
// null delivery repeats the present picture, to carry sound alone. S_OK means that at least one
// block took the picture, S_FALSE that none did.
HRESULT VxMixerStream::PutMedia_I(LPCWSTR name, const VX_TIME& time, const VX_MIX_DELIVERY* delivery,
                                  const VX_VID_PROPS& output, IVxMixerStreamHost* mixer, HANDLE stop,
                                  const VxMixClock& clock, INT quality, bool syncMode) {
  if (!name) name = u"";
  LONGLONG planned = 0, rest = 0;
  const eWait outcome = WaitForMixDone(time, delivery, stop, clock, syncMode, &planned, &rest);
  {
    const TimeText wait(planned), left(rest), from(time.rtStartTime), to(time.rtEndTime);
    const TimecodeText tc(time.tcFrame);
    VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I",
                u"VxMixerStream(%08X)::PutMedia_I(%ws) [MIX] WAIT - %ws (Wait:%ws Rest:%ws) In:%ws..%ws (%ws) Flags:%04X %ws (EOS:%d)\n",
                Id(), name, WaitText(static_cast<int>(outcome)), planned < 0 ? u"INF" : wait.text, left.text, from.text,
                to.text, tc.text, static_cast<unsigned>(time.eFFlags), delivery ? u"UPDATE VIDEO" : u"DUPLICATE VIDEO",
                m_bEOS ? 1 : 0);
  }
  if (outcome == eWait::Stop) {
    VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) SET READY STOP [MIX]\n", Id(), name);
    // The ready event is set even though nothing was delivered, so that a mixer waiting for this
    // stream is not left hanging.
    SetEvent(m_shReady);
    return VFW_E_NOT_RUNNING;
  }
  if (outcome == eWait::Flush) return E_ABORT;
  if (delivery) {
    // After the end of the stream late frames are turned away; only one that carries the break
    // flag starts the stream again.
    if (m_bEOS && !(time.eFFlags & eQvF_Break)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) SET READY EOS [MIX]\n", Id(), name);
      SetEvent(m_shReady);
      return S_FALSE;
    }
    // Not ready while the blocks change. The mix-done event is reset before ready is set at the
    // end: in the other order a quick Mix_Done could be wiped, and the next put would wait for a
    // mix that had already happened.
    ResetEvent(m_shReady);
    ResetEvent(m_shMixDone);
    VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) RESET READY [MIX]\n", Id(), name);
    m_bEOS = false;
  } else {
    // The picture doesn't change, so the stream may be ready at once. The order still matters:
    // mix-done is reset first, so that the answer to this hand-over isn't lost.
    ResetEvent(m_shMixDone);
    VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) SET READY NULL [MIX]\n", Id(), name);
    SetEvent(m_shReady);
  }
  INT listed = 0;
  bool forceCaptions = false;
  const auto [updated, used] = BlocksUpdate(name, time, delivery, output, mixer, quality, &listed, &forceCaptions);
  VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I",
              u"VxMixerStream(%08X)::PutMedia_I(%ws) pField:%08X UPDATE BLOCKS:%d/%d USED BLOCKS:%d [MIX]\n", Id(), name,
              delivery ? Address(delivery->field.cpFrameSrc.p) : 0u, updated, listed, used);
  {
    Lock state(m_csState);
    // The value 2 stands for captions forced by an element. It is taken back to 0 once no element
    // forces them; other values are left alone.
    if (forceCaptions)
      m_nCaptions = 2;
    else if (m_nCaptions == 2)
      m_nCaptions = 0;
    // Kept for Mix_Done, which hands the time and the creation time of the picture to the mixer.
    m_timeLast = time;
    if (delivery) m_rtCreatedLast = CrtmGet(delivery->field.cpFrameSrc);
  }
  if (delivery && mixer) {
    IUnknown* made = delivery->field.cpFrameSrcF2 ? delivery->field.cpFrameSrcF2.p : delivery->field.cpFrameSrc.p;
    // The age of the picture at hand-over, kept in the statistics as "<name>.delay".
    const double delay = FrameAgeMsec(made);
    const std::u16string key = std::u16string(name) + u".delay";
    XMLParse::PropsDoubleSet(mixer->MixerStats(), key.c_str(), &delay, true, false);
  }
  VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) SET READY OK [MIX]\n", Id(), name);
  SetEvent(m_shReady);
  return updated > 0 ? S_OK : S_FALSE;
}

// ---- Frames of the input ----

namespace {

constexpr eVxFrameFlags kLive = eQvF_Live;
// True if bit 0x1 is set while 0x10 and 0x20 are not: 0x1 passes, 0x11 and 0x21 do not.
bool PureBreak(eVxFrameFlags f) { return (f & 0x31) == 0x1; }
bool AudioValid(const VX_AUD_PROPS& a) { return a.nChannels > 0 && a.nSamplesPerSec > 0 && a.nBitsPerSample > 0; }
bool Interlaced(const VX_VID_PROPS& p) { return VxConverter::FieldOrder(&p) != 0; }

// The real clock of one delivery: 100 ns units since the call began, from `start`.
VxMixClock RealClock(LONGLONG start) {
  // The steady clock is not moved by changes of the system time. Started at -400,000 the result is
  // -300,000 after 10 ms and reaches 0 after 40 ms, the point where WaitForMixDone has no time
  // left to wait.
  const auto begin = std::chrono::steady_clock::now();
  return [begin, start] {
    return start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count() / 100;
  };
}

}  // namespace

bool VxMixerStream::IsLiveInput(const VX_AV_PROPS* props, const VX_TIME* time, CoXMLNode* mixerProps) const {
  if (!(VX_ASSERT_TEXT_AT(kSource, props && time, "_pAVProps && _pTime") == 1)) return false;
  // An input without valid video counts as live too, whatever its flags are.
  const bool live = (time->eFFlags & (eQvF_Live | eQvF_Net)) || !VidPropsIsValid(&props->vidProps, true);
  if (!live) return false;
  // A locked input can be treated as a file by "locked.force_master": its puts then wait for the
  // mixer instead of dropping pictures to keep their own time.
  return !(props->bLocked && XMLParse::PropsBoolGet(mixerProps, u"locked.force_master", 0));
}

// Adds to a counter in the mixer's statistics. Nothing is written for an amount of 0, so a counter
// appears only once something was counted.
void VxMixerStream::Count(IVxMixerStreamHost* host, LPCWSTR name, LPCWSTR suffix, LONGLONG add) {
  CoXMLNode* stats = host ? host->MixerStats() : nullptr;
  if (!stats || !add) return;
  const std::u16string key = std::u16string(name) + suffix;
  const INT value = static_cast<INT>(XMLParse::PropsIntGet(stats, key.c_str(), 0) + add);
  XMLParse::PropsIntSet(stats, key.c_str(), &value, true, false);
}

// Entry for each frame of the input. The order counts: the gates come first, then the audio is
// stored, and only then is the picture delivered, since that may wait for the mixer. A frame that
// a gate refuses reaches neither the buffer nor a block.
HRESULT VxMixerStream::Mix_PutMedia(LPCWSTR name, INT index, IUnknown* frame, const VX_AV_PROPS* mixer,
                                    IVxMixerStreamHost* host, HANDLE stop, bool syncMode, const ClockStart& clock) {
  if (!(VX_ASSERT_TEXT_AT(kSource, frame && host, "_pFrame && pMixer") == 1) || !mixer) return E_POINTER;
  if (!name) name = u"";
  {
    Lock lock(m_csName);
    m_name = name;
  }
  const INT quality = XMLParse::PropsIntGet(host->MixerProps(), u"scaling_quality.blocks", 2);
  CComQIPtr<IQvFrame> f(frame);
  if (!f) return E_NOINTERFACE;
  VX_TIME time{};
  f->QvTimeGet(&time);
  VX_AV_PROPS in{};
  LONG samples = 0;
  f->QvAVPropsGet(&in, &samples);
  LONG audioBytes = 0, videoBytes = 0;
  LONGLONG audioAddress = 0, videoAddress = 0;
  f->QvAudioGetBytes(&audioBytes, &audioAddress);
  f->QvVideoGetBytes(&videoBytes, &videoAddress);
  const BYTE* audio = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(audioAddress));
  // A frame that says its video was skipped tells nothing about the input, so the flag keeps the
  // value of the frame before.
  if (!SideDataDataGet(frame, u"_skipped_vid_")) m_bNoVideo = !VidPropsIsValid(&in.vidProps, true);

  const bool noSignal = SideDataDataGet(frame, u"NVSG") != nullptr;
  if (noSignal) {
    VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) NO SIGNAL DETECTED\n", Id(), name);
  } else if (!noSignal && m_bNoSignal) {
    VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) NO SIGNAL FINISHED\n", Id(), name);
  }
  m_bNoSignal = noSignal;
  const bool live = IsLiveInput(&in, &time, host->MixerProps());
  // The kind is settled by the first frame and again at a break, so that single frames with other
  // flags don't switch it here; VideoPath adjusts it after its deliveries.
  if (m_nLive < 0 || (time.eFFlags & eQvF_Break)) m_nLive = live ? eLive_Live : eLive_File;
  m_bLockLive = (time.eFFlags & kLive) && in.bLocked;
  {
    WCHAR desc[512] = {};
    VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) %ws LockLive:%d\n", Id(), name,
                FrameDescToStr(frame, desc), m_bLockLive ? 1 : 0);
  }

  if (NotStarted(name, time)) return VFW_E_NOT_RUNNING;
  if (!PauseGate(name, time, live || syncMode)) return S_FALSE;
  // Comes after the gates, so a frame refused as not started or by the pause is not kept.
  FrameKeep(frame);

  // One delivery at a time, waits included: the field queue and the order of the pictures rely on
  // it. It is taken after the pause gate, so a put held up there doesn't block others.
  Lock put(m_csPut);
  {
    Lock state(m_csState);
    m_rateIn.Update(1);
    if (!FrameAdmit(name, frame, time)) {
      // The frame is refused, but waiting threads are still woken, as nothing else will come of
      // this put.
      SetEvent(m_shReady);
      SetEvent(m_shAudioReady);
      return S_FALSE;
    }
    m_avPropsIn = in;
    m_bIgnoreFlush = false;
  }
  const TimeText from(time.rtStartTime), to(time.rtEndTime);
  const eVxFrameFlags flags = time.eFFlags;
  // The first match wins, so a frame is counted once: one with both the skipped and the break flag
  // goes to ".skipped".
  LPCWSTR counter = (flags & eQvF_SkippedFrame) ? u".skipped"
                    : (flags & eQvF_AddedFrame) ? u".added"
                    : (flags & 0x11) == 0x11     ? u".dups"
                    : PauseFrame(flags)          ? u".pauses"
                    : (flags & eQvF_Break)       ? u".breaks"
                                                 : nullptr;
  if (counter) Count(host, name, counter, 1);
  // Only the copy gets the break asked for by the user; the counter above and the choice of the
  // kind have used the frame's own flags.
  VX_TIME copy = time;
  if (m_bSetBreak) {
    VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) SET BREAK In:%ws..%ws (%ws) Flags:%04X (EOS:%d)\n",
                Id(), name, from.text, to.text, TimecodeText(time.tcFrame).text, static_cast<unsigned>(flags), m_bEOS ? 1 : 0);
    Count(host, name, u".user_breaks", 1);
    // Clears 0x30 along with setting the break, because PureBreak turns down a frame that carries
    // either of those bits.
    copy.eFFlags = static_cast<eVxFrameFlags>((copy.eFFlags | eQvF_Break) & ~0x30);
  }
  m_bSetBreak = false;
  // Before the picture, so that the sound is already in the buffer when the hand-over makes the
  // stream ready.
  const LONGLONG buffered = AudioStep(name, in, samples, audio, audioBytes, copy.eFFlags, mixer, host, syncMode);
  const bool gpu = (in.vidProps.eGPUFlags & eGTF_GPU_FormatMask) != eGTF_CPU_Frame;
  // The byte count is asked for only with frames in main memory; for a frame on the GPU its format
  // is enough.
  if (VidPropsIsValid(&in.vidProps, true) && mixer->vidProps.eVideoFormat != eVxVF_Disabled && (videoBytes > 4 || gpu))
    return VideoPath(name, index, frame, in, copy, mixer, host, stop, syncMode, quality, clock);
  const bool audioUsable = mixer->audProps.nChannels >= 0 && AudioValid(in.audProps) && audio && audioBytes > 4;
  (void)buffered;
  return NoVideoPath(name, in, copy, audioUsable, FrameDurationOf(mixer->vidProps.dblRate), mixer, host, stop, syncMode, quality, clock);
}

// Puts the frame's sound into the buffer and keeps the two audio events in step with it. Returns
// the duration buffered, in 100 ns, or 0 when nothing was stored.
LONGLONG VxMixerStream::AudioStep(LPCWSTR name, const VX_AV_PROPS& in, LONG samples, const BYTE* audio, LONG audioBytes,
                                  eVxFrameFlags flags, const VX_AV_PROPS* mixer, IVxMixerStreamHost* host, bool syncMode) {
  Lock lock(m_csAudio);
  VxAudioBuffer2& buffer = *m_audBuffer.Peek();
  const bool inputValid = AudioValid(in.audProps);
  if (mixer->audProps.nChannels < 0 || !inputValid || !audio || audioBytes <= 4 || PauseFrame(flags)) {
    // An invalid format or a pause frame empties the buffer and sets both events, so nobody waits
    // for sound that isn't coming. If just the data is missing, or the mixer has its audio off,
    // the buffer is left as it is.
    if (!inputValid || PauseFrame(flags)) {
      Count(host, name, u".audio.reset", buffer.SamplesGet());
      buffer.Clear(!inputValid);
      SetEvent(m_shAudioReady);
      SetEvent(m_shAudioRoom);
    }
    return 0;
  }
  // What was buffered belongs to the time before the break, so it is dropped rather than played
  // under the new pictures.
  if (PureBreak(flags)) {
    VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia", u"VxMixerStream(%08X)::PutMedia(%ws) [MIX-A] FLUSH AUDIO (Samples:%d)\n", Id(),
                name, buffer.SamplesGet());
    Count(host, name, u".audio.drop_on_break", buffer.SamplesGet());
    buffer.Clear(false);
    ResetEvent(m_shAudioReady);
    SetEvent(m_shAudioRoom);
  }
  // In sync mode the buffer takes the mixer's channel count, otherwise that of the input.
  const VX_AUD_PROPS format = BufferFormat(mixer->audProps, syncMode ? mixer->audProps.nChannels : in.audProps.nChannels);
  buffer.FormatSet(&format);
  const LONGLONG F = FrameDurationOf(mixer->vidProps.dblRate);
  auto samplesOf = [&](LONGLONG duration) { return static_cast<LONG>(duration * format.nSamplesPerSec / 10000000); };
  const LONG expected = static_cast<LONG>(F * in.audProps.nSamplesPerSec / 10000000);
  // Counted only, the sound is used all the same. With 1920 samples expected (40 ms at 48 kHz),
  // 1951 pass and 1952 are counted as a wrong size.
  if (std::abs(samples - expected) >= 32) Count(host, name, u".audio.wrong_size", 1);
  const double inRate = in.vidProps.dblRate, mixRate = mixer->vidProps.dblRate;
  // Most samples the buffer may hold before new sound comes in. At 48 kHz and 25 output frames:
  // 2400 in sync mode (one frame and 10 ms), else 3 * 1920 + 32 = 5792 with equal rates, or 4 *
  // 1920 + 32 = 7712 with different ones.
  LONG M = syncMode ? samplesOf(F + 100000)
                    : samplesOf((std::abs(inRate - mixRate) < 0.01 ? 3 : 4) * F) + 32;
  if (!syncMode) {
    LONG H = 0;
    LPCWSTR reason = m_nPausedAudio ? u"PAUSED" : PureBreak(flags) ? u"BREAK" : u"VF CHANGE";
    const bool gap = PureBreak(flags) || OutputRateChanged(mixRate);
    // A faster input gets half an output frame more room each time, but silence of that length
    // only after a pause or gap: at 50 to 25 frames a second the limit is 7712 + 960 = 8672.
    if (inRate > mixRate) {
      const LONG half = samplesOf(F / 2);
      M += half;
      if (m_nPausedAudio || gap) H = half;
    } else if (inRate != 25.0) {
      // For other rates the silence is half a frame after a pause or 256 samples at a gap, and the
      // limit grows by the same amount for this call. An input at exactly 25 gets none.
      H = m_nPausedAudio ? samplesOf(F / 2) : gap ? 256 : 0;
      M += H;
    }
    if (H > 0) {
      VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia", u"VxMixerStream(%08X)::PutMedia(%ws) [MIX-A] ADD AUDIO SILENCE(%d) %ws\n", Id(),
                  name, H, reason);
      std::vector<BYTE> silence(static_cast<size_t>(buffer.BytesNeeded(&format, H)), 0);
      buffer.PutAudio(&format, silence.data(), static_cast<LONG>(silence.size()));
      Count(host, name, u".audio.fake", H);
    }
  }
  m_nPausedAudio = 0;
  const LONG held = buffer.SamplesGet();
  // Only for inputs with video; NoVideoPath works off longer stretches of sound by itself. `held`
  // already includes the silence added above.
  const bool overload = held > M && VidPropsIsValid(&in.vidProps, true);
  if (overload) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "PutMedia",
                u"WARNING !!! VxMixerStream(%08X)::PutMedia(%ws) [MIX-A] OVERLOAD - RESET Audio:%d(%d bytes) Buffer:%d (max:%d)\n",
                Id(), name, samples, audioBytes, held, M);
    Count(host, name, u".audio.overflow", held);
    // Drops all that was held, not just the excess. With a limit of 5792, 5760 held samples pass
    // and grow to 7680; the next frame finds those 7680, clears them and leaves only its own 1920.
    buffer.Clear(false);
  }
  buffer.PutAudio(&in.audProps, audio, audioBytes, !syncMode);
  const LONGLONG D = buffer.DurationGet();
  // Allows 1 ms less than a full output frame: for 400,000 units, 390,000 are enough.
  const bool ready = D + 10000 >= F;
  if (overload)
    VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia", u"VxMixerStream(%08X)::PutMedia(%ws) [MIX-A] Put Audio:%d(%d bytes) Buffer:%d (max:%d) Set Event:%d\n",
                Id(), name, samples, audioBytes, buffer.SamplesGet(), M, ready ? 1 : 0);
  else
    VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia", u"VxMixerStream(%08X)::PutMedia(%ws) [MIX-A] Put Audio:%d(%d bytes) Buffer:%d->%d (max:%d) %ws\n",
                Id(), name, samples, audioBytes, held, buffer.SamplesGet(), M, ready ? u"SET EVENT" : u"RESET EVENT");
  if (!ready) {
    ResetEvent(m_shAudioReady);
    SetEvent(m_shAudioRoom);
  } else {
    SetEvent(m_shAudioReady);
    // Room is withdrawn only above both two frames and 200 ms; at 25 frames a second the 200 ms
    // decide. Below that the event is left as it is, and AudioMixInto opens it again.
    if (D > std::max<LONGLONG>(2 * F, 2000000)) ResetEvent(m_shAudioRoom);
  }
  return D;
}

// Compares with the rate of the last plan, so it must run before VideoPath plans this frame. A
// last rate of 0 is no change, but a speed other than 1.0 counts in any case.
bool VxMixerStream::OutputRateChanged(double mixRate) {
  if (m_converter.IsEmpty()) return false;
  const double planned = m_converter.Peek()->LastOutRate();
  return (planned != 0 && planned != mixRate) || m_converter.Peek()->LastSpeed() != 1.0;
}

// Fits the input's frame rate to the mixer's: the planner decides how often the picture is
// delivered, and two pictures may be woven into one interlaced frame. Picture size is not changed
// here, which is left to the blocks.
HRESULT VxMixerStream::VideoPath(LPCWSTR name, INT index, IUnknown* frame, const VX_AV_PROPS& in, const VX_TIME& time,
                                 const VX_AV_PROPS* mixer, IVxMixerStreamHost* host, HANDLE stop, bool syncMode,
                                 INT quality, const ClockStart& clock) {
  VX_VID_PROPS vidIn = in.vidProps, vidOut = in.vidProps;
  vidOut.dblRate = mixer->vidProps.dblRate;
  if (Interlaced(vidIn) != Interlaced(mixer->vidProps)) vidOut.eInterlace = mixer->vidProps.eInterlace;
  const LONGLONG d = vidIn.dblRate > 0 ? std::llround(1e7 / vidIn.dblRate) : kDefaultFrame;
  const bool gpu = (vidIn.eGPUFlags & eGTF_GPU_FormatMask) != eGTF_CPU_Frame;
  std::vector<FieldItem> local;
  {
    Lock fields(m_csFields);
    // Sync mode, GPU frames and a stream without converter skip the planning: each picture is
    // delivered once, as a whole frame.
    if (!syncMode && !gpu && !m_converter.IsEmpty()) {
      // Between calls the queue holds at most one entry, the first half of an interlaced frame
      // that still waits for its second picture.
      VX_ASSERT_TEXT_AT(kSource, m_deqFields.empty() || (m_deqFields.size() == 1 && m_deqFields[0].slot.nField == eVxFrc_MergeP),
                        "m_deqFields.size() == 0 || (m_deqFields.size() == 1 && m_deqFields[0].nFieldType == -2)");
      // The planner continues a waiting half: it sees the queue as it stands.
      VX_FRC_FIELDS planned;
      for (const FieldItem& item : m_deqFields) planned.push_back(item.slot);
      VX_TIME t = time;
      const INT hr = m_converter.Peek()->CalcFrame_RC_Deq(&t, &vidIn, &vidOut, planned, 1, 1.0);
      if (hr != S_OK) return hr;
      // Only the slots that the planner added are taken over; the waiting entry keeps its picture.
      // No added slot means no delivery for this picture, several mean that it is repeated.
      for (size_t i = m_deqFields.size(); i < planned.size(); ++i)
        m_deqFields.push_back(FieldItem{std::move(planned[i]), VX_VID_PROPS{}, nullptr});
      VX_ASSERT_TEXT_AT(kSource, m_deqFields.size() < 16, "m_deqFields.size() < 16");
    } else {
      if (!m_converter.IsEmpty()) m_converter.Peek()->Reset();
      m_deqFields.clear();
      FieldItem whole;
      whole.slot.nField = eVxFrc_Frame;
      m_deqFields.push_back(std::move(whole));
    }
    while (!m_deqFields.empty()) {
      FieldItem& front = m_deqFields.front();
      // From 50 progressive to 25 interlaced frames, picture A finds one MergeP slot, is stored in
      // it and waits. Picture B adds a second slot; the loop then moves A to `local` and weaves B
      // into it, giving one frame for two pictures.
      if (front.slot.nField == eVxFrc_MergeP && local.empty() && m_deqFields.size() == 1) {
        front.frame = frame;  // the first half of an interlaced output frame waits for the next picture
        front.props = vidIn;
        break;
      }
      if (!local.empty() && local.back().slot.nField == eVxFrc_MergeP) {
        FieldItem& pending = local.back();
        VX_ASSERT_TEXT_AT(kSource, front.slot.nField == eVxFrc_MergeP && pending.frame && Interlaced(vidOut) && !Interlaced(vidIn),
                          "m_deqFields[0].nFieldType == -2 && deqFields.back().cpFrameSrcF1 && IsInterlaced( &vidOutput ) && !IsInterlaced(&vidInput)");
        vidIn.eInterlace = vidOut.eInterlace;
        CComQIPtr<IVxFrame_I> first(pending.frame), second(frame);
        CComPtr<IVxFrame_I> woven;
        // If weaving fails, the entry keeps the first picture and is still delivered.
        if (first && second && m_converter.Peek()->ConvertFrame(first, second, &vidIn, eVxFrc_Frame, &woven, XMLNodePtr()) >= 0 && woven)
          pending.frame = woven;
        pending.slot.nField = eVxFrc_Frame;
        pending.props = vidIn;
        m_deqFields.pop_front();
        continue;
      }
      FieldItem item = std::move(front);
      m_deqFields.pop_front();
      // An entry that already has a picture, the waiting half, must keep it; just the new slots
      // get the present frame.
      if (!item.frame) item.frame = frame, item.props = vidIn;
      local.push_back(std::move(item));
    }
  }
  // Works on the local list with the fields lock released: PutMedia_I may wait long for the mixer,
  // and Stream_Flush and Stream_Stop need that lock meanwhile.
  for (const FieldItem& item : local) {
    VX_MIX_DELIVERY delivery;
    delivery.field.cpFrameSrc = item.frame;
    // MergeP is a negative mark for the planning alone, so the blocks get a whole frame in its
    // place.
    delivery.field.nField = item.slot.nField >= 0 ? item.slot.nField : eVxFrc_Frame;
    delivery.props = item.props;
    // Each delivery has a clock of its own and starts with a full input frame still to go.
    const VxMixClock c = clock ? clock(-d) : RealClock(-d);
    const HRESULT hr = PutMedia_I(name, time, &delivery, mixer->vidProps, host, stop, c, quality, syncMode);
    const bool isLive = IsLiveInput(&in, &time, host->MixerProps());
    // A change to the file kind counts at once, one to live only when a block really took the
    // picture.
    if (hr == S_OK || !isLive) m_nLive = isLive ? eLive_Live : eLive_File;
  }
  (void)index;
  return S_OK;
}

// Serves inputs without a usable picture. Buffered sound is handed on in rounds without a
// delivery, then the blocks lose their last picture unless the settings keep it.
HRESULT VxMixerStream::NoVideoPath(LPCWSTR name, const VX_AV_PROPS& in, const VX_TIME& time, bool audioUsable,
                                   LONGLONG frame, const VX_AV_PROPS* mixer, IVxMixerStreamHost* host, HANDLE stop,
                                   bool syncMode, INT quality, const ClockStart& clock) {
  if (syncMode) {
    Lock state(m_csState);
    // Sync mode does no hand-over here, so BlocksUpdate won't renew these sums and they must not
    // keep the values of the last picture.
    m_dblBlockSum = m_dblBlockTotal = 0;
  } else if (audioUsable) {
    // One output frame and 10 ms. With less than that the put returns early, and the blocks keep
    // their picture too.
    const LONGLONG need = frame + 100000;
    auto buffered = [this] {
      // Locked just for the reading: the mixer needs this lock to take sound out, so holding it
      // through the loop would stop the buffer from shrinking.
      Lock audio(m_csAudio);
      return m_audBuffer.Peek()->DurationGet();
    };
    LONGLONG D = buffered();
    if (D < need) {
      const TimeText have(D), want(need);
      VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia", u"VxMixerStream(%08X)::PutMedia(%ws) [MIX-A] NOT ENOUGH AUDIO(ONLY) Buffer:%ws Need:%ws\n",
                  Id(), name, have.text, want.text);
      return S_OK;
    }
    const LONGLONG d = in.vidProps.dblRate > 0 ? std::llround(1e7 / in.vidProps.dblRate) : kDefaultFrame;
    // Each round lets the mixer take sound. With 1,200,000 buffered, a need of 500,000 and 400,000
    // taken per round, the loop ends after two rounds with 400,000 left for the next put.
    while (D > need) {
      const VxMixClock c = clock ? clock(-d) : RealClock(-d);
      const HRESULT hr = PutMedia_I(name, time, nullptr, mixer->vidProps, host, stop, c, quality, syncMode);
      if (FAILED(hr)) {
        VX_TRACE_AT(kSource, eVxLL_Error, "PutMedia", u"VxMixerStream(%08X)::PutMedia(%ws) [MIX-A] PutMedia_I() FAILED hr=%08X\n",
                    Id(), name, static_cast<unsigned>(hr));
        break;
      }
      // A flush can also begin after the wait inside PutMedia_I, which then returns normally, so
      // it is tested here again.
      if (IsSet(m_shFlush)) {
        VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia", u"VxMixerStream(%08X)::PutMedia(%ws) [MIX-A] FLUSH\n", Id(), name);
        break;
      }
      D = buffered();
      const TimeText have(D), want(need);
      VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia", u"VxMixerStream(%08X)::PutMedia(%ws) [MIX-A] AUDIO OK(ONLY) Buffer:%ws Need:%ws\n",
                  Id(), name, have.text, want.text);
    }
  }
  if (!XMLParse::PropsBoolGet(host->MixerProps(), u"elements.show_last_frame", 0)) {
    VxScenes::ElementPtr scene = host->ActiveScene(), foreground;
    if (!scene.IsEmpty() && scene.Peek()->NodeGetByPath(foreground, u"foreground", false))
      for (auto& [element, block] : BlockListGet(foreground.Peek()))
        if (ShowsStream(element.Peek())) element.Peek()->ObjectValRemove(u"video_block");
  }
  return S_OK;
}

// Returns what is left. Unlike AudioMixInto it doesn't touch the audio events.
LONG VxMixerStream::AudioRemove(LONG samples) {
  Lock audio(m_csAudio);
  m_audBuffer.Peek()->RemoveAudio(samples);
  return m_audBuffer.Peek()->SamplesGet();
}

// Adds this stream's tracks to the common layout and returns its buffered samples. A stopped
// stream, or one without a format so far, leaves the layout alone and returns 0.
LONG VxMixerStream::AudioLayoutMerge(std::vector<INT>& layout) {
  eVxState state = eVxS_Stopped;
  // Asked before the audio lock is taken, which keeps to the order of the commands: state first,
  // then audio.
  StateGet(&state, nullptr);
  Lock audio(m_csAudio);
  VxAudioBuffer2& buffer = *m_audBuffer.Peek();
  if (state == eVxS_Stopped || !buffer.HasFormat()) return 0;
  AudioTrackLayoutMerge(layout, AudioTrackLayout(buffer));
  return buffer.SamplesGet();
}

// Mixes this stream's sound into `out` and removes just as much from the buffer. `need` is the
// number of samples that must remain for the stream to count as ready for the next mix. When it
// returns 0 early, the events stay as they were.
LONG VxMixerStream::AudioMixInto(VxAudioBuffer2& out, double gain, bool outputChannels, LONG need) {
  eVxState state = eVxS_Stopped;
  StateGet(&state, nullptr);
  Lock audio(m_csAudio);
  VxAudioBuffer2& buffer = *m_audBuffer.Peek();
  if (state == eVxS_Stopped || !buffer.HasFormat() || buffer.SamplesGet() <= 0) return 0;
  const LONG added = AudioTracksAdd(out, buffer, gain, outputChannels);
  buffer.RemoveAudio(added);
  const LONG left = buffer.SamplesGet();
  if (left >= need)
    SetEvent(m_shAudioReady);
  else
    ResetEvent(m_shAudioReady);
  // Opens the room below 200 ms, or whenever there is too little for the next mix, so that a large
  // `need` can't lock out the input. At 48 kHz 7680 samples (160 ms) leave it open, 9600 (exactly
  // 200 ms) close it if `need` is not above that.
  if (buffer.DurationGet() < 2'000'000 || left < need)
    SetEvent(m_shAudioRoom);
  else
    ResetEvent(m_shAudioRoom);
  return added;
}

// Throws the buffered sound away unheard, so that a muted input doesn't fill up or play old sound
// later. Returns the samples removed.
LONG VxMixerStream::AudioMute() {
  Lock audio(m_csAudio);
  const LONG removed = m_audBuffer.Peek()->SamplesGet();
  m_audBuffer.Peek()->RemoveAudio(removed);
  ResetEvent(m_shAudioReady);
  SetEvent(m_shAudioRoom);
  return removed;
}

LONG VxMixerStream::AudioSamples() const {
  // Locking changes the critical section, which a const method may not do without the cast.
  Lock audio(const_cast<CComAutoCriticalSection&>(m_csAudio));
  return m_audBuffer.Peek()->SamplesGet();
}

size_t VxMixerStream::FieldsQueued() {
  Lock fields(m_csFields);
  return m_deqFields.size();
}

// ---- Queries ----

bool VxMixerStream::NoSignalOrUnknown() const { return m_bNoSignal || m_nLive < 0; }
bool VxMixerStream::IsFileStream() const { return m_nLive == eLive_File; }

// Compares the stream stored by MixerStreamAttach by address; a null element or one without a
// stream gives false.
bool VxMixerStream::ShowsStream(VxScenes::CoElement* element) const {
  CAutoObj<VxMixerStream> stream;
  return element && element->ObjectValGet(kMixerStream, stream) && stream.Peek() == this;
}

// A hidden block still counts if its gain is zero or more, as its sound may be needed. A null list
// is reported and gives false, an empty one just false.
bool VxMixerStream::HasActiveBlock(const VxBlockList* blocks) const {
  if (!(VX_ASSERT_TEXT_AT(kSource, blocks, "pDeqBlocks") == 1)) return false;
  for (const auto& [element, block] : *blocks)
    if (ShowsStream(element.Peek()) && (block.Peek()->IsVisible() || block.Peek()->AudioGain() >= 0)) return true;
  return false;
}

// The visible shares of the blocks without a gain of their own, as left by the last hand-over.
double VxMixerStream::BlockSum() const {
  Lock state(m_csState);
  return m_dblBlockSum;
}
// The sum of the gains that are zero or more, hidden blocks included.
double VxMixerStream::BlockTotal() const {
  Lock state(m_csState);
  return m_dblBlockTotal;
}


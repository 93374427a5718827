// The kit's calls over the shared card state.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

#include "BfHanc.h"
#include "BfModel.h"
#include "SimKit/SimCadence.h"
#include "SimKit/SimText.h"

using namespace BfKit::Sim;

namespace {

// The card state is shared by every handle, and its Lock() guards both the cards and the
// instances. Calls that wait copy what they need, let go of the lock for the wait and take it
// again afterwards, so other threads can go on meanwhile.
Cards& Kit() { return Cards::Get(); }

// Frame k of frames of `duration` ticks starts at tick llround(k * duration); the frame under way
// at `now` is the last that started by then. Both sides of a boundary use this one rounding, so a
// wait for the next boundary always moves past it (frame rates of 1000/1001 included).
long long FrameStart(long long k, double duration) { return std::llround(k * duration); }
// The division only gives an estimate, which the loops correct against the rounded starts. With
// frames of 333666.67 ticks frame 2 starts at tick 667333; there the division yields 1.999999, so
// k begins at 1 and the first loop raises it to 2.
long long FrameIndexAt(long long now, double duration) {
  long long k = static_cast<long long>(std::floor(now / duration));
  while (FrameStart(k + 1, duration) <= now) ++k;
  while (k > 0 && FrameStart(k, duration) > now) --k;
  return k;
}

// Waits (at most `waitLimitMs` on the manual clock) for the next frame boundary of the kit clock,
// frames of `duration` ticks; the field count of that boundary, two fields a frame.
int WaitNextFrame(double duration, int waitLimitMs, unsigned* fieldCount) {
  // The boundary lies strictly after now, so a caller that comes back exactly on one waits a whole
  // frame instead of returning at once with the same count.
  const long long next = FrameIndexAt(Kit().Clock().Now(), duration) + 1;
  // On a timeout the field count stays as the caller left it.
  if (!Kit().Clock().WaitUntil(FrameStart(next, duration), waitLimitMs)) return BLUE_TIMEOUT;
  if (fieldCount) *fieldCount = static_cast<unsigned>(next * 2);
  return BLUE_OK;
}

// The provoked failure of a call, 0 when it goes ahead.
int Fault(const char* name) {
  // The callers ask for a fault before they check arguments or take the lock, so a provoked
  // failure wins over a bad-argument result. A fault provoked with error 0 would read as no fault,
  // since 0 means go ahead.
  unsigned long code = 0;
  return Kit().Faults().Fails(name, &code) ? static_cast<int>(code) : 0;
}

// A handle is the plain Instance pointer made by bfcFactory. Null passes through unchanged, so
// callers must check the handle before they use the result.
Instance* Of(BLUEVELVETC_HANDLE kit) { return static_cast<Instance*>(kit); }

// The attached card and the input of the instance's set-up; null when there is none.
const InputConfig* InputOf(const Instance& in, InputState** state = nullptr) {
  // The index is checked against the card's states and then used for the configured inputs too, so
  // both lists must stay parallel. The pointers lead into shared state and hold only under the
  // lock; after an unlock the input has to be looked up again. `state` is not written when the
  // result is null.
  CardState* card = Kit().Card(in.card);
  const int input = in.setup ? InputIndexOf(in.setup->channel) : -1;
  if (!card || input < 0 || input >= static_cast<int>(card->inputs.size())) return nullptr;
  if (state) *state = &card->inputs[input];
  return &card->config->inputs[input];
}

// The mode of the instance's input now; null without a signal.
const Mode* SignalMode(const Instance& in) {
  // This reads the mode from the input's state and not from the set-up, which is how NextFrame
  // notices a signal that changed during the capture.
  InputState* state = nullptr;
  return InputOf(in, &state) ? ModeOf(state->mode) : nullptr;
}

long long FrameIndexAt(long long now, const Mode& mode) { return FrameIndexAt(now, mode.Duration()); }

// Without a signal there is no frame duration to pace by. This one stands in for it in
// bfcWaitVideoInputSync, and in NextFrame it delays the failure so that a polling caller does not
// spin.
constexpr long long kNoSignalWait = 40 * SimClock::kTicksPerMs;

// Waits until frame `k` since the start is complete; false when the kit's clock gave up. A consumer
// more than the internal buffers behind loses the frames in between (counted as dropped).
bool FrameWait(Instance& in, const Mode& mode, long long* k, int lagLimit, int waitLimitMs) {
  // Frame k is complete when frame k + 1 starts: with startFrame 100 the first frame (k = 0) is
  // due at the start of frame 101.
  const long long due = FrameStart(in.startFrame + *k + 1, mode.Duration());
  if (!Kit().Clock().WaitUntil(due, waitLimitMs)) return false;
  // This is the last complete frame, counted from the capture start. With startFrame 100 and frame
  // 106 under way it is 106 - 1 - 100 = 5; a consumer that asks for k = 0 with a limit of 3 loses
  // frames 0 to 4, so dropped grows by 5 and k becomes 5. A lag equal to the limit loses nothing,
  // and the consumer catches up frame by frame.
  const long long current = FrameIndexAt(Kit().Clock().Now(), mode) - 1 - in.startFrame;
  if (current - *k > lagLimit) {
    in.dropped += static_cast<unsigned>(current - *k);
    *k = current;
  }
  return true;
}

// Frame indices count in durations of one mode, so startFrame means another time once the mode
// changes. This picks the start that makes k the frame under way. At 10 s, a 25 fps capture from
// frame 200 is at k = 50; at 50 fps frame 500 is under way, so the start becomes 450. Keeping 200
// would make the consumer look 249 frames late.
void Rebase(Instance& in, const Mode& mode, long long k) {
  in.startFrame = FrameIndexAt(Kit().Clock().Now(), mode) - k;
}

// The buffer gets pointers into the frame's own vectors and no copies. They hold as long as that
// frame is neither refilled nor destroyed, which the `taken` mark of bfcAutoCaptureGetFilledBuffer
// ensures until the buffer is returned. A part that is empty, such as HANC on an input without it,
// becomes a null pointer with size 0.
void BufferFill(const FrameData& f, int id, const Instance& in, BfAutoBuffer* b) {
  const Mode* mode = ModeOf(f.mode);
  b->video = f.video.empty() ? nullptr : const_cast<BYTE*>(f.video.data());
  b->videoSize = static_cast<unsigned>(f.video.size());
  b->vanc = f.vanc.empty() ? nullptr : const_cast<BYTE*>(f.vanc.data());
  b->vancSize = static_cast<unsigned>(f.vanc.size());
  b->hanc = f.hanc.empty() ? nullptr : const_cast<BYTE*>(f.hanc.data());
  b->hancSize = static_cast<unsigned>(f.hanc.size());
  b->skip = f.skip ? 1 : 0;
  b->fieldCount = f.fieldCount;
  b->droppedFrames = f.dropped;
  b->timestampUs = f.timestampUs;
  b->bufferId = id;
  // This is the mode the frame was made with, which can differ from the set-up's after a signal
  // change; width and height follow it too.
  b->videoMode = f.mode;
  b->memoryFormat = in.setup ? in.setup->memoryFormat : BF_MEM_FMT_2VUY;
  b->width = mode ? mode->width : 0;
  b->height = mode ? mode->height : 0;
}

// The VANC an input receives from its output's buffer: in interlaced modes the input's lines hold
// both fields in turn, so an output line K (field 1) becomes input line 2K.
std::vector<BYTE> LoopVanc(const Mode& mode, const std::vector<BYTE>& shown) {
  if (mode.progressive) return shown;
  std::vector<BYTE> vanc(VancBytes(mode), 0);
  const size_t lineBytes = VancWidth(mode) / 6 * 16;
  // The copy ends at whichever runs out first, the input's lines or the whole lines the output
  // wrote. With 20 lines k runs from 0 to 9; an output without VANC leaves the buffer all zero.
  for (size_t k = 0; 2 * k < VancLines(mode) && (k + 1) * lineBytes <= shown.size(); ++k)
    std::memcpy(&vanc[2 * k * lineBytes], &shown[k * lineBytes], lineBytes);
  return vanc;
}

// A looped input's next frame: the next buffer its output showed, waited for at most the wait
// limit (real time); the output paces it.
int LoopedFrame(Instance& in, std::unique_lock<std::mutex>& lock, int output, const Mode& mode, FrameData* frame) {
  InputState* state = nullptr;
  // Each round looks up the card, the input and the shown list again, because the lock was open
  // during the sleep and the configuration may have been replaced by then.
  for (int waited = 0;; ++waited) {
    CardState* card = InputOf(in, &state) ? Kit().Card(in.card) : nullptr;
    if (!card) return BLUE_FAIL;
    const std::vector<BfKit::BfShownFrame>& shown = card->shown[output];
    // The read position belongs to the input and not to the instance, and a capture start does not
    // move it. A capture therefore goes on with the oldest buffer not yet received, even one shown
    // before it started.
    if (state->loopNext < shown.size()) {
      const BfKit::BfShownFrame& s = shown[state->loopNext++];
      *frame = FrameData();
      frame->mode = mode.code;
      frame->video = s.video;
      frame->vanc = LoopVanc(mode, s.vanc);
      frame->hanc = s.hanc;
      // The field count and timestamp come from the kit clock at the time of delivery, not from a
      // frame number, since the output sets the pace here.
      const long long absolute = FrameIndexAt(Kit().Clock().Now(), mode);
      frame->fieldCount = static_cast<unsigned>(absolute * 2);
      frame->timestampUs = static_cast<unsigned long long>(Kit().Clock().Now() / 10);
      card->lastTimestampUs = frame->timestampUs;
      // The count has to move on here as well, because bfcGetCaptureVideoFrameInfoEx derives its
      // slot from it.
      ++in.nextFrame;
      return BLUE_OK;
    }
    // The look comes before the limit, so a buffer already shown is delivered even with a limit of
    // 0. Each round sleeps about 1 ms, so a limit of 100 gives up after roughly 100 ms.
    if (waited >= Kit().WaitLimitMs()) return BLUE_TIMEOUT;
    // The output needs this lock to show its next buffer; sleeping with it held would block the
    // very frame awaited.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
}

// The next frame of an instance's input into `frame`; the mode the input had is rebased on.
int NextFrame(Instance& in, std::unique_lock<std::mutex>& lock, FrameData* frame, int lagLimit, int* mode) {
  const Mode* signal = SignalMode(in);
  *mode = signal ? signal->code : BF_VID_FMT_INVALID;
  // A looped input leaves here, so neither the lag limit nor the configured drops apply to it: it
  // receives each shown buffer in turn, however late it asks.
  if (const InputConfig* looped = InputOf(in); signal && looped && looped->loopOutput >= 0) {
    const int result = LoopedFrame(in, lock, looped->loopOutput, *signal, frame);
    frame->dropped = in.dropped;
    return result;
  }
  const int waitLimitMs = Kit().WaitLimitMs();
  // A missing signal is reported as a failure only after a pause on the clock, taken without the
  // lock. The frame number does not move.
  if (!signal) {
    lock.unlock();
    Kit().Clock().WaitUntil(Kit().Clock().Now() + kNoSignalWait, waitLimitMs);
    lock.lock();
    return BLUE_FAIL;
  }
  // The set-up's mode tells which mode the numbering was last based on. Storing the new code makes
  // the rebase happen once for a change; otherwise each later frame would be rebased again.
  if (in.setup && in.setup->videoMode != signal->code && in.nextFrame > 0) {
    Rebase(in, *signal, in.nextFrame);
    in.setup->videoMode = signal->code;
  }
  // The wait works on a copy of the number, which it may move forward when the consumer is late.
  // The instance takes over the result only after a successful wait, so a timeout leaves the same
  // frame to be asked for again.
  long long k = in.nextFrame;
  lock.unlock();
  const bool waited = FrameWait(in, *signal, &k, lagLimit, waitLimitMs);
  lock.lock();
  if (!waited) return BLUE_TIMEOUT;
  // The input is looked up again because the lock was open during the wait.
  const InputConfig* config = InputOf(in);
  if (config) {
    // A configured drop only raises the counter and leaves no gap in the numbering. With frame 5
    // and count 2, frame 5 is delivered with two more drops and frame 6 follows. The lookup uses k
    // after a lag jump, so entries for frames jumped over are not counted.
    auto drop = config->drops.find(k);
    if (drop != config->drops.end()) in.dropped += drop->second;
  }
  Kit().Generate(in, k, *frame);
  // The count is the running total since the capture start, not the losses before this one frame.
  frame->dropped = in.dropped;
  in.nextFrame = k + 1;
  return BLUE_OK;
}

// Moves `units` of `unitBytes` between the four two-sample-interleaved sub-pictures (quadrants of
// the buffer) and the square-division picture. A unit is a pixel pair (a v210 group for V210).
int Interleave(unsigned w, unsigned h, const void* src, void* dst, unsigned unitBytes, unsigned pixelsPerUnit,
               bool toSquare) {
  // Units split evenly between left and right sub-pictures and lines between upper and lower ones,
  // so the width must hold an even number of units and the height must be even. For 2VUY that
  // means a width divisible by 4, for V210 one divisible by 12.
  if (!src || !dst || w < 4 || h < 2 || w % (2 * pixelsPerUnit) || h % 2) return BLUE_BAD_ARGUMENT;
  const unsigned units = w / pixelsPerUnit, row = units * unitBytes, half = units / 2;
  const BYTE* in = static_cast<const BYTE*>(src);
  BYTE* out = static_cast<BYTE*>(dst);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned u = 0; u < units; ++u) {
      // Bit 1 is the parity of the line and bit 0 the parity of the unit, so 0 to 3 are upper
      // left, upper right, lower left and lower right.
      const unsigned s = ((y & 1) << 1) | (u & 1);  // the sub-picture of this unit
      const unsigned ty = (s >> 1) * (h / 2) + y / 2, tu = (s & 1) * half + u / 2;
      // Both directions walk the square picture and differ only in which side uses the quadrant
      // place. Units move to far-off places, so source and destination must be separate buffers;
      // in place, units would be overwritten before they were read.
      const BYTE* a = in + (toSquare ? ty * row + tu * unitBytes : y * row + u * unitBytes);
      BYTE* b = out + (toSquare ? y * row + u * unitBytes : ty * row + tu * unitBytes);
      std::memcpy(b, a, unitBytes);
    }
  return BLUE_OK;
}

// The playing FIFO of an instance up to the output interrupts passed by now: one presented buffer
// plays (and is shown) at each, an interrupt with none queued counts an underrun. Under Lock().
void FifoCatchUp(Instance& in) {
  // No thread plays the FIFO. Its state moves only when a call comes here, so whatever reports
  // queue lengths, free buffers or underruns must catch up first.
  CardState* card = Kit().Card(in.card);
  Instance::Fifo& f = in.fifo;
  const Mode* mode = in.setup ? ModeOf(in.setup->videoMode) : nullptr;
  if (!card || !mode || !f.playing) return;
  const long long interrupt = FrameIndexAt(Kit().Clock().Now(), *mode);
  // With lastInterrupt 10, frame 13 under way and two buffers queued, interrupts 10 and 11 each
  // show one and the third counts an underrun.
  for (; f.lastInterrupt < interrupt; ++f.lastInterrupt) {
    if (f.queued.empty()) {
      ++f.underruns;
      continue;
    }
    // Both names refer to the front element and its data is moved out, so it may be popped only
    // after Show() has taken it.
    auto& [id, frame] = f.queued.front();
    Kit().Show(*card, in.setup->channel, BfKit::BfShownFrame{id, std::move(frame.video), std::move(frame.vanc), std::move(frame.hanc)});
    f.queued.pop_front();
  }
}

// The completion mark of a transfer. The DMA calls copy before they return and set it at once;
// bfcSyncInfoWait uses it up.
struct Sync {
  bool done = false;
};

}  // namespace

extern "C" {

const char* bfcUtilsGetStringForBErr(int error) {
  switch (error) {
    case BLUE_OK: return "BLUE_OK";
    case BLUE_FAIL: return "BLUE_FAIL";
    case BLUE_NO_CARD: return "BLUE_NO_CARD";
    case BLUE_NOT_ATTACHED: return "BLUE_NOT_ATTACHED";
    case BLUE_BAD_ARGUMENT: return "BLUE_BAD_ARGUMENT";
    case BLUE_NOT_SUPPORTED: return "BLUE_NOT_SUPPORTED";
    case BLUE_NO_BUFFER: return "BLUE_NO_BUFFER";
    case BLUE_TIMEOUT: return "BLUE_TIMEOUT";
    default: return "BLUE_UNKNOWN_ERROR";
  }
}

// The caller owns the handle and gives it back through bfcDestroy. A provoked fault shows as a
// null handle, whatever its error code.
BLUEVELVETC_HANDLE bfcFactory() { return Fault("bfcFactory") ? nullptr : new Instance(); }

// Detaching first writes the stop and detach journal lines and ends the output's recording. It
// reports an error for a handle that was never attached, which does not matter here.
void bfcDestroy(BLUEVELVETC_HANDLE kit) {
  if (!kit) return;
  bfcDetach(kit);
  delete Of(kit);
}

int bfcEnumerate(BLUEVELVETC_HANDLE kit, int* cards) {
  if (const int f = Fault("bfcEnumerate")) return f;
  if (!kit || !cards) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  *cards = Kit().CardCount();
  return BLUE_OK;
}

// Kit card numbers start at 1 and the state's index at 0. A number without a card leaves the
// handle as it was.
int bfcAttach(BLUEVELVETC_HANDLE kit, int cardNumber) {
  if (const int f = Fault("bfcAttach")) return f;
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  if (!Kit().Card(cardNumber - 1)) return BLUE_NO_CARD;
  Of(kit)->card = cardNumber - 1;
  Kit().Journal(SimFormat("bfcAttach %d", cardNumber));
  return BLUE_OK;
}

// Detaching resets the whole instance: set-up, FIFO, frame store and capture buffers go, and with
// them the memory behind buffers still held by the caller. The handle itself remains and can be
// attached again.
int bfcDetach(BLUEVELVETC_HANDLE kit) {
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  if (in.card < 0) return BLUE_NOT_ATTACHED;
  // A capture still running is journalled as stopped. This has to come before the reset below,
  // which clears the card and channel it names.
  if (in.capturing) Kit().Journal(SimFormat("bfcVideoCaptureStop %d ch=%d", in.card + 1, in.setup ? in.setup->channel : -1));
  // The output's recording is complete once the instance that set it up lets the card go.
  if (CardState* card = Kit().Card(in.card); card && in.setup && OutputIndexOf(in.setup->channel) >= 0)
    card->recorders.erase(in.setup->channel);
  Kit().Journal(SimFormat("bfcDetach %d", in.card + 1));
  in = Instance();
  return BLUE_OK;
}

int bfcQueryCardType(BLUEVELVETC_HANDLE kit, int* type, int) {
  if (!kit || !type) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  CardState* card = Kit().Card(Of(kit)->card);
  if (!card) return BLUE_NOT_ATTACHED;
  *type = card->config->type;
  return BLUE_OK;
}

int bfcGetCardSerialNumber(BLUEVELVETC_HANDLE kit, char* serial, unsigned size) {
  if (!kit || !serial || size == 0) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  CardState* card = Kit().Card(Of(kit)->card);
  if (!card) return BLUE_NOT_ATTACHED;
  if (!card->config->serial) return BLUE_NOT_SUPPORTED;
  // A serial longer than the buffer is cut to size - 1 characters and still terminated, and the
  // call succeeds.
  std::snprintf(serial, size, "%s", card->config->serial->c_str());
  return BLUE_OK;
}

int bfcQueryCardProperty32(BLUEVELVETC_HANDLE kit, int property, unsigned* value) {
  if (const int f = Fault("bfcQueryCardProperty32")) return f;
  if (!kit || !value) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  CardState* card = Kit().Card(Of(kit)->card);
  if (!card) return BLUE_NOT_ATTACHED;
  if (property == BF_CARD_VARIANT) {
    *value = card->config->variant;
  } else if (property == BF_CARD_FEATURE_STREAM_INFO) {
    if (!card->config->streamInfo) return BLUE_NOT_SUPPORTED;
    *value = *card->config->streamInfo;
  } else if (property == BF_CARD_FIFO_FREE) {
    // Without this, buffers whose interrupts have already passed would still count as used.
    FifoCatchUp(*Of(kit));
    const Instance::Fifo& f = Of(kit)->fifo;
    // A buffer is in use from its allocation until it is shown. With 7 buffers, 1 allocated and 4
    // queued, 2 are free.
    const size_t used = f.allocated.size() + f.queued.size();
    *value = card->config->fifoBuffers > used ? static_cast<unsigned>(card->config->fifoBuffers - used) : 0;
  } else if (property == BF_CARD_FIFO_QUEUED) {
    FifoCatchUp(*Of(kit));
    *value = static_cast<unsigned>(Of(kit)->fifo.queued.size());
  } else if (property == BF_CARD_VIDEO_MODE_SUPPORTED) {
    // Here `value` works both ways: the caller puts in a mode code and gets 1 or 0 back. A mode
    // 3840 wide on a card with a maximum width of 2048 gives 0, unless this handle has set a
    // multi-link mode.
    const Mode* mode = ModeOf(static_cast<int>(*value));
    *value = mode && (mode->width <= card->config->maxWidth || Of(kit)->multiLink) ? 1 : 0;
  } else {
    // Any other property reads back what was last written to the card, by whichever handle, and 0
    // when nothing was; an unknown number is not an error.
    auto it = card->properties.find(property);
    *value = it == card->properties.end() ? 0 : it->second;
  }
  return BLUE_OK;
}

int bfcQueryCardProperty64(BLUEVELVETC_HANDLE kit, int property, unsigned long long* value) {
  if (!kit || !value) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  CardState* card = Kit().Card(Of(kit)->card);
  if (!card) return BLUE_NOT_ATTACHED;
  // The timestamp belongs to the card, so a frame received through another handle changes it too.
  if (property != BF_CARD_TIMESTAMP_US) return BLUE_NOT_SUPPORTED;
  *value = card->lastTimestampUs;
  return BLUE_OK;
}

int bfcSetCardProperty32(BLUEVELVETC_HANDLE kit, int property, unsigned value) {
  if (const int f = Fault("bfcSetCardProperty32")) return f;
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  CardState* card = Kit().Card(Of(kit)->card);
  if (!card) return BLUE_NOT_ATTACHED;
  // A card without a keyer drops the lowest bit and keeps the rest: writing 3 stores 2. Both the
  // read-back and the journal show the reduced value, and the call succeeds.
  if (property == BF_CARD_KEYER && !card->config->keyer) value &= ~1u;
  card->properties[property] = value;
  Kit().Journal(SimFormat("bfcSetCardProperty32 %d %d=%u", Of(kit)->card + 1, property, value));
  return BLUE_OK;
}

int bfcSetMultiLinkMode(BLUEVELVETC_HANDLE kit, const BfMultiLinkInfo* info) {
  if (const int f = Fault("bfcSetMultiLinkMode")) return f;
  if (!kit || !info) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  CardState* card = Kit().Card(Of(kit)->card);
  if (!card) return BLUE_NOT_ATTACHED;
  // The low four bits of the stream info count the outputs. The default (inputs << 4) has none
  // there, so a card needs an explicit value such as 36 (0x24, four outputs) for multi-link to be
  // accepted.
  const unsigned outputs = card->config->streamInfo ? (*card->config->streamInfo & 0xF) : 0;
  if (outputs < 4) return BLUE_NOT_SUPPORTED;
  // Only this flag takes effect, by lifting the width limit in the supported-mode query; the cards
  // and channels in `info` just go to the journal.
  Of(kit)->multiLink = 1;
  Kit().Journal(SimFormat("bfcSetMultiLinkMode %d %d,%d %d,%d %d,%d %d,%d", Of(kit)->card + 1, info->card[0],
                       info->channel[0], info->card[1], info->channel[1], info->card[2], info->channel[2],
                       info->card[3], info->channel[3]));
  return BLUE_OK;
}

int bfcQueryMultiLinkMode(BLUEVELVETC_HANDLE kit, int* mode) {
  if (!kit || !mode) return BLUE_BAD_ARGUMENT;
  *mode = Of(kit)->multiLink;
  return BLUE_OK;
}

int bfcUtilsGetDefaultSetupInfoInput(BLUEVELVETC_HANDLE kit, int channel, BfSetupInfo* setup) {
  if (!kit || !setup) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  *setup = BfSetupInfo{};
  setup->cardNumber = Of(kit)->card + 1;
  setup->channel = channel;
  setup->memoryFormat = BF_MEM_FMT_2VUY;
  setup->engine = 6;
  setup->transportColorimetry = 1;
  setup->transport = 1;
  setup->signalLinkType = 1;
  setup->imageMapping = 2;
  // The lookup goes through an instance's set-up, so a copy with the requested channel is asked
  // and the handle's own set-up stays untouched.
  Instance probe = *Of(kit);
  probe.setup = *setup;
  InputState* state = nullptr;
  // A channel that is not an input of the card gives the invalid mode, and the call still
  // succeeds.
  setup->videoMode = InputOf(probe, &state) ? state->mode : BF_VID_FMT_INVALID;
  return BLUE_OK;
}

int bfcUtilsGetRecommendedSetupInfoInput(BLUEVELVETC_HANDLE kit, BfSetupInfo* setup, int uhdPreference) {
  if (const int f = Fault("bfcUtilsGetRecommendedSetupInfoInput")) return f;
  if (!kit || !setup) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance probe = *Of(kit);
  // The caller must have filled in the channel beforehand, since it selects the input; only the
  // mode and the mapping are written back.
  probe.setup = *setup;
  InputState* state = nullptr;
  const InputConfig* config = InputOf(probe, &state);
  if (!config) return BLUE_BAD_ARGUMENT;
  setup->videoMode = state->mode;
  const Mode* mode = ModeOf(state->mode);
  // Modes narrower than 3840 always get mapping 2. From 3840 on, preference 1 gives mapping 1, and
  // any other preference gives the input's configured recommendation.
  setup->imageMapping = mode && mode->width >= 3840 ? (uhdPreference == 1 ? 1 : config->recommendedMapping) : 2;
  return BLUE_OK;
}

int bfcUtilsValidateSetupInfo(BLUEVELVETC_HANDLE kit, BfSetupInfo* setup) {
  if (const int f = Fault("bfcUtilsValidateSetupInfo")) return f;
  if (!kit || !setup) return BLUE_BAD_ARGUMENT;
  static constexpr int kFormats[] = {2, 3, 4, 6, 8, 9, 10, 11, 16, 18};
  const bool format = std::find(std::begin(kFormats), std::end(kFormats), setup->memoryFormat) != std::end(kFormats);
  const bool engine = setup->engine == 0 || setup->engine == 4 || setup->engine == 6 || setup->engine == 7;
  // The invalid mode is accepted, so a set-up taken from an input without a signal still passes.
  const bool mode = setup->videoMode == BF_VID_FMT_INVALID || ModeOf(setup->videoMode);
  return format && engine && mode && (InputIndexOf(setup->channel) >= 0 || OutputIndexOf(setup->channel) >= 0)
             ? BLUE_OK
             : BLUE_BAD_ARGUMENT;
}

// Channel and mode are taken over unchecked; bfcUtilsSetupOutput refuses the wrong ones.
int bfcUtilsGetDefaultSetupInfoOutput(BLUEVELVETC_HANDLE kit, int channel, int videoMode, BfSetupInfo* setup) {
  if (!kit || !setup) return BLUE_BAD_ARGUMENT;
  *setup = BfSetupInfo{};
  setup->cardNumber = Of(kit)->card + 1;
  setup->channel = channel;
  setup->videoMode = videoMode;
  setup->memoryFormat = BF_MEM_FMT_2VUY;
  setup->engine = 4;
  setup->signalLinkType = 1;
  setup->transportColorimetry = 1;
  setup->transport = 1;
  setup->keyOutput = 2;
  setup->imageMapping = 2;
  return BLUE_OK;
}

int bfcUtilsSetupOutput(BLUEVELVETC_HANDLE kit, BfSetupInfo* setup) {
  if (const int f = Fault("bfcUtilsSetupOutput")) return f;
  if (!kit || !setup) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  CardState* card = Kit().Card(in.card);
  // Everything is checked before anything is stored, so a refused set-up leaves the previous one
  // and its recording in place.
  if (!card || OutputIndexOf(setup->channel) < 0 || !ModeOf(setup->videoMode)) return BLUE_BAD_ARGUMENT;
  in.setup = *setup;
  // The card keeps its own copy, which outlasts the handle's: detaching resets only the instance.
  card->outputs[setup->channel] = *setup;
  // A new set-up of a recorded output starts its recording again.
  auto record = card->config->records.find(setup->channel);
  if (record != card->config->records.end())
    card->recorders[setup->channel] = RecorderMake(record->second.path, *ModeOf(setup->videoMode), setup->memoryFormat,
                                                 record->second.video);
  Kit().Journal(SimFormat("bfcUtilsSetupOutput %d ch=%d mode=%d mem=%d link=%d update=%d key=%d mapping=%d",
                       setup->cardNumber, setup->channel, setup->videoMode, setup->memoryFormat, setup->signalLinkType,
                       setup->updateMethod, setup->keyOutput, setup->imageMapping));
  return BLUE_OK;
}

// Queued buffers are discarded without being shown. Allocated ones stay with the caller, who can
// still present or release them, and the underrun count is kept.
int bfcVideoPlaybackStop(BLUEVELVETC_HANDLE kit, int, int) {
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  if (in.card < 0) return BLUE_NOT_ATTACHED;
  Kit().Journal(SimFormat("bfcVideoPlaybackStop %d ch=%d", in.card + 1, in.setup ? in.setup->channel : -1));
  in.fifo.playing = false;
  in.fifo.queued.clear();
  return BLUE_OK;
}

int bfcVideoPlaybackAllocate(BLUEVELVETC_HANDLE kit, void** address, int* bufferId, unsigned* underruns) {
  if (const int f = Fault("bfcVideoPlaybackAllocate")) return f;
  if (!kit || !bufferId) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  CardState* card = Kit().Card(in.card);
  if (!card || !in.setup) return BLUE_NOT_ATTACHED;
  FifoCatchUp(in);
  Instance::Fifo& f = in.fifo;
  // The underruns are reported before the check for space, so a caller gets them even when no
  // buffer is free. They add up over the life of the attachment; neither start nor stop resets
  // them.
  if (underruns) *underruns = f.underruns;
  if (f.allocated.size() + f.queued.size() >= card->config->fifoBuffers) return BLUE_NO_BUFFER;
  const int id = f.nextId;
  // Ids stay within 0 to 4095 because the DMA and present calls read them from the low 12 bits of
  // their target. After 4095 comes 0 again.
  f.nextId = (f.nextId + 1) % 0x1000;
  f.allocated[id] = FrameData();
  *bufferId = id;
  // There is no mapped card memory to point to; the picture, VANC and HANC come in through
  // bfcDmaWriteToCardAsync under the returned id.
  if (address) *address = nullptr;
  return BLUE_OK;
}

int bfcVideoPlaybackPresent(BLUEVELVETC_HANDLE kit, unsigned* uniqueId, unsigned target, unsigned, int, int) {
  if (const int f = Fault("bfcVideoPlaybackPresent")) return f;
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance::Fifo& f = Of(kit)->fifo;
  const int id = static_cast<int>(target & 0xFFF);
  // Only an allocated buffer can be presented. One already presented or released is gone from this
  // map, so a second attempt is a bad argument.
  auto it = f.allocated.find(id);
  if (it == f.allocated.end()) return BLUE_BAD_ARGUMENT;
  // Buffers play in the order they are presented, whatever order they were allocated in. The data
  // is moved, so the entry must leave the allocated map right after.
  f.queued.emplace_back(id, std::move(it->second));
  f.allocated.erase(it);
  if (uniqueId) *uniqueId = static_cast<unsigned>(id);
  return BLUE_OK;
}

int bfcVideoPlaybackRelease(BLUEVELVETC_HANDLE kit, int bufferId) {
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  // This gives back an allocated buffer that will not be presented; once queued, a buffer can no
  // longer be released.
  return Of(kit)->fifo.allocated.erase(bufferId) ? BLUE_OK : BLUE_BAD_ARGUMENT;
}

int bfcVideoPlaybackStart(BLUEVELVETC_HANDLE kit, int, int) {
  if (const int f = Fault("bfcVideoPlaybackStart")) return f;
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  const Mode* mode = in.setup ? ModeOf(in.setup->videoMode) : nullptr;
  if (!mode) return BLUE_NOT_ATTACHED;
  Kit().Journal(SimFormat("bfcVideoPlaybackStart %d ch=%d queued=%zu", in.card + 1, in.setup->channel, in.fifo.queued.size()));
  in.fifo.playing = true;
  // Counting begins at the frame under way, so time before the start yields no underruns and the
  // first buffer queued beforehand is shown at the next boundary.
  in.fifo.lastInterrupt = FrameIndexAt(Kit().Clock().Now(), *mode);
  return BLUE_OK;
}

int bfcUtilsSetupInput(BLUEVELVETC_HANDLE kit, BfSetupInfo* setup) {
  if (const int f = Fault("bfcUtilsSetupInput")) return f;
  if (!kit || !setup) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  if (in.card < 0) return BLUE_NOT_ATTACHED;
  // The set-up has to be stored first, because InputOf() finds the input through it.
  in.setup = *setup;
  InputState* state = nullptr;
  if (!InputOf(in, &state)) return BLUE_BAD_ARGUMENT;
  state->setup = *setup;
  Kit().Journal(SimFormat("bfcUtilsSetupInput %d ch=%d mode=%d mem=%d engine=%d link=%d mapping=%d", setup->cardNumber,
                       setup->channel, setup->videoMode, setup->memoryFormat, setup->engine, setup->signalLinkType,
                       setup->imageMapping));
  return BLUE_OK;
}

unsigned bfcGetVideoWidth(int mode, int) {
  const Mode* m = ModeOf(mode);
  return m ? m->width : 0;
}

unsigned bfcGetVideoHeight(int mode, int) {
  const Mode* m = ModeOf(mode);
  return m ? m->height : 0;
}

unsigned bfcGetVideoBytesPerFrame(int mode, int, int memoryFormat) {
  const Mode* m = ModeOf(mode);
  return m ? BytesPerFrame(*m, memoryFormat) : 0;
}

// Rounds up to whole 4096-byte pages: a 1920x1080 2VUY frame of 4147200 bytes becomes 4149248. The
// 0 of an unknown mode stays 0.
unsigned bfcGetVideoBytesPerFrameGolden(int mode, int updateType, int memoryFormat) {
  return (bfcGetVideoBytesPerFrame(mode, updateType, memoryFormat) + 4095) / 4096 * 4096;
}

unsigned bfcGetVideoBytesPerLineV2(int mode, int memoryFormat) {
  const Mode* m = ModeOf(mode);
  return m ? BytesPerFrame(*m, memoryFormat) / m->height : 0;
}

unsigned bfcGetVancWidth(int mode, int) {
  const Mode* m = ModeOf(mode);
  return m ? VancWidth(*m) : 0;
}

unsigned bfcGetVancHeight(int mode, int) {
  const Mode* m = ModeOf(mode);
  return m ? VancLines(*m) : 0;
}

unsigned bfcGetVancInfo(int mode, int, int) {
  const Mode* m = ModeOf(mode);
  return m ? VancBytes(*m) : 0;
}

// Each result pointer may be null. For an unknown mode nothing is written.
int bfcUtilsGetFrameInfoForVideoModeExt(int mode, unsigned* width, unsigned* height, unsigned* rate, unsigned* is1001,
                                        unsigned* progressive) {
  const Mode* m = ModeOf(mode);
  if (!m) return BLUE_BAD_ARGUMENT;
  if (width) *width = m->width;
  if (height) *height = m->height;
  if (rate) *rate = m->fps;
  if (is1001) *is1001 = m->is1001 ? 1 : 0;
  if (progressive) *progressive = m->progressive ? 1 : 0;
  return BLUE_OK;
}

unsigned bfcUtilsGetFpsForVideoMode(int mode) {
  const Mode* m = ModeOf(mode);
  return m ? m->fps : 0;
}

// Audio at 48 kHz does not divide evenly into 1001-based frames: at 30000/1001 five frames hold
// 8008 samples, a mix of 1601 and 1602. The pattern repeats after five frames, so sequence 7 gives
// the count of sequence 2.
unsigned bfcUtilsGetAudioSamplesPerFrame(int mode, unsigned sequence) {
  const Mode* m = ModeOf(mode);
  return m ? static_cast<unsigned>(SimSamplesForFrame(m->RateNum(), m->RateDen(), sequence % 5)) : 0;
}

const char* bfcUtilsGetStringForVideoMode(int mode) {
  const Mode* m = ModeOf(mode);
  return m ? m->name : "Invalid video mode";
}

const char16_t* bfcUtilsGetWStringForCardType(int type) {
  // The text lives in a buffer of the calling thread. It is valid until that thread's next call
  // and must not be freed.
  static thread_local char16_t text[32];
  const std::string s = SimFormat("Card %d", type);
  size_t i = 0;
  for (; i < s.size() && i + 1 < 32; ++i) text[i] = static_cast<char16_t>(s[i]);
  text[i] = 0;
  return text;
}

const char* bfcUtilsGetStringForReferenceSource(unsigned source) {
  switch (source) {
    case 0: return "Genlock";
    case 0x10000: return "SDI B";
    case 0x20000: return "SDI A";
    case 0x80000: return "Free running";
    case 0x100000: return "Auxiliary";
    default: return "Other reference";
  }
}

const char* bfcUtilsGetStringForBFLockSignalType(unsigned type) { return type ? "Locked" : "Not locked"; }

int bfcVideoCaptureStart(BLUEVELVETC_HANDLE kit) {
  if (const int f = Fault("bfcVideoCaptureStart")) return f;
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  if (in.card < 0 || !in.setup) return BLUE_NOT_ATTACHED;
  // The mode may be null: a start without a signal succeeds, and the frame calls report the
  // missing signal.
  const Mode* mode = SignalMode(in);
  in.capturing = true;
  // Numbering and the drop count begin again, so configured drops are found by their distance from
  // this start.
  in.nextFrame = 0;
  in.dropped = 0;
  // The DMA engine reads the card's frame store, which already holds the frame arriving at the
  // start; automatic capture fills its buffers from the next input sync on.
  if (mode) in.startFrame = FrameIndexAt(Kit().Clock().Now(), *mode) + (in.setup->engine == 4 ? 0 : 1);
  Kit().Journal(SimFormat("bfcVideoCaptureStart %d ch=%d", in.card + 1, in.setup->channel));
  return BLUE_OK;
}

int bfcVideoCaptureStop(BLUEVELVETC_HANDLE kit) {
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  // Stopping a capture that is not running succeeds and leaves no journal line.
  if (!in.capturing) return BLUE_OK;
  in.capturing = false;
  Kit().Journal(SimFormat("bfcVideoCaptureStop %d ch=%d", in.card + 1, in.setup ? in.setup->channel : -1));
  return BLUE_OK;
}

int bfcWaitVideoInputSync(BLUEVELVETC_HANDLE kit, int, unsigned* fieldCount) {
  if (const int f = Fault("bfcWaitVideoInputSync")) return f;
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::unique_lock lock(Kit().Lock());
  const Mode* mode = SignalMode(*Of(kit));
  // An input without a signal still paces its caller, with boundaries 40 ms apart, instead of
  // failing.
  const double duration = mode ? mode->Duration() : kNoSignalWait;
  const int waitLimitMs = Kit().WaitLimitMs();
  lock.unlock();
  return WaitNextFrame(duration, waitLimitMs, fieldCount);
}

int bfcGetCaptureVideoFrameInfoEx(BLUEVELVETC_HANDLE kit, OVERLAPPED*, BfFrameInfo* info, int, unsigned* inputFifo) {
  if (const int f = Fault("bfcGetCaptureVideoFrameInfoEx")) return f;
  if (!kit || !info) return BLUE_BAD_ARGUMENT;
  std::unique_lock lock(Kit().Lock());
  Instance& in = *Of(kit);
  // The id is invalid from here on, so a caller that looks at it after a failure cannot take it
  // for a frame.
  info->bufferId = -1;
  if (!in.capturing) return BLUE_FAIL;
  FrameData frame;
  // The lag limit of 3 is one less than the four slots the frames rotate through.
  const int result = NextFrame(in, lock, &frame, 3, &info->videoMode);
  if (result != BLUE_OK) return result;
  // NextFrame has already moved on, so nextFrame - 1 is the frame just received; frame 6 goes to
  // slot 2. Four frames later the slot is used again, so its data must be read by
  // bfcDmaReadFromCardAsync before then.
  const int id = static_cast<int>((in.nextFrame - 1) % 4);
  in.slots[id] = std::move(frame);
  info->bufferId = id;
  info->fieldCount = in.slots[id].fieldCount;
  info->droppedFrames = in.slots[id].dropped;
  info->inputFifo = 1;
  if (inputFifo) *inputFifo = 1;
  return BLUE_OK;
}

int bfcAutoCaptureCreateInternalBuffers(BLUEVELVETC_HANDLE kit, unsigned count) {
  if (const int f = Fault("bfcAutoCaptureCreateInternalBuffers")) return f;
  if (!kit || count == 0) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  if (in.card < 0 || !in.setup) return BLUE_NOT_ATTACHED;
  // Buffers and marks share their index and must keep the same length. Creating again discards
  // earlier contents and marks, including those of buffers the caller still holds.
  in.buffers.assign(count, FrameData());
  in.taken.assign(count, false);
  Kit().Journal(SimFormat("bfcAutoCaptureCreateInternalBuffers %d ch=%d count=%u", in.card + 1, in.setup->channel, count));
  return BLUE_OK;
}

int bfcAutoCaptureGetFilledBuffer(BLUEVELVETC_HANDLE kit, int, BfAutoBuffer* buffer) {
  if (const int f = Fault("bfcAutoCaptureGetFilledBuffer")) return f;
  if (!kit || !buffer) return BLUE_BAD_ARGUMENT;
  std::unique_lock lock(Kit().Lock());
  Instance& in = *Of(kit);
  *buffer = BfAutoBuffer{};
  buffer->bufferId = -1;
  if (!in.capturing || in.buffers.empty()) return BLUE_FAIL;
  // A free buffer is looked for before the wait. When the caller holds them all the call returns
  // at once without using up a frame, and the consumer falls behind until it returns one.
  const auto free = std::find(in.taken.begin(), in.taken.end(), false);
  if (free == in.taken.end()) return BLUE_NO_BUFFER;
  const int id = static_cast<int>(free - in.taken.begin());
  FrameData frame;
  // The frame is built outside the buffers, so a failure leaves them unchanged. The lag limit is
  // the number of buffers: with 7, a consumer 8 frames behind loses those in between.
  const int result = NextFrame(in, lock, &frame, static_cast<int>(in.buffers.size()), &buffer->videoMode);
  if (result != BLUE_OK) return result;
  in.buffers[id] = std::move(frame);
  // The mark keeps this slot from being refilled while the caller uses the pointers set below.
  in.taken[id] = true;
  BufferFill(in.buffers[id], id, in, buffer);
  // The count includes the buffer handed out now, so it is at least 1 on success.
  buffer->inputFifo = static_cast<unsigned>(std::count(in.taken.begin(), in.taken.end(), true));
  return BLUE_OK;
}

int bfcAutoCaptureReturnBuffer(BLUEVELVETC_HANDLE kit, int bufferId) {
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  // A buffer can be returned once; an id out of range or not handed out is refused. After the
  // return its pointers must no longer be used, as the next frame may replace the data.
  if (bufferId < 0 || bufferId >= static_cast<int>(in.taken.size()) || !in.taken[bufferId]) return BLUE_BAD_ARGUMENT;
  in.taken[bufferId] = false;
  return BLUE_OK;
}

int bfcAutoCaptureDestroyInternalBuffers(BLUEVELVETC_HANDLE kit) {
  if (const int f = Fault("bfcAutoCaptureDestroyInternalBuffers")) return f;
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  // Destroying buffers that were never created, or destroying them twice, is a failure. Otherwise
  // all of them go, even those the caller still holds.
  if (in.buffers.empty()) return BLUE_FAIL;
  in.buffers.clear();
  in.taken.clear();
  Kit().Journal(SimFormat("bfcAutoCaptureDestroyInternalBuffers %d ch=%d", in.card + 1, in.setup ? in.setup->channel : -1));
  return BLUE_OK;
}

int bfcDmaReadFromCardAsync(BLUEVELVETC_HANDLE kit, void* data, unsigned size, BFC_SYNC_INFO sync, unsigned target,
                            unsigned offset) {
  if (const int f = Fault("bfcDmaReadFromCardAsync")) return f;
  if (!kit || !data) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  // The target packs the slot into the low 12 bits and the part of the frame above them: 0x31002
  // is the VANC of slot 2.
  const unsigned id = target & 0xFFF, kind = target & ~0xFFFu;
  if (id >= in.slots.size()) return BLUE_BAD_ARGUMENT;
  const FrameData& f = in.slots[id];
  const std::vector<BYTE>* source = kind == 0x1000 ? &f.video : kind == 0x31000 ? &f.vanc : kind == 0x41000 ? &f.hanc : nullptr;
  if (!source) return BLUE_BAD_ARGUMENT;
  // Whatever the frame does not cover reads as zero instead of failing, including a part that is
  // missing altogether. With 1000 bytes stored, a read of 4096 from offset 600 gets 400 bytes of
  // data and 3696 zeros.
  std::memset(data, 0, size);
  if (offset < source->size()) std::memcpy(data, source->data() + offset, std::min<size_t>(size, source->size() - offset));
  if (sync) static_cast<Sync*>(sync)->done = true;
  return BLUE_OK;
}

int bfcDecodeHancFrameEx(BLUEVELVETC_HANDLE, int, const unsigned* hanc, BfHancDecode* decode) {
  if (const int f = Fault("bfcDecodeHancFrameEx")) return f;
  return HancDecode(hanc, decode);
}

int bfcEncodeHancFrameEx(BLUEVELVETC_HANDLE, int, const BYTE* record, const void* audio, unsigned channels,
                         unsigned samples, unsigned sampleType, unsigned) {
  if (const int f = Fault("bfcEncodeHancFrameEx")) return f;
  if (!record) return BLUE_BAD_ARGUMENT;
  unsigned* hanc = nullptr;
  // The record is a plain byte block, so its fields are copied out by offset rather than read
  // through cast pointers that might be misaligned. This one is the address of the caller's HANC
  // buffer.
  std::memcpy(&hanc, record + BF_HANC_RECORD_BUFFER, sizeof(hanc));
  ULONGLONG timecodes[4];
  for (int i = 0; i < 4; ++i) std::memcpy(&timecodes[i], record + BF_HANC_RECORD_TIMECODES[i], sizeof(ULONGLONG));
  // Without audio the buffer is still encoded with its timecodes, just with no samples.
  if (!audio) samples = 0;
  std::vector<int32_t> wide(static_cast<size_t>(samples) * channels);
  // 16-bit samples move to the upper half of 32 bits so both types have the same full scale: 1
  // becomes 65536 and -1 becomes -65536.
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = sampleType == BF_AUDIO_ENCODE_16BIT ? static_cast<int32_t>(static_cast<const int16_t*>(audio)[i]) * 65536
                                                  : static_cast<const int32_t*>(audio)[i];
  return HancEncode(hanc, wide.data(), samples, channels ? channels : 1, timecodes) ? BLUE_OK : BLUE_BAD_ARGUMENT;
}

// The caller owns the object and releases it with bfcSyncInfoDelete.
BFC_SYNC_INFO bfcSyncInfoCreate(BLUEVELVETC_HANDLE kit) { return kit ? new Sync() : nullptr; }

// This does not block: a transfer is already complete when its call returns, so an unset mark
// means none was started and gives a timeout at once. Clearing the mark lets each wait answer only
// for transfers made since the last one.
int bfcSyncInfoWait(BFC_SYNC_INFO sync, unsigned) {
  if (const int f = Fault("bfcSyncInfoWait")) return f;
  if (!sync) return BLUE_BAD_ARGUMENT;
  Sync* s = static_cast<Sync*>(sync);
  const bool done = s->done;
  s->done = false;
  return done ? BLUE_OK : BLUE_TIMEOUT;
}

int bfcSyncInfoDelete(BLUEVELVETC_HANDLE, BFC_SYNC_INFO sync) {
  delete static_cast<Sync*>(sync);
  return BLUE_OK;
}

// The memory comes zeroed from calloc and must go back through bfFree, not delete. Size 0 gives
// null.
void* bfAlloc(unsigned size) { return size ? std::calloc(1, size) : nullptr; }
void bfFree(unsigned, void* memory) { std::free(memory); }

namespace {
BYTE Clamp8(double v) { return static_cast<BYTE>(std::clamp(std::lround(v), 0L, 255L)); }
// 4:2:2 pairs to RGBA: `y0`, `u`, `y1`, `v` the byte positions of a pair's samples.
int PairsToRgba(unsigned w, unsigned h, const void* src, void* dst, int y0, int u, int y1, int v) {
  if (!src || !dst || w % 2) return BLUE_BAD_ARGUMENT;
  const BYTE* in = static_cast<const BYTE*>(src);
  BYTE* out = static_cast<BYTE*>(dst);
  // The count is widened before multiplying so large pictures do not overflow, and rows follow
  // each other without padding. Both pixels of a pair share one chroma sample, which is why an odd
  // width is refused.
  for (size_t p = 0; p < static_cast<size_t>(w) * h / 2; ++p, in += 4) {
    const double cb = in[u] - 128.0, cr = in[v] - 128.0;
    for (int y : {in[y0], in[y1]}) {
      // Luma runs from 16 to 235: 16 gives 0, and 235 gives 1.164 x 219 = 254.9, rounded to 255.
      // Strong chroma can push a result outside the range, which Clamp8 catches.
      const double l = 1.164 * (y - 16);
      *out++ = Clamp8(l + 1.596 * cr);
      *out++ = Clamp8(l - 0.392 * cb - 0.813 * cr);
      *out++ = Clamp8(l + 2.017 * cb);
      *out++ = 0xFF;
    }
  }
  return BLUE_OK;
}
}  // namespace

int bfcConvert_2VUYTo8bitRGBA(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d, int, int) {
  // 2VUY stores a pair as U Y V Y and YUVS as Y U Y V; only these byte positions differ between
  // the two calls.
  return PairsToRgba(w, h, s, d, 1, 0, 3, 2);
}
int bfcConvert_YUVSTo8bitRGBA(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d, int, int) {
  return PairsToRgba(w, h, s, d, 0, 1, 2, 3);
}

// The conversions keep no state and ignore the handle; it exists only so that the caller has
// something non-null to hold and destroy.
BFC_CONVERSION_HANDLE bfcConversionFactory() { return new int(0); }
void bfcConversionDestroy(BFC_CONVERSION_HANDLE conversion) { delete static_cast<int*>(conversion); }

int bfcConvert_TsiToSquareDivision_2VUY(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d) {
  return Interleave(w, h, s, d, 4, 2, true);
}
int bfcConvert_SquareDivisionToTsi_2VUY(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d) {
  return Interleave(w, h, s, d, 4, 2, false);
}
int bfcConvert_TsiToSquareDivision_V210(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d) {
  // A V210 group of 6 pixels in 16 bytes cannot be split, so it moves as a whole. A width of 3840
  // divides by 12 and works; 4096 does not and is refused.
  return Interleave(w, h, s, d, 16, 6, true);
}
int bfcConvert_SquareDivisionToTsi_V210(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d) {
  return Interleave(w, h, s, d, 16, 6, false);
}
int bfcConvert_TsiToSquareDivision_ARGB32(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d) {
  // Formats without shared chroma still move in pixel pairs, here 2 x 4 bytes, and 2 x 3 bytes for
  // RGB below.
  return Interleave(w, h, s, d, 8, 2, true);
}
int bfcConvert_SquareDivisionToTsi_ARGB32(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d) {
  return Interleave(w, h, s, d, 8, 2, false);
}
int bfcConvert_TsiToSquareDivision_RGB(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d) {
  return Interleave(w, h, s, d, 6, 2, true);
}
int bfcConvert_SquareDivisionToTsi_RGB(BFC_CONVERSION_HANDLE, unsigned w, unsigned h, const void* s, void* d) {
  return Interleave(w, h, s, d, 6, 2, false);
}

}  // extern "C"

int bfcUtilsVancPktInsert(int, int dataStream, int line, const unsigned short* packet, unsigned words,
                          unsigned* vanc, unsigned offset, unsigned lineWidth) {
  if (!packet || !vanc || line < 0 || lineWidth == 0) return BLUE_BAD_ARGUMENT;
  const bool allSamples = dataStream == BF_VANC_DATA_STREAM_SD;
  const unsigned capacity = allSamples ? lineWidth * 2 : lineWidth;
  if (offset + words > capacity) return BLUE_BAD_ARGUMENT;
  BYTE* row = reinterpret_cast<BYTE*>(vanc) + static_cast<size_t>(line) * (lineWidth / 6 * 16);
  for (unsigned i = 0; i < words; ++i) V210Put(row, offset + i, packet[i], allSamples);
  return BLUE_OK;
}

int bfcWaitVideoOutputSync(BLUEVELVETC_HANDLE kit, int, unsigned* fieldCount) {
  if (const int f = Fault("bfcWaitVideoOutputSync")) return f;
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::unique_lock lock(Kit().Lock());
  const Instance& in = *Of(kit);
  const Mode* mode = in.setup ? ModeOf(in.setup->videoMode) : nullptr;
  if (!mode) return BLUE_NOT_ATTACHED;
  const double duration = mode->Duration();
  const int waitLimitMs = Kit().WaitLimitMs();
  lock.unlock();
  // Unlike the wait for the input, a timeout here writes 0 to the caller's field count.
  unsigned fields = 0;
  const int result = WaitNextFrame(duration, waitLimitMs, &fields);
  if (fieldCount) *fieldCount = fields;
  // The card played on whether or not the wait saw its interrupt.
  std::lock_guard relock(Kit().Lock());
  // Catching up before returning means that the buffer due at this interrupt has been shown by the
  // time the caller goes on.
  FifoCatchUp(*Of(kit));
  return result;
}

int bfcDmaWriteToCardAsync(BLUEVELVETC_HANDLE kit, void* data, unsigned size, BFC_SYNC_INFO sync, unsigned target,
                           unsigned offset) {
  if (const int f = Fault("bfcDmaWriteToCardAsync")) return f;
  if (!kit || !data) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  const unsigned id = target & 0xFFF, kind = target & ~0xFFFu;
  if (!in.setup) return BLUE_BAD_ARGUMENT;
  // Update method 4 writes into a FIFO buffer, which must be allocated and not yet presented.
  // Other methods write straight into a frame-store slot, which bfcRenderBufferUpdate shows later.
  const bool fifo = in.setup->updateMethod == 4;
  auto allocated = in.fifo.allocated.find(static_cast<int>(id));
  if (fifo ? allocated == in.fifo.allocated.end() : id >= in.store.size()) return BLUE_BAD_ARGUMENT;
  FrameData& f = fifo ? allocated->second : in.store[id];
  std::vector<BYTE>* dest = (kind == 0x1000 || kind == 0x6000) ? &f.video
                            : kind == 0x31000                  ? &f.vanc
                            : (kind == 0x41000 || kind == 0x46000) ? &f.hanc
                                                                   : nullptr;
  if (!dest) return BLUE_BAD_ARGUMENT;
  // The part grows to fit and never shrinks: 100 bytes at offset 50 make it at least 150, with
  // zeros in any gap. A frame can thus be written in pieces, and a shorter later write leaves the
  // old tail in a frame-store slot.
  if (dest->size() < offset + size) dest->resize(offset + size);
  std::memcpy(dest->data() + offset, data, size);
  if (sync) static_cast<Sync*>(sync)->done = true;
  return BLUE_OK;
}

int bfcRenderBufferUpdate(BLUEVELVETC_HANDLE kit, unsigned target) {
  if (!kit) return BLUE_BAD_ARGUMENT;
  std::lock_guard lock(Kit().Lock());
  Instance& in = *Of(kit);
  CardState* card = Kit().Card(in.card);
  if (!card || !in.setup) return BLUE_NOT_ATTACHED;
  const unsigned id = target & 0xFFF;
  if (id >= in.store.size()) return BLUE_BAD_ARGUMENT;
  // The journal line is written before the end-of-playout check, so that final update appears in
  // it too.
  Kit().Journal(SimFormat("bfcRenderBufferUpdate %d ch=%d buffer=%u", in.card + 1, in.setup->channel, id));
  if (target & 0x2000) return BLUE_OK;  // the end of playout: nothing new is shown
  const FrameData& f = in.store[id];
  // The frame is copied, not moved as in the FIFO, because a frame-store slot keeps its content
  // and may be shown again without a new transfer. It is shown at once, without waiting for an
  // interrupt.
  Kit().Show(*card, in.setup->channel, BfKit::BfShownFrame{static_cast<int>(id), f.video, f.vanc, f.hanc});
  return BLUE_OK;
}

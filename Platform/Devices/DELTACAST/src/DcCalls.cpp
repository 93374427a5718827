// The kit's calls over the shared board state.
#include <chrono>
#include <cstdarg>
#include <thread>
#include <cstdio>

#include "DcBoards.h"
#include "DcPicture.h"
#include "DcSlotData.h"
#include "DcTxSlots.h"
#include "SimKit/SimCadence.h"
#include "SimKit/SimText.h"

using namespace DcKit::Sim;

namespace {

constexpr ULONG kApiVersion = 0x06100000;
// Refused as a property by the board calls, and therefore free to serve as BlackBurstStandard's
// "not my read" answer.
constexpr ULONG kNoProperty = 0xFFFFFFFF;
constexpr ULONG kInvalidProperty = 9;
constexpr ULONG kInvalidCapability = 59;
constexpr ULONG kBoardNotAvailable = 12;

Boards& Kit() { return Boards::Get(); }

// RX and TX channels of the stream types; -1 for another type.
int RxChannelOf(ULONG type) {
  // The position in the table is the channel: type 9 gives RX 2 and type 20 gives RX 4.
  static constexpr ULONG kTypes[8] = {0, 1, 9, 10, 20, 21, 22, 23};
  for (int i = 0; i < 8; ++i)
    if (kTypes[i] == type) return i;
  // The dual-link streams of RX0/RX1 and RX2/RX3, received on their first channel.
  if (type == 0xF) return 0;
  if (type == 0x10) return 2;
  return -1;
}

int TxChannelOf(ULONG type) {
  // Same scheme as the RX table: type 11 gives TX 2 and type 33 gives TX 4. The two tables share
  // no type, so a type is either an input or an output.
  static constexpr ULONG kTypes[8] = {2, 3, 11, 12, 33, 34, 35, 36};
  for (int i = 0; i < 8; ++i)
    if (kTypes[i] == type) return i;
  // The dual streams of TX0/TX1 and TX2/TX3 (two buffers a slot), played on their first channel.
  if (type == 17) return 0;
  if (type == 18) return 2;
  return -1;
}

// The genlock standard of circuit 1 while it is set to a black-burst source: the reference's, or
// a failed read without one; kNoProperty for any other read.
ULONG BlackBurstStandard(const BoardState& state, ULONG property, ULONG* value) {
  constexpr ULONG kGenlockSource = 0x2000005, kGenlockStandard = 0x2000008;
  if (property != kGenlockStandard) return kNoProperty;
  const auto source = state.properties.find(kGenlockSource);
  // The reference counts only while the last source written is 3 or 10. Otherwise the read goes on
  // to the ordinary answers in VHD_GetBoardProperty.
  if (source == state.properties.end() || (source->second != 3 && source->second != 10)) return kNoProperty;
  if (!state.config->blackburst) return DC_STATUS_NOT_FOUND;
  *value = *state.config->blackburst;
  return DC_STATUS_OK;
}

// A per-channel board property: `first` for channels 0-3, `fifth` from channel 4 on; -1 otherwise.
int ChannelOfProperty(ULONG property, ULONG first, ULONG fifth) {
  // Channels 0-3 and 4-7 sit in two separate runs of four: first + 2 gives 2, and fifth + 1 gives
  // 5.
  if (property >= first && property < first + 4) return static_cast<int>(property - first);
  if (property >= fifth && property < fifth + 4) return static_cast<int>(property - fifth + 4);
  return -1;
}

// Circuit 1's clock system, genlock source and status share numbers with the standards of RX4, RX5
// and RX7: on the board they are the genlock circuit's.
constexpr ULONG kGenlockStatus1 = 0x2000007;
constexpr ULONG kGenlockStatus2 = 0x2000024;
// BoardFact asks this before it takes a number as an RX standard. Without it, a read of the clock
// system or genlock source would return an input's standard instead of the value written.
bool IsGenlockProperty(ULONG property) {
  return property == 0x2000004 || property == 0x2000005 || property == kGenlockStatus1;
}

// A genlock status read while the circuit still locks after a source was written: busy and unlocked.
bool GenlockStatusRead(BoardState& state, ULONG property, ULONG* value) {
  // Both circuits' status reads draw on one counter. With genlock_lock_reads at 2, the two reads
  // after a source write give 3, and the third falls through to BoardFact, which gives 0.
  if (property != kGenlockStatus1 && property != kGenlockStatus2) return false;
  if (state.genlockBusyReads <= 0) return false;
  --state.genlockBusyReads;
  *value = 3;
  return true;
}

// The board property as the simulated board answers it; false for one it stores as written.
bool BoardFact(const BoardState& state, ULONG property, ULONG* value) {
  // These answers come from the configuration and the current signals. A write to one of these
  // properties is still stored and journaled, but a read does not return it.
  const BoardConfig& board = *state.config;
  // Two levels of absence: a null pointer means the board has no such RX, an empty optional means
  // the RX has no signal. The callers test both.
  auto signalOf = [&](int rx) -> const std::optional<Signal>* {
    return rx >= 0 && rx < static_cast<int>(state.signals.size()) ? &state.signals[rx] : nullptr;
  };
  int channel = -1;
  if (property == DC_BP_BOARD_TYPE) {
    *value = board.type;
  } else if (property == DC_BP_E_FLAG) {
    *value = board.eFlag ? 1 : 0;
  } else if (property == DC_BP_NB_RXCHANNEL) {
    *value = static_cast<ULONG>(board.rx.size());
  } else if (property == DC_BP_NB_TXCHANNEL) {
    *value = static_cast<ULONG>(board.tx.size());
  } else if (property == VHD_SDI_BP_GENLOCK2_CIRCUITRY) {
    *value = board.genlock2 ? 1 : 0;
  } else if ((channel = ChannelOfProperty(property, DC_BP_RX0_TYPE, DC_BP_RX4_TYPE)) >= 0) {
    *value = channel < static_cast<int>(board.rx.size()) ? board.rx[channel].type : 0;
  } else if ((channel = ChannelOfProperty(property, DC_BP_TX0_TYPE, DC_BP_TX4_TYPE)) >= 0) {
    *value = channel < static_cast<int>(board.tx.size()) ? board.tx[channel].type : 0;
  } else if (property == kGenlockStatus1 || property == kGenlockStatus2) {
    *value = 0;  // locked; GenlockStatusRead answers the reads a configuration keeps busy
  } else if (property >= DC_BP_RX0_STANDARD && property < DC_BP_RX0_STANDARD + 8 && !IsGenlockProperty(property)) {
    const auto* signal = signalOf(static_cast<int>(property - DC_BP_RX0_STANDARD));
    *value = signal && *signal ? (*signal)->standard : DC_STANDARD_UNKNOWN;
  } else if ((channel = ChannelOfProperty(property, DC_BP_RX0_STATUS, DC_BP_RX4_STATUS)) >= 0) {
    const auto* signal = signalOf(channel);
    *value = signal && *signal ? 0 : DC_RX_STATUS_UNLOCKED;
  } else if ((channel = ChannelOfProperty(property, VHD_SDI_BP_RX0_CLOCK_DIV, DC_BP_RX4_CLOCK_DIV)) >= 0) {
    const auto* signal = signalOf(channel);
    *value = signal && *signal ? (*signal)->clock : 0;
  } else {
    return false;
  }
  return true;
}

// The signal a stream carries (RX: its input, IP RX: what the network brings, TX: what the module
// set); none when the standard is not one the kit knows.
bool StreamSignal(const BoardState& state, const Stream& stream, Signal* signal) {
  // On an IP board every RX stream gets the same network standard, whatever its channel.
  if (stream.rx && state.config->ip) {
    *signal = Signal{IpStandardOf(state), 0};
  } else if (stream.rx) {
    if (stream.channel >= static_cast<int>(state.signals.size()) || !state.signals[stream.channel]) return false;
    *signal = *state.signals[stream.channel];
  } else {
    const auto ip = stream.properties.find(DC_SP_IP_VIDEO_STANDARD);
    const auto sdi = stream.properties.find(VHD_SDI_SP_VIDEO_STANDARD);
    const auto& props = stream.properties;
    // For an output, a written IP standard wins over a written SDI one. An output whose standard
    // StandardOf does not know counts as having no signal, so locking its slots times out.
    signal->standard = ip != props.end() ? ip->second : sdi != props.end() ? sdi->second : DC_STANDARD_UNKNOWN;
    signal->clock = 0;
  }
  return StandardOf(signal->standard) != nullptr;
}

// The DV input of an RX stream of an HDMI, DVI or DisplayPort RX; null for any other stream.
const std::optional<DvSignal>* DvInputOf(const BoardState& state, const Stream& stream) {
  // The configuration decides whether the RX is a DV input, and dvSignals holds what it receives
  // now. A non-null pointer to an empty optional is thus a DV input with nothing connected, and
  // StreamStandard does not fall back to an SDI signal for it.
  if (!stream.rx || stream.channel >= static_cast<int>(state.config->rx.size())) return nullptr;
  if (!state.config->rx[stream.channel].dv) return nullptr;
  return &state.dvSignals[stream.channel];
}

// The slot geometry and frame rate of a stream's signal; false without one.
bool StreamStandard(const BoardState& state, const Stream& stream, Standard* standard, long long* num,
                    long long* den) {
  if (const auto* dv = DvInputOf(state, stream)) {
    if (!*dv || (*dv)->height <= 1) return false;
    *standard = DvStandard(**dv);
    StandardRate(*standard, 0, num, den);
    return true;
  }
  Signal signal;
  if (!StreamSignal(state, stream, &signal)) return false;
  *standard = *StandardOf(signal.standard);
  StandardRate(*standard, signal.clock, num, den);
  return true;
}

// Applies the RX's timeline entries that its delivered slot count has reached.
void TimelineApply(BoardState& state, const Stream& stream) {
  if (!stream.rx || stream.channel >= static_cast<int>(state.config->rx.size())) return;
  for (const TimelineEntry& entry : state.config->rx[stream.channel].timeline) {
    // The count must match exactly, and the entry is applied again at each lock attempt while the
    // count stays there. An entry for slot 10 takes effect after slots 0 to 9, before the eleventh
    // is planned. Of two entries for the same slot, the later in the list wins.
    if (entry.slot != state.delivered[stream.channel]) continue;
    if (entry.standard < 0)
      state.signals[stream.channel].reset();
    else
      state.signals[stream.channel] = Signal{static_cast<ULONG>(entry.standard), 0};
  }
}

std::u16string ReservationName(ULONG board, ULONG type) {
  const std::string name = SimFormat("DcKit stream %u-%u", board, type);
  return std::u16string(name.begin(), name.end());
}

// Waits for the next slot of a running stream; `timeoutEnd` and `due` in kit time.
struct SlotWait {
  // Meaningful only while `signal` is true; without a signal the caller waits until timeoutEnd
  // instead.
  long long due = 0;
  long long timeoutEnd = 0;
  bool signal = false;
  bool loopEmpty = false;
};

// Called under the kit's lock. It only computes times and never waits, so that VHD_LockSlotHandle
// can release the lock before waiting. A status other than OK ends the lock call at once; a
// missing signal is reported through the plan with OK, because it has to last until the timeout.
ULONG SlotWaitPlan(const std::shared_ptr<Stream>& stream, SlotWait* plan) {
  Boards& kit = Kit();
  BoardState* state = kit.State(stream->board);
  if (!state) return DC_STATUS_INVALID_HANDLE;
  if (!stream->running) return DC_STATUS_NOT_RUNNING;
  if (stream->locked) return DC_STATUS_ALREADY_LOCKED;
  const long long now = kit.Clock().Now();
  plan->timeoutEnd = now + kit.ConfigGet().slotTimeoutMs * SimClock::kTicksPerMs;
  // Must run before the signal is read, so that a change due at this slot already decides its
  // standard and period.
  TimelineApply(*state, *stream);
  Standard standard;
  long long num = 0, den = 0;
  plan->signal = StreamStandard(*state, *stream, &standard, &num, &den);
  // A looped RX has a slot only once its TX played one.
  if (stream->rx && RxLooped(*state, stream->channel) && state->looped[stream->channel].empty()) {
    plan->signal = false;
    plan->loopEmpty = true;
  }
  if (!plan->signal) return DC_STATUS_OK;
  // In 100-ns units: 25 frames a second gives 10000000 * 1 / 25 = 400000, or 40 ms.
  const long long period = 10000000LL * den / num;
  // A consumer that fell behind the real time loses the slots it missed, as a board does.
  const long long reached = (now - stream->start) / period;
  // With 2 slots delivered and 5 periods elapsed, 2 slots are added to the dropped count and slots
  // becomes 4, so the next one is due at period 5, which is already reached. On the manual and
  // virtual clocks nothing is dropped, and a slow consumer still gets each slot in turn.
  if (kit.Clock().Kind() == SimClockKind::Real && reached > stream->slots + 1) {
    stream->dropped += static_cast<ULONG>(reached - stream->slots - 1);
    stream->slots = static_cast<ULONG>(reached - 1);
  }
  // A slot is due at the end of its period, so the first one comes one period after the start.
  plan->due = stream->start + (stream->slots + 1LL) * period;
  return DC_STATUS_OK;
}

void SlotFill(Stream& stream) {
  BoardState* state = Kit().State(stream.board);
  Standard standard;
  // The signal is looked up again because it can have changed while the caller waited without the
  // lock.
  if (!state || !StreamStandard(*state, stream, &standard, &stream.rateNum, &stream.rateDen)) return;
  const bool rx = stream.rx && stream.channel < static_cast<int>(state->config->rx.size());
  const std::string& raw = rx ? state->config->rx[stream.channel].raw : std::string();
  if (stream.rx)
    PictureFill(standard, raw, stream.slots, stream.picture[0]);
  else
    TxSlotStart(stream, standard);
  // Both buffers start with the same picture, so a stream with two buffers a slot has valid
  // content in each.
  stream.picture[1] = stream.picture[0];
  // VHD_LockSlotHandle increments slots only after this call, so the numbering starts at 0 with
  // each stream start.
  stream.slotIndex = stream.slots;
  // Counts over every stream opened on the RX and is not reset by a start. This is the count the
  // timeline compares with.
  stream.rxSlot = rx ? state->delivered[stream.channel]++ : 0;
  if (rx) SlotAncFill(state->config->rx[stream.channel], stream);
  if (rx && RxLooped(*state, stream.channel)) RxLoopTake(*state, stream);
}

}  // namespace

extern "C" {

ULONG VHD_GetApiInfo(ULONG* apiVersion, ULONG* boardCount) {
  if (ULONG f = Kit().FaultOf("VHD_GetApiInfo")) return f;
  if (!boardCount) return DC_STATUS_INVALID_POINTER;
  std::lock_guard lock(Kit().Lock());
  if (apiVersion) *apiVersion = kApiVersion;
  *boardCount = static_cast<ULONG>(Kit().ConfigGet().boards.size());
  return DC_STATUS_OK;
}

ULONG VHD_OpenBoardHandle(ULONG boardIndex, HANDLE* board, HANDLE, ULONG) {
  if (ULONG f = Kit().FaultOf("VHD_OpenBoardHandle")) return f;
  if (!board) return DC_STATUS_INVALID_POINTER;
  std::lock_guard lock(Kit().Lock());
  // Any index below the configured number of boards opens. Each open gets its own handle, while
  // all handles of one index share one BoardState.
  if (!Kit().State(boardIndex)) return kBoardNotAvailable;
  *board = Kit().BoardAdd(boardIndex);
  Kit().Journal(SimFormat("VHD_OpenBoardHandle %u", boardIndex));
  return DC_STATUS_OK;
}

ULONG VHD_CloseBoardHandle(HANDLE board) {
  return OnBoard("VHD_CloseBoardHandle", board, [&](Board& b, BoardState&) -> ULONG {
    // The journal line must come before the removal: OnBoard holds only a plain pointer, and
    // BoardRemove destroys the Board that b refers to. Streams opened through the handle stay
    // open, and written properties remain for the next open.
    Kit().Journal(SimFormat("VHD_CloseBoardHandle %u", b.index));
    Kit().BoardRemove(board);
    return DC_STATUS_OK;
  });
}

ULONG VHD_GetBoardProperty(HANDLE board, ULONG property, ULONG* value) {
  // Checked ahead of OnBoard, so a call with a null pointer never reaches the fault check.
  if (!value) return DC_STATUS_INVALID_POINTER;
  return OnBoard("VHD_GetBoardProperty", board, [&](Board&, BoardState& state) -> ULONG {
    if (property == kNoProperty) return kInvalidProperty;
    // The order matters: the black-burst standard and the busy status must answer before
    // BoardFact, which reports the circuit as locked. Stored values come last, and a property
    // never written reads 0.
    if (ULONG status = BlackBurstStandard(state, property, value); status != kNoProperty) return status;
    if (GenlockStatusRead(state, property, value)) return DC_STATUS_OK;
    if (BoardFact(state, property, value)) return DC_STATUS_OK;
    auto it = state.properties.find(property);
    *value = it == state.properties.end() ? 0 : it->second;
    return DC_STATUS_OK;
  });
}

ULONG VHD_SetBoardProperty(HANDLE board, ULONG property, ULONG value) {
  return OnBoard("VHD_SetBoardProperty", board, [&](Board& b, BoardState& state) -> ULONG {
    if (property == kNoProperty) return kInvalidProperty;
    state.properties[property] = value;
    // A write of either source property restarts the busy count, even when the value is unchanged.
    if (property == 0x2000005 || property == 0x2000022) state.genlockBusyReads = state.config->genlockLockReads;
    Kit().Journal(SimFormat("VHD_SetBoardProperty %u 0x%X=%u", b.index, property, value));
    return DC_STATUS_OK;
  });
}

ULONG VHD_GetBoardCapability(HANDLE board, ULONG capability, ULONG* value) {
  if (!value) return DC_STATUS_INVALID_POINTER;
  return OnBoard("VHD_GetBoardCapability", board, [&](Board&, BoardState& state) -> ULONG {
    if (capability != DC_BC_NB_BYPASS_RELAYS) return kInvalidCapability;
    *value = state.config->relays;
    return DC_STATUS_OK;
  });
}

ULONG VHD_OpenStreamHandle(HANDLE board, ULONG streamType, ULONG processingMode, void*, HANDLE* stream, void*) {
  if (!stream) return DC_STATUS_INVALID_POINTER;
  return OnBoard("VHD_OpenStreamHandle", board, [&](Board& b, BoardState& state) -> ULONG {
    auto s = std::make_shared<Stream>();
    s->board = b.index;
    s->type = streamType;
    s->rx = RxChannelOf(streamType) >= 0;
    s->channel = s->rx ? RxChannelOf(streamType) : TxChannelOf(streamType);
    // A type in neither table fails as an invalid stream, while a known type whose channel the
    // board lacks fails below with another status.
    if (s->channel < 0) return DC_STATUS_INVALID_STREAM;
    const BoardConfig& config = *state.config;
    if (s->channel >= static_cast<int>(s->rx ? config.rx.size() : config.tx.size()))
      return DC_STATUS_CHANNEL_USED;
    // The stream is held by one handle of any process: a named object that dies with its holder.
    const std::u16string name = ReservationName(b.index, streamType);
    // The name joins board and stream type, as in "DcKit stream 0-1". For a name that exists,
    // CreateEventW still returns a handle, and only the last error tells the two cases apart, so
    // it must be read before another call can change it.
    s->reservation = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (!s->reservation) return DC_STATUS_FAILED;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      // Closes only this second handle; the first holder's handle keeps the event, and so the
      // reservation, alive.
      CloseHandle(s->reservation);
      return DC_STATUS_STREAM_USED;
    }
    *stream = Kit().StreamAdd(s);
    Kit().Journal(SimFormat("VHD_OpenStreamHandle %u type=%u mode=0x%X", b.index, streamType, processingMode));
    return DC_STATUS_OK;
  });
}

ULONG VHD_CloseStreamHandle(HANDLE stream) {
  return OnStream("VHD_CloseStreamHandle", stream, [&](Stream& s, BoardState&) -> ULONG {
    Kit().Journal(SimFormat("VHD_CloseStreamHandle %u/%u", s.board, s.type));
    // OnStream holds a shared_ptr to the stream, so s outlives its removal from the map. The
    // removal also releases the reservation, which lets the type be opened again.
    Kit().StreamRemove(stream);
    return DC_STATUS_OK;
  });
}

ULONG VHD_GetStreamProperty(HANDLE stream, ULONG property, ULONG* value) {
  if (!value) return DC_STATUS_INVALID_POINTER;
  return OnStream("VHD_GetStreamProperty", stream, [&](Stream& s, BoardState& state) -> ULONG {
    Signal signal;
    if (property == DC_SP_SLOTS_COUNT) {
      *value = s.slots;
    } else if (property == DC_SP_SLOTS_DROPPED) {
      *value = s.dropped;
    } else if (const auto* dv = property >= VHD_DV_SP_MODE && property <= DC_DV_SP_REFRESH_RATE
                                    ? DvInputOf(state, s)
                                    : nullptr) {
      // A DV input with nothing connected answers 0 to each of these properties.
      const DvSignal none{0, 0, 0, false, 0, {0, 0, 0}};
      const DvSignal& input = *dv ? **dv : none;
      // Indexed by the distance from VHD_DV_SP_MODE, so the order must follow the property
      // numbers: mode, width, height, interlaced, rate.
      const ULONG answers[] = {input.mode, input.width, input.height, input.interlaced ? 1u : 0u, input.rate};
      *value = answers[property - VHD_DV_SP_MODE];
    } else if (property == VHD_SDI_SP_VIDEO_STANDARD && s.rx && !state.config->ip) {
      *value = StreamSignal(state, s, &signal) ? signal.standard : DC_STANDARD_UNKNOWN;
    } else {
      // IP inputs and outputs also arrive here for the SDI video standard, and read back what was
      // written, or 0.
      auto it = s.properties.find(property);
      *value = it == s.properties.end() ? 0 : it->second;
    }
    return DC_STATUS_OK;
  });
}

ULONG VHD_SetStreamProperty(HANDLE stream, ULONG property, ULONG value) {
  return OnStream("VHD_SetStreamProperty", stream, [&](Stream& s, BoardState&) -> ULONG {
    // Stored without a check of property or value. An output's standard takes effect at the next
    // slot lock, when StreamSignal reads it.
    s.properties[property] = value;
    Kit().Journal(SimFormat("VHD_SetStreamProperty %u/%u 0x%X=%u", s.board, s.type, property, value));
    return DC_STATUS_OK;
  });
}

// A start is journaled whether or not a test makes it fail.
ULONG VHD_StartStream(HANDLE stream) {
  // The null name skips OnStream's own fault check, which would answer before the journal line.
  // The check inside runs with the kit's lock held, which works because FaultOf does not take that
  // lock.
  return OnStream(nullptr, stream, [&](Stream& s, BoardState&) -> ULONG {
    Kit().Journal(SimFormat("VHD_StartStream %u/%u", s.board, s.type));
    if (ULONG f = Kit().FaultOf("VHD_StartStream")) return f;
    s.running = true;
    // Slot due times count from here, so a restart begins a new sequence at slot 0. A start that
    // fails by fault leaves the running state and counters untouched.
    s.start = Kit().Clock().Now();
    s.slots = 0;
    s.dropped = 0;
    return DC_STATUS_OK;
  });
}

ULONG VHD_StopStream(HANDLE stream) {
  return OnStream("VHD_StopStream", stream, [&](Stream& s, BoardState&) -> ULONG {
    Kit().Journal(SimFormat("VHD_StopStream %u/%u", s.board, s.type));
    s.running = false;
    // Gives up a slot still locked: unlocking it later returns DC_STATUS_ALREADY_UNLOCKED, and an
    // output slot is then not recorded as played.
    s.locked = false;
    return DC_STATUS_OK;
  });
}

ULONG VHD_LockSlotHandle(HANDLE stream, HANDLE* slot) {
  if (ULONG f = Kit().FaultOf("VHD_LockSlotHandle")) return f;
  if (!slot) return DC_STATUS_INVALID_POINTER;
  std::shared_ptr<Stream> s;
  SlotWait plan;
  {
    // The lock covers the planning only. The wait runs without it, so that other threads can stop,
    // close or reconfigure meanwhile, and the shared_ptr keeps the stream alive through that.
    std::lock_guard lock(Kit().Lock());
    s = Kit().StreamOf(stream);
    if (!s) return DC_STATUS_INVALID_HANDLE;
    if (ULONG status = SlotWaitPlan(s, &plan)) return status;
  }
  // A slot due after the timeout also ends in a timeout. The slot count does not move, so the next
  // call waits for the same slot.
  if (!plan.signal || plan.due > plan.timeoutEnd) {
    // A looped RX waiting for its TX gives the processor away even on a virtual clock.
    if (plan.loopEmpty) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Kit().Clock().WaitUntil(plan.timeoutEnd);
    return DC_STATUS_TIMEOUT;
  }
  if (!Kit().Clock().WaitUntil(plan.due)) return DC_STATUS_TIMEOUT;
  std::lock_guard lock(Kit().Lock());
  // Both tests are needed after the wait: a stop clears only the running flag, while a new
  // configuration drops the stream from the map without clearing it.
  if (!Kit().StreamOf(stream) || !s->running) return DC_STATUS_NOT_RUNNING;
  SlotFill(*s);
  ++s->slots;
  s->locked = true;
  *slot = &s->slot;
  return DC_STATUS_OK;
}

ULONG VHD_UnlockSlotHandle(HANDLE slot) {
  if (ULONG f = Kit().FaultOf("VHD_UnlockSlotHandle")) return f;
  std::lock_guard lock(Kit().Lock());
  // The slot handle is the address of a member of its stream, so it is the same for each lock and
  // is found only while the stream is open.
  Stream* s = Kit().StreamOfSlot(slot);
  if (!s) return DC_STATUS_INVALID_HANDLE;
  if (!s->locked) return DC_STATUS_ALREADY_UNLOCKED;
  s->locked = false;
  // Only outputs have something to hand over. This runs after the locked check, so a slot is
  // played once however often it is unlocked.
  if (!s->rx) TxSlotPlayed(*s);
  return DC_STATUS_OK;
}

ULONG VHD_GetSlotBuffer(HANDLE slot, ULONG bufferIndex, BYTE** buffer, ULONG* size) {
  if (ULONG f = Kit().FaultOf("VHD_GetSlotBuffer")) return f;
  if (!buffer || !size) return DC_STATUS_INVALID_POINTER;
  std::lock_guard lock(Kit().Lock());
  Stream* s = Kit().StreamOfSlot(slot);
  if (!s || !s->locked) return DC_STATUS_INVALID_HANDLE;
  if (bufferIndex > 1) return DC_STATUS_BAD_ARGUMENT;
  // The caller gets a pointer into the stream's own vector. It must not be used after the unlock,
  // because the next lock refills the vector and closing the stream frees it.
  std::vector<BYTE>& picture = s->picture[bufferIndex];
  *buffer = picture.data();
  *size = static_cast<ULONG>(picture.size());
  return DC_STATUS_OK;
}

// Returns a sample count, not a status, so 0 stands for an unknown standard. It works from its
// arguments alone, without lock or fault check. The frame number matters for rates such as
// 30000/1001, where 48 kHz gives 1601.6 samples a frame and the counts must vary to keep the
// average.
ULONG VHD_GetNbSamples(ULONG videoStandard, ULONG clockDivisor, ULONG, ULONG frameNumber) {
  const Standard* standard = StandardOf(videoStandard);
  if (!standard) return 0;
  long long num = 0, den = 0;
  StandardRate(*standard, clockDivisor, &num, &den);
  return static_cast<ULONG>(SimSamplesForFrame(num, den, frameNumber));
}

ULONG VHD_GetBlockSize(ULONG bufferFormat, ULONG channelMode) {
  // Bytes per sample across the channels: 2 for 16-bit mono, 4 for a stereo pair. Any other format
  // or mode gives 0.
  if (bufferFormat != DC_AF_16BITS) return 0;
  if (channelMode == VHD_AM_MONO) return 2;
  return channelMode == DC_AM_STEREO ? 4 : 0;
}

}  // extern "C"

// Output slots and what the module embeds in them, recorded slot by slot.
#include "DcTxSlots.h"

#include "DcRecorder.h"
#include "SimKit/SimText.h"

#include <algorithm>
#include <cstring>

namespace DcKit::Sim {

namespace {

constexpr ULONG kBufferPacking = 0x100000A;
constexpr ULONG kPackingKeyed = 9;
constexpr ULONG kPacking10Bit = 23;
constexpr size_t kPicturesKept = 4;
constexpr size_t kLoopKept = 8;
constexpr ULONG kNtsc = 7;

// A property that was never set reads as 0, so an unset packing falls through to the plain row of
// two bytes per pixel in TxSlotStart.
ULONG StreamValue(const Stream& stream, ULONG property) {
  auto it = stream.properties.find(property);
  return it == stream.properties.end() ? 0 : it->second;
}

// The slot that a call names, locked and on an output; null otherwise.
Stream* TxSlot(HANDLE slot) {
  Stream* s = Boards::Get().StreamOfSlot(slot);
  return s && s->locked && !s->rx ? s : nullptr;
}

// A fault asked for under the call's name comes back before the lock is taken and before the
// handle is looked at. The body runs with the kit's lock held and its result becomes the call's
// result.
template <class Body>
ULONG OnTxSlot(const char* call, HANDLE slot, Body body) {
  Boards& kit = Boards::Get();
  if (ULONG fault = kit.FaultOf(call)) return fault;
  std::lock_guard lock(kit.Lock());
  Stream* s = TxSlot(slot);
  return s ? body(*s) : DC_STATUS_INVALID_HANDLE;
}

}  // namespace

void TxSlotStart(Stream& stream, const Standard& standard) {
  const ULONG packing = StreamValue(stream, kBufferPacking);
  const size_t width = static_cast<size_t>(standard.width);
  size_t lines = static_cast<size_t>(standard.height);
  size_t row = width * 2;
  if (packing == kPackingKeyed) row = width * 4;
  // One full-width and two half-width sets of samples, two bytes each. Halving rounds down; a
  // width of 1920 gives (1920 + 1920) * 2 = 7680 bytes, against 3840 for the plain row.
  if (packing == kPacking10Bit) row = (width + (width / 2) * 2) * 2;
  // Standard 7 gets 487 lines whatever its table height says, except in the 10-bit packing, which
  // keeps that height.
  if (standard.code == kNtsc && packing != kPacking10Bit) lines = 487;
  // Both buffers are sized and zeroed whatever the stream type. TxSlotPlayed hashes whole buffers,
  // so bytes the caller leaves unwritten count as zeros in the MD5.
  stream.picture[0].assign(row * lines, 0);
  stream.picture[1].assign(row * lines, 0);
  stream.played = DcPlayedSlot{};
  stream.played.index = stream.slots;
  stream.played.standard = standard.code;
  stream.played.packing = packing;
  // Packets handed out by VHD_SlotAncAllocatePacket for the previous slot end here, so a caller
  // must not keep their pointers past the next lock.
  stream.allocated.clear();
  stream.allocatedWords.clear();
}

void TxSlotPlayed(Stream& stream) {
  BoardState* state = Boards::Get().State(stream.board);
  if (!state) return;
  // The record is moved out, so stream.played holds nothing usable until TxSlotStart assigns a new
  // one.
  DcPlayedSlot played = std::move(stream.played);
  // Only stream types 17 and 18 use the second buffer; for the others picture[1] of the record
  // stays empty.
  const bool dual = stream.type == 17 || stream.type == 18;
  for (int b = 0; b < (dual ? 2 : 1); ++b) {
    played.md5[b] = SimMd5(stream.picture[b].data(), stream.picture[b].size());
    played.picture[b] = stream.picture[b];
  }
  const auto& tx = state->config->tx;
  if (stream.channel < static_cast<int>(tx.size()) && !tx[stream.channel].record.empty()) {
    const Standard* standard = StandardOf(played.standard);
    // The recorder opens at the first slot with a known standard, and that slot fixes the packing
    // and the number of audio tracks it is opened with.
    if (!stream.recorder && standard)
      stream.recorder = DcRecorderOpen(tx[stream.channel].record, *standard, played.packing,
                                       static_cast<int>(played.audio.size()));
    if (stream.recorder) stream.recorder->Slot(played);
  }
  if (stream.channel < static_cast<int>(tx.size()) && tx[stream.channel].loopRx >= 0) {
    std::deque<DcPlayedSlot>& looped = state->looped[tx[stream.channel].loopRx];
    // Pushed as a copy because the record is still needed for the played list below. A ninth
    // waiting slot drops the oldest, so a slow input loses old frames instead of growing the
    // queue.
    looped.push_back(played);
    if (looped.size() > kLoopKept) looped.pop_front();
  }
  std::vector<DcPlayedSlot>& list = state->played[stream.channel];
  list.push_back(std::move(played));
  if (list.size() > kPicturesKept) {
    // Each record stays in the list with its MD5, but only the newest four keep their pictures.
    // One record is added per call, so just one leaves the window: with 5 entries, index 5 - 4 - 1
    // = 0 is emptied. shrink_to_fit asks for the memory back, since clear alone keeps the
    // capacity.
    DcPlayedSlot& old = list[list.size() - kPicturesKept - 1];
    old.picture[0].clear();
    old.picture[0].shrink_to_fit();
    old.picture[1].clear();
    old.picture[1].shrink_to_fit();
  }
}

bool RxLooped(const BoardState& state, int rx) {
  for (const TxConfig& tx : state.config->tx)
    if (tx.loopRx == rx) return true;
  return false;
}

void RxLoopTake(BoardState& state, Stream& stream) {
  // Cleared first, so that with nothing waiting the slot carries no looped record and its picture
  // and packets are left as they were.
  stream.loop.reset();
  std::deque<DcPlayedSlot>& looped = state.looped[stream.channel];
  if (looped.empty()) return;
  stream.loop = std::move(looped.front());
  looped.pop_front();
  std::vector<BYTE>& picture = stream.picture[0];
  const std::vector<BYTE>& played = stream.loop->picture[0];
  // The shorter size limits the copy, as output and input may differ in layout; the rest of a
  // larger input buffer keeps its bytes.
  std::memcpy(picture.data(), played.data(), std::min(picture.size(), played.size()));
  stream.picture[1] = picture;
  stream.anc.clear();
  stream.ancLines.clear();
  stream.ancWords.clear();
  for (const DcKit::DcPlayedAnc& anc : stream.loop->anc) {
    stream.ancWords.push_back(anc.words);
    stream.ancLines.push_back(anc.line);
    stream.anc.push_back(DC_ANC_PACKET{anc.did, anc.sdid, static_cast<BYTE>(anc.words.size()), nullptr});
  }
  // The word pointers are set in a second pass, once ancWords has stopped growing and its storage
  // can no longer move.
  for (size_t i = 0; i < stream.anc.size(); ++i) stream.anc[i].pUserWords = stream.ancWords[i].data();
}

}  // namespace DcKit::Sim

using namespace DcKit::Sim;

extern "C" {

ULONG VHD_SlotEmbedAudio(HANDLE slot, DC_AUDIO_INFO* info) {
  if (!info) return DC_STATUS_INVALID_POINTER;
  return OnTxSlot("VHD_SlotEmbedAudio", slot, [&](Stream& s) -> ULONG {
    // A second call for the same slot replaces the audio, whereas captions and packets add up.
    s.played.audio.clear();
    for (int c = 0; c < 16; ++c) {
      const DC_AUDIO_CHANNEL& channel = info->pAudioGroups[c / 4].pAudioChannels[c % 4];
      // Channels that are off are skipped without a gap: with only channels 0 and 2 on, audio[1]
      // holds channel 2.
      if (!channel.Mode) continue;
      if (channel.BufferFormat != DC_AF_16BITS || (!channel.pData && channel.DataSize)) return DC_STATUS_BAD_ARGUMENT;
      // DataSize is in bytes: 3200 bytes make 1600 samples. A size of 0 gives an empty track, for
      // which pData may be null.
      std::vector<SHORT> samples(channel.DataSize / 2);
      if (!samples.empty()) std::memcpy(samples.data(), channel.pData, samples.size() * 2);
      s.played.audio.push_back(std::move(samples));
    }
    return DC_STATUS_OK;
  });
}

ULONG VHD_SlotEmbedTimecode(HANDLE slot, DC_TIMECODE* record) {
  if (!record) return DC_STATUS_INVALID_POINTER;
  return OnTxSlot("VHD_SlotEmbedTimecode", slot, [&](Stream& s) -> ULONG {
    s.played.timecode = true;
    s.played.tc = *record;
    return DC_STATUS_OK;
  });
}

ULONG VHD_SlotEmbedClosedCaptions(HANDLE slot, void* record) {
  if (!record) return DC_STATUS_INVALID_POINTER;
  return OnTxSlot("VHD_SlotEmbedClosedCaptions", slot, [&](Stream& s) -> ULONG {
    const BYTE* bytes = static_cast<const BYTE*>(record);
    // Only bytes 16 to 19 of the record are kept, so each call adds four bytes to the slot's
    // captions.
    s.played.captions.insert(s.played.captions.end(), bytes + 16, bytes + 20);
    return DC_STATUS_OK;
  });
}

ULONG VHD_SlotAncAllocatePacket(HANDLE slot, BYTE dataCount, DC_ANC_PACKET** packet) {
  if (!packet) return DC_STATUS_INVALID_POINTER;
  return OnTxSlot("VHD_SlotAncAllocatePacket", slot, [&](Stream& s) -> ULONG {
    int& failAt = Boards::Get().AncAllocFailAt();
    // Counts down to a single failure: 3 lets two calls through and fails the third. The counter
    // then rests at 0, which means no failure is due.
    if (failAt > 0 && --failAt == 0) {
      *packet = nullptr;
      return DC_STATUS_OK;  // a kit out of memory hands out nothing
    }
    s.allocatedWords.emplace_back(dataCount, 0);
    // The caller gets a pointer to the element itself, so the container must not move its elements
    // as it grows. The words start as zeros and belong to the stream.
    s.allocated.push_back(DC_ANC_PACKET{0, 0, dataCount, s.allocatedWords.back().data()});
    *packet = &s.allocated.back();
    return DC_STATUS_OK;
  });
}

ULONG VHD_SlotAncInsertPacket(HANDLE slot, int line, ULONG, int, DC_ANC_PACKET* packet) {
  if (!packet) return DC_STATUS_INVALID_POINTER;
  return OnTxSlot("VHD_SlotAncInsertPacket", slot, [&](Stream& s) -> ULONG {
    DcKit::DcPlayedAnc anc;
    anc.line = line;
    anc.did = packet->DataID;
    anc.sdid = packet->SecondaryDataIDOrDBN;
    // The words are copied, so the caller may reuse the packet afterwards. Allocating a packet
    // does not record it; only this insertion does.
    anc.words.assign(packet->pUserWords, packet->pUserWords + packet->DataCount);
    s.played.anc.push_back(std::move(anc));
    return DC_STATUS_OK;
  });
}

ULONG VHD_RearmWatchdog(HANDLE board) {
  return OnBoard("VHD_RearmWatchdog", board, [&](Board&, BoardState& state) -> ULONG {
    ++state.rearms;
    return DC_STATUS_OK;
  });
}

}  // extern "C"

namespace DcKit {

// Returns a copy made under the lock, which later slots do not change. Older entries come with
// empty pictures.
std::vector<DcPlayedSlot> DcKitPlayed(ULONG board, int tx) {
  std::lock_guard lock(Boards::Get().Lock());
  BoardState* state = Boards::Get().State(board);
  if (!state) return {};
  auto it = state->played.find(tx);
  return it == state->played.end() ? std::vector<DcPlayedSlot>() : it->second;
}

void DcKitPlayedClear() {
  std::lock_guard lock(Boards::Get().Lock());
  // Stops at the first number without a board, so this relies on boards being numbered from 0
  // without gaps.
  for (ULONG i = 0; BoardState* state = Boards::Get().State(i); ++i) state->played.clear();
}

int DcKitWatchdogRearms(ULONG board) {
  std::lock_guard lock(Boards::Get().Lock());
  BoardState* state = Boards::Get().State(board);
  return state ? state->rearms : 0;
}

// 1 fails the next allocation on whichever board it comes; 0 cancels a pending failure.
void DcKitAncAllocFail(int nth) {
  std::lock_guard lock(Boards::Get().Lock());
  Boards::Get().AncAllocFailAt() = nth;
}

}  // namespace DcKit

/*
 * Answers the calls that read audio, ancillary packets and timecode from a locked RX slot. Each
 * call goes through OnSlot, which applies injected faults, takes the kit's lock and finds the
 * stream with its RX configuration. Audio and timecode are computed on demand from the stream's
 * slot counters, while VHD_SlotExtractAudio and VHD_SlotExtractTimecode use the played slot
 * instead when the stream has one in `loop`. Ancillary packets are different: SlotAncFill must
 * have prepared them in the stream before the packet calls can find them.
 */
#include "DcSlotData.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "SimKit/SimCadence.h"

using namespace DcKit::Sim;

namespace {

constexpr ULONG kBufferTooSmall = 31;
constexpr double kPi = 3.14159265358979323846;

Boards& Kit() { return Boards::Get(); }

// The first channel of a 16-bit PCM WAV file (empty for anything else), read once per path.
const std::vector<int16_t>& WavSamples(const std::string& path) {
  static std::map<std::string, std::vector<int16_t>> cache;  // under the kit's lock
  auto found = cache.find(path);
  if (found != cache.end()) return found->second;
  // The entry is created before the file is read, so a missing or unsuitable file is remembered as
  // empty and not tried again. References into a std::map survive later insertions, so the
  // returned one stays valid.
  std::vector<int16_t>& samples = cache[path];
  std::ifstream file(path, std::ios::binary);
  char riff[12];
  if (!file.read(riff, 12) || std::memcmp(riff, "RIFF", 4) || std::memcmp(riff + 8, "WAVE", 4)) return samples;
  unsigned channels = 0, bits = 0;
  for (char header[8]; file.read(header, 8);) {
    uint32_t size = 0;
    std::memcpy(&size, header + 4, 4);
    std::vector<char> body(size);
    if (!file.read(body.data(), size)) break;
    // The format chunk must come before the data chunk: until it has set `channels` and `bits`, a
    // data chunk is passed over like any unknown one.
    if (!std::memcmp(header, "fmt ", 4) && size >= 16) {
      channels = static_cast<BYTE>(body[2]) | static_cast<BYTE>(body[3]) << 8;
      bits = static_cast<BYTE>(body[14]) | static_cast<BYTE>(body[15]) << 8;
    } else if (!std::memcmp(header, "data", 4) && channels && bits == 16) {
      // Each step covers one sample of every channel and keeps the first, so a stereo file
      // advances 4 bytes at a time. An incomplete group at the end is dropped.
      for (size_t i = 0; i + 2 * channels <= size; i += 2 * channels) {
        int16_t v;
        std::memcpy(&v, body.data() + i, 2);
        samples.push_back(v);
      }
      break;
    }
    // RIFF pads chunks to an even length; without skipping the pad byte, the next header would be
    // read one byte off.
    if (size & 1) file.ignore(1);
  }
  return samples;
}

// Sample `n` (counted from the stream's start) of an input's audio channel.
int16_t AudioSample(const RxConfig& rx, size_t channel, long long n) {
  if (channel >= rx.audio.size()) return 0;
  const AudioSource& source = rx.audio[channel];
  if (!source.wav.empty()) {
    const auto& samples = WavSamples(source.wav);
    // The modulo loops the file, and the empty case is answered first because it would divide by
    // zero.
    return samples.empty() ? 0 : samples[static_cast<size_t>(n % static_cast<long long>(samples.size()))];
  }
  // The peak is 8192, a quarter of 16-bit full scale. A 1000 Hz tone repeats every 48 samples and
  // peaks at n = 12; a tone of 0 is silence.
  return static_cast<int16_t>(std::lround(std::sin(2 * kPi * source.tone * static_cast<double>(n) / 48000.0) * 8192.0));
}

// Runs `body` on the locked slot's stream and its RX configuration under the kit's lock.
template <class Body>
ULONG OnSlot(const char* call, HANDLE slot, Body body) {
  // An injected fault is answered before the handle is looked at, so it takes effect even with an
  // invalid slot.
  if (ULONG fault = Kit().FaultOf(call)) return fault;
  std::lock_guard lock(Kit().Lock());
  Stream* stream = Kit().StreamOfSlot(slot);
  if (!stream || !stream->locked || !stream->rx) return DC_STATUS_INVALID_HANDLE;
  BoardState* state = Kit().State(stream->board);
  if (!state || stream->channel >= static_cast<int>(state->config->rx.size())) return DC_STATUS_INVALID_HANDLE;
  return body(*stream, state->config->rx[stream->channel]);
}

// The slot's first sample and its sample count.
void SlotSamples(const Stream& stream, long long* first, ULONG* count) {
  *first = SimSamplesBefore(stream.rateNum, stream.rateDen, stream.slotIndex);
  *count = static_cast<ULONG>(SimSamplesForFrame(stream.rateNum, stream.rateDen, stream.slotIndex));
}

}  // namespace

namespace DcKit::Sim {

void SlotAncFill(const RxConfig& rx, Stream& stream) {
  stream.anc.clear();
  stream.ancLines.clear();
  stream.ancWords.clear();
  for (const AncConfig& anc : rx.anc) {
    // A negative slot puts the packet in every slot; otherwise it appears only where the stream's
    // index matches.
    if (anc.slot >= 0 && anc.slot != stream.slotIndex) continue;
    stream.ancWords.push_back(anc.words);
    stream.ancLines.push_back(anc.line);
    stream.anc.push_back(DC_ANC_PACKET{anc.did, anc.sdid, static_cast<BYTE>(anc.words.size()), nullptr});
  }
  // The word pointers are set only once ancWords has stopped growing, because they must refer to
  // the elements in their final place. anc, ancLines and ancWords share one index.
  for (size_t i = 0; i < stream.anc.size(); ++i) stream.anc[i].pUserWords = stream.ancWords[i].data();
}

}  // namespace DcKit::Sim

extern "C" {

ULONG VHD_SlotExtractAudio(HANDLE slot, DC_AUDIO_INFO* info) {
  if (!info) return DC_STATUS_INVALID_POINTER;
  return OnSlot("VHD_SlotExtractAudio", slot, [&](Stream& stream, const RxConfig& rx) -> ULONG {
    long long first = 0;
    ULONG count = 0;
    // At 30000/1001 frames per second a slot averages 1601.6 samples at 48 kHz, so the count is
    // worked out for each slot.
    SlotSamples(stream, &first, &count);
    for (size_t c = 0; c < 16; ++c) {
      DC_AUDIO_CHANNEL& channel = info->pAudioGroups[c / 4].pAudioChannels[c % 4];
      // A null pData marks a channel the caller does not want.
      if (!channel.pData) continue;
      // On entry DataSize is the buffer's capacity in bytes, and on success it becomes the bytes
      // written. Channels before the one that is too small have already been filled.
      if (channel.DataSize < count * 2) return kBufferTooSmall;
      auto* out = reinterpret_cast<int16_t*>(channel.pData);
      if (stream.loop) {
        // A channel the played slot lacks, or one shorter than this slot, is filled up with zeros.
        const std::vector<SHORT>* looped = c < stream.loop->audio.size() ? &stream.loop->audio[c] : nullptr;
        for (ULONG i = 0; i < count; ++i) out[i] = looped && i < looped->size() ? (*looped)[i] : 0;
      } else {
        for (ULONG i = 0; i < count; ++i) out[i] = AudioSample(rx, c, first + i);
      }
      channel.DataSize = count * 2;
    }
    return DC_STATUS_OK;
  });
}

ULONG VHD_GetSlotDvAudioInfo(HANDLE slot, ULONG* present, ULONG* sampling, ULONG* flags) {
  if (!present || !sampling || !flags) return DC_STATUS_INVALID_POINTER;
  return OnSlot("VHD_GetSlotDvAudioInfo", slot, [&](Stream&, const RxConfig& rx) -> ULONG {
    // Without a DV signal, or with no configured audio channel, all three values are 0 and the
    // call still succeeds.
    const bool audio = rx.dv && !rx.audio.empty();
    *present = audio ? rx.dv->audioInfo[0] : 0;
    *sampling = audio ? rx.dv->audioInfo[1] : 0;
    *flags = audio ? rx.dv->audioInfo[2] : 0;
    return DC_STATUS_OK;
  });
}

ULONG VHD_SlotExtractDvPCMAudio(HANDLE slot, ULONG, ULONG channelMask, BYTE* buffer, ULONG* size) {
  if (!size) return DC_STATUS_INVALID_POINTER;
  return OnSlot("VHD_SlotExtractDvPCMAudio", slot, [&](Stream& stream, const RxConfig& rx) -> ULONG {
    long long first = 0;
    ULONG count = 0;
    SlotSamples(stream, &first, &count);
    std::vector<size_t> channels;
    // Bit c selects channel c, and the output interleaves the chosen ones in rising order. Mask
    // 0x5 takes channels 0 and 2, so 1600 samples need 6400 bytes.
    for (size_t c = 0; c < 8; ++c)
      if (channelMask & (1u << c)) channels.push_back(c);
    const ULONG bytes = count * 2 * static_cast<ULONG>(channels.size());
    // A null buffer is a size query: the caller learns the bytes needed and calls again with a
    // buffer.
    if (!buffer) {
      *size = bytes;
      return DC_STATUS_OK;
    }
    if (*size < bytes) return kBufferTooSmall;
    auto* out = reinterpret_cast<int16_t*>(buffer);
    for (ULONG i = 0; i < count; ++i)
      for (size_t k = 0; k < channels.size(); ++k) *out++ = AudioSample(rx, channels[k], first + i);
    *size = bytes;
    return DC_STATUS_OK;
  });
}

ULONG VHD_SlotAncGetNbPackets(HANDLE slot, int line, ULONG) {
  ULONG count = 0;
  // The status from OnSlot is dropped, so a bad handle or an injected fault looks the same as a
  // line without packets.
  OnSlot("VHD_SlotAncGetNbPackets", slot, [&](Stream& stream, const RxConfig&) -> ULONG {
    for (int l : stream.ancLines) count += l == line ? 1 : 0;
    return DC_STATUS_OK;
  });
  return count;
}

// The packet is lent, not copied: it points into the stream and holds only until SlotAncFill next
// rebuilds the list.
ULONG VHD_SlotAncGetPacket(HANDLE slot, int line, ULONG, ULONG index, DC_ANC_PACKET** packet) {
  if (!packet) return DC_STATUS_INVALID_POINTER;
  return OnSlot("VHD_SlotAncGetPacket", slot, [&](Stream& stream, const RxConfig&) -> ULONG {
    ULONG seen = 0;
    for (size_t i = 0; i < stream.anc.size(); ++i) {
      // `seen` rises only for packets on the wanted line, as the first test short-circuits. Index
      // 1 is therefore the second packet of that line, not of the slot.
      if (stream.ancLines[i] != line || seen++ != index) continue;
      *packet = &stream.anc[i];
      return DC_STATUS_OK;
    }
    return DC_STATUS_NOT_FOUND;
  });
}

ULONG VHD_SlotExtractTimecode(HANDLE slot, DC_TIMECODE* record) {
  if (!record) return DC_STATUS_INVALID_POINTER;
  return OnSlot("VHD_SlotExtractTimecode", slot, [&](Stream& stream, const RxConfig& rx) -> ULONG {
    if (stream.loop) {
      const DC_TIMECODE& played = stream.loop->tc;
      // The caller sets Source to say which timecode it wants; only the one that was played can be
      // answered.
      if (!stream.loop->timecode || played.Source != record->Source) return DC_STATUS_NOT_FOUND;
      record->Hours = played.Hours, record->Minutes = played.Minutes;
      record->Seconds = played.Seconds, record->Frames = played.Frames;
      record->Field = 0;
      return DC_STATUS_OK;
    }
    for (const TimecodeConfig& tc : rx.timecodes) {
      // An entry that has reached its `until` slot is passed over, so a later entry with the same
      // source can take over from it.
      if (tc.source != record->Source || (tc.until >= 0 && stream.rxSlot >= tc.until)) continue;
      // The rate is rounded to whole frames, so 30000/1001 counts as 30 and no frame numbers are
      // dropped.
      const long long fps = std::max<long long>(1, std::llround(static_cast<double>(stream.rateNum) / stream.rateDen));
      // Above 45 frames per second two slots share one timecode frame and Field tells them apart,
      // which keeps the frame number below the halved rate.
      const bool doubled = fps > 45;
      const long long rate = doubled ? fps / 2 : fps;
      const long long position = stream.rxSlot + (doubled && tc.field ? 1 : 0);
      // At 50 frames per second with start 100, rxSlot 3 and `field` false, the position is 3, the
      // frame 101 and Field 1. Counted at 25, that reads as second 4, frame 1. With `field` true
      // the position is 4, giving frame 102 and Field 0.
      const long long frame = tc.start + (doubled ? position / 2 : position);
      record->Field = doubled ? static_cast<BYTE>(position % 2) : (tc.field ? 1 : 0);
      record->Frames = static_cast<BYTE>(frame % rate);
      record->Seconds = static_cast<BYTE>(frame / rate % 60);
      record->Minutes = static_cast<BYTE>(frame / rate / 60 % 60);
      record->Hours = static_cast<BYTE>(frame / rate / 3600 % 24);
      return DC_STATUS_OK;
    }
    return DC_STATUS_NOT_FOUND;
  });
}

}  // extern "C"

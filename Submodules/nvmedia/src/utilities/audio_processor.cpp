/*
 * Keeps a map from uid to audio stream and mixes chosen streams into one block. A uid is
 * registered first and may wait without a stream until its first block arrives; later blocks go
 * into that stream. Reads, peeks and skips share one planning step, which picks the streams that
 * take part and how many samples the mix can cover. Methods that touch the map take its shared
 * lock, while the private helpers expect it to be held already. The mixer has a second lock, taken
 * after the first.
 */
#include "src/utilities/audio_processor.h"

#include <algorithm>
#include <climits>

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Time.h"
#include "src/av_wrappers/av_base.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace nvkit::impl {

namespace {

constexpr char kProcessingFormat[] = "fltp";

std::error_code Code(NvError error) { return make_error_code(error); }

// The channel count of an FFmpeg layout text, or FFmpeg's refusal.
nvbase::NvResult<int32_t> LayoutChannels(const std::string& text) {
  AVChannelLayout layout{};
  const int parsed = av_channel_layout_from_string(&layout, text.c_str());
  if (parsed < 0) return av_lib::AVErrorCode(parsed);
  // The count is copied out first, because the uninit call zeroes the layout as well as freeing a
  // custom channel map. The text "stereo" gives 2 and "5.1" gives 6.
  const int32_t channels = layout.nb_channels;
  av_channel_layout_uninit(&layout);
  return channels;
}

// A value of the kind of comparison, in one order for all streams at the processor's rate.
int64_t CompareValue(const AudioStreamStatus& info, int32_t kind, int32_t rate) {
  switch (static_cast<AudioStreamsCompare>(kind)) {
    case AudioStreamsCompare::kBuffered:
      return info.available_samples;
    case AudioStreamsCompare::kStart:
      return info.head_timestamp;
    case AudioStreamsCompare::kEnd:
      // The unknown position is INT64_MIN and is returned without rescaling, so that it stays the
      // smallest value and sorts below a known end.
      if (info.head_timestamp == kUnknownPosition) return kUnknownPosition;
      return RescaleSamplesToTime(info.head_timestamp, rate) + RescaleSamplesToTime(info.available_samples, rate);
  }
  return 0;
}

// End of stream alone is not enough: an ended stream that still reports available or delayed
// samples keeps its place in a mix.
bool Drained(const AudioStreamStatus& info) {
  return info.is_eos_received && info.available_samples == 0 && info.delayed_samples == 0;
}

}  // namespace

std::unique_ptr<IAudioProcessor> AudioProcessor::Create(int32_t sampleRate, const std::string& sampleFormat) {
  return std::unique_ptr<IAudioProcessor>(new AudioProcessor(sampleRate, sampleFormat));
}

AudioProcessor::AudioProcessor(int32_t sampleRate, const std::string& sampleFormat)
    : sampleRate_(sampleRate), sampleFormat_(sampleFormat), mixer_(av_lib::impl::AVAudioFramesMixer::Create(sampleFormat)) {}

// The processor's output sample format is not used here. It goes to the mixer alone, so streams
// have the same sample format and rate and differ just in channels and layout.
NvAudioFormat AudioProcessor::StreamFormat_(int32_t channels, std::optional<std::string> layout) const {
  NvAudioFormat format;
  format.sample_format = kProcessingFormat;
  format.sample_rate = sampleRate_;
  format.channels = channels;
  format.channel_layout = std::move(layout);
  return format;
}

// Needs the exclusive lock, since it writes the map. The assignment also fills the null entry of a
// uid that was waiting for its first block.
std::shared_ptr<IAudioStream> AudioProcessor::StreamCreate_(const NvAudioFormat& format, uint64_t uid) {
  std::shared_ptr<IAudioStream> stream = AudioStream::Create(format, 0, uid);
  streams_[uid] = stream;
  return stream;
}

nvbase::NvResult<std::shared_ptr<IAudioStream>> AudioProcessor::AddStream(std::optional<uint64_t> uid,
                                                                          const AudioStreamLayout& layout) {
  std::unique_lock guard(lock_);
  if (uid && streams_.count(*uid) != 0) return Code(NvError::AlreadyExists);
  const uint64_t id = uid ? *uid : NextUid();
  if (const int* channels = std::get_if<int>(&layout); channels && *channels >= 1)
    return StreamCreate_(StreamFormat_(*channels, std::nullopt), id);
  if (const std::string* text = std::get_if<std::string>(&layout); text && !text->empty()) {
    // The text is parsed before the map is touched, so a layout that FFmpeg refuses leaves the uid
    // unregistered.
    nvbase::NvResult<int32_t> channels = LayoutChannels(*text);
    if (!channels) return channels.ErrorPass<std::shared_ptr<IAudioStream>>();
    return StreamCreate_(StreamFormat_(channels.Value(), *text), id);
  }
  // Reached with no layout, a channel count below 1 or an empty text. The null entry reserves the
  // uid, and the null pointer returned is a success, not an error.
  streams_[id] = nullptr;
  return std::shared_ptr<IAudioStream>();
}

AudioStreamStatus AudioProcessor::InfoOf_(uint64_t uid, const std::shared_ptr<IAudioStream>& stream) const {
  if (stream) return stream->StatusGet();
  AudioStreamStatus info;
  info.uid = uid;
  info.head_timestamp = kUnknownPosition;
  return info;
}

std::vector<AudioStreamStatus> AudioProcessor::GetStreamsInfo() const {
  std::shared_lock guard(lock_);
  std::vector<AudioStreamStatus> infos;
  for (const auto& [uid, stream] : streams_) infos.push_back(InfoOf_(uid, stream));
  return infos;
}

nvbase::NvResult<AudioStreamStatus> AudioProcessor::GetStreamInfo(uint64_t uid) const {
  std::shared_lock guard(lock_);
  const auto found = streams_.find(uid);
  if (found == streams_.end()) return Code(NvError::NotFound);
  return InfoOf_(uid, found->second);
}

AudioStreamsRange AudioProcessor::GetStreamsRange(int32_t kind, bool preferRunning) const {
  std::shared_lock guard(lock_);
  AudioStreamsRange range;
  // With no streams at all, both ends are returned with the unknown position.
  range.lowest.head_timestamp = range.highest.head_timestamp = kUnknownPosition;
  bool first = true;
  for (const auto& [uid, stream] : streams_) {
    const AudioStreamStatus info = InfoOf_(uid, stream);
    if (first) {
      range.lowest = range.highest = info;
      first = false;
      continue;
    }
    const int64_t value = CompareValue(info, kind, sampleRate_);
    // A running stream beats an ended one for the lowest place, whatever their values: an ended
    // stream with 100 buffered samples loses to a running one with 500. Start positions are
    // exempt, and the highest place ignores this preference.
    if (preferRunning && kind != static_cast<int32_t>(AudioStreamsCompare::kStart) &&
        info.is_eos_received != range.lowest.is_eos_received) {
      if (!info.is_eos_received) range.lowest = info;
    } else if (value < CompareValue(range.lowest, kind, sampleRate_)) {
      range.lowest = info;
    }
    if (value > CompareValue(range.highest, kind, sampleRate_)) range.highest = info;
  }
  return range;
}

std::vector<std::shared_ptr<IAudioStream>> AudioProcessor::GetStreams() const {
  std::shared_lock guard(lock_);
  std::vector<std::shared_ptr<IAudioStream>> streams;
  // Waiting uids add null pointers here, so callers must check each element. The streams are
  // shared, and using one afterwards is not covered by the processor's lock.
  for (const auto& entry : streams_) streams.push_back(entry.second);
  return streams;
}

std::vector<std::shared_ptr<const IAudioStream>> AudioProcessor::GetStreamsConst() const {
  std::shared_lock guard(lock_);
  std::vector<std::shared_ptr<const IAudioStream>> streams;
  for (const auto& entry : streams_) streams.push_back(entry.second);
  return streams;
}

nvbase::NvResult<std::shared_ptr<IAudioStream>> AudioProcessor::RemoveStream(uint64_t uid) {
  std::unique_lock guard(lock_);
  const auto found = streams_.find(uid);
  if (found == streams_.end()) return Code(NvError::NotFound);
  // Moved out before the erase destroys the entry. The result is null, yet still a success, if the
  // uid had no stream.
  std::shared_ptr<IAudioStream> stream = std::move(found->second);
  streams_.erase(found);
  return stream;
}

// A uid's first block makes its stream: the block's channels and layout, the processing format
// and rate (no codec: the processor holds plain samples).
nvbase::NvResult<AudioStreamStatus> AudioProcessor::WriteFrame(uint64_t uid, const NvAudioBlock* block,
                                                               uint32_t flags) {
  std::unique_lock guard(lock_);
  const auto found = streams_.find(uid);
  if (found == streams_.end()) return Code(NvError::NotFound);
  if (!found->second) {
    if (!NvAudioBlock::IsValid(block)) return Code(NvError::InvalidArgument);
    StreamCreate_(StreamFormat_(block->format.channels, block->format.channel_layout), uid);
  }
  // The iterator is still valid after the creation above, which assigns to the existing map entry,
  // so it now leads to the new stream.
  IAudioStream& stream = *found->second;
  nvbase::NvResult<uint64_t> written = stream.WriteFrame(block, flags);
  if (!written) return written.ErrorPass<AudioStreamStatus>();
  return stream.StatusGet();
}

AudioProcessor::Plan AudioProcessor::Plan_(const std::vector<AudioMixItem>& selection) const {
  std::vector<PlanEntry> candidates;
  if (selection.empty()) {
    // An empty selection also takes uids that have no stream yet, whereas an explicit selection
    // silently drops them along with unknown uids.
    for (const auto& [uid, stream] : streams_) candidates.push_back({AudioMixItem{uid, 1.0, 0}, stream});
  } else {
    for (const AudioMixItem& item : selection)
      if (const auto found = streams_.find(item.uid); found != streams_.end() && found->second)
        candidates.push_back({item, found->second});
  }
  Plan plan;
  std::optional<std::pair<int64_t, bool>> lowest, highest;  // remaining samples, ended
  for (PlanEntry& candidate : candidates) {
    const AudioStreamStatus info = InfoOf_(candidate.item.uid, candidate.stream);
    if (Drained(info)) continue;
    // Offsets are capped before the cast so that a huge one cannot turn negative. With 1000
    // samples available, an offset of 300 leaves 700 and an offset of 2000 leaves 0.
    const auto offset = static_cast<int64_t>(std::min<uint64_t>(candidate.item.offset, INT64_MAX));
    const std::pair<int64_t, bool> remaining{std::max<int64_t>(0, info.available_samples - offset),
                                             info.is_eos_received};
    // Running streams rank before ended ones, and within the same state the fewest remaining
    // samples win. The lowest is therefore an ended stream only when no running one takes part.
    if (!lowest || (remaining.second == lowest->second ? remaining.first < lowest->first : !remaining.second))
      lowest = remaining;
    if (!highest || remaining.first > highest->first) highest = remaining;
    plan.entries.push_back(std::move(candidate));
  }
  // Running streams limit the mix to the shortest of them, while ended ones never hold it back.
  // Running streams with 480 and 1024 and an ended one with 200 give 480; if all have ended, with
  // 200 and 900, the result is 900.
  if (lowest) plan.available = lowest->second ? highest->first : lowest->first;
  return plan;
}

nvbase::NvResult<NvAudioBlock::Ptr> AudioProcessor::Mix_(uint64_t count, const std::vector<AudioMixItem>& selection,
                                                         bool read) {
  const Plan plan = Plan_(selection);
  if (plan.available <= 0) return Code(NvError::NotEnoughData);
  const auto available = static_cast<uint64_t>(plan.available);
  // A count of 0 or above what is available falls back to all of it: with 480 available, 0 and
  // 1000 both give 480, while 256 stays 256.
  const auto samples = static_cast<int64_t>(count != 0 && count <= available ? count : available);
  // Owns the blocks until the mix is done, because the mixer inputs hold just raw pointers to
  // them.
  std::vector<NvAudioBlock::Ptr> blocks;
  std::vector<av_lib::AudioMixInput> inputs;
  for (const PlanEntry& entry : plan.entries) {
    if (!entry.stream) continue;
    nvbase::NvResult<NvAudioBlock::Ptr> taken = read ? entry.stream->ReadFrame(samples, entry.item.offset)
                                                     : entry.stream->PeekFrame(samples, entry.item.offset);
    // The weight is tested after the stream was read, so a stream with weight 0 is silent in the
    // mix but still advances with the others on a read.
    if (!taken || !taken.Value() || entry.item.weight <= 0) continue;
    inputs.emplace_back(taken.Value().get(), entry.item.weight);
    blocks.push_back(std::move(taken).Value());
  }
  std::lock_guard mixing(mixing_);
  return mixer_->MixFrames(inputs);
}

nvbase::NvResult<NvAudioBlock::Ptr> AudioProcessor::ReadMixed(uint64_t count,
                                                              const std::vector<AudioMixItem>& selection) {
  std::unique_lock guard(lock_);
  return Mix_(count, selection, true);
}

nvbase::NvResult<NvAudioBlock::Ptr> AudioProcessor::PeekMixed(uint64_t count,
                                                              const std::vector<AudioMixItem>& selection) {
  // A shared lock is enough as nothing is consumed, so several peeks may run at once and meet only
  // at the mixer's own lock.
  std::shared_lock guard(lock_);
  return Mix_(count, selection, false);
}

uint64_t AudioProcessor::SkipSamples(uint64_t count, const std::vector<AudioMixItem>& selection) {
  std::unique_lock guard(lock_);
  const Plan plan = Plan_(selection);
  if (plan.available <= 0) return 0;
  const auto available = static_cast<uint64_t>(plan.available);
  const uint64_t samples = count != 0 && count <= available ? count : available;
  // The offset is dropped together with the mixed part: 480 samples with an offset of 100 move
  // that stream on by 580, though the method still returns 480.
  for (const PlanEntry& entry : plan.entries)
    if (entry.stream) entry.stream->Skip(static_cast<int64_t>(std::min<uint64_t>(samples + entry.item.offset, INT64_MAX)));
  return samples;
}

void AudioProcessor::Clear() {
  std::unique_lock guard(lock_);
  streams_.clear();
  // Same lock order as in a mix, map first and mixer second; reversing it in one place could
  // deadlock.
  std::lock_guard mixing(mixing_);
  mixer_->Reset();
}

}  // namespace nvkit::impl

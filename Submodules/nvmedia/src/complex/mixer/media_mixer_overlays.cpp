/*
 * Keeps overlay groups in step in two places, a root group tree and a uid-keyed record map, and
 * turns one target picture into a composed picture per group. Adding a group fills both places
 * under the exclusive lock, and removing it empties both. For each output frame
 * OverlaysRenderStart fits the target to each chosen group's format, sets it on that group's
 * renderer and draws the group's tree; OverlaysRenderFinish then fetches the result by group uid.
 * Stamp and frame updates go straight to the root group without taking lock_.
 */
#include "src/complex/mixer/media_mixer_overlays.h"

#include <mutex>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"
#include "src/complex/overlay/overlay_group.h"

namespace nvkit::impl {

namespace {

std::error_code Error(NvError code) { return make_error_code(code); }

// A channel count of zero or below counts as unset here, so an audio part holding nothing but -1
// channels is still empty.
bool AudioPartEmpty(const NvAudioFormat* audio) {
  return !audio || (audio->channels <= 0 && audio->sample_rate <= 0 && audio->sample_format.empty() &&
                    !audio->channel_layout);
}

bool GroupFormatEmpty(const NvFormat& format) {
  return NvVideoFormat::IsEmpty(format.VideoConst()) && AudioPartEmpty(format.AudioConst());
}

// The base's video with the override's set fields, at the base's frame rate.
NvVideoFormat MergedAtBaseRate(const NvVideoFormat& base, const NvVideoFormat* override) {
  NvVideoFormat merged;
  NvVideoFormat::Merge(&merged, &base, override);
  // Put back after the merge because the override may carry its own rate: a 1920x1080 base at 30
  // with an override of 1280x720 at 60 gives 1280x720 at 30.
  merged.frame_rate = base.frame_rate;
  return merged;
}

// The group's props over the collection's defaults; NodeOverlay only reads both nodes, and its
// result goes to the renderer and the converter as read-only settings.
std::shared_ptr<const INode> EffectiveProps(const std::shared_ptr<INode>& given,
                                            const std::shared_ptr<const INode>& defaults) {
  return NodeOverlay(given, std::const_pointer_cast<INode>(defaults));
}

// Yields null for a null frame, a frame without a format or a format without video. The pointer is
// not owning, so the caller keeps the frame while using it.
const NvVideoFormat* VideoOf(const std::shared_ptr<const IMediaFrame>& frame) {
  const NvFormat* format = frame ? frame->FormatGet() : nullptr;
  return format ? format->VideoConst() : nullptr;
}

template <class Group>
OverlayGroupInfoT<const Group> AsConst(OverlayGroupInfoT<Group> info) {
  return {std::move(info.group), std::move(info.format)};
}

}  // namespace

// Example: a 1920x1080 reference at 30 with stereo audio, and a group of 1280x720 at 60 with -1
// channels, give 1280x720 at 30 without audio.
NvFormat EffectiveGroupFormat(const NvFormat& reference, const NvFormat& group) {
  NvFormat result = reference;
  if (GroupFormatEmpty(group)) return result;
  // Without a valid reference video there is nothing to lay the group's fields over, so the
  // group's video is ignored.
  if (NvVideoFormat::IsValid(reference.VideoConst()) && group.VideoConst())
    result.video = MergedAtBaseRate(*reference.VideoConst(), group.VideoConst());
  // Only a negative count acts on the audio; a positive one leaves the reference's audio as it is.
  if (group.AudioConst() && group.AudioConst()->channels < 0) result.audio.reset();
  return result;
}

MediaMixerOverlays::MediaMixerOverlays(std::shared_ptr<const INode> props)
    : default_props_(std::move(props)), root_(CreateOverlayGroup(OverlayProps(), nullptr, std::nullopt, std::nullopt)) {}

// The returned list is dropped at once, which releases the references held here; a group that is
// also held elsewhere lives on.
MediaMixerOverlays::~MediaMixerOverlays() { OverlayGroupsRemoveAll(); }

// ---- public operations ----

nvbase::NvResult<uint64_t> MediaMixerOverlays::OverlayGroupAdd(std::shared_ptr<IOverlayGroup> group,
                                                               std::optional<std::string> name, const NvFormat& format,
                                                               std::shared_ptr<INode> props) {
  if (!group)
    group = CreateOverlayGroup(OverlayProps(), nullptr, std::nullopt, std::move(name));
  else if (name)
    group->NameSet(*name);  // a refused rename leaves the group its own name
  std::unique_lock lock(lock_);
  const uint64_t uid = group->UidGet();
  // Checked before the tree is touched, so a duplicate leaves both the tree and the records as
  // they were.
  if (records_.count(uid)) return Error(NvError::DuplicatedUid);
  // The tree comes first: when it refuses the group, no record has been made that would need
  // undoing.
  auto added = root_->BlockAdd(group, std::nullopt);
  if (!added) return OrUnexpected(added.Error());
  const std::shared_ptr<const INode> effective = EffectiveProps(props, default_props_);
  // The format is stored as given, not merged, because the reference to merge it with comes with
  // each later query or target picture.
  records_.emplace(uid, GroupRecord{format, OverlayRenderer::Create(effective),
                                    FormatConverterAV::Create(format, effective, nullptr)});
  return uid;
}

OverlayGroupInfo MediaMixerOverlays::Info_(std::shared_ptr<IOverlayGroup> group,
                                           const std::optional<NvFormat>& reference) const {
  // Needs lock_ held by the caller. A group without a record is given a blank format, which
  // against a reference yields the reference itself.
  const auto record = records_.find(group->UidGet());
  const NvFormat format = record != records_.end() ? record->second.format : NvFormat();
  return {std::move(group), reference ? EffectiveGroupFormat(*reference, format) : format};
}

std::vector<OverlayGroupInfo> MediaMixerOverlays::OverlayGroupsGet(const std::optional<NvFormat>& reference) {
  std::shared_lock lock(lock_);
  std::vector<OverlayGroupInfo> infos;
  for (auto& group : GroupsGet(root_)) infos.push_back(Info_(std::move(group), reference));
  return infos;
}

// The getters only read: the const forms answer the same groups as read-only references.
std::vector<OverlayGroupInfoConst> MediaMixerOverlays::OverlayGroupsGetConst(
    const std::optional<NvFormat>& reference) const {
  std::vector<OverlayGroupInfoConst> infos;
  for (auto& info : const_cast<MediaMixerOverlays*>(this)->OverlayGroupsGet(reference))
    infos.push_back(AsConst(std::move(info)));
  return infos;
}

nvbase::NvResult<OverlayGroupInfo> MediaMixerOverlays::OverlayGroupGet(uint64_t uid,
                                                                       const std::optional<NvFormat>& reference) {
  std::shared_lock lock(lock_);
  auto group = GroupFindByUid(root_, uid, false);
  if (!group) return Error(NvError::NotFound);
  return Info_(std::move(group), reference);
}

nvbase::NvResult<OverlayGroupInfoConst> MediaMixerOverlays::OverlayGroupGetConst(
    uint64_t uid, const std::optional<NvFormat>& reference) const {
  auto found = const_cast<MediaMixerOverlays*>(this)->OverlayGroupGet(uid, reference);
  if (!found) return found.ErrorPass<OverlayGroupInfoConst>();
  return AsConst(std::move(found).Value());
}

nvbase::NvResult<OverlayGroupInfo> MediaMixerOverlays::OverlayGroupRemove(uint64_t uid) {
  std::unique_lock lock(lock_);
  // The tree and the record map are both cleared of the uid before either result is looked at, so
  // a record cannot stay behind when the tree no longer has the group.
  auto removed = root_->BlockRemove(uid);
  GroupRecord record;
  // For an unknown uid the extracted node is empty and the record keeps its blank format.
  if (auto taken = records_.extract(uid)) record = std::move(taken.mapped());
  if (auto group = removed ? QueryPtr<IOverlayGroup>(removed.Value()) : nullptr)
    return OverlayGroupInfo{std::move(group), record.format};
  if (!removed) return removed.ErrorPass<OverlayGroupInfo>();
  return Error(NvError::InvalidCast);
}

std::vector<OverlayGroupInfo> MediaMixerOverlays::OverlayGroupsRemoveAll() {
  std::unique_lock lock(lock_);
  std::vector<OverlayGroupInfo> infos;
  for (const auto& member : root_->BlocksTakeAll()) {
    NvFormat format;
    // The taken node ends with this statement, and with it the record's converter and its
    // reference to the renderer; only the format is carried on.
    if (auto taken = records_.extract(member->UidGet())) format = taken.mapped().format;
    infos.push_back({QueryPtr<IOverlayGroup>(member), std::move(format)});
  }
  // Drops records whose groups were no longer direct members of the root.
  records_.clear();
  return infos;
}

// ---- private operations ----

nvbase::NvResult<bool> MediaMixerOverlays::ObserverSet(std::weak_ptr<IOverlayGroupPrivate::IObserver> observer) {
  // The lock covers both the check and the set, so two callers cannot both find the place free.
  // Setting the same observer again succeeds; a different one is refused while the current one is
  // alive.
  std::unique_lock lock(lock_);
  const auto given = observer.lock();
  if (!given) return Error(NvError::Expired);
  if (const auto current = root_->ObserverGet()) {
    if (current != given) return Error(NvError::AlreadyExists);
    return true;
  }
  root_->ObserverSet(std::move(observer));
  return true;
}

std::shared_ptr<IOverlayGroupPrivate::IObserver> MediaMixerOverlays::ObserverReset() { return root_->ObserverSet({}); }

uint64_t MediaMixerOverlays::OverlaysStampSet(int64_t stamp, std::optional<nvutils::Rational> frameRate,
                                              const std::shared_ptr<const INode>& options) {
  // root_ is const and set in the constructor, so reading the pointer needs no lock.
  return root_->StampSetAll(stamp, frameRate, options);
}

uint64_t MediaMixerOverlays::OverlaysFrameUpdate(uint64_t mediaSourceUid, const std::shared_ptr<const IMediaFrame>& frame,
                                                 const std::shared_ptr<const INode>& options) {
  return root_->FrameUpdate(mediaSourceUid, frame, options);
}

// The target must have a video part, since it is dereferenced unchecked; OverlaysRenderStart
// rejects other targets first. The result is the target itself, a converted picture, an empty
// pointer or an error.
nvbase::NvResult<std::shared_ptr<const IMediaFrame>> MediaMixerOverlays::GroupFrameConvert(
    GroupRecord& record, const std::shared_ptr<const IMediaFrame>& target) {
  const NvVideoFormat* wanted = record.format.VideoConst();
  const NvVideoFormat& own = *VideoOf(target);
  // A group without video wishes takes the target as it is, and a converter left from earlier
  // frames is closed.
  if (NvVideoFormat::IsEmpty(wanted)) {
    record.converter->ConverterClose();
    return target;
  }
  const NvVideoFormat merged = MergedAtBaseRate(own, wanted);
  // The merge keeps the target's rate, so a group asking for 1920x1080 at 60 needs no conversion
  // of a 1920x1080 target at 30 that matches otherwise.
  if (NvVideoFormat::Compare(&merged, &own) == 0) {
    record.converter->ConverterClose();
    return target;
  }
  // The converter takes one stream only: a picture of another one (a new background) starts anew.
  if (const auto last = record.converter->InputFrameGet(); last && last->UidsGet().stm_uid != target->UidsGet().stm_uid)
    record.converter->ConverterClose();
  record.converter->ConversionSet(NvFormat::FromVideo(&merged), nullptr);
  MediaFrames collected;
  auto converted = record.converter->ConvertFrame(target, nullptr, collected);
  if (!converted) return OrUnexpected(converted.Error());
  // No output is not an error: the empty pointer tells GroupTargetSet to leave the renderer's
  // target alone.
  if (converted.Value().empty()) return std::shared_ptr<const IMediaFrame>();
  return converted.Value().front();
}

std::error_code MediaMixerOverlays::GroupTargetSet(GroupRecord& record, const std::shared_ptr<const IMediaFrame>& target,
                                                   bool async) {
  auto picture = GroupFrameConvert(record, target);
  if (!picture) return picture.Error();
  // Counts as success, so the caller still draws the group's tree.
  if (!picture.Value()) return {};
  return record.renderer->SetTargetImage(picture.Value(), async);
}

nvbase::NvResult<uint64_t> MediaMixerOverlays::OverlaysRenderStart(const std::shared_ptr<const IMediaFrame>& target,
                                                                   bool async, const std::set<uint64_t>& groups) {
  if (!NvVideoFormat::IsValid(VideoOf(target))) return Error(NvError::UnsupportedMediatype);
  // Exclusive because the loop reconfigures and runs the records' converters.
  std::unique_lock lock(lock_);
  uint64_t started = 0;
  for (auto& [uid, record] : records_) {
    const auto group = GroupFindByUid(root_, uid, false);
    if (!group) continue;
    // An empty set selects all groups; with records 5 and 7, the set {7} renders only 7.
    if (!groups.empty() && !groups.count(uid)) continue;
    // A failure skips this group alone. Its error is not passed on and shows only as a lower
    // count.
    if (GroupTargetSet(record, target, async)) continue;
    RenderGroupTree(record.renderer.get(), group, PixelRect());
    ++started;
  }
  return started;
}

nvbase::NvResult<std::shared_ptr<IMediaFrame>> MediaMixerOverlays::OverlaysRenderFinish(
    uint64_t groupUid, std::optional<int64_t> deadline, const std::shared_ptr<const IMediaFrame>& timeSource) {
  std::shared_lock lock(lock_);
  const auto record = records_.find(groupUid);
  if (record == records_.end()) return Error(NvError::NotFound);
  // The copied reference keeps the renderer alive if the group is removed meanwhile, so the lock
  // can be released before a call that takes a deadline.
  const std::shared_ptr<OverlayRenderer> renderer = record->second.renderer;
  lock.unlock();
  return renderer->GetComposedImage(deadline, timeSource);
}

void MediaMixerOverlays::OverlaysReset() {
  std::unique_lock lock(lock_);
  // Only the renderers are reset; groups, formats and converters stay.
  for (auto& [uid, record] : records_) record.renderer->Reset();
}

}  // namespace nvkit::impl

namespace nvkit {

std::shared_ptr<IMediaMixerOverlaysPrivate> CreateMediaMixerOverlays(std::shared_ptr<const INode> props) {
  return std::make_shared<impl::MediaMixerOverlays>(std::move(props));
}

}  // namespace nvkit

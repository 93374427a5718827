/*
 * Converts a mixer to a tree of property nodes and builds a new mixer from such a tree, with JSON
 * text as an outer layer in both directions. Restoring sets the format, then the background, the
 * overlay groups and the sources, and returns the error of the first step that reports one.
 * Storing writes the same four parts from what the mixer reports. The two directions are tied
 * together by the key strings alone, so a key changed in a writer has to change in its reader too.
 */
#include "src/functions/mixer_functions.h"

#include <utility>
#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Format.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/complex/mixer/media_mixer_impl.h"
#include "src/complex/overlay/overlay_state.h"
#include "src/complex/playlist/media_playlist.h"

namespace nvkit::nvmixer {
namespace {

constexpr const char* kSource = "functions/mixer_functions";
constexpr const char* kRestore = "nvkit::nvmixer::CreateMixerFromState";
constexpr int32_t kMapNode = 1;
constexpr int32_t kArrayNode = 2;

using MixerResult = nvbase::NvResult<std::shared_ptr<IMediaMixer>>;

// Read through the modifiable accessors, so that children come as nodes the media reader takes.
NvValue ValueOf(const std::shared_ptr<INode>& node, const char* key) { return node->ValueGet(NvKey(key)).value; }

// Dereferences the node unchecked, so callers test it first. The result can be null, which callers
// take as an absent child.
std::shared_ptr<INode> ChildOf(const std::shared_ptr<INode>& node, const char* key) {
  return ValueOf(node, key).ToNode();
}

// Accepts null, so a missing child can be passed straight from ChildOf.
bool IsArray(const std::shared_ptr<INode>& node) { return node && node->NodeKind() == kArrayNode; }

void SetChild(INode& node, const char* key, const std::shared_ptr<INode>& child) {
  node.ValueSet(NvKey(key), NvValue::FromObject(child));
}

// The format needs exactly one %s, for the error text. The line number logged is the one in this
// helper whoever calls it, so the message text has to tell the failures apart.
void LogRestoreFailure(const char* format, const std::error_code& error) {
  LoggerLibrary::Instance().Trace(3, __LINE__, kSource, kRestore, format, ErrorText(error));
}

// Both parts of "output_format"; a part whose child is missing or unreadable is left out.
NvFormat FormatFromState(const std::shared_ptr<INode>& node) {
  NvFormat format;
  format.video = NvVideoFormat::FromNode(ChildOf(node, "video_format"), nullptr, false);
  format.audio = NvAudioFormat::FromNode(ChildOf(node, "audio_format"), nullptr, false);
  return format;
}

std::shared_ptr<INode> FormatToState(const NvFormat& format) {
  auto node = NodeFactoryCreate(kMapNode, "output_format");
  // A part that is not set gets no key at all, and FormatFromState then leaves it out again: a
  // video-only format is stored with the single child "video_format".
  if (format.video) SetChild(*node, "video_format", NvVideoFormat::ToNode(format.VideoConst(), nullptr));
  if (format.audio) SetChild(*node, "audio_format", NvAudioFormat::ToNode(format.AudioConst(), nullptr));
  return node;
}

// The elements of an array node, in order; nothing for a missing node or one of another kind.
std::vector<std::shared_ptr<INode>> ElementsOf(const std::shared_ptr<INode>& node) {
  std::vector<std::shared_ptr<INode>> elements;
  if (!IsArray(node)) return elements;
  // An element that yields no node stays in the list as null instead of being skipped;
  // SourceFromState answers it with InvalidArgument, which ends the restore.
  for (const auto& [key, entry] : node->ValuesCollect({})) elements.push_back(entry.value.ToNode());
  return elements;
}

nvbase::NvResult<bool> GroupsFromState(IMediaMixer& mixer, const std::shared_ptr<INode>& overlays) {
  for (const auto& element : ElementsOf(overlays)) {
    auto group = impl::GroupFromState(element);
    if (!group.HasValue()) {
      // The error goes through OrUnexpected once, so the logged code and the returned one are the
      // same.
      const std::error_code error = OrUnexpected(group.Error());
      LogRestoreFailure("Failed to recreate overlay group: %s", error);
      return error;
    }
    mixer.OverlayGroupAdd(std::move(group).Value(), std::nullopt, NvFormat(), nullptr);
  }
  // The value carries no information; the caller looks at HasValue alone. A missing or empty
  // "overlays" array also ends here, as success.
  return true;
}

// Works like GroupsFromState, but SourceFromState adds the source to the mixer itself, so there is
// nothing left to do with its result except check it.
nvbase::NvResult<bool> SourcesFromState(IMediaMixer& mixer, const std::shared_ptr<INode>& sources) {
  for (const auto& element : ElementsOf(sources)) {
    const auto source = SourceFromState(mixer, element);
    if (!source.HasValue()) {
      const std::error_code error = OrUnexpected(source.Error());
      LogRestoreFailure("Failed to recreate source: %s", error);
      return error;
    }
  }
  return true;
}

// What the source plays: the player's current media, else its next one, else the description the
// source keeps for its next start (a mixer not started yet, or stopped, has nothing on its players).
std::optional<Media> MediaOf(const SourceInfo& source) {
  if (source.player) {
    // The current media wins over the next one, so a state stored while another item is queued
    // describes what is playing now.
    const auto [current, next] = source.player->PlayerMediaGet();
    if (current) return current->media;
    if (next) return next->media;
  }
  return source.media;
}

std::shared_ptr<INode> SourcesToState(const std::vector<SourceInfo>& sources) {
  std::vector<NvValue> states;
  // Passing no node gives each source a fresh one; a shared node would be overwritten by the next
  // source.
  for (const SourceInfo& source : sources) states.push_back(NvValue::FromObject(SourceToState(source, "regular", nullptr)));
  return NodeCreateArray(states, "sources");
}

std::shared_ptr<INode> GroupsToState(const IMediaMixer& mixer) {
  std::vector<NvValue> states;
  for (const auto& info : mixer.OverlayGroupsGetConst(std::nullopt))
    states.push_back(NvValue::FromObject(impl::GroupToState(info.group, nullptr)));
  return NodeCreateArray(states, "overlays");
}

}  // namespace

MixerResult CreateMixerFromState(const std::shared_ptr<INode>& state, const IClock* clock) {
  if (!state) return make_error_code(NvError::InvalidArgument);
  std::shared_ptr<IMediaMixer> mixer = impl::MediaMixer::Create(nullptr, clock);
  if (!mixer) return make_error_code(NvError::Unexpected);
  const auto format = ChildOf(state, "output_format");
  // The format is the one mandatory part of a state: without it the restore fails, while a missing
  // background, "overlays" or "sources" is simply skipped.
  if (!format) return make_error_code(NvError::InvalidFormat);
  // A format node with neither part readable still arrives here, as an empty NvFormat, and
  // FormatSet decides whether to take it.
  if (auto set = mixer->FormatSet(FormatFromState(format), nullptr); set.Error()) return set.Error();
  if (const auto background = ChildOf(state, "background")) {
    if (auto set = BackgroundFromState(*mixer, background); !set.HasValue()) {
      const std::error_code error = OrUnexpected(set.Error());
      LogRestoreFailure("Failed to recreate background: %s", error);
      return error;
    }
  }
  // The helpers have already logged their failures, so the error is passed on without a second
  // message.
  if (auto groups = GroupsFromState(*mixer, ChildOf(state, "overlays")); !groups.HasValue()) return groups.Error();
  if (auto sources = SourcesFromState(*mixer, ChildOf(state, "sources")); !sources.HasValue())
    return sources.Error();
  return mixer;
}

MixerResult CreateMixerFromJson(const std::string& json, const IClock* clock) {
  const NodeJsonRes parsed = NodeFromJson(json);
  // Only the parse status is checked here; a null node is left to CreateMixerFromState, which
  // answers InvalidArgument.
  if (parsed.status != 0) return make_error_code(NvError::JsonParseFailed);
  return CreateMixerFromState(parsed.node, clock);
}

std::shared_ptr<INode> StoreMixerState(const IMediaMixer& mixer, const std::shared_ptr<INode>& node) {
  // A given node of another kind is not the one written to, so callers must go on with the
  // returned node.
  const auto state = NodeEnsureKind(node, kMapNode, "mixer_config");
  const NvFormat format = mixer.FormatGet();
  // A mixer whose format is not valid is stored without this key, and CreateMixerFromState refuses
  // such a state with InvalidFormat.
  if (NvFormat::IsValid(&format)) SetChild(*state, "output_format", FormatToState(format));
  if (const auto background = mixer.BackgroundGet())
    SetChild(*state, "background", SourceToState(*background, "background", nullptr));
  SetChild(*state, "overlays", GroupsToState(mixer));
  SetChild(*state, "sources", SourcesToState(mixer.SourcesGet()));
  return state;
}

std::string MixerStateToJson(const IMediaMixer& mixer, JsonMode mode) {
  return NodeToJson(StoreMixerState(mixer, nullptr), mode, 4, ' ');
}

// Reads back the media alone; the uid, flags and type that SourceToState also writes for a
// background are not used. Media that cannot be loaded is an error here, unlike in
// SourceFromState.
nvbase::NvResult<SourceInfo> BackgroundFromState(IMediaMixer& mixer, const std::shared_ptr<INode>& node) {
  if (!node) return make_error_code(NvError::InvalidArgument);
  auto media = LoadMedia(ChildOf(node, "current_media"));
  if (!media.HasValue()) return OrUnexpected(media.Error());
  return mixer.BackgroundSet(media.Value(), nullptr);
}

nvbase::NvResult<SourceInfo> SourceFromState(IMediaMixer& mixer, const std::shared_ptr<INode>& node) {
  if (!node) return make_error_code(NvError::InvalidArgument);
  // Without a readable uid the optional stays empty and the choice is left to SourceAdd.
  const std::optional<uint64_t> uid = ValueOf(node, "source_uid").ToUint64Opt();
  const SourceFlags flags = ValueOf(node, "source_flags").ToUint32(0, 0);
  auto media = LoadMedia(ChildOf(node, "current_media"));
  std::optional<Media> description;
  // A failed load is not an error, because SourceToState leaves "current_media" out for a source
  // with nothing to play. A source with uid 7 and no media is thus added again with uid 7 and no
  // description.
  if (media.HasValue()) description = std::move(media).Value();
  return mixer.SourceAdd(uid, flags, nullptr, std::move(description));
}

std::shared_ptr<INode> SourceToState(const SourceInfo& source, std::string_view type,
                                     const std::shared_ptr<INode>& node) {
  const auto state = NodeEnsureKind(node, kMapNode, "source_state");
  state->ValueSet(NvKey("source_uid"), NvValue(source.uid));
  state->ValueSet(NvKey("source_flags"), NvValue(source.flags));
  // The restoring functions do not read this key; they tell a background from a regular source by
  // where it sits in the state.
  state->ValueSet(NvKey("source_type"), NvValue::FromString(type));
  // Media with an empty url is treated like no media, so the key is left out.
  if (const auto media = MediaOf(source); media && !media->url.empty())
    SetChild(*state, "current_media", StoreMedia(*media, nullptr));
  return state;
}

}  // namespace nvkit::nvmixer

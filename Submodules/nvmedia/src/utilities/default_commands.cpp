#include "src/utilities/default_commands.h"

#include <string_view>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/complex/playlist/media_playlist.h"
#include "src/complex/playlist/playlist_player.h"
#include "src/functions/config_functions.h"

namespace nvkit {
namespace impl {
namespace {

using Command = ICommandsExecutor::Command;
using CommandRes = ICommandsExecutor::CommandRes;
using CommandDesc = ICommandsExecutor::CommandDesc;
using ArgDesc = ICommandsExecutor::ArgDesc;

constexpr int32_t kArrayKind = 2;

// ---- reading the body ----

// The value at the one-key path of the body; empty without a body or a value there.
NvValue ValueAt(const Command& command, std::string_view key) {
  return command.body ? command.body->ValueGet(NvKey(key)).value : NvValue();
}

// The child node at the key, or empty.
std::shared_ptr<INode> NodeAt(const Command& command, std::string_view key) { return ValueAt(command, key).ToNode(); }

// The value when it is a number; a text, a flag or nothing gives none.
std::optional<double> NumberAt(const Command& command, std::string_view key) {
  const NvValue value = ValueAt(command, key);
  if (!value.IsInteger() && value.KindGet() != NvValue::Kind::kDouble) return std::nullopt;
  return value.ToDouble(0);
}

// Any value there as a double (a text by its leading number, a flag as 1 or 0); none when absent.
std::optional<double> DoubleAt(const Command& command, std::string_view key) {
  const NvValue value = ValueAt(command, key);
  if (!value.HasValue()) return std::nullopt;
  return value.ToDouble(0);
}

// The uid at "uid": an unsigned integer or its text; 0 for anything else.
uint64_t UidAt(const Command& command) { return ValueAt(command, "uid").ToUint64(0, 0); }

// ---- answers ----

NvKeyPath At(std::string_view key) { return NvKeyPath{NvKey(key)}; }

NvValue NodeValue(std::shared_ptr<INode> node) { return NvValue::FromObject(std::move(node)); }

CommandRes Failure(const std::error_code& error, const char* reason) {
  return CommandResError(OrUnexpected(error), reason);
}
CommandRes Failure(NvError error, const char* reason = "") { return CommandResError(make_error_code(error), reason); }

CommandRes BodyMissed() { return Failure(NvError::CommandBodyMissed); }

// "uid" and "play_props" of an item.
CommandValues ItemValues(const PlaylistItem& item) {
  return {{At("uid"), NvValue(item.reserved)}, {At("play_props"), NodeValue(StorePlaylistItem(item, nullptr))}};
}

// ... and "item_pos" of its place in the playlist.
CommandValues ItemValues(const PlaylistItemInfo& info) {
  CommandValues values = ItemValues(info.item);
  values.emplace_back(At("item_pos"), NodeValue(StoreItemPosition(info.position, nullptr)));
  return values;
}

// ---- registration ----

template <class I>
struct Registered {
  CommandDesc desc;
  TypedBody<I> body;
};

// Registers each command without replacing (a name already taken keeps its first body); the
// executor's commands of the interface.
template <class I>
std::vector<CommandDesc> GroupRegister(const ICommandsExecutor::SPtr& executor, const std::vector<Registered<I>>& group) {
  if (!executor) return {};
  for (const Registered<I>& command : group) (void)TypedCommandRegister(executor, false, command.desc, command.body);
  return executor->CommandsGet(InterfaceId<I>);
}

NvValue EmptyText() { return NvValue::FromString(""); }
NvValue NullValue() { return NvValue(NvValue::Null{}); }

// A handler body over the part P the handler offers; InvalidCast with the reason when it has none.
template <class P>
TypedBody<IMediaHandler> Through(const char* reason, CommandRes (*body)(P& part, const Command& command)) {
  return [reason, body](IMediaHandler* handler, const Command& command) {
    const std::shared_ptr<P> part = QueryPtr<P>(handler);
    if (!part) return Failure(NvError::InvalidCast, reason);
    return body(*part, command);
  };
}

// ---- container scheme ----

// The target itself for an empty path, so that a running container also makes or drops its running
// items; else the sub-container at the path, kept in `held`. Null when there is none.
IContainerScheme* SubcontainerAt(IContainerScheme* scheme, const NvKeyPath& path, IContainerScheme::SPtr& held) {
  if (path.empty()) return scheme;
  held = scheme->SubcontainerGet(path);
  return held.get();
}

CommandRes ItemInsert(IContainerScheme* scheme, const Command& command) {
  IContainerScheme::SPtr held;
  IContainerScheme* target = SubcontainerAt(scheme, command.path, held);
  if (!target) return Failure(NvError::NotFound, "IContainerScheme::SubcontainerGet");
  if (!command.body) return BodyMissed();
  auto desc = nvconfig::LoadItemDesc(command.body);
  if (!desc) return Failure(desc.Error(), "nvconfig::LoadItemDesc");
  const auto mode = NvEnumReflector::FromName<nvconfig::DataFlowMode>(ValueAt(command, "target_container_mode").StringView());
  auto links = nvconfig::LoadLinks(NodeAt(command, "links"));  // links that do not read give none
  const NvKey position = NvKey::FromValue(ValueAt(command, "insert_at"));
  auto inserted = target->ItemInsert(desc.Value(), mode, links ? std::move(links).Value() : LinkNodes{}, position);
  if (!inserted) return Failure(inserted.Error(), "IContainerScheme::ItemInsert");
  return CommandResSuccess({{At("item_name"), NvValue::FromString(inserted.Value().name)},
                            {At("item_idx"), NvValue(inserted.Value().index)}});
}

CommandRes ItemRemove(IContainerScheme* scheme, const Command& command) {
  if (command.path.empty()) return Failure(NvError::CommandPathRequired);
  const auto removed = scheme->ItemRemove(command.path);
  if (!removed) return Failure(NvError::NotFound, "IContainerScheme::ItemRemove");
  auto desc = nvconfig::StoreItemDesc(removed->desc);
  return CommandResSuccess({{At("item_name"), NvValue::FromString(removed->name)},
                            {At("item_desc"), NodeValue(desc ? desc.Value() : nullptr)}});
}

CommandRes ItemsGet(IContainerScheme* scheme, const Command& command) {
  auto items = nvconfig::StoreContainerItems(scheme->SubcontainerGet(command.path));
  if (!items) return Failure(items.Error(), "nvconfig::StoreHandlers");
  return CommandResSuccess({{At("count"), NvValue(items.Value()->ValuesCount())},
                            {At("container_items"), NodeValue(items.Value())}});
}

CommandRes ItemGet(IContainerScheme* scheme, const Command& command) {
  if (command.path.empty()) return Failure(NvError::CommandPathRequired);
  const auto [props, index] = scheme->ItemGet(command.path);
  if (!props) return Failure(NvError::NotFound, "IContainerScheme::ItemGet");
  auto desc = nvconfig::StoreItemDesc(props->desc);
  if (!desc) return Failure(desc.Error(), "nvconfig::StoreItemDesc");
  auto links = nvconfig::StoreLinks(props->links ? props->links->LinksGet() : LinkNodes{});
  if (!links) return Failure(links.Error(), "nvconfig::StoreLinks");
  NodeChildAttach(desc.Value(), links.Value(), true);
  return CommandResSuccess({{At("item_desc"), NodeValue(desc.Value())}, {At("item_idx"), NvValue(index)}});
}

CommandRes ItemsClear(IContainerScheme* scheme, const Command& command) {
  IContainerScheme::SPtr held;
  IContainerScheme* target = SubcontainerAt(scheme, command.path, held);
  if (!target) return Failure(NvError::NotFound, "IContainerScheme::SubcontainerGet");
  return CommandResSuccess({{At("count"), NvValue(static_cast<uint64_t>(target->ItemsClear().size()))}});
}

// ---- links ----

CommandRes LinkAdd(ILinksScheme* links, const Command& command) {
  if (!command.body) return BodyMissed();
  auto added = links->LinkAdd(ValueAt(command, "link_source").ToString(""), ValueAt(command, "update_existed").ToBool(false),
                              NodeAt(command, "link_details"));
  if (!added) return Failure(added.Error(), "links_scheme->LinkAdd");
  const NodeCPtr& replaced = added.Value();
  if (!replaced || replaced->NameGet().empty()) return CommandResSuccess();
  return CommandResSuccess({{At("replaced"), NvValue::FromConstObject(replaced)}});
}

CommandRes LinkRemove(ILinksScheme* links, const Command& command) {
  if (!command.body) return BodyMissed();
  auto removed = links->LinkRemove(ValueAt(command, "link_source").ToString(""));
  if (!removed) return Failure(removed.Error(), "links_scheme->LinkRemove");
  if (!removed.Value()) return CommandResSuccess();
  return CommandResSuccess({{At("removed"), NvValue::FromConstObject(removed.Value())}});
}

CommandRes LinksCount(ILinksScheme* links, const Command& command) {
  const std::optional<std::string> source = ValueAt(command, "link_source").GetString();
  const uint64_t count = source ? links->LinksCount(*source) : links->LinksCount();
  return CommandResSuccess({{At("count"), NvValue(count)}});
}

// ---- handler ----

CommandRes Init(IMediaHandler* handler, const Command& command) {
  IContainerScheme::Source source;
  if (std::string url = ValueAt(command, "open_url").GetString().value_or(""); !url.empty()) source = std::move(url);
  // Only an error fails: the streams an Init answers are not looked at.
  const auto init = handler->Init(std::move(source), NodeAt(command, "init_props"), {});
  if (init.KindGet() == nvbase::NvResult<StreamUnits>::Kind::kError) return Failure(init.Error(), "media_handler->Init");
  return CommandResSuccess();
}

CommandRes Close(IMediaHandler* handler, const Command&) {
  (void)handler->Close();
  return CommandResSuccess();
}

// ---- active output ----

CommandRes OutputStart(IActiveOutput* output, const Command&) {
  const std::error_code error = output->OutputStart({}, nullptr, std::nullopt);
  return error ? Failure(error, "active_output->OutputStart") : CommandResSuccess();
}

CommandRes OutputStop(IActiveOutput* output, const Command& command) {
  output->OutputStop(ValueAt(command, "flush_data").ToBool(false), ValueAt(command, "wait_for_finish").ToBool(false));
  return CommandResSuccess();
}

CommandRes OutputHintsSet(IActiveOutput* output, const Command& command) {
  const std::shared_ptr<INode> hints = output->OutputHintsSet(command.body);
  if (!hints) return CommandResSuccess();
  return CommandResSuccess({{At("replaced"), NodeValue(hints)}});
}

// ---- playlist ----

// Adds every item of the playlist node, each at its start on the loaded playlist; an item the
// target refuses is left out.
CommandRes PlaylistLoad(IPlaylist& playlist, const Command& command) {
  if (!command.body) return BodyMissed();
  auto loaded = CreatePlaylistFromState(NodeAt(command, "playlist"), {});
  if (!loaded) return Failure(loaded.Error(), "IPlaylist::PlaylistLoad");
  for (PlaylistItemInfo& info : loaded.Value()->PlaylistItemsGet(std::nullopt, std::nullopt))
    (void)playlist.PlaylistItemAdd(info.item, info.position.start_sec);
  return CommandResSuccess();
}

CommandRes PlaylistItemAdd(IPlaylist& playlist, const Command& command) {
  constexpr const char* kReason = "IPlaylist::PlaylistItemAdd";
  if (!command.body) return BodyMissed();
  auto item = LoadPlaylistItem(NodeAt(command, "playlist_item"));
  if (!item) return Failure(item.Error(), kReason);
  auto added = playlist.PlaylistItemAdd(item.Value(), DoubleAt(command, "pos_in_sec"));
  if (!added) return Failure(added.Error(), kReason);
  return CommandResSuccess(ItemValues(added.Value()));
}

// The media item is the body itself.
CommandRes BackgroundSet(IPlaylist& playlist, const Command& command) {
  constexpr const char* kReason = "IPlaylist::BackgroundSet";
  if (!command.body) return BodyMissed();
  auto item = LoadPlaylistItem(command.body);
  if (!item) return Failure(item.Error(), kReason);
  auto previous = playlist.BackgroundSet(item.Value(), item.Value().play_props);
  if (previous) return CommandResSuccess(ItemValues(previous.Value()));
  if (previous.Error()) return Failure(previous.Error(), kReason);
  return CommandResSuccess();
}

CommandRes BackgroundGet(IPlaylist& playlist, const Command&) {
  const std::optional<PlaylistItem> background = playlist.BackgroundGet();
  return background ? CommandResSuccess(ItemValues(*background)) : CommandResSuccess();
}

CommandRes PlaylistItemsGet(IPlaylist& playlist, const Command&) {
  const std::vector<PlaylistItemInfo> items = playlist.PlaylistItemsGet(std::nullopt, std::nullopt);
  return CommandResSuccess({{At("count"), NvValue(static_cast<uint64_t>(items.size()))},
                            {At("playlist_items"), NodeValue(StorePlaylistItemInfos(items, nullptr))}});
}

// The body's "uid" handed to the call (0: NotFound), the item it answers as the values.
template <class Call>
CommandRes ItemByUid(const Command& command, const char* reason, Call call) {
  if (!command.body) return BodyMissed();
  const uint64_t uid = UidAt(command);
  if (uid == 0) return Failure(NvError::NotFound, reason);
  auto item = call(uid);
  if (!item) return Failure(item.Error(), reason);
  return CommandResSuccess(ItemValues(item.Value()));
}

CommandRes PlaylistItemGet(IPlaylist& playlist, const Command& command) {
  return ItemByUid(command, "IPlaylist::PlaylistItemGet", [&](uint64_t uid) { return playlist.PlaylistItemGet(uid); });
}

CommandRes PlaylistItemRemove(IPlaylist& playlist, const Command& command) {
  return ItemByUid(command, "IPlaylist::PlaylistItemRemove",
                   [&](uint64_t uid) { return playlist.PlaylistItemRemove(uid); });
}

// ---- playback ----

// "status" of a player call that succeeded, else its failure with the reason.
CommandRes StatusAnswer(const nvbase::NvResult<PlaylistStatus>& status, const char* reason) {
  if (!status) return Failure(status.Error(), reason);
  return CommandResSuccess({{At("status"), NodeValue(StorePlaylistStatus(status.Value()))}});
}

// A continue time in 100-ns units from "continue_at_time", when the body holds one.
std::optional<int64_t> ContinueAt(const Command& command) { return SecondsToTicks(DoubleAt(command, "continue_at_time")); }

// The play params: a copy of the "play_params" map (or a new map) with the loop settings of the body.
std::shared_ptr<INode> PlayParams(const Command& command) {
  const std::shared_ptr<INode> given = NodeAt(command, "play_params");
  std::shared_ptr<INode> params = given && given->NodeKind() != kArrayKind ? NodeCopy(NvValue::FromObject(given), true, {})
                                                                           : NodeFactoryCreate(1);
  return NodeKeysCopy(command.body, {At("loop_duration_sec"), At("loop_enabled")}, std::move(params));
}

CommandRes PlaybackStart(IPlaylistPlayerControl& player, const Command& command) {
  IPlaylistPlayerControl::StartParams params;
  if (command.body) {
    params.pos_sec = DoubleAt(command, "pos_in_sec");
    params.start_time = SecondsToTicks(DoubleAt(command, "start_time"));
    params.play_params = PlayParams(command);
  }
  return StatusAnswer(player.PlaybackStart(params), "IPlaylistPlayer::PlaybackStart");
}

CommandRes PlaybackStop(IPlaylistPlayerControl& player, const Command& command) {
  return StatusAnswer(player.PlaybackStop(ContinueAt(command)), "IPlaylistPlayer::PlaybackStop");
}

CommandRes PlaybackPause(IPlaylistPlayerControl& player, const Command& command) {
  return StatusAnswer(player.PlaybackPause(ContinueAt(command)), "IPlaylistPlayer::PlaybackPause");
}

CommandRes PlaybackContinue(IPlaylistPlayerControl& player, const Command&) {
  return StatusAnswer(player.PlaybackContinue(), "IPlaylistPlayer::PlaybackContinue");
}

CommandRes JumpToTime(IPlaylistPlayerControl& player, const Command& command) {
  constexpr const char* kReason = "IPlaylistPlayer::JumpToTime";
  if (!command.body) return BodyMissed();
  const std::optional<double> position = NumberAt(command, "pos_in_sec");
  if (!position) return Failure(NvError::InvalidArgument, kReason);
  return StatusAnswer(player.JumpToTime(*position), kReason);
}

CommandRes JumpToItem(IPlaylistPlayerControl& player, const Command& command) {
  constexpr const char* kReason = "IPlaylistPlayer::JumpToItem";
  if (!command.body) return BodyMissed();
  const uint64_t uid = UidAt(command);
  if (uid == 0) return Failure(NvError::NotFound, kReason);
  return StatusAnswer(player.JumpToItem(uid), kReason);
}

// ---- conversion ----

CommandRes ConversionGet(IFormatConversion& conversion, const Command&) {
  const auto [format, props] = conversion.ConversionGet();
  const NvAudioFormat* audio = format ? format->AudioConst() : nullptr;
  const NvVideoFormat* video = format ? format->VideoConst() : nullptr;
  return CommandResSuccess({{At("audio_format"), NodeValue(NvAudioFormat::ToNode(audio, nullptr))},
                            {At("video_format"), NodeValue(NvVideoFormat::ToNode(video, nullptr))},
                            {At("conversion_props"), NodeValue(props)}});
}

CommandRes ConversionSet(IFormatConversion& conversion, const Command& command) {
  constexpr const char* kReason = "IFormatConversion::ConversionSet";
  if (!command.body) return BodyMissed();
  const std::shared_ptr<INode> props = NodeAt(command, "conversion_props");
  NvFormat format = NvFormat::FromNodes({NodeAt(command, "video_format"), NodeAt(command, "audio_format")}, nullptr, false);
  const bool propsGiven = props != nullptr;
  if (!format.audio && !format.video && !propsGiven) return Failure(NvError::WrongFormat, kReason);
  auto updated = conversion.ConversionSet(std::move(format), props);
  if (updated.Error()) return Failure(updated.Error(), kReason);
  return CommandResSuccess({{At("updated"), NvValue(updated ? updated.Value() : false)}});
}

}  // namespace
}  // namespace impl

std::vector<ICommandsExecutor::CommandDesc> ContainerSchemeCommandsRegister(const ICommandsExecutor::SPtr& executor) {
  using namespace impl;
  return GroupRegister<IContainerScheme>(
      executor,
      {{{"item_insert", "Insert container item",
         {{"handler_category", EmptyText(), "Media handler category"}, {"handler_type", EmptyText(), "Media handler type"}},
         {{"init_props", NullValue(), "Handler init properties node"},
          {"insert_at", EmptyText(), "Insert position index"},
          {"links", NullValue(), "Item links node"},
          {"target_container_mode", EmptyText(), "New container mode"}}},
        &ItemInsert},
       {{"item_remove", "Remove container item specified via 'target_path'", {}, {}}, &ItemRemove},
       {{"items_get", "Get all items of container or subcontainer specified via 'target_path'", {}, {}}, &ItemsGet},
       {{"item_get", "Get container item specified via 'target_path'", {}, {}}, &ItemGet},
       {{"items_clear", "Remove all items from container or subcontainer specified via 'target_path'", {}, {}},
        &ItemsClear}});
}

std::vector<ICommandsExecutor::CommandDesc> LinksSchemeCommandsRegister(const ICommandsExecutor::SPtr& executor) {
  using namespace impl;
  const ArgDesc source{"link_source", EmptyText(), "Link source handler name"};
  return GroupRegister<ILinksScheme>(
      executor, {{{"link_add", "Add link", {source},
                   {{"update_existed", NvValue(false), "Update existed link"},
                    {"link_details", NullValue(), "Link details node"}}},
                  &LinkAdd},
                 {{"link_remove", "Remove link", {source}, {}}, &LinkRemove},
                 {{"links_count", "Get links count", {}, {}}, &LinksCount}});
}

std::vector<ICommandsExecutor::CommandDesc> MediaHandlerCommandsRegister(const ICommandsExecutor::SPtr& executor) {
  using namespace impl;
  return GroupRegister<IMediaHandler>(
      executor, {{{"init", "Init media handler", {},
                   {{"open_url", EmptyText(), "Open URL for media handler"},
                    {"init_props", NullValue(), "Handler init properties node"}}},
                  &Init},
                 {{"close", "Close media handler", {}, {}}, &Close}});
}

std::vector<ICommandsExecutor::CommandDesc> ActiveOutputCommandsRegister(const ICommandsExecutor::SPtr& executor) {
  using namespace impl;
  return GroupRegister<IActiveOutput>(
      executor, {{{"output_start", "Start media output", {}, {}}, &OutputStart},
                 {{"output_stop", "Stop media output", {},
                   {{"flush_data", NvValue(false), "Flush output links data"},
                    {"wait_for_finish", NvValue(false), "Wait till data processing finished"}}},
                  &OutputStop},
                 {{"output_hints_set", "Set hints for next MediaGet call (hints specified in command body)", {}, {}},
                  &OutputHintsSet}});
}

std::vector<ICommandsExecutor::CommandDesc> PlaylistCommandsRegister(const ICommandsExecutor::SPtr& executor) {
  using namespace impl;
  // The item getters and the remover name the load when the handler is no playlist.
  constexpr const char* kLoad = "IPlaylist::PlaylistLoad";
  return GroupRegister<IMediaHandler>(
      executor,
      {{{"playlist_load", "Load playlist", {{"playlist", EmptyText(), "Playlist to load"}}, {}},
        Through<IPlaylist>(kLoad, &PlaylistLoad)},
       {{"playlist_item_add", "Insert playlist item",
         {{"playlist_item", EmptyText(), "Playlist item for insertion"},
          {"pos_in_sec", NvValue(0.0), "Insert position time in seconds(optional)"}},
         {}},
        Through<IPlaylist>("IPlaylist::PlaylistItemAdd", &PlaylistItemAdd)},
       {{"background_set", "Set the background for playlist and return previous background if it was set",
         {{"playlist_item", EmptyText(), "Background media item for set"}}, {}},
        Through<IPlaylist>("IPlaylist::BackgroundSet", &BackgroundSet)},
       {{"background_get", "Get background item", {}, {}}, Through<IPlaylist>("IPlaylist::BackgroundGet", &BackgroundGet)},
       {{"playlist_items_get", "Get all items of playlist", {}, {}}, Through<IPlaylist>(kLoad, &PlaylistItemsGet)},
       {{"playlist_item_get", "Get playlist item specified via 'uid'", {{"uid", EmptyText(), "Playlist item UID"}}, {}},
        Through<IPlaylist>(kLoad, &PlaylistItemGet)},
       {{"playlist_item_remove", "Remove playlist item specified via 'uid'",
         {{"uid", EmptyText(), "Playlist item UID"}}, {}},
        Through<IPlaylist>(kLoad, &PlaylistItemRemove)}});
}

std::vector<ICommandsExecutor::CommandDesc> PlaybackCommandsRegister(const ICommandsExecutor::SPtr& executor) {
  using namespace impl;
  const ArgDesc continueAt{"continue_at_time", NvValue(0.0),
                           "Time for continue of playback in seconds by playlist clock (optional)"};
  return GroupRegister<IMediaHandler>(
      executor,
      {{{"playback_start", "Start playback of playlist",
         {{"pos_in_sec", NvValue(0.0), "Start playback from playlist position in seconds (optional)"},
          {"start_time", NvValue(0.0), "Start time for playback in seconds by playlist clock (optional)"},
          {"loop_enabled", NvValue(false), "Enable playlist loop"},
          {"loop_duration_sec", NvValue(0.0),
           "Playlist loop dutation in seconds (optional, used in case than loop enabled)"},
          {"play_params", NvValue(), "Extra playback parameters e.g. for transition (optional)"}},
         {}},
        Through<IPlaylistPlayerControl>("IPlaylistPlayer::PlaybackStart", &PlaybackStart)},
       {{"playback_stop", "Stop playback of playlist", {continueAt}, {}},
        Through<IPlaylistPlayerControl>("IPlaylistPlayer::PlaybackStop", &PlaybackStop)},
       {{"playback_pause", "Pause playback of playlist", {continueAt}, {}},
        Through<IPlaylistPlayerControl>("IPlaylistPlayer::PlaybackPause", &PlaybackPause)},
       {{"playback_continue", "Continue playback of playlist", {}, {}},
        Through<IPlaylistPlayerControl>("IPlaylistPlayer::PlaybackContinue", &PlaybackContinue)},
       {{"jump_to_time", "Jump to time of playlist", {{"pos_in_sec", NvValue(0.0), "Jump to playlist position in seconds"}},
         {}},
        Through<IPlaylistPlayerControl>("IPlaylistPlayer::JumpToTime", &JumpToTime)},
       {{"jump_to_item", "Jump to item of playlist", {{"uid", EmptyText(), "Jump to playlist item by UID"}}, {}},
        Through<IPlaylistPlayerControl>("IPlaylistPlayer::JumpToItem", &JumpToItem)}});
}

std::vector<ICommandsExecutor::CommandDesc> ConversionCommandsRegister(const ICommandsExecutor::SPtr& executor) {
  using namespace impl;
  return GroupRegister<IMediaHandler>(
      executor, {{{"conversion_get", "Get conversion format of playlist player", {}, {}},
                  Through<IFormatConversion>("IFormatConversion::ConversionGet", &ConversionGet)},
                 {{"conversion_set", "Set conversion format for playlist player",
                   {{"audio_format", EmptyText(), "Audio conversion format"},
                    {"video_format", EmptyText(), "Video conversion format"},
                    {"conversion_props", EmptyText(), "Additional conversion props"}},
                   {}},
                  Through<IFormatConversion>("IFormatConversion::ConversionSet", &ConversionSet)}});
}

std::optional<int64_t> SecondsToTicks(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  return SecondsToTime(*seconds);
}

std::shared_ptr<INode> NodeKeysCopy(const std::shared_ptr<const INode>& source, const std::vector<NvKeyPath>& paths,
                                    std::shared_ptr<INode> target) {
  if (!target) target = NodeFactoryCreate(1);
  for (const NvKeyPath& path : paths) {
    NvKeyPath from = path;
    const NvValue value = NodeValueGetAtPathConst(source, from).value;
    if (!value.HasValue()) continue;
    NvKeyPath to = path;
    NodeValueSetAtPath(target, to, value);
  }
  return target;
}

}  // namespace nvkit

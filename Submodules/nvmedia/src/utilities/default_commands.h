// The default command set of the commands executor: 28 commands in seven groups, each group
// registered (never replacing) under the interface its bodies work on. Container scheme commands
// edit and read the items of a container, link commands the links into one item, handler commands
// initialise and close a handler, output commands drive an active output; the playlist, playback
// and conversion commands are registered under IMediaHandler and query IPlaylist,
// IPlaylistPlayerControl or IFormatConversion from the handler themselves. Every command answers a
// "success" node with its values or an "error" node whose "reason" names the call that failed.
// Each registration function returns the executor's commands of its interface.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "src/utilities/commands_executor.h"

namespace nvkit {

// "item_insert", "item_remove", "items_get", "item_get", "items_clear" (IContainerScheme).
std::vector<ICommandsExecutor::CommandDesc> ContainerSchemeCommandsRegister(const ICommandsExecutor::SPtr& executor);
// "link_add", "link_remove", "links_count" (ILinksScheme).
std::vector<ICommandsExecutor::CommandDesc> LinksSchemeCommandsRegister(const ICommandsExecutor::SPtr& executor);
// "init", "close" (IMediaHandler).
std::vector<ICommandsExecutor::CommandDesc> MediaHandlerCommandsRegister(const ICommandsExecutor::SPtr& executor);
// "output_start", "output_stop", "output_hints_set" (IActiveOutput).
std::vector<ICommandsExecutor::CommandDesc> ActiveOutputCommandsRegister(const ICommandsExecutor::SPtr& executor);
// "playlist_load", "playlist_item_add", "background_set", "background_get", "playlist_items_get",
// "playlist_item_get", "playlist_item_remove" (IMediaHandler offering IPlaylist).
std::vector<ICommandsExecutor::CommandDesc> PlaylistCommandsRegister(const ICommandsExecutor::SPtr& executor);
// "playback_start", "playback_stop", "playback_pause", "playback_continue", "jump_to_time",
// "jump_to_item" (IMediaHandler offering IPlaylistPlayerControl).
std::vector<ICommandsExecutor::CommandDesc> PlaybackCommandsRegister(const ICommandsExecutor::SPtr& executor);
// "conversion_get", "conversion_set" (IMediaHandler offering IFormatConversion).
std::vector<ICommandsExecutor::CommandDesc> ConversionCommandsRegister(const ICommandsExecutor::SPtr& executor);

// Seconds as 100-ns units, truncated toward zero; the smallest positive normal double (and a value
// beyond the range) gives the no-time mark; no seconds give no time.
std::optional<int64_t> SecondsToTicks(std::optional<double> seconds);
// Copies the value at each path of the source that holds one into the same path of the target (a
// new map node when none is given); the target.
std::shared_ptr<INode> NodeKeysCopy(const std::shared_ptr<const INode>& source, const std::vector<NvKeyPath>& paths,
                                    std::shared_ptr<INode> target = {});

}  // namespace nvkit

// The playlist: an ordered list of items laid end to end on a timeline that starts at 0 s, items
// anchored at fixed times, breaks that split the item running at their time, and one optional
// background item. Also the property-tree forms of a media description, an item, a position
// record, a whole playlist and the playlist player's status, the one-line status text, and the
// alignment of an item's times to an output frame rate. All times are seconds unless named ticks.
// Other pieces' names: CreateMediaPlaylist is CreatePlaylist; PlaylistFromNode and
// CreatePlaylistFromNode are CreatePlaylistFromState; PlaylistItemFromNode and MediaItemFromNode
// are LoadPlaylistItem; PlaylistItemToNode is StorePlaylistItem; PlaylistItemsToNode is
// StorePlaylistItems (StorePlaylistItemInfos for position records); PlaylistPosToNode and
// ItemPositionToNode are StoreItemPosition; PlaybackStatusToNode is StorePlaylistStatus;
// MediaDescFromNode and MediaDescToNode are LoadMedia and StoreMedia; PlayPropsToNode is an item's
// play_props node; the playback status text is PlaylistStatusText.
// The item's media is the framework's Media record: its url, in, out, props, duration and reserved
// fields are the open URL, in point, out point, open hints, duration and item uid.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/Node.h"

namespace nvkit {

// One playlist entry's item: the media to play and how it sits on the timeline.
struct PlaylistItem : Media {
  enum ItemFlags : uint32_t {
    kBreak = 0x2,         // needs a position; splits the entry that plays at that time
    kPin = 0x10,          // the remainder of an entry split by this item is pinned too
    kBackground = 0x100,  // set on the background item only
  };

  std::optional<double> fixed_pos_sec;  // anchored at this playlist time
  uint32_t flags = 0;
  std::shared_ptr<INode> play_props;    // handed to the player with the item
  std::optional<uint64_t> split_uid;    // common id of the parts of one split item
};

// Where one entry lies on the playlist timeline.
struct ItemPosition {
  uint64_t index_from_start = 0;
  double start_sec = 0;
  double end_sec = 0;  // cut to the next entry's start when that is earlier
  std::optional<uint64_t> previous_item;
  double in_gap_sec = 0;   // start - uncut end of the entry before
  std::optional<uint64_t> next_item;
  double out_gap_sec = 0;  // start of the next entry - uncut end of this one
};

struct PlaylistItemInfo {
  ItemPosition position;
  PlaylistItem item;
};

class IPlaylist {
 public:
  // Told the index of the first entry whose place may have changed; called without the lock held.
  using Notification = std::function<void(size_t firstChanged)>;

  virtual ~IPlaylist() = default;
  // A uid of 0 is replaced by a fresh one, written into `item`.
  virtual nvbase::NvResult<PlaylistItemInfo> PlaylistItemAdd(PlaylistItem& item, std::optional<double> position) = 0;
  virtual nvbase::NvResult<ItemPosition> PlaylistItemPlace(uint64_t uid, std::optional<uint32_t> flags,
                                                           std::optional<double> position,
                                                           std::optional<bool> fixed) = 0;
  // An outer empty optional leaves that part alone; a null play_props node clears it.
  virtual nvbase::NvResult<PlaylistItemInfo> PlaylistItemMediaSet(
      uint64_t uid, const std::optional<Media>& media, const std::optional<std::shared_ptr<INode>>& playProps) = 0;
  // The removed item.
  virtual nvbase::NvResult<PlaylistItem> PlaylistItemRemove(uint64_t uid) = 0;
  virtual nvbase::NvResult<PlaylistItemInfo> PlaylistItemGet(uint64_t uid) const = 0;
  virtual nvbase::NvResult<PlaylistItemInfo> PlaylistItemAt(double time) const = 0;
  virtual std::vector<PlaylistItemInfo> PlaylistItemsGet(std::optional<double> from,
                                                         std::optional<double> to) const = 0;
  // The previous background, or an empty result when there was none; an empty url removes it.
  virtual nvbase::NvResult<PlaylistItem> BackgroundSet(const Media& media, std::shared_ptr<INode> playProps) = 0;
  virtual std::optional<PlaylistItem> BackgroundGet() const = 0;
  // (end of the last entry, entry count).
  virtual std::pair<double, size_t> PlaylistDurationGet() const = 0;
  virtual std::shared_ptr<INode> PlaylistPropsGet() const = 0;
};

// The playlist player's status record.
struct PlaylistStatus {
  std::shared_ptr<IPlaylist> playlist;
  int64_t clock_timestamp = 0;  // 100-ns ticks
  double pos_in_sec = 0;
  std::optional<int64_t> playlist_start_timestamp;  // 100-ns ticks
  std::optional<double> time_in_playlist_sec;
  std::optional<uint64_t> playlist_loop_counter;
  std::optional<PlaylistItemInfo> current;
  double pos_in_item_sec = 0;
  std::optional<uint64_t> current_loop_counter;
  std::optional<PlaylistItemInfo> next;
  std::optional<double> until_next_sec;
};

// A new empty playlist; both arguments may be empty.
std::unique_ptr<IPlaylist> CreatePlaylist(IPlaylist::Notification notification, std::shared_ptr<INode> props);
// A playlist filled from a state node ("playlist_items", "playlist_props", "background"); items
// that do not parse or cannot be added are left out.
nvbase::NvResult<std::unique_ptr<IPlaylist>> CreatePlaylistFromState(const std::shared_ptr<INode>& state,
                                                                     IPlaylist::Notification notification);

nvbase::NvResult<Media> LoadMedia(const std::shared_ptr<INode>& node);
// Writes into `node` when it is a map node, else into a new map node "media"; the node written.
std::shared_ptr<INode> StoreMedia(const Media& media, const std::shared_ptr<INode>& node);
nvbase::NvResult<PlaylistItem> LoadPlaylistItem(const std::shared_ptr<INode>& node);
nvbase::NvResult<std::vector<PlaylistItem>> LoadPlaylistItems(const std::shared_ptr<INode>& node);
// Into `node` when it is a map node, else into a new map node named after the item's url.
std::shared_ptr<INode> StorePlaylistItem(const PlaylistItem& item, const std::shared_ptr<INode>& node);
// Into `node` when it is an array node, else into a new array node "playlist_items".
std::shared_ptr<INode> StorePlaylistItems(const std::vector<PlaylistItem>& items, const std::shared_ptr<INode>& node);
std::shared_ptr<INode> StorePlaylistItemInfos(const std::vector<PlaylistItemInfo>& infos,
                                              const std::shared_ptr<INode>& node);
// Into `node` when it is a map node, else into a new map node named by the decimal index.
std::shared_ptr<INode> StoreItemPosition(const ItemPosition& position, const std::shared_ptr<INode>& node);
// A node "playlist"; null for a null playlist.
std::shared_ptr<INode> StorePlaylist(const IPlaylist* playlist);
// A node "status".
std::shared_ptr<INode> StorePlaylistStatus(const PlaylistStatus& status);
std::string PlaylistStatusText(const PlaylistStatus& status);

// The entry's times aligned down to the frame grid of `rate`; unchanged without a usable rate.
PlaylistItemInfo AlignItemInfo(const PlaylistItemInfo& info, const OptRational& rate);
std::vector<PlaylistItemInfo> AlignItemInfos(const std::vector<PlaylistItemInfo>& infos, const OptRational& rate);

}  // namespace nvkit

// The kinds of objects that remote clients create: each kind's object tag (its log file names),
// default name, component class, whether it gets a name and an event sink, and the pause after
// its creation. Tests put the class identifiers of their fakes into a copy of the table.
#pragma once
#include <array>
#include <chrono>
#include <string_view>

#include "com/guid.h"

namespace corvane::engine {

enum class eEngineKind : int {
  File,
  Playlist,
  Renderer,
  CharGen,
  OverlayHTML,
  CCDisplay,
  Preview,
  Live,
  Mixer,
  Writer,
};
inline constexpr size_t kEngineKindCount = 10;

struct TKindInfo {
  eEngineKind kind;
  std::u16string_view tag;          // "playlist-": with the ID the object tag of the log
  std::u16string_view defaultName;  // "engine-playlist-": with the ID the name when none is given
  std::u16string_view noun;         // "playlist": error replies name the kind with it
  CLSID clsid;
  bool named;    // ObjectNameSet after creation
  bool hasSink;  // an event sink is registered with the ID as its user value
  std::chrono::milliseconds delay;  // the pause before the Create operation returns
};

using TKindTable = std::array<TKindInfo, kEngineKindCount>;

// The engine's kinds, in the order of eEngineKind.
const TKindTable& DefaultKinds();

inline size_t KindIndex(eEngineKind kind) { return static_cast<size_t>(kind); }

}  // namespace corvane::engine

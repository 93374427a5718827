// What the FFmpeg handlers share: their trace line (built only when the logger takes the level),
// the error forms of their results, the settings node of a stream's media type, and the tests of a
// unit's flags and of a stream selection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <system_error>
#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::impl::handlers::av {

inline bool LogFit(uint32_t level) { return LoggerLibrary::Instance().IsFit(level); }

// The trace lines of one source file.
struct SourceLog {
  const char* source;
  template <class... Args>
  void operator()(uint32_t level, int line, const char* function, const char* format, const Args&... args) const {
    const LoggerLibrary& log = LoggerLibrary::Instance();
    if (log.IsFit(level)) log.Trace(level, line, source, function, format, args...);
  }
};

// A key whose text the key itself keeps.
inline NvKey OwnedKey(std::string text) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  return NvKey(std::string_view(*owner), owner);
}

inline std::error_code GenericError(int code) { return std::error_code(code, std::generic_category()); }
using nvkit::OrUnexpected;

inline std::string JsonText(const std::shared_ptr<const INode>& node, JsonMode mode = JsonMode::kCompact) {
  return node ? NodeToJson(node, mode) : std::string("null");
}

// The node under the key, or null.
inline std::shared_ptr<const INode> ChildNode(const std::shared_ptr<const INode>& node, const char* key) {
  return node ? node->ValueGetConst(NvKey(key)).value.ToConstNode() : nullptr;
}

inline bool Flagged(const IMediaObject& unit, NvMediaFlags flag) {
  return (static_cast<int32_t>(unit.FlagsGet()) & static_cast<int32_t>(flag)) != 0;
}

// The child of the settings named after the unit's media type ("video", "audio", "subtitle",
// "data"), else the settings themselves.
inline std::shared_ptr<const INode> SettingsForMediaType(const std::shared_ptr<INode>& settings,
                                                         const IMediaObject* unit) {
  if (!unit) return settings;
  const auto bits = static_cast<NvObjectType>(static_cast<uint32_t>(unit->ObjectTypeGet()) & 0xF00u);
  const std::string name = MediaTypeName(bits, std::string());
  if (name.empty()) return settings;
  const auto child = NodeBelow(settings, NvKeyPath{NvKey(name)});
  return child ? std::shared_ptr<const INode>(child) : std::shared_ptr<const INode>(settings);
}

// The unit passes the selection of stream uids; an empty selection passes every unit.
inline bool UnitSelected(const std::shared_ptr<const IMediaUnit>& unit, const std::vector<uint64_t>& selection) {
  if (!unit) return false;
  if (selection.empty()) return true;
  const auto uid = unit->UidsGet().stm_uid;
  for (uint64_t wanted : selection)
    if (uid && *uid == wanted) return true;
  return false;
}

// The stream list of a side that holds one stream: the unit when the selection takes it.
inline StreamUnits OneStreamList(const std::shared_ptr<const IMediaUnit>& unit, const std::vector<uint64_t>& selection) {
  return UnitSelected(unit, selection) ? StreamUnits{unit} : StreamUnits{};
}
inline std::shared_ptr<const IMediaUnit> OneStreamByUid(const std::shared_ptr<const IMediaUnit>& unit, uint64_t uid) {
  return UnitSelected(unit, {uid}) ? unit : nullptr;
}

// Offers the streams in order to `open` (its error; none: taken) and tells `report` each answer.
// The first stream taken leaves the list, which is the value; when none is taken, the last error
// (an empty list gives itself).
template <class Open, class Report>
nvbase::NvResult<StreamUnits> TakeFirstStream(const StreamUnits& streams, Open&& open, Report&& report) {
  std::error_code failure;
  for (size_t i = 0; i < streams.size(); ++i) {
    failure = open(streams[i]);
    report(streams[i], failure);
    if (failure) continue;
    StreamUnits rest = streams;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    return rest;
  }
  if (!streams.empty()) return failure;
  return StreamUnits{};
}

// The handler's name as its log lines print it: its statistics node's.
inline std::string HandlerLogName(const IMediaHandler& handler) {
  const auto stat = handler.StatGet({});
  return stat ? stat->NameGet() : std::string();
}

// The factory's creator of a handler class.
template <class Handler>
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateHandler(const IMediaHandler::Specs& specs,
                                                               const std::shared_ptr<const INode>& config,
                                                               std::string_view name,
                                                               std::shared_ptr<const IData> events,
                                                               std::shared_ptr<INode> stat) {
  return std::shared_ptr<IMediaHandler>(
      std::make_shared<Handler>(specs, config, name, std::move(events), std::move(stat)));
}

}  // namespace nvkit::impl::handlers::av

// The input handler under test: made by the process-wide factory with an events receiver, its
// props and status read back, its units pulled to the end, and frames hashed as ffmpeg's framemd5.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AvStandIns.h"
#include "AvTestKit.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/handlers/av/source.h"
#include "src/utilities/events_notificator_impl.h"
#include "src/utilities/media_handler.h"

namespace nvkit::testing {

using impl::handlers::MediaSourceAV;
using UnitPtr = std::shared_ptr<const IMediaUnit>;

class EventsReceiver final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>&, MediaEvent event,
                    const std::shared_ptr<INode>& details) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, details);
  }
  // The events of that kind, with their parameter nodes.
  std::vector<std::shared_ptr<INode>> Of(MediaEvent event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<INode>> found;
    for (const auto& [kind, details] : events_)
      if (kind == event) found.push_back(details);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<MediaEvent, std::shared_ptr<INode>>> events_;
};

inline std::shared_ptr<INode> Json(const std::string& text) {
  if (text.empty()) return nullptr;
  auto parsed = NodeFromJson(text);
  EXPECT_EQ(parsed.status, 0) << text;
  return parsed.node;
}

inline NvValue ValueAtPath(const std::shared_ptr<INode>& node, const std::string& path) {
  if (!node) return {};
  NvKeyPath keys = NvKeyPath::FromText(path);
  return NodeValueGetAtPath(node, keys).value;
}

struct Made {
  std::shared_ptr<MediaSourceAV> source;
  std::shared_ptr<EventsReceiver> events;
};

inline Made MakeSource(const char* type = "av_demultiplexer", const std::string& settings = {}) {
  Made made;
  made.events = std::make_shared<EventsReceiver>();
  auto handler = HandlersFactoryGet()->CreateByType(type, "source", CreateNotificationData(made.events), nullptr);
  if (!handler) return made;
  made.source = std::dynamic_pointer_cast<MediaSourceAV>(handler.Value());
  if (made.source && !settings.empty()) NodeMergeInto(Json(settings), made.source->PropsGet({}), true);
  return made;
}

struct Pulled {
  std::vector<UnitPtr> units;
  std::error_code end;  // the error that ended the pull
};

// Units until the first error (EndOfFile at the end), at most `limit` calls; the hints go with the
// first call only.
inline Pulled PullAll(MediaSourceAV& source, size_t limit = 200000, const std::shared_ptr<INode>& hints = nullptr) {
  Pulled pulled;
  for (size_t i = 0; i < limit; ++i) {
    auto unit = source.MediaGet(std::nullopt, i == 0 ? hints : nullptr);
    if (unit.Error()) {
      pulled.end = unit.Error();
      break;
    }
    if (unit.HasValue()) pulled.units.push_back(unit.Value());
  }
  return pulled;
}

inline uint32_t StreamIndexOf(const UnitPtr& unit) {
  const NvStreamInfo* info = unit->StreamInfoGet();
  return info && info->idx ? *info->idx : 0;
}

// "stream,size,md5" of every frame (end-of-stream units left out), in order.
inline std::vector<std::string> HashLines(const std::vector<UnitPtr>& units) {
  std::vector<std::string> lines;
  for (const UnitPtr& unit : units) {
    const auto* frame = dynamic_cast<const IMediaFrame*>(unit.get());
    if (!frame || IsEndOfStream(unit, false)) continue;
    std::string line = AvHashOutput::FrameLine(*frame, StreamIndexOf(unit));
    // Drop the pts field: the two count time from different origins.
    const size_t first = line.find(',');
    const size_t second = line.find(',', first + 1);
    lines.push_back(line.substr(0, first) + line.substr(second));
  }
  return lines;
}

// ffmpeg's framemd5 of the arguments as "stream,size,md5".
inline std::vector<std::string> FfmpegHashLines(const std::string& args) {
  std::vector<std::string> out;
  for (const std::string& line : av_lib::test::FramemdLines(args)) {
    std::vector<std::string> fields;
    std::stringstream text(line);
    for (std::string field; std::getline(text, field, ',');) {
      field.erase(0, field.find_first_not_of(' '));
      fields.push_back(field);
    }
    if (fields.size() == 6) out.push_back(fields[0] + "," + fields[4] + "," + fields[5]);
  }
  return out;
}

inline std::vector<std::string> FirstOfStream(const std::vector<std::string>& lines, char stream, size_t count) {
  std::vector<std::string> of = av_lib::test::LinesOfStream(lines, stream);
  if (of.size() > count) of.resize(count);
  return of;
}

}  // namespace nvkit::testing

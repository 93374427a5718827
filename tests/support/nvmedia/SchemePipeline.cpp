#include "SchemePipeline.h"

#include <chrono>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/functions/config_functions.h"

namespace nvkit::testing {

namespace {

bool Flagged(const IMediaObject& unit, NvMediaFlags flag) {
  return (static_cast<int32_t>(unit.FlagsGet()) & static_cast<int32_t>(flag)) != 0;
}

constexpr int64_t kRetryLater = 10000;  // 1 ms

// The destination takes every stream it is shown, and each unit of them; a unit it refuses for now
// (a full decoder answers FFmpeg's "try again") is handed again a little later.
ILink::DataCallback HandTo(std::shared_ptr<IMediaHandler> destination) {
  return [destination](const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                       std::optional<uint64_t>) -> std::optional<ILink::OnDataRes> {
    ILink::OnDataRes res;
    if (unit && Flagged(*unit, NvMediaFlags::kStreamInfo)) {
      res.subscribe = ModificationType::kAddToCurrent;
      return res;
    }
    if (nvlink::AsksToRepeat(destination->MediaPut(unit, {}))) {
      res.repeat = true;
      res.next_time = info->task.clock->TimeGet() + kRetryLater;
    }
    return res;
  };
}

}  // namespace

std::error_code SchemePipeline::Load(std::string_view json) {
  const std::string text(json);  // the parser reads up to a zero byte
  const auto parsed = NodeFromJson(text);
  if (parsed.status != 0 || !parsed.node) return make_error_code(NvError::JsonParseFailed);
  auto scheme = nvconfig::LoadScheme(parsed.node);
  if (!scheme) return scheme.Error();
  for (const auto& item : scheme.Value()->ItemsGet()) {
    StreamUnits streams;
    const LinkNodes links = item->links ? item->links->LinksGet() : LinkNodes{};
    for (const auto& link : links)
      if (const auto source = Handler(link->NameGet())) {
        StreamUnits more = source->OutputStreamsGet();
        streams.insert(streams.end(), more.begin(), more.end());
      }
    auto made = HandlersFactoryGet()->CreateAndInit(item->desc, streams, {}, {});
    std::error_code error = made ? std::error_code() : made.Error();
    if (!error && !made.Value()) error = make_error_code(NvError::NotFound);
    if (!error) items_.emplace_back(item->name, made.Value());
    for (const auto& link : links)
      if (!error) error = LinkItem(item->name, link->NameGet());
    if (error) {
      Close();
      return error;
    }
  }
  return {};
}

std::error_code SchemePipeline::LinkItem(const std::string& destination, const std::string& source) {
  const auto from = Handler(source);
  if (!from) return make_error_code(NvError::LinkSourceNotFound);
  Source& entry = sources_[source];
  if (!entry.multi) {
    auto multi = nvlink::CreateMultiMedialinkEx({}, false, {}, {}, {});
    if (!multi) return multi.Error();
    entry.handler = from;
    entry.multi = std::move(multi).Value();
  }
  auto link = nvlink::CreateMedialinkEx(HandTo(Handler(destination)), {}, {}, {});
  if (!link) return link.Error();
  const auto links = std::dynamic_pointer_cast<ILinks>(entry.multi);
  if (!links) return make_error_code(NvError::MediaLinkRequired);
  if (auto added = links->LinkAdd(ILinks::kAutoDetectStreams, link.Value(), {}); !added) return added.Error();
  entry.links.push_back(std::move(link).Value());
  return {};
}

void SchemePipeline::Start() {
  stop_ = false;
  for (auto& [name, source] : sources_) {
    source.multi->Start();
    for (const auto& link : source.links) link->Start();
  }
  for (auto& [name, source] : sources_) {
    ++running_;
    tasks_.emplace_back(&SchemePipeline::Pull, this, &source);
  }
}

// Shows the source's streams to its links and, once every stream has a subscriber (the links
// answer on their own tasks), moves its units into them until its end.
void SchemePipeline::Pull(Source* source) {
  const StreamUnits streams = source->handler->OutputStreamsGet();
  // Announced as stream information: a decoder's output stream may already be its latest frame.
  for (const auto& stream : streams)
    if (stream) source->multi->Put(stream->Clone({}, nullptr, NvMediaFlags::kStreamInfo));
  auto subscribed = [&] {
    for (const auto& stream : streams)
      if (!source->multi->GetMediaUnitState(stream->UidsGet().stm_uid.value_or(0)).subscribed) return false;
    return true;
  };
  while (!stop_.load() && !subscribed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  INode::Batch batch = {{NvKey("timeout_msec"), NvValue(int64_t{20})}};
  const std::shared_ptr<INode> hints = NodeCreateMap(batch);
  while (!stop_.load()) {
    auto unit = source->handler->MediaGet(std::nullopt, hints);
    if (unit.HasValue()) {
      source->multi->Put(unit.Value());
    } else if (unit.Error()) {
      break;  // its end, or closed
    }
  }
  --running_;
}

void SchemePipeline::Close() {
  stop_ = true;
  // The links close first: a source task waiting for room in a full link wakes up and ends.
  for (auto& [name, source] : sources_) {
    source.multi->Close(false, true);
    for (const auto& link : source.links) link->Close(false, true);
  }
  for (auto& task : tasks_) task.join();
  tasks_.clear();
  for (auto& [name, handler] : items_) handler->Close();
  sources_.clear();
  items_.clear();
}

std::shared_ptr<IMediaHandler> SchemePipeline::Handler(const std::string& name) const {
  for (const auto& [itemName, handler] : items_)
    if (itemName == name) return handler;
  return {};
}

std::vector<std::shared_ptr<ILink>> SchemePipeline::Links() const {
  std::vector<std::shared_ptr<ILink>> links;
  for (const auto& [name, source] : sources_) links.push_back(source.multi);
  for (const auto& [name, source] : sources_) links.insert(links.end(), source.links.begin(), source.links.end());
  return links;
}

}  // namespace nvkit::testing

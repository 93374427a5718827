/*
 * Sends media events to one receiver and keeps a count per event kind. NotifyEvent looks the
 * receiver up, raises the count under the lock, then traces and calls the receiver with the lock
 * released, so the receiver may call back into the notificator. The factories at the end build the
 * notificator over given events data, or over new data holding a single receiver.
 */
#include "src/utilities/events_notificator_impl.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit {
namespace impl {
namespace {

constexpr const char* kSource = "utilities/events_notificator_impl";
constexpr const char* kNotify = "nvkit::impl::EventsNotificator::NotifyEvent";

// The one-line text of a details node; empty for none.
std::string DetailsText(const std::shared_ptr<INode>& details) { return details ? NodeToJson(details) : std::string(); }

// Null properties give an empty name, so tracing never depends on the source having any.
std::string SourceName(const std::shared_ptr<IMediaHandler>& source) {
  const auto props = source->PropsGet(NvKeyPath{});
  return props ? props->NameGet() : std::string();
}

}  // namespace

class EventsNotificator final : public IEventsNotificator {
 public:
  explicit EventsNotificator(std::shared_ptr<const IData> events) : events_(std::move(events)) {}

  bool HandlersAvailable() const override { return events_->Count(InterfaceId<IMediaNotification>) != 0; }

  // The order of the checks matters: a missing receiver or source returns before CountUp, so such
  // an event leaves the counts as they were.
  std::pair<std::error_code, uint64_t> NotifyEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                                                   const std::shared_ptr<INode>& details, uint64_t maximum) override {
    const auto handler = Receiver();
    if (!handler) return {NvError::NoEventsHanders, 0};
    auto& log = LoggerLibrary::Instance();
    if (!source) {
      log.Trace(3, __LINE__, kSource, kNotify, "SOURCE EXPIRED Event:%s (%s)", NvEnumReflector::ToText(event),
                DetailsText(details));
      return {NvError::Expired, 0};
    }
    const auto [count, refused] = CountUp(event, maximum);
    if (refused) return {NvError::MaxCountExceeded, count};
    // The level is tested before the call because the arguments query the source's properties and
    // turn the details into JSON.
    if (log.IsFit(6))
      log.Trace(6, __LINE__, kSource, kNotify, "(%s) NOTIFY Event:%s(%zd) (%s)", SourceName(source),
                NvEnumReflector::ToText(event), count, DetailsText(details));
    handler->OnMediaEvent(source, event, details);
    return {{}, count};
  }

  // Removing the entry, not zeroing it, makes the next sending a first one again, which CountUp
  // lets through whatever the maximum.
  uint64_t EventCountReset(MediaEvent event) override {
    std::unique_lock lock(lock_);
    auto node = counts_.extract(event);
    return node.empty() ? 0 : node.mapped();
  }

  uint64_t EventCountsReset() override {
    std::unique_lock lock(lock_);
    const uint64_t had = counts_.size();
    counts_.clear();
    return had;
  }

 private:
  // Entry 0 under the receiver's id, a shared or a live weak pointer; null otherwise.
  std::shared_ptr<IMediaNotification> Receiver() const {
    // The any is kept in a local because the casts below return pointers into it.
    const std::any value = events_->Get(InterfaceId<IMediaNotification>, 0).first;
    if (const auto* strong = std::any_cast<std::shared_ptr<IMediaNotification>>(&value)) return *strong;
    if (const auto* weak = std::any_cast<std::weak_ptr<IMediaNotification>>(&value)) return weak->lock();
    return nullptr;
  }

  // (the count after this event, refused); the first sending of an event is never refused.
  std::pair<uint64_t, bool> CountUp(MediaEvent event, uint64_t maximum) {
    // With maximum 2 the first call inserts 1, the second raises it to 2, and the third is refused
    // with 2 still stored. A refused event does not raise the count.
    std::unique_lock lock(lock_);
    const auto [it, first] = counts_.try_emplace(event, 1);
    if (first) return {1, false};
    if (maximum != 0 && it->second >= maximum) return {it->second, true};
    return {++it->second, false};
  }

  // Guards counts_ alone; events_ is read without it.
  std::shared_mutex lock_;
  std::map<MediaEvent, uint64_t> counts_;
  const std::shared_ptr<const IData> events_;
};

}  // namespace impl

std::unique_ptr<impl::IEventsNotificator> CreateEventsNotificator(std::shared_ptr<const IData> events) {
  if (!events) return nullptr;
  return std::make_unique<impl::EventsNotificator>(std::move(events));
}

std::unique_ptr<impl::IEventsNotificator> CreateEventsNotificatorForHandler(std::shared_ptr<IMediaNotification> handler) {
  if (!handler) return nullptr;
  return CreateEventsNotificator(CreateNotificationData(std::move(handler)));
}

size_t CountNotificationSubscribers(const IData& events) { return events.Count(InterfaceId<IMediaNotification>); }

// The receiver is handed over as a shared pointer, the first of the two forms Receiver looks for.
void AddNotificationSubscriber(IData& events, std::shared_ptr<IMediaNotification> handler) {
  events.Set(InterfaceId<IMediaNotification>, std::move(handler), {});
}

std::shared_ptr<IData> CreateNotificationData(std::shared_ptr<IMediaNotification> handler) {
  std::shared_ptr<IData> events = DataCreate();
  AddNotificationSubscriber(*events, std::move(handler));
  return events;
}

}  // namespace nvkit

// The events notificator of a handler, wrapper or container: it finds the receiver in the events
// data its creator handed over (entry 0 under the id of IMediaNotification, a shared or a weak
// pointer, looked up again at every event), counts every event sent, refuses one whose count has
// reached the caller's maximum, writes a trace line and calls the receiver outside its lock.
// Other pieces' names: Forget is EventCountReset, EventCountsClear is EventCountsReset.
#pragma once
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include "nvkit/runtime/Data.h"
#include "src/utilities/media_handler.h"

namespace nvkit::impl {

class IEventsNotificator {
 public:
  virtual ~IEventsNotificator() = default;
  // Whether the events data holds an entry under the id of IMediaNotification (expired or not).
  virtual bool HandlersAvailable() const = 0;
  // (error, count): the count is set on success and for MaxCountExceeded; maximum 0 is no maximum.
  virtual std::pair<std::error_code, uint64_t> NotifyEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                                                           const std::shared_ptr<INode>& details, uint64_t maximum) = 0;
  // The count the event had, 0 when none.
  virtual uint64_t EventCountReset(MediaEvent event) = 0;
  // The number of events that had a count.
  virtual uint64_t EventCountsReset() = 0;

  uint64_t Forget(MediaEvent event) { return EventCountReset(event); }
  uint64_t EventCountsClear() { return EventCountsReset(); }
};

}  // namespace nvkit::impl

namespace nvkit {

// Null for no events data.
std::unique_ptr<impl::IEventsNotificator> CreateEventsNotificator(std::shared_ptr<const IData> events);
// Over a new events data that holds the receiver alone; null for no receiver.
std::unique_ptr<impl::IEventsNotificator> CreateEventsNotificatorForHandler(std::shared_ptr<IMediaNotification> handler);

// The store helpers other pieces name: the number of receivers in the events data, a receiver
// appended to it, and a new events data holding one receiver.
size_t CountNotificationSubscribers(const IData& events);
void AddNotificationSubscriber(IData& events, std::shared_ptr<IMediaNotification> handler);
std::shared_ptr<IData> CreateNotificationData(std::shared_ptr<IMediaNotification> handler);

}  // namespace nvkit

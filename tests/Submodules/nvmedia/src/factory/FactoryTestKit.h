// Stand-ins for the factory's tests: a handler that remembers how it was made, a container that
// holds a scheme, a wrapper that reports its events onward, and a factory whose built-in rows all
// have such creators.
#pragma once
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "NvHandlerStub.h"
#include "nvkit/base/NvError.h"
#include "src/factory/handlers_factory_impl.h"
#include "src/utilities/events_notificator_impl.h"

namespace nvkit::testing {

// What the stand-in creators were called with, in order.
struct Made {
  std::string kind;  // the type or wrapper type name
  std::string name;  // the name given (handlers) or "" (wrappers)
};

class MadeLog {
 public:
  std::vector<Made> calls;
};

class MadeHandler : public HandlerStub, public std::enable_shared_from_this<MadeHandler> {
 public:
  MadeHandler(IMediaHandler::Specs specs, std::string name) : specs_(std::move(specs)), name(std::move(name)) {}
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(shared_from_this());
    return {};
  }
  Specs SpecsGet() const override { return specs_; }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    ++inits;
    if (initError) return *initError;
    return StreamUnits{};
  }

  IMediaHandler::Specs specs_;
  std::string name;
  int inits = 0;
  std::optional<std::error_code> initError;
};

// A container stand-in: its IContainerScheme is a scheme of its own that the factory copies into.
class MadeContainer final : public MadeHandler {
 public:
  MadeContainer(IMediaHandler::Specs specs, std::string name)
      : MadeHandler(std::move(specs), std::move(name)),
        scheme(CreateContainerScheme(nvconfig::DataFlowMode::kFree).Value()) {}
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IContainerScheme>) return scheme;
    return MadeHandler::Query(iid);
  }
  IContainerScheme::SPtr scheme;
};

// A wrapper stand-in: keeps what it was made around and sends each event it receives on through
// a notificator over its events data, as the real wrappers do.
class MadeWrapper final : public HandlerStub,
                          public IMediaNotification,
                          public std::enable_shared_from_this<MadeWrapper> {
 public:
  MadeWrapper(std::string type, WrapperTarget target, std::shared_ptr<const INode> config,
              std::shared_ptr<const IData> events)
      : type(std::move(type)), target(std::move(target)), config(std::move(config)), events(events),
        notificator_(CreateEventsNotificator(events)) {}
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(shared_from_this());
    if (iid == InterfaceId<IMediaNotification>) return std::shared_ptr<IMediaNotification>(shared_from_this());
    return {};
  }
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                    const std::shared_ptr<INode>& details) override {
    ++received;
    if (notificator_) notificator_->NotifyEvent(source, event, details, 0);
  }
  // Sends an event as if it came from this wrapper's handler.
  void Raise(MediaEvent event) {
    if (notificator_) notificator_->NotifyEvent(shared_from_this(), event, nullptr, 0);
  }
  std::shared_ptr<IMediaHandler> Wrapped() const {
    const auto* handler = std::get_if<std::shared_ptr<IMediaHandler>>(&target);
    return handler ? *handler : nullptr;
  }

  std::string type;
  WrapperTarget target;
  std::shared_ptr<const INode> config;
  std::shared_ptr<const IData> events;
  int received = 0;

 private:
  std::unique_ptr<impl::IEventsNotificator> notificator_;
};

inline bool IsContainerType(std::string_view type) { return type.find("_container") != std::string_view::npos; }

inline HandlerCreator StandInHandlerCreator(std::shared_ptr<MadeLog> log, std::string type) {
  return [log, type](const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>&, std::string_view name,
                     std::shared_ptr<const IData>, std::shared_ptr<INode>) -> HandlerResult {
    log->calls.push_back({type, std::string(name)});
    if (IsContainerType(type)) return std::shared_ptr<IMediaHandler>(std::make_shared<MadeContainer>(specs, std::string(name)));
    return std::shared_ptr<IMediaHandler>(std::make_shared<MadeHandler>(specs, std::string(name)));
  };
}

inline WrapperCreator StandInWrapperCreator(std::shared_ptr<MadeLog> log, std::string type) {
  return [log, type](WrapperTarget&& target, const std::shared_ptr<const INode>& config,
                     const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>&) {
    log->calls.push_back({type, ""});
    return std::shared_ptr<IMediaHandler>(std::make_shared<MadeWrapper>(type, std::move(target), config, events));
  };
}

inline impl::BuiltInCreators StandInCreators(const std::shared_ptr<MadeLog>& log) {
  return {[log](std::string_view type) { return StandInHandlerCreator(log, std::string(type)); },
          [log](std::string_view type) { return StandInWrapperCreator(log, std::string(type)); }};
}

}  // namespace nvkit::testing

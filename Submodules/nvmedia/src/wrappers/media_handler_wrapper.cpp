#include "src/wrappers/media_handler_wrapper.h"

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/handlers/base/MediaHandlerBase.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Time.h"
#include "src/wrappers/av_converter_wrapper.h"
#include "src/wrappers/recreate_wrapper.h"
#include "src/wrappers/stream_buffer_wrapper.h"
#include "src/wrappers/wrapper_log.h"

namespace nvkit::impl::wrappers {
namespace {

// Handler form: the text of "wrapper_type", else the configuration node's own name.
std::string HandlerFormName(const std::shared_ptr<const INode>& config) {
  return config->ValueGetConst(NvKey("wrapper_type")).value.ToString(config->NameGet());
}

// The given init props over the description's own, key by key; either alone when the other is missing.
std::shared_ptr<INode> InitPropsOver(const std::shared_ptr<INode>& given, const std::shared_ptr<INode>& own) {
  if (given == own) return own;
  return NodeOverlay(given, own);
}

HandlerInfo SuitableSpecs(const IContainerScheme::ItemDesc& desc) {
  const auto suitable = HandlersFactoryGet()->FindSuitable(&desc);
  return suitable.empty() ? HandlerInfo{} : suitable.back();
}

}  // namespace

WrapperCore::WrapperCore(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                         std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props)
    : uid_(NextUid()) {
  const auto* desc = std::get_if<IContainerScheme::ItemDesc>(&target);
  name_ = desc ? config->NameGet() : HandlerFormName(config);
  props_ = NodeFactoryCreate(1, config->NameGet());
  stat_ = props ? props : NodeFactoryCreate(1, desc ? ItemBaseName(*desc) : config->NameGet());
  if (desc) specs_ = SuitableSpecs(*desc);
  events_data_ = std::move(events);
  if (desc) item_desc_ = std::make_unique<IContainerScheme::ItemDesc>(*desc);
  notificator_ = CreateEventsNotificator(events_data_);
  if (auto* handler = std::get_if<std::shared_ptr<IMediaHandler>>(&target)) wrapped_ = std::move(*handler);
  NodeMergeInto(config, props_, true);
  // The wrapper's own child of the props node; the only change outside the wrapper, made last.
  NvKeyPath own;
  own.push_back(NvKey(name_));
  own.back().Own();
  NodeAtPathCreate(stat_, own, 1, false);
}

WrapperCore::~WrapperCore() = default;

std::shared_ptr<IMediaHandler> WrapperCore::Wrapped() const {
  std::shared_lock guard(lock_);
  return wrapped_;
}

std::shared_ptr<IMediaHandler> WrapperCore::InitializingTake() {
  return std::atomic_exchange(&initializing_handler_, std::shared_ptr<IMediaHandler>());
}

std::optional<NvKeyPath> WrapperCore::OwnRest(const NvKeyPath& path) const {
  if (path.empty() || !path.front().IsName(name_)) return std::nullopt;
  return path.SubPath(1);
}

bool WrapperCore::WrappedInitCancel() {
  const auto propsNode = PropsGet({});
  const std::string label = propsNode ? propsNode->NameGet() : std::string();
  if (const auto initializing = InitializingTake()) {
    WrapperLog(6, __LINE__, "MediaHandlerWrapper::WrappedInitCancel", "(%s:%s) Cancel initialization (initializing_handler)",
               label.c_str(), name_.c_str());
    initializing->Close();
    return true;
  }
  if (const auto wrapped = Wrapped()) {
    WrapperLog(6, __LINE__, "MediaHandlerWrapper::WrappedInitCancel", "(%s:%s) Cancel initialization (wrapped)",
               label.c_str(), name_.c_str());
    wrapped->Close();
    return false;
  }
  WrapperLog(6, __LINE__, "MediaHandlerWrapper::WrappedInitCancel", "(%s:%s) No wrapped/initializing_handler",
             label.c_str(), name_.c_str());
  return false;
}

void WrapperCore::Close() {
  WrappedInitCancel();
  const auto wrapped = Wrapped();
  if (!wrapped) return;
  wrapped->Close();
  if (item_desc_) {
    // The handler this wrapper made is its own: it goes with the close.
    std::shared_ptr<IMediaHandler> released;
    std::unique_lock guard(lock_);
    released.swap(wrapped_);
  }
}

nvbase::NvResult<StreamUnits> WrapperCore::Init(const std::shared_ptr<IMediaNotification>& self,
                                                IContainerScheme::Source source,
                                                const std::shared_ptr<INode>& initProps, const StreamUnits& streams) {
  if (const auto wrapped = Wrapped()) return wrapped->Init(std::move(source), initProps, streams);
  auto created = WrappedCreate(self, std::move(source), initProps, streams, stat_, true);
  if (!created.HasValue()) return OrUnexpected(created.Error());
  auto [handler, units] = std::move(created).Value();
  std::shared_ptr<IMediaHandler> previous;
  {
    std::unique_lock guard(lock_);
    InitializingTake();
    previous = std::exchange(wrapped_, std::move(handler));
  }
  return units;
}

nvbase::NvResult<WrapperCore::Created> WrapperCore::WrappedCreate(const std::shared_ptr<IMediaNotification>& self,
                                                                  IContainerScheme::Source source,
                                                                  const std::shared_ptr<INode>& initProps,
                                                                  const StreamUnits& streams,
                                                                  const std::shared_ptr<INode>& stat,
                                                                  bool keepInitializing) {
  if (!item_desc_) return make_error_code(NvError::InvalidWrapperType);
  IContainerScheme::ItemDesc desc = *item_desc_;
  if (!std::holds_alternative<std::monostate>(source)) desc.source = std::move(source);
  desc.init_props = InitPropsOver(initProps, desc.init_props);
  desc.wrappers.reset();
  const auto events = DataWithNotificationTarget(events_data_.get(), 0, self);
  auto made = HandlersFactoryGet()->Create(desc, streams, events, stat);
  if (!made.HasValue() || !made.Value()) return OrUnexpected(made.Error());
  const auto handler = made.Value();
  std::atomic_store(&initializing_handler_, handler);
  auto result = handler->Init(desc.source, desc.init_props, streams);
  // Only an error fails: a handler whose Init answers nothing opened with no output streams.
  const bool failed = result.KindGet() == nvbase::NvResult<StreamUnits>::Kind::kError;
  if (!keepInitializing || failed) std::atomic_store(&initializing_handler_, std::shared_ptr<IMediaHandler>());
  if (failed) return OrUnexpected(result.Error());
  return Created{handler, result.HasValue() ? std::move(result).Value() : StreamUnits{}};
}

IMediaHandler::Specs WrapperCore::SpecsGet() const {
  if (const auto wrapped = Wrapped()) return wrapped->SpecsGet();
  return SpecsDescription(specs_);
}

std::shared_ptr<INode> WrapperCore::StatGet(NvKeyPath path) const {
  if (const auto wrapped = Wrapped()) return wrapped->StatGet(std::move(path));
  return handlers::NodeBelow(stat_, std::move(path));
}

std::shared_ptr<INode> WrapperCore::PropsGet(NvKeyPath path) const {
  if (auto rest = OwnRest(path)) return handlers::NodeBelow(props_, std::move(*rest));
  if (const auto wrapped = Wrapped()) return wrapped->PropsGet(std::move(path));
  return NodeFactoryCreate(1, item_desc_ ? ItemBaseName(*item_desc_) : std::string());
}

uint64_t WrapperCore::PropsSet(INode::Batch values, NvKeyPath path) {
  if (auto rest = OwnRest(path)) {
    const auto node = NodeAtPathCreate(props_, *rest, 1, false);
    return node ? node->ValuesSet(values) : 0;
  }
  const auto wrapped = Wrapped();
  return wrapped ? wrapped->PropsSet(std::move(values), std::move(path)) : 0;
}

INode::SetRes WrapperCore::PropValueSet(NvKeyPath path, const NvValue& value) {
  if (auto rest = OwnRest(path)) return NodeValueSetAtPath(props_, *rest, value);
  const auto wrapped = Wrapped();
  return wrapped ? wrapped->PropValueSet(std::move(path), value) : INode::SetRes{};
}

std::pair<std::error_code, uint64_t> WrapperCore::EventForward(const std::shared_ptr<IMediaHandler>& sender,
                                                               MediaEvent event, const std::shared_ptr<INode>& details,
                                                               uint64_t limit) {
  if (!notificator_) return {make_error_code(NvError::NoEventsHanders), 0};
  return notificator_->NotifyEvent(sender, event, details, limit);
}

WrapperCreator WrapperCreatorFor(std::string_view type) {
  if (type == "multistream") return MakeWrapper<MultistreamWrapper>;
  if (type == "av_converter") return MakeWrapper<AVConverterWrapper>;
  if (type == "rate_control") return MakeWrapper<RateControlWrapper>;
  if (type == "recreation") return MakeWrapper<RecreateWrapper>;
  if (type == "fixed_segment") return MakeWrapper<EosWrapper>;
  if (type == "stream_buffers_out") return MakeWrapper<StreamBufferWrapper>;
  if (type == "times_corrector") return MakeWrapper<TimesCorrectorWrapper>;
  return {};
}

}  // namespace nvkit::impl::wrappers

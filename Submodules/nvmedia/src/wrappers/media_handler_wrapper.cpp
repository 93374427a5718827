#include "src/wrappers/media_handler_wrapper.h"

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Time.h"

namespace nvkit::impl::wrappers {
namespace {

constexpr const char* kSource = "wrappers/media_handler_wrapper";

template <class... Args>
void WrapperLog(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(level)) log.Trace(level, line, kSource, function, format, args...);
}

// Handler form: the text of "wrapper_type", else the configuration node's own name.
std::string HandlerFormName(const std::shared_ptr<const INode>& config) {
  return config->ValueGetConst(NvKey("wrapper_type")).value.ToString(config->NameGet());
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

void WrapperCore::WrappedInitCancel() {
  const std::string label = stat_->NameGet();
  if (const auto initializing = InitializingTake()) {
    WrapperLog(6, __LINE__, "MediaHandlerWrapper::WrappedInitCancel", "(%s:%s) Cancel initialization (initializing_handler)",
               name_.c_str(), label.c_str());
    initializing->Close();
  } else if (const auto wrapped = Wrapped()) {
    WrapperLog(6, __LINE__, "MediaHandlerWrapper::WrappedInitCancel", "(%s:%s) Cancel initialization (wrapped)",
               name_.c_str(), label.c_str());
    wrapped->Close();
  } else {
    WrapperLog(6, __LINE__, "MediaHandlerWrapper::WrappedInitCancel", "(%s:%s) No wrapped/initializing_handler",
               name_.c_str(), label.c_str());
  }
}

void WrapperCore::Close() {
  WrappedInitCancel();
  const auto wrapped = Wrapped();
  if (!wrapped) return;
  wrapped->Close();
  if (item_desc_) {
    // The handler this wrapper made is its own: it goes with the close.
    std::unique_lock guard(lock_);
    wrapped_.reset();
  }
}

nvbase::NvResult<StreamUnits> WrapperCore::Init(const std::shared_ptr<IMediaNotification>& self,
                                                IContainerScheme::Source source,
                                                const std::shared_ptr<INode>& initProps, const StreamUnits& streams) {
  if (const auto wrapped = Wrapped()) return wrapped->Init(std::move(source), initProps, streams);
  if (!item_desc_) return make_error_code(NvError::NotInitialized);
  const auto events = DataWithNotificationTarget(events_data_.get(), 0, self);
  auto made = HandlersFactoryGet()->Create(*item_desc_, streams, events, stat_);
  if (!made || !made.Value()) {
    return made.Error() ? made.ErrorPass<StreamUnits>() : nvbase::NvResult<StreamUnits>(make_error_code(NvError::Unexpected));
  }
  std::atomic_store(&initializing_handler_, made.Value());
  auto result = made.Value()->Init(std::move(source), initProps, streams);
  const bool failed = result.KindGet() == nvbase::NvResult<StreamUnits>::Kind::kError && result.Error();
  std::unique_lock guard(lock_);
  // Closed meanwhile: the cancel took the handler out and closed it.
  if (!InitializingTake()) return make_error_code(NvError::NotInitialized);
  if (!failed) {
    wrapped_ = std::move(made).Value();
    return result;
  }
  guard.unlock();
  made.Value()->Close();
  return result;
}

IMediaHandler::Specs WrapperCore::SpecsGet() const {
  if (const auto wrapped = Wrapped()) return wrapped->SpecsGet();
  return SpecsDescription(specs_);
}

void WrapperCore::Notify(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                         const std::shared_ptr<INode>& details) {
  if (notificator_) notificator_->NotifyEvent(source, event, details, 0);
}

AVConverterWrapper::AVConverterWrapper(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                                       std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props)
    : MediaHandlerWrapper(target, config, std::move(events), props) {
  conversion_.props = NodeFactoryCreate(1);
}

std::any AVConverterWrapper::Query(uint64_t iid) {
  if (iid == InterfaceId<IFormatConversion>) {
    return std::shared_ptr<IFormatConversion>(std::static_pointer_cast<AVConverterWrapper>(weak_from_this().lock()));
  }
  return MediaHandlerWrapper::Query(iid);
}

std::any AVConverterWrapper::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IFormatConversion>) {
    return std::shared_ptr<const IFormatConversion>(
        std::static_pointer_cast<const AVConverterWrapper>(weak_from_this().lock()));
  }
  return MediaHandlerWrapper::QueryConst(iid);
}

std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> AVConverterWrapper::ConversionGet() const {
  std::lock_guard guard(conversion_lock_);
  return {conversion_.video, conversion_.props};
}

nvbase::NvResult<bool> AVConverterWrapper::ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode> settings) {
  std::lock_guard guard(conversion_lock_);
  conversion_.video = std::move(format);
  if (settings) conversion_.props = std::move(settings);
  return true;
}

int64_t AVConverterWrapper::Close() {
  {
    std::lock_guard guard(conversion_lock_);
    converters_.clear();
  }
  {
    std::lock_guard guard(deq_mutex_);
    deq_.clear();
  }
  WrapperClose();
  return 0;
}

void EosWrapper::SetUp() { streams_props_ = CreateHandlerStreamsProps(); }

int64_t MultistreamWrapper::Close() {
  std::map<uint64_t, std::shared_ptr<IMediaHandler>> streams;
  {
    std::unique_lock guard(streams_lock_);
    streams.swap(streams_);
  }
  for (const auto& [uid, handler] : streams) {
    if (handler) handler->Close();
  }
  return 0;
}

void RateControlWrapper::SetUp() {
  auto state = std::make_unique<RateState>();
  const IData* events = EventsDataGet().get();
  state->clock = DataObjectGet<IClock>(events, InterfaceId<IClock>);
  if (!state->clock) state->clock = std::make_shared<ClockBasic>();
  rate_ = std::move(state);
}

void StreamBufferWrapper::SetUp() {
  const auto& config = ConfigGet();
  settings_.dynamic_streams = config->ValueGetConst(NvKey("dynamic_streams")).value.ToBool(false);
  settings_.active_buffers_max = config->ValueGetConst(NvKey("active_buffers_max")).value.ToUint64(0, 0);
  settings_.active_buffers_min = config->ValueGetConst(NvKey("active_buffers_min")).value.ToUint64(0, 0);
}

void TimesCorrectorWrapper::SetUp() {
  const NvValue side = ConfigGet()->ValueGetConst(NvKey("correction_side")).value;
  side_ = side.ToString({}) == "input" || side.ToInt64(0) == 1 ? CorrectionSide::kInput : CorrectionSide::kOutput;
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

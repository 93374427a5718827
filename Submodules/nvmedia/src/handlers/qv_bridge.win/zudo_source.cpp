#include "src/handlers/qv_bridge.win/zudo_source.h"

#include <utility>

#include "TypeLib/QvSinkClasses.h"
#include "atlbase.h"
#include "nvkit/base/NvError.h"
#include "nvkit/com/ComCalls.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Utils.h"
#include "src/handlers/qv_bridge.win/com_helpers.h"
#include "src/handlers/qv_bridge.win/qv_frame_bridge.h"
#include "src/utilities/commands_executor.h"
#include "src/utilities/media_handler.h"

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/handlers/qv_bridge.win/zudo_source";
constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x800705B4);
// 100 ms: a pull between two frames waits for the next one instead of ending at once.
constexpr LONGLONG kFrameWait = 1000000;

template <class... Args>
void Log(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(level)) log.Trace(level, line, kSource, function, format, args...);
}

std::string Fn(const char* name) { return std::string("nvkit::impl::handlers::MediaSourceZudo::") + name; }

std::error_code Err(NvError error) { return make_error_code(error); }

NvValue PropAt(const std::shared_ptr<const INode>& props, const std::string& path) {
  if (!props) return {};
  NvKeyPath keys = NvKeyPath::FromText(path);
  return NodeValueGetAtPathConst(props, keys).value;
}

// The frame's unit on the stream: the stream's last unit is the template; a unit of a new stream
// description takes the stream's uids.
std::shared_ptr<const IMediaUnit> OnStream(nvbase::NvResult<std::shared_ptr<IMediaFrame>> made,
                                           const std::shared_ptr<const IMediaUnit>& stream) {
  if (!made.HasValue() || !made.Value()) return nullptr;
  std::shared_ptr<IMediaFrame> frame = made.Value();
  const IMediaObject::Uids uids = stream->UidsGet();
  if (frame->UidsGet().stm_uid == uids.stm_uid) return frame;
  return frame->Clone(uids);
}

// Formats with an empty part of one kind: they make and find the output stream of that kind.
NvFormat EmptyVideo() {
  const NvVideoFormat part{};
  return NvFormat::FromVideo(&part);
}
NvFormat EmptyAudio() {
  const NvAudioFormat part{};
  return NvFormat::FromAudio(&part);
}

// The stream's last frame as the extraction's template (none before the first frame); the
// extraction only reads it.
std::shared_ptr<IMediaFrame> TemplateOf(const std::shared_ptr<const IMediaUnit>& stream) {
  return std::const_pointer_cast<IMediaFrame>(QueryConstPtr<IMediaFrame>(stream));
}

}  // namespace

MediaSourceZudo::MediaSourceZudo(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                                 std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat,
                                 const ISyncGenerator& generator)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)), finder_(false, generator) {}

MediaSourceZudo::~MediaSourceZudo() { CloseForTeardown(); }

nvbase::NvResult<StreamUnits> MediaSourceZudo::Init(IContainerScheme::Source source,
                                                    const std::shared_ptr<INode>& initProps, const StreamUnits& streams) {
  std::lock_guard lock(lock_);
  const std::shared_ptr<INode> props = PropsGet({});
  Log(6, __LINE__, Fn("Init").c_str(), "(State:%s, %s)", StateName2(HandlerStateGet()), props->NameGet());
  if (HandlerStateGet() != State::Blank) return Err(NvError::BlankStateRequired);
  const auto* url = std::get_if<std::string>(&source);
  if (!url || url->empty() || nvutils::is_protocols(*url, {"ts"}) == 0)
    return std::make_error_code(std::errc::invalid_argument);
  source_uid_ = PropAt(initProps, "av_source_uid").ToUint64(source_uid_.value_or(0), 0);
  open_name_ = DeviceFromUrl(*url, initProps).device_name;
  HandlerStateSet(State::WaitForData, "MediaSourceZudo::Open");
  if (PropAt(initProps, "video::enabled").ToBool(true)) StreamMake_("video", initProps, EmptyVideo());
  if (PropAt(initProps, "audio::enabled").ToBool(true)) StreamMake_("audio", initProps, EmptyAudio());
  finder_.Start(FinderCallbackMake(this), "ts", initProps);
  if (initProps) NodeMergeInto(initProps, props, true);
  return streams;
}

// One output stream of the kind, its uid written back into the props.
void MediaSourceZudo::StreamMake_(const char* kind, const std::shared_ptr<INode>& props, const NvFormat& format) {
  const std::string key = std::string(kind) + "::av_stream_uid";
  const uint64_t uid = PropAt(props, key).ToUint64Opt().value_or(NextUid());
  NvKeyPath path = NvKeyPath::FromText(key);
  NodeValueSetAtPath(PropsGet({}), path, NvValue(uid));
  IMediaObject::Uids uids;
  uids.stm_uid = uid;
  uids.src_uid = source_uid_;
  OutputStreams().StreamCreate(format, uids, {});
}

bool MediaSourceZudo::OnSourcesUpdated(std::string_view, const SendersMap&, const SendersMap& added,
                                       const SendersMap& removed) {
  const bool start = HandlerStateGet() == State::WaitForData && !finder_.MediaGet({}, open_name_, false).empty();
  if (start) Start_();
  DevicesUpdate_(added, removed);
  return start;
}

void MediaSourceZudo::DevicesUpdate_(const SendersMap& added, const SendersMap& removed) {
  const std::shared_ptr<INode> stat = StatGet({});
  for (const auto& [name, description] : removed) {
    NvKeyPath path{NvKey("devices"), NvKey(name)};
    NodeValueRemoveAtPath(stat, path);
  }
  for (const auto& [name, description] : added) {
    NvKeyPath path{NvKey("devices"), NvKey(name)};
    NodeValueSetAtPath(stat, path, NvValue::FromString(description));
  }
}

void MediaSourceZudo::Start_() {
  std::lock_guard lock(lock_);
  const std::string fn = Fn("Start_");
  Log(6, __LINE__, fn.c_str(), "(State:%s, %s)", StateName2(HandlerStateGet()), PropsGet({})->NameGet());
  if (HandlerStateGet() != State::WaitForData) {
    Log(2, __LINE__, fn.c_str(), "(%s) Wrong handler state", open_name_.c_str());
    return Error(std::make_error_code(std::errc::operation_not_permitted));
  }
  const SendersMap matches = finder_.MediaGet({}, open_name_, false);
  if (matches.empty()) {
    Log(2, __LINE__, fn.c_str(), "(%s) ts_finder_.MediaGet({}, open_name_, false) doesn't find device", open_name_.c_str());
    return Error(std::make_error_code(std::errc::address_not_available));
  }
  const HRESULT created = com_helpers::CreateInstanceMT(&reader_, CLSID_QvSinkReaderEx);
  if (FAILED(created) || !reader_) {
    Log(2, __LINE__, fn.c_str(), "(%s) CreateInstanceMT(QvReader) FAILED hr=0x%08X", open_name_.c_str(),
        uint32_t(created));
    return Error(Err(NvError::NotRegistered));
  }
  const std::string path = "ts://" + matches.begin()->first;
  BSTR url = nullptr;
  BSTR attributes = nullptr;
  Utf8ToBstr(url, path.data(), path.size());
  UnitPropsToAttributes(attributes, PropsGet({}), "ts_nm_link");
  const HRESULT opened = reader_->ReaderOpen(url, attributes);
  SysFreeString(url);
  SysFreeString(attributes);
  if (FAILED(opened)) {
    Log(2, __LINE__, fn.c_str(), "(%s) qv_reader_->ReaderOpen(open_url, NULL) FAILED hr=0x%08X", open_name_.c_str(),
        uint32_t(opened));
    return Error(std::make_error_code(std::errc::address_not_available));
  }
  HandlerStateSet(State::Ready, "");
}

void MediaSourceZudo::Error(const std::error_code& error) {
  {
    std::lock_guard lock(error_lock_);
    last_error_ = error;
  }
  HandlerStateSet(State::Error, "MediaSourceZudo::Error");
}

std::error_code MediaSourceZudo::LastError() const {
  std::lock_guard lock(error_lock_);
  return last_error_;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaSourceZudo::MediaGet(std::optional<uint64_t>,
                                                                              const std::shared_ptr<INode>&) {
  std::lock_guard lock(lock_);
  const State now = HandlerStateGet();
  if ((now != State::Ready && now != State::Running) || !reader_) return Err(NvError::NotInitialized);
  if (pending_) return std::exchange(pending_, nullptr);
  get_durations_.Mark();
  CComPtr<IQvFrame> frame;
  const HRESULT hr = reader_->SourceFrameGet(kFrameWait, &frame, nullptr);
  if (FAILED(hr) || !frame) return ReadFailed_(FAILED(hr) ? hr : kHrTimeout);
  get_durations_.Tick(2);
  std::shared_ptr<const IMediaUnit> unit = UnitsFromFrame_(frame);
  get_intervals_.Tick(2);
  if (LoggerLibrary::Instance().IsFit(2))
    Log(2, __LINE__, Fn("MediaGet").c_str(), "(%s) [UPERF] MediaGet:%s QvSink->Get:%s Frames:%s,%s", open_name_.c_str(),
        get_intervals_.Text(1).c_str(), get_durations_.Text(1).c_str(), ObjectDump(unit, false).c_str(),
        ObjectDump(pending_, false).c_str());
  return unit;
}

std::error_code MediaSourceZudo::ReadFailed_(HRESULT hr) {
  Log(2, __LINE__, Fn("MediaGet").c_str(), "(%s) qv_reader_->SourceFrameGet(100, &qv_frame, NULL) FAILED",
      open_name_.c_str());
  if (hr == kHrTimeout) return Err(NvError::Timeout);
  const std::error_code error = make_com_error_code(hr);
  NotifyEvent(MediaEvent::kConnectionBroken, ErrorNode(error, "SourceFrameGet"));
  return error;
}

std::shared_ptr<const IMediaUnit> MediaSourceZudo::UnitsFromFrame_(IQvFrame* frame) {
  const NvFormat videoFormat = EmptyVideo();
  const NvFormat audioFormat = EmptyAudio();
  const std::shared_ptr<const IMediaUnit> videoStream = OutputStreams().StreamPropsFind(&videoFormat, 0).stream;
  const std::shared_ptr<const IMediaUnit> audioStream = OutputStreams().StreamPropsFind(&audioFormat, 0).stream;
  const std::shared_ptr<const INode> props = PropsGet({});
  const int32_t continuous = PropAt(props, "continuous_pts").ToBool(true) ? kQvExtractContinueTimes : 0;
  std::shared_ptr<const IMediaUnit> video;
  if (videoStream) {
    const int32_t flags = continuous | (PropAt(props, "side_data_to_video").ToBool(true) ? kQvExtractSideData : 0);
    video = OnStream(ExtractVideo(frame, TemplateOf(videoStream), flags, std::nullopt), videoStream);
    if (video) OutputStreams().StreamUpdate(video);
  }
  if (!audioStream) return video;
  const int32_t flags = continuous | (PropAt(props, "side_data_to_audio").ToBool(false) ? kQvExtractSideData : 0);
  std::optional<NvTime::Segment> segment;
  if (video && video->TimeGet()) segment = video->TimeGet()->seg;
  std::shared_ptr<const IMediaUnit> audio = OnStream(ExtractAudio(frame, TemplateOf(audioStream), flags, segment), audioStream);
  if (audio) OutputStreams().StreamUpdate(audio);
  if (!video) return audio;
  pending_ = std::move(audio);
  return video;
}

void MediaSourceZudo::Stop_() {
  Log(6, __LINE__, Fn("Stop_").c_str(), "(State:%s, %s)", StateName2(HandlerStateGet()), PropsGet({})->NameGet());
  // A reader left by a failed open goes too, whatever the state.
  if (!reader_) return;
  IQvReader* reader = std::exchange(reader_, nullptr);
  IQvObject* object = nullptr;
  reader->QueryInterface(IID_IQvObject, reinterpret_cast<void**>(&object));
  com_helpers::ReleaseOnMtaOrHere(&reader);
  if (!object) return;
  object->QvClose();
  com_helpers::ReleaseOnMtaOrHere(&object);
}

int64_t MediaSourceZudo::Close() {
  Log(6, __LINE__, Fn("Close").c_str(), "(State:%s, %s)", StateName2(HandlerStateGet()), PropsGet({})->NameGet());
  const State now = HandlerStateGet();
  if (now == State::WaitForData || now == State::Ready || now == State::Running) HandlerStateSet(State::Closing, "");
  // The finder's task takes the lock when it starts the reader: it ends before the lock is taken.
  finder_.Stop();
  std::lock_guard lock(lock_);
  Stop_();
  pending_.reset();
  OutputStreams().StreamsClear();
  HandlerStateSet(State::Closed, "MediaSourceZudo::Close");
  return 0;
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaSourceZudo(const IMediaHandler::Specs& specs,
                                                                       const std::shared_ptr<const INode>& config,
                                                                       std::string_view name,
                                                                       std::shared_ptr<const IData> events,
                                                                       std::shared_ptr<INode> stat) {
  return std::shared_ptr<IMediaHandler>(
      std::make_shared<MediaSourceZudo>(specs, config, name, std::move(events), std::move(stat)));
}

}  // namespace nvkit::impl::handlers

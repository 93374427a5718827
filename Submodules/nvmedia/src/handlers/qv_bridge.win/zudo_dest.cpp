/*
 * Delivers media frames to a QvSink named by a "ts" or "zudo" url. Init creates the frame factory
 * and the sink, applies the settings and makes the handler Ready; after that each put converts one
 * frame, counts it, optionally corrects its time and hands it to the sink. One lock covers
 * opening, putting, closing and the stream list, so the sink cannot be released while a frame is
 * being sent. Failures to send are counted in the handler's statistics and do not close it.
 */
#include "src/handlers/qv_bridge.win/zudo_dest.h"

#include <cfloat>
#include <utility>

#include "Base/VxModule.h"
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

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/handlers/qv_bridge.win/zudo_dest";
constexpr int64_t kPutWait = 1000000;        // 100 ms
constexpr int64_t kReportEvery = 2500000;    // 250 ms
// The leading space parts it from the caller's options: "a=1" becomes "a=1 nm_mode='ts_nm_link'".
constexpr const char* kNmMode = " nm_mode='ts_nm_link'";

// The level is tested before the trace call, but the arguments are already evaluated by then.
// Costly ones, such as the dump in MediaPut, therefore need their own IsFit test around the call.
template <class... Args>
void Log(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(level)) log.Trace(level, line, kSource, function, format, args...);
}

std::error_code Err(NvError error) { return make_error_code(error); }

// A missing node gives an empty value, so each caller's conversion falls back to the default it
// names.
NvValue PropAt(const std::shared_ptr<const INode>& props, const char* path) {
  if (!props) return {};
  NvKeyPath keys = NvKeyPath::FromText(path);
  return NodeValueGetAtPathConst(props, keys).value;
}

// Sets one text setting of the sink; the answer is not needed.
void SinkPropSet(IQvProps* props, const char* name, const std::string& value) {
  BSTR key = nullptr;
  BSTR text = nullptr;
  // Both strings are allocated here and stay this function's to free once the sink has been told.
  Utf8ToBstr(key, name, std::char_traits<char>::length(name));
  Utf8ToBstr(text, value.data(), value.size());
  props->PropsSet(key, text);
  SysFreeString(key);
  SysFreeString(text);
}

// Units without a stream uid share key 0 and so count as one stream.
uint64_t StreamKey(const IMediaObject& unit) { return unit.UidsGet().stm_uid.value_or(0); }

}  // namespace

MediaDestZudo::MediaDestZudo(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                             std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)) {}

// Runs while the members of this class still exist; in the base destructor they would already be
// gone.
MediaDestZudo::~MediaDestZudo() { CloseForTeardown(); }

nvbase::NvResult<StreamUnits> MediaDestZudo::Init(IContainerScheme::Source source,
                                                  const std::shared_ptr<INode>& initProps, const StreamUnits& streams) {
  std::lock_guard lock(lock_);
  // A failed Init leaves the state as it was, so it can be called again. After Close the state is
  // Closed and this test refuses.
  if (HandlerStateGet() != State::Blank) return Err(NvError::BlankStateRequired);
  const auto* url = std::get_if<std::string>(&source);
  if (!url || url->empty()) return Err(NvError::OpenUrlMissed);
  if (nvutils::is_protocols(*url, {"ts", "zudo"}) == 0) return std::make_error_code(std::errc::invalid_argument);
  // What a failed Init made goes first.
  ReleaseObjects_();
  const std::string name = DeviceFromUrl(*url, initProps).device_name;
  // CreateSink_ sees only the props of this call, not the merged ones below. On failure, what it
  // made stays in the members until the next Init or Close releases it.
  if (const std::error_code error = CreateSink_(name, initProps)) return error;
  // Merging comes before CorrectorMake_, so the corrector's settings are found whether they came
  // with the handler's configuration or with this call.
  if (initProps) NodeMergeInto(initProps, PropsGet({}), true);
  CorrectorMake_(PropsGet({}));
  for (const auto& unit : streams)
    if (unit) input_streams_[StreamKey(*unit)] = unit;
  // Set last, so MediaPut accepts frames only once sink, settings and corrector are in place.
  HandlerStateSet(State::Ready, "MediaDestZudo::Create");
  return StreamUnits{};
}

// The factory and the sink, made in the apartment, the packer settings and SinkInit.
std::error_code MediaDestZudo::CreateSink_(const std::string& name, const std::shared_ptr<const INode>& props) {
  constexpr const char* kFunction = "nvkit::impl::handlers::MediaDestZudo::Init";
  HRESULT hr = com_helpers::CreateInstanceMT(&factory_, CLSID_QvFactory);
  if (FAILED(hr)) {
    Log(2, __LINE__, kFunction, "(%s) CreateInstanceMT(QvFactory) FAILED hr=0x%08X", name.c_str(), uint32_t(hr));
    return Err(NvError::NotRegistered);
  }
  hr = com_helpers::CreateInstanceMT(&sink_, CLSID_QvSinkEx);
  if (FAILED(hr)) {
    Log(2, __LINE__, kFunction, "(%s) CreateInstanceMT(QvSink) FAILED hr=0x%08X", name.c_str(), uint32_t(hr));
    return Err(NvError::NotRegistered);
  }
  // The packer settings are given to the sink before SinkInit, while it is not yet initialized.
  PackerPropsSet_(props);
  name_ = name;
  const std::string virtualVideo = PropAt(props, "virtual_video").ToString("");
  const std::string options = PropAt(props, "qvsink_options").ToString("") + kNmMode;
  BSTR texts[3] = {nullptr, nullptr, nullptr};
  Utf8ToBstr(texts[0], name.data(), name.size());
  Utf8ToBstr(texts[1], virtualVideo.data(), virtualVideo.size());
  Utf8ToBstr(texts[2], options.data(), options.size());
  hr = sink_->SinkInit(texts[0], texts[1], texts[2]);
  // Freed before the result is tested, so both outcomes release the strings; the log below uses
  // the std::string originals.
  for (BSTR text : texts) SysFreeString(text);
  if (FAILED(hr)) {
    Log(2, __LINE__, kFunction, "(%s) qv_sink_->SinkInit(%s, %s) FAILED hr=0x%08X", name.c_str(), virtualVideo.c_str(),
        options.c_str(), uint32_t(hr));
    return Err(NvError::InitializationFailed);
  }
  return {};
}

void MediaDestZudo::PackerPropsSet_(const std::shared_ptr<const INode>& props) {
  IQvProps* packer = nullptr;
  // A sink without this interface is no error: the settings are skipped and opening goes on.
  if (FAILED(sink_->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&packer))) || !packer) return;
  // The packer is on unless the props turn it off.
  SinkPropSet(packer, "qvpacker", PropAt(props, "qvpacker.enabled").ToBool(true) ? "true" : "false");
  SinkPropSet(packer, "qvpacker.fps", PropAt(props, "qvpacker.fps").ToString(""));
  // Gives back the reference QueryInterface added; this raw pointer does not do it by itself.
  packer->Release();
}

void MediaDestZudo::CorrectorMake_(const std::shared_ptr<const INode>& props) {
  // A null corrector_ is how the other methods know that correction is off.
  if (!PropAt(props, "av_mux_correct_pts").ToBool(false)) return;
  const double gap = PropAt(props, "av_mux_correct_max_gap_sec").ToDouble(10.0);
  // Seconds become 100-ns units: the default 10.0 gives 100000000. DBL_MIN serves as a marker and
  // maps to kNoTime instead of being scaled, which would give 0.
  const int64_t maxGap = gap == DBL_MIN ? kNoTime : static_cast<int64_t>(gap * 10000000);
  corrector_ = std::make_shared<PtsCorrectorSync>(0, kCorrectorMinSamples, 0.0, maxGap);
}

// The list of uids is not looked at: the answer holds every stream known from Init or from frames
// put so far.
StreamUnits MediaDestZudo::InputStreamsGet(const std::vector<uint64_t>&) const {
  std::lock_guard lock(lock_);
  StreamUnits units;
  for (const auto& [uid, unit] : input_streams_) units.push_back(unit);
  return units;
}

std::error_code MediaDestZudo::MediaPut(const std::shared_ptr<const IMediaObject>& object,
                                        const std::shared_ptr<INode>&) {
  // Needs no shared state, so it is done before taking the lock.
  const std::shared_ptr<const IMediaUnit> unit = QueryConstPtr<IMediaUnit>(object);
  if (!unit) return std::make_error_code(std::errc::invalid_argument);
  std::lock_guard lock(lock_);
  const State now = HandlerStateGet();
  if ((now != State::Ready && now != State::Running) || !sink_) return Err(NvError::NotInitialized);
  constexpr const char* kFunction = "nvkit::impl::handlers::MediaDestZudo::MediaPut";
  if (LoggerLibrary::Instance().IsFit(6))
    Log(6, __LINE__, kFunction, "(%s) IN:%s", name_.c_str(), ObjectDump(unit, false).c_str());
  const std::shared_ptr<const IMediaFrame> frame = QueryConstPtr<IMediaFrame>(unit);
  if (!frame) return Err(NvError::WrongMediatype);
  // Keeps the first unit of each stream and leaves known ones alone. It runs before the
  // conversion, so a stream is listed even if its first frame fails.
  input_streams_.try_emplace(StreamKey(*frame), unit);
  auto converted = CreateQvFrame(frame, factory_, true);
  // A result without an error may still hold a null frame; that case is reported as Unexpected.
  if (!converted.HasValue() || !converted.Value()) {
    const std::error_code error = converted.Error();
    return error ? error : Err(NvError::Unexpected);
  }
  CComPtr<IQvFrame> qv = converted.Value();
  VX_TIME times{};
  // Checks that the times can be read before FrameAccount_ reads them again without a test.
  if (FAILED(qv->QvTimeGet(&times))) return Err(NvError::TimeGetFailed);
  FrameAccount_(qv, frame->ObjectTypeGet());
  CorrectorReport_();
  // The lock is still held while the sink waits up to kPutWait, so Close and other callers can be
  // held up by about 100 ms.
  return Send_(qv);
}

// The interval statistics of the frame's kind and, with a corrector, its corrected start time
// written to the frame (the end moved by the same amount).
void MediaDestZudo::FrameAccount_(IQvFrame* frame, NvObjectType type) {
  // The type may carry other bits, so only the media bits are compared.
  const auto media = static_cast<NvObjectType>(static_cast<int32_t>(type) & static_cast<int32_t>(NvObjectType::AllMediaTypes));
  const bool video = media == NvObjectType::Video;
  // Other kinds are neither counted nor corrected, but MediaPut still sends them.
  if (!video && media != NvObjectType::Audio) return;
  TimedValueStats& stats = video ? video_intervals_ : audio_intervals_;
  stats.Tick(2);
  if (corrector_) {
    VX_TIME times{};
    frame->QvTimeGet(&times);
    // One corrector serves both kinds, with video as its stream 0 and audio as its stream 1.
    const int64_t corrected = corrector_->Correct(video ? 0 : 1, times.rtStartTime, 0).first;
    if (corrected != times.rtStartTime) {
      // The end has to move first, as the shift is measured from the old start: 1000 to 1400
      // corrected to 1100 becomes 1100 to 1500.
      times.rtEndTime += corrected - times.rtStartTime;
      times.rtStartTime = corrected;
      frame->QvTimeSet(&times);
    }
  }
  if (LoggerLibrary::Instance().IsFit(6))
    Log(6, __LINE__, "nvkit::impl::handlers::MediaDestZudo::MediaPut", video ? "(%s) VIDEO SENT:%s" : "(%s) AUDIO SENT:%s",
        name_.c_str(), stats.Text(1).c_str());
}

void MediaDestZudo::CorrectorReport_() {
  // Without a corrector the timer is not consulted. Frames drive the check, so nothing is reported
  // while none arrive.
  if (!corrector_ || !report_timer_.Check(kReportEvery)) return;
  const std::string text = PtsCorrectorSync::StateText(*corrector_, 10000000.0);
  NvKeyPath path = NvKeyPath::FromText("pts_correct_sync");
  NodeValueSetAtPath(StatGet({}), path, NvValue::FromString(text));
  Log(6, __LINE__, "nvkit::impl::handlers::MediaDestZudo::MediaPut", "(%s) pts_correct_sync:%s", name_.c_str(),
      text.c_str());
}

std::error_code MediaDestZudo::Send_(IQvFrame* frame) {
  const HRESULT hr = sink_->ReceiverFramePut(frame, kPutWait, nullptr);
  // A frame taken by the sink leaves the statistics untouched.
  if (SUCCEEDED(hr)) return {};
  const std::shared_ptr<INode> stat = StatGet({});
  NvKeyPath counter = NvKeyPath::FromText("error::receiver_frame_put");
  // The counter adds up over all failures, while error::hr below holds just the latest code, for
  // example 0x80004005. The caller gets the general Unexpected, so the exact code is found only in
  // the statistics.
  NodeValueAddAtPath(stat, counter, NvValue(int64_t(1)));
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  NvKeyPath last = NvKeyPath::FromText("error::hr");
  NodeValueSetAtPath(stat, last, NvValue::FromString(text));
  return Err(NvError::Unexpected);
}

void MediaDestZudo::ReleaseObjects_() {
  // Both objects were made through CreateInstanceMT and are given up through the matching helper,
  // the sink before the factory.
  com_helpers::ReleaseOnMtaOrHere(&sink_);
  com_helpers::ReleaseOnMtaOrHere(&factory_);
}

int64_t MediaDestZudo::Close() {
  std::lock_guard lock(lock_);
  // The sink is closed while still referenced, and the test lets Close run when Init failed early
  // or was not called.
  if (sink_) sink_->SinkClose();
  ReleaseObjects_();
  input_streams_.clear();
  corrector_.reset();
  // From here MediaPut answers NotInitialized and Init is refused, so further sending needs a new
  // handler.
  HandlerStateSet(State::Closed, "MediaDestZudo::Close");
  return 0;
}

// Only constructs the handler; no sink exists until Init succeeds.
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaDestZudo(const IMediaHandler::Specs& specs,
                                                                     const std::shared_ptr<const INode>& config,
                                                                     std::string_view name,
                                                                     std::shared_ptr<const IData> events,
                                                                     std::shared_ptr<INode> stat) {
  return std::shared_ptr<IMediaHandler>(
      std::make_shared<MediaDestZudo>(specs, config, name, std::move(events), std::move(stat)));
}

}  // namespace nvkit::impl::handlers

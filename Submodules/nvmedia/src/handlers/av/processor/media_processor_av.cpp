/*
 * Runs audio and video frames through one FFmpeg filter graph. Init parses the graph text into
 * inputs and outputs and binds the offered streams by media type; the graph is built there if no
 * format is missing, otherwise in MediaPut once the last input has received a frame. MediaPut
 * pushes frames into the graph's inputs and MediaGet pulls results from its outputs, each output
 * having its own stream identity. When an input's format changes, what the old graph still held
 * moves into per-output queues that MediaGet empties before it asks the new graph. The helpers
 * whose names end in an underscore take no lock and rely on the caller holding lock_.
 */
#include "src/handlers/av/processor/media_processor_av.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"
#include "src/av_filters/av_filtergraph_complex.h"
#include "src/av_filters/av_filtergraph_functions.h"
#include "src/av_filters/av_filters_dest.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/handlers/av/handler_av_common.h"

namespace nvkit::impl::handlers {
namespace {

// An empty frame of the stream flagged end-of-stream: consumers of frames take it as the end.
std::shared_ptr<const IMediaUnit> EndFrame(const std::shared_ptr<const IMediaUnit>& stream) {
  // If the factory cannot make a frame, the stream unit itself is flagged instead, so the caller
  // still receives an end marker.
  if (auto frame = ObjectsFactoryGet()->FrameCreate(stream.get(), NvTime{}, nullptr, {}, {}, {}))
    return UnitAsEndOfStream(frame.Value());
  return UnitAsEndOfStream(stream);
}

constexpr const char* kSource = "handlers/av/processor";
constexpr const char* kPut = "nvkit::impl::handlers::MediaProcessorAV::MediaPut";
constexpr size_t kResponseSize = 256;

using av::LogFit;
using av::OrUnexpected;

constexpr av::SourceLog Log{kSource};

// Gives an input that has no stream yet a format with just its audio or video part.
// FreeInputByTypes_ compares that part with an arriving stream's media types. Any type but audio
// gets the video part, which is correct here because Init calls this for audio and video pads
// alone.
NvFormat EmptyPartOf(NvObjectType type) {
  NvFormat format;
  if (type == NvObjectType::Audio) {
    const NvAudioFormat audio;
    format.AudioSet(&audio);
  } else {
    const NvVideoFormat video;
    format.VideoSet(&video);
  }
  return format;
}

}  // namespace

MediaProcessorAV::MediaProcessorAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                                   std::string_view name, std::shared_ptr<const IData> events,
                                   std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)) {}

// Teardown starts in this destructor's body, where the members still exist and virtual calls still
// resolve to this class; in the base destructor neither would hold.
MediaProcessorAV::~MediaProcessorAV() { CloseForTeardown(); }

std::string MediaProcessorAV::LogName() const { return av::HandlerLogName(*this); }

// ---- opening ----

nvbase::NvResult<StreamUnits> MediaProcessorAV::Init(IContainerScheme::Source source,
                                                     const std::shared_ptr<INode>& initProps,
                                                     const StreamUnits& streams) {
  // Only the text alternative of the source can describe a graph. The test touches no member, so
  // it comes before the lock.
  const auto* text = std::get_if<std::string>(&source);
  if (!text) return make_error_code(NvError::InvalidArgument);
  std::unique_lock lock(lock_);
  // Only a built graph counts as initialized. While inputs still wait for their formats, another
  // Init passes this test and sets up the pads again.
  if (frames_processor_p_) return make_error_code(NvError::AlreadyInit);
  const av_lib::filtergraph::GraphPadSpecs pads = av_lib::filtergraph::InOutSpecs(*text);
  // One side is enough: a graph with outputs alone generates its own media and needs no input. A
  // text that yields no pad at all is refused.
  if (pads.inputs.empty() && pads.outputs.empty()) return av_lib::AVErrorCode(AVERROR(EINVAL));
  inputs_.clear();
  outputs_.clear();
  // The position in inputs_ is the index later given to Frame_Put and InputTimeBase_Get, so the
  // parser's order is kept.
  for (const auto& pad : pads.inputs)
    if (pad.media_type == NvObjectType::Audio || pad.media_type == NvObjectType::Video)
      inputs_.push_back({0, pad.name, EmptyPartOf(pad.media_type), nullptr, nullptr});
  // The position in outputs_ is the index a caller of MediaGet passes and the one Frame_Get
  // receives.
  for (const auto& pad : pads.outputs)
    outputs_.push_back({pad.name, static_cast<int32_t>(pad.media_type), nullptr, {}, false});
  StreamUnits rest = streams;
  // Each offered stream takes the first free input of its media types. With one video and one
  // audio pad and the streams video A, video B and audio C, the inputs take A and C, and B stays
  // in the returned list.
  for (auto it = rest.begin(); it != rest.end();) {
    const auto& unit = *it;
    const NvFormat* format = unit ? unit->FormatGet() : nullptr;
    const auto uid = unit ? unit->UidsGet().stm_uid : std::nullopt;
    // A stream without a format cannot be matched to a pad, and one without a uid could not be
    // found again by InputByUid_, so both stay in the list.
    const auto free = format && uid ? FreeInputByTypes_(format->MediaTypes()) : std::nullopt;
    if (!free) {
      ++it;
      continue;
    }
    inputs_[*free].stream_uid = *uid;
    inputs_[*free].format = *format;
    // The waiting unit gives OutputStream_ the identity of its output. DelayedFramesPut_ passes
    // over it unless it is a frame.
    inputs_[*free].pending = unit;
    it = rest.erase(it);
  }
  // Options left from an earlier open must not reach OutputOptions_, so the props are emptied
  // before the new ones are merged. This has to precede InitGraphNoLock_, which reads the output
  // options from them.
  const std::shared_ptr<INode> props = PropsGet({});
  props->ValuesClear();
  if (initProps) NodeMergeInto(initProps, props, true);
  description_ = *text;
  HandlerStateSet(State::WaitForData, "");
  // If some input is still without a valid format, Init succeeds anyway, the state stays
  // WaitForData, and MediaPut builds the graph later.
  if (CanInitGraph_())
    if (const std::error_code error = InitGraphNoLock_()) return error;
  return rest;
}

// With no inputs the loop finds nothing to refuse, so a generating graph can be built at once.
bool MediaProcessorAV::CanInitGraph_() const {
  if (frames_processor_p_) return false;
  for (const auto& input : inputs_)
    if (!NvFormat::IsValid(&input.format)) return false;
  return true;
}

// The test for 0 keeps a search for uid 0 from returning an unbound input.
std::optional<size_t> MediaProcessorAV::InputByUid_(uint64_t streamUid) const {
  for (size_t i = 0; i < inputs_.size(); ++i)
    if (inputs_[i].stream_uid != 0 && inputs_[i].stream_uid == streamUid) return i;
  return std::nullopt;
}

// The media types must be equal, not merely overlap. Among several free inputs of one type the
// first wins, so the order of the pads in the graph text decides which stream goes where.
std::optional<size_t> MediaProcessorAV::FreeInputByTypes_(NvObjectType types) const {
  for (size_t i = 0; i < inputs_.size(); ++i)
    if (inputs_[i].stream_uid == 0 && inputs_[i].format.MediaTypes() == types) return i;
  return std::nullopt;
}

// The node at the label's key path below the props (nothing made), else the props themselves.
std::shared_ptr<const INode> MediaProcessorAV::OutputOptions_(const std::string& label) const {
  const std::shared_ptr<INode> props = PropsGet({});
  if (label.empty()) return props;
  NvKeyPath path = NvKeyPath::FromText(label);
  const auto node = NodeAtPath(std::shared_ptr<const INode>(props), path);
  return node ? node : std::shared_ptr<const INode>(props);
}

// Creates the graph from the description, the input formats and one sink for each output, then
// renews the output streams from the formats the graph reports. frames_processor_p_ is assigned
// last: if creation fails there is no graph, and a later MediaPut can try again.
std::error_code MediaProcessorAV::InitGraphNoLock_() {
  std::vector<NvFormat> formats;
  for (const auto& input : inputs_) formats.push_back(input.format);
  // A graph without inputs acts as its own source and needs a source uid. It is made once, and
  // Close leaves it in place, so a reopened generator keeps it; a graph with inputs takes its
  // identity from them.
  if (!inputs_.empty())
    own_source_uid_.reset();
  else if (!own_source_uid_)
    own_source_uid_ = NextUid();
  std::vector<av_lib::AVFilterOutputSpec> sinks;
  for (const auto& output : outputs_) {
    const auto options = OutputOptions_(output.label);
    av_lib::AVFilterOutputSpec spec;
    if (output.media_type == static_cast<int32_t>(NvObjectType::Audio))
      spec.dest = av_lib::AVFilterDest_Audio::Build(options, nullptr, nullptr, nullptr);
    else if (output.media_type == static_cast<int32_t>(NvObjectType::Video))
      spec.dest = av_lib::AVFilterDest_Video::Build(options, nullptr, nullptr, nullptr);
    // The entry is added even if no destination was built for it, so that sinks[i] keeps standing
    // for outputs_[i].
    sinks.push_back(std::move(spec));
  }
  auto created = av_lib::AVFilterGraph_Complex::Create(description_, formats, sinks);
  if (!created || !created.Value()) return OrUnexpected(created.Error());
  auto outputFormats = created.Value()->OutputFormats_Get();
  // If the formats cannot be read, the list is empty and each output keeps the stream it had,
  // which after Init is null.
  const std::vector<NvFormat> made = outputFormats ? outputFormats.Value() : std::vector<NvFormat>{};
  for (size_t i = 0; i < made.size() && i < outputs_.size(); ++i) {
    outputs_[i].stream = OutputStream_(i, made[i]);
    // The new graph will reach an end of its own, so MediaGet may hand out an end-of-stream unit
    // again.
    outputs_[i].ended = false;
  }
  frames_processor_p_ = std::move(created).Value();
  HandlerStateSet(State::Ready, "");
  return {};
}

// The stream of output i: the identity of the first input (one input: also its stream info and
// programs), or the own source without inputs; after a rebuild that the first input did not cause,
// the output's previous identity.
std::shared_ptr<const IMediaUnit> MediaProcessorAV::OutputStream_(size_t index, const NvFormat& format) const {
  const ProcessorOutput& output = outputs_[index];
  IMediaObject::Uids uids;
  NvStreamInfo info;
  std::vector<NvProgram> programs;
  // DelayedFramesPut_ clears the frames it delivers, so the streams must be made before it runs.
  const std::shared_ptr<const IMediaUnit> first = inputs_.empty() ? nullptr : inputs_[0].pending;
  if (inputs_.empty()) {
    uids.src_uid = own_source_uid_;
    uids.stm_uid = NextUid();
  } else if (!first && output.stream) {
    // Consumers of the output keep seeing the stream uid they know although the graph behind it is
    // new.
    uids = output.stream->UidsGet();
    if (const NvStreamInfo* previous = output.stream->StreamInfoGet()) info = *previous;
    programs = output.stream->ProgramsGet();
  } else {
    if (first) uids = first->UidsGet();
    if (inputs_.size() == 1 && first) {
      if (const NvStreamInfo* inherited = first->StreamInfoGet()) info = *inherited;
      programs = first->ProgramsGet();
      const auto input = uids.stm_uid;
      // With one input of uid 7, output 0 keeps 7 and output 1 gets a uid mapped from 7 and 1, so
      // two outputs do not both take the input's uid. An input without a uid leads to a new one.
      uids.stm_uid = !input ? NextUid() : index == 0 ? *input : MappedUid(*input, index);
    } else {
      // What several inputs produce together is none of them, so the output gets a stream uid of
      // its own and keeps just the other uids of the first input.
      uids.stm_uid = NextUid();
    }
  }
  const auto options = OutputOptions_(output.label);
  info.name = output.label;
  // Recorded before av_stream_uid may replace the uid, so org_uid holds the one found above.
  info.org_uid = uids.stm_uid;
  if (const auto uid = options->ValueGetConst(NvKey("av_stream_uid")).value.ToUint64Opt()) uids.stm_uid = *uid;
  // The option decides first, then an index inherited from a single input, and last the output's
  // own position.
  const NvValue idx = options->ValueGetConst(NvKey("av_stream_idx")).value;
  if (idx.HasValue())
    info.idx = static_cast<uint32_t>(static_cast<int32_t>(idx.ToInt64(0)));
  else if (!(inputs_.size() == 1 && info.idx))
    info.idx = static_cast<uint32_t>(index);
  // Inherited metadata does not survive: it is replaced by a copy of av_metadata, or by null if
  // the option is absent.
  const auto metadata = options->ValueGetConst(NvKey("av_metadata")).value.ToConstNode();
  info.meta = metadata ? NodeCopy(NvValue::FromConstObject(metadata), true, {}) : nullptr;
  // If the factory fails the stream is null, which is why MediaGet tests it before making an
  // end-of-stream unit.
  auto unit = ObjectsFactoryGet()->UnitCreate(uids, format, info, options, std::move(programs), nullptr);
  return unit ? std::shared_ptr<const IMediaUnit>(unit.Value()) : nullptr;
}

// ---- input ----

std::error_code MediaProcessorAV::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                           const std::shared_ptr<INode>&) {
  // A frame must have a stream uid, to find its input, and a format, to compare with that input's.
  // These checks need nothing but the frame and run before the lock.
  const std::shared_ptr<const IMediaFrame> frame = QueryConstPtr<IMediaFrame>(unit);
  if (!frame) return make_error_code(NvError::InvalidCast);
  const auto uid = frame->UidsGet().stm_uid;
  if (!uid) return make_error_code(NvError::MissedStreamUid);
  const NvFormat* format = frame->FormatGet();
  if (!format) return make_error_code(NvError::MissedFormat);
  std::unique_lock lock(lock_);
  std::optional<size_t> index = InputByUid_(*uid);
  if (!index) {
    // A running graph has its inputs settled, so a frame of an unknown stream is refused. Before
    // that, the stream may still take a free input of its type.
    if (frames_processor_p_) return make_error_code(NvError::StreamNotInitialized);
    index = FreeInputByTypes_(format->MediaTypes());
    if (!index) return make_error_code(NvError::WrongStream);
  }
  ProcessorInput& input = inputs_[*index];
  if (LogFit(6)) Log(6, __LINE__, kPut, "(IN:%zd) Frame:%s", *index, ObjectDump(frame, true));
  if (frames_processor_p_) {
    // A stream-information frame describes the stream: it is no picture or sound to filter.
    if (NvFormat::Compare(&input.format, format) == 0) return IsStreamInfo(frame, false) ? std::error_code() : FramePut_(*index, frame);
    if (LogFit(3))
      Log(3, __LINE__, kPut, "(%zd) FORMAT Changed:%s->%s RESET GRAPH", *index, NvFormat::ToText(&input.format),
          NvFormat::ToText(format));
    // After this frames_processor_p_ is null, without which CanInitGraph_ below would refuse the
    // rebuild.
    GraphDrain_();
  }
  const std::shared_ptr<const IMediaUnit> previous = input.pending;
  input.stream_uid = *uid;
  input.format = *format;
  input.pending = frame;
  if (LogFit(6)) {
    const bool replace = previous && (static_cast<uint32_t>(previous->ObjectTypeGet()) & 0xAu) != 0;
    Log(6, __LINE__, kPut, "(IN:%zd) %s:%s (Prev:%s) Graph:%s", *index, replace ? "REPLACE" : "INIT",
        ObjectDump(frame, false), ObjectDump(previous, false), description_);
  }
  // Made on first need and kept over rebuilds, so the correction carries on across a format
  // change.
  if (!input.corrector && PropsGet({})->ValueGetConst(NvKey("av_correct_pts")).value.ToBool(false))
    input.corrector = std::make_shared<PtsCorrectorSync>(0, kCorrectorMinSamples, 0, 1000000);
  // This is no failure: the frame waits in its input until the others have a format too.
  if (!CanInitGraph_()) return {};
  if (const std::error_code error = InitGraphNoLock_()) {
    Log(2, __LINE__, kPut, "(%s, IN:%zd) InitGraphNoLock_() FAILED error=%s", description_, *index, ErrorText(error));
    return error;
  }
  return DelayedFramesPut_(*index);
}

// The frame (its time through the input's corrector) into the input's buffer source; an end of
// stream unwraps to no frame, which ends that source.
std::error_code MediaProcessorAV::FramePut_(size_t index, const std::shared_ptr<const IMediaFrame>& frame) {
  const ProcessorInput& input = inputs_[index];
  std::optional<int64_t> time;
  // The time is corrected only if the input has a corrector and the frame has a time. Otherwise
  // Unwrap is given no replacement time.
  if (const auto ts = UnitTime(frame); input.corrector && ts) time = input.corrector->Correct(index + 1, *ts, 0).first;
  // The graph's input counts in its own time base, so Unwrap needs that base. The callers make
  // sure that a graph exists.
  auto unwrapped = av_lib::frame::Unwrap(frame, time, frames_processor_p_->InputTimeBase_Get(index));
  if (!unwrapped) return OrUnexpected(unwrapped.Error());
  const std::error_code error = frames_processor_p_->Frame_Put(index, unwrapped.Value().frame.get(), 0);
  if (error && LogFit(2))
    Log(2, __LINE__, kPut, "(%s, IN:%zd) frames_processor_p_->Frame_Put(%s) = %s", description_, index,
        ObjectDump(frame, false), ErrorText(error));
  return error;
}

// Feeds a new graph the frames that waited in its inputs, in input order. The first failure stops
// the loop, and the failing frame and those after it stay pending. The index names the input whose
// frame completed the graph and serves the log line alone.
std::error_code MediaProcessorAV::DelayedFramesPut_(size_t index) {
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const auto frame = std::dynamic_pointer_cast<const IMediaFrame>(inputs_[i].pending);
    if (!frame) continue;
    // Such a frame has done its work by supplying the format the graph was built from, so it is
    // dropped unfiltered.
    if (IsStreamInfo(frame, false)) {
      inputs_[i].pending.reset();
      continue;
    }
    if (const std::error_code error = FramePut_(i, frame)) {
      if (LogFit(2))
        Log(2, __LINE__, kPut, "(IN:%zd) DELAYED frames_processor_p_->Frame_Put(%s) = %s, Graph:%s", index,
            ObjectDump(frame, false), ErrorText(error), description_);
      return error;
    }
    inputs_[i].pending.reset();
  }
  return {};
}

// Before a rebuild: every input of the old graph ends, and what its outputs still give waits in
// each output for MediaGet, with the stream it belonged to.
void MediaProcessorAV::GraphDrain_() {
  // A null frame ends an input. All inputs end before any output is read, so that filters which
  // hold frames back release them.
  for (size_t i = 0; i < inputs_.size(); ++i) frames_processor_p_->Frame_Put(i, nullptr, 0);
  for (size_t o = 0; o < outputs_.size(); ++o) {
    // Read now because the graph that knows the time base is gone when MediaGet wraps the queued
    // frames.
    const AVRational base = frames_processor_p_->OutputTimeBase_Get(o);
    for (;;) {
      auto got = frames_processor_p_->Frame_Get(o, 0, 0);
      if (!got || !got.Value()) break;
      // The output's stream is still the old one here; InitGraphNoLock_ replaces it afterwards.
      outputs_[o].drained.push_back({std::move(got).Value(), base, outputs_[o].stream});
    }
  }
  frames_processor_p_.reset();
}

// ---- output ----

MediaProcessorAV::UnitResult MediaProcessorAV::MediaGet(std::optional<uint64_t> output, const std::shared_ptr<INode>&) {
  std::unique_lock lock(lock_);
  const size_t index = static_cast<size_t>(output.value_or(0));
  // Looked at before the test for a running graph, so queued frames can be fetched even while the
  // rebuild waits for input or has failed.
  if (index < outputs_.size() && !outputs_[index].drained.empty()) {
    // The frame leaves the queue before it is wrapped, so one that cannot be wrapped is reported
    // once and does not block those behind it.
    DrainedFrame drained = std::move(outputs_[index].drained.front());
    outputs_[index].drained.erase(outputs_[index].drained.begin());
    auto wrapped = av_lib::frame::Wrap(std::move(drained.frame), drained.stream.get(), drained.base);
    if (!wrapped) return UnitResult(wrapped.Error());
    return std::shared_ptr<const IMediaUnit>(std::move(wrapped).Value());
  }
  if (!frames_processor_p_) return make_error_code(NvError::InBlankState);
  if (index >= outputs_.size()) return make_error_code(NvError::InvalidIndex);
  auto got = frames_processor_p_->Frame_Get(index, 0, 0);
  // The graph's end reaches the stream's consumers as one end-of-stream unit, then FFmpeg's end.
  if (!got && got.Error() == av_lib::AVErrorCode(AVERROR_EOF) && !outputs_[index].ended && outputs_[index].stream) {
    // The next call skips this branch and returns FFmpeg's end-of-file error.
    outputs_[index].ended = true;
    return EndFrame(outputs_[index].stream);
  }
  if (!got) return UnitResult(got.Error());
  // No frame and no error means that the graph has nothing ready at the moment.
  if (!got.Value()) return UnitResult(std::error_code());
  auto wrapped = av_lib::frame::Wrap(std::move(got).Value(), outputs_[index].stream.get(),
                                     frames_processor_p_->OutputTimeBase_Get(index));
  if (!wrapped) return UnitResult(wrapped.Error());
  return std::shared_ptr<const IMediaUnit>(std::move(wrapped).Value());
}

// ---- commands, streams and closing ----

nvbase::NvResult<std::shared_ptr<INode>> MediaProcessorAV::CommandsExecute(const std::shared_ptr<INode>& commands) {
  // Expects a map from filter target to a list of maps, each from command name to argument. For
  // {"volume": [{"volume": "0.5"}]} the target volume is sent the command volume with the argument
  // 0.5 and list position 0. The filters' answers replace the arguments in the caller's tree,
  // while the returned copy is taken before anything is sent.
  if (!commands) return av::GenericError(EINVAL);
  std::unique_lock lock(lock_);
  if (!frames_processor_p_) return av::GenericError(EAGAIN);
  const std::shared_ptr<INode> copy = NodeCopy(NvValue::FromObject(commands), true, {});
  std::vector<std::string> targets;
  copy->ValuesForEachConst([&](const NvKey& key, const INode::Timed&) {
    if (const auto name = key.Name()) targets.emplace_back(*name);
    return false;  // go on
  });
  for (const std::string& target : targets) {
    const auto list = NodeBelow(commands, NvKeyPath::FromText(target));
    if (!list || list->NodeKind() != 2) continue;  // a map or a plain value addresses no filter
    for (uint64_t n = 0; n < list->ValuesCount(); ++n) {
      const auto map = list->ValueGet(NvKey(n)).value.ToNode();
      if (!map || map->NodeKind() != 1) continue;
      // The names are collected first because the answers are written into the same map, which
      // must not change while it is being walked.
      std::vector<std::string> names;
      map->ValuesForEachConst([&](const NvKey& key, const INode::Timed&) {
        if (const auto name = key.Name()) names.emplace_back(*name);
        return false;  // go on
      });
      for (const std::string& name : names) {
        const std::string argument = map->ValueGetConst(NvKey(name)).value.ToString(std::string());
        auto sent = frames_processor_p_->Command_Send(target, static_cast<int>(n), name, argument, kResponseSize);
        // A failed command does not stop the others. Its answer becomes the text "error:" followed
        // by the error number.
        const std::string answer =
            sent.HasValue() ? sent.Value() : "error:" + std::to_string(OrUnexpected(sent.Error()).value());
        map->ValueSet(NvKey(name), NvValue::FromString(answer));
      }
    }
  }
  return copy;
}

// Gives one entry for each input whatever the selection says, so list positions equal input
// indexes. An entry is null if the factory fails or the input has no media type.
StreamUnits MediaProcessorAV::InputStreamsGet(const std::vector<uint64_t>&) const {
  std::shared_lock lock(lock_);
  StreamUnits units;
  for (const auto& input : inputs_) {
    std::shared_ptr<const IMediaUnit> unit;
    if (input.pending) {
      auto copy = ObjectsFactoryGet()->UnitCreateFrom(input.pending.get(), {}, std::nullopt, std::nullopt, std::nullopt,
                                                      nullptr, nullptr, {});
      if (copy) unit = copy.Value();
    } else if (input.format.MediaTypes() != NvObjectType::None) {
      // No unit is waiting, so the input is described by its format and pad label, without uids.
      NvStreamInfo info;
      info.name = input.label;
      auto made = ObjectsFactoryGet()->UnitCreate({}, input.format, info, {}, {}, nullptr);
      if (made) unit = made.Value();
    }
    units.push_back(std::move(unit));
  }
  return units;
}

// One entry for each output, null until a graph has given it a stream.
StreamUnits MediaProcessorAV::OutputStreamsGet(const std::vector<uint64_t>&) const {
  std::shared_lock lock(lock_);
  StreamUnits units;
  for (const auto& output : outputs_) units.push_back(output.stream);
  return units;
}

// Drops the graph, the bindings and any queued frames not fetched yet. The inner scope ends first,
// so the base Close runs without lock_ held.
int64_t MediaProcessorAV::Close() {
  {
    std::unique_lock lock(lock_);
    frames_processor_p_.reset();
    inputs_.clear();
    outputs_.clear();
  }
  return MediaHandlerBase::Close();
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaProcessorAV(const IMediaHandler::Specs& specs,
                                                                        const std::shared_ptr<const INode>& config,
                                                                        std::string_view name,
                                                                        std::shared_ptr<const IData> events,
                                                                        std::shared_ptr<INode> stat) {
  return av::CreateHandler<MediaProcessorAV>(specs, config, name, std::move(events), std::move(stat));
}

}  // namespace nvkit::impl::handlers

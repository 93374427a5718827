/*
 * Adapts a media mixer to the life cycle of a container scheme item. Init picks a way to open the
 * mixer from the url and props, hands it the output format and only then reports Ready. Activation
 * starts the mixer and deactivation stops it, while the stream and media calls go straight through
 * to it. The mixer sits in an atomic pointer that Init can replace, so a method loads it once into
 * a local and works on that copy for the rest of the call. The pointer can be null, which the
 * methods answer with an error or an empty result.
 */
#include "src/complex/mixer/media_mixer_handler.h"

#include <string>
#include <utility>

#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Clock.h"
#include "nvkit/runtime/Utils.h"
#include "src/complex/mixer/media_mixer_impl.h"
#include "src/functions/mixer_functions.h"
#include "src/handlers/av/handler_av_common.h"

namespace nvkit::impl::handlers {
namespace {

std::error_code Err(NvError error) { return make_error_code(error); }

// The creation data's read-only clock, else its clock, else a new basic clock over the steady time.
std::shared_ptr<const IClock> MixerClockOf(const IData* events) {
  // The const clock is asked for first, so creation data holding both kinds gives the read-only
  // one. The fallback makes a new clock on each call, so two calls without a supplied clock do not
  // share one.
  if (auto clock = DataObjectGet<const IClock>(events)) return clock;
  if (auto clock = DataObjectGet<IClock>(events)) return clock;
  return std::make_shared<ClockBasic>();
}

std::shared_ptr<IMediaMixer> MixerOf(const IData* events, const std::shared_ptr<INode>& props) {
  const std::shared_ptr<const IClock> clock = MixerClockOf(events);
  return MediaMixer::Create(props, clock.get());
}

OpenTarget TargetOf(const IContainerScheme::Source& source) {
  // A source that holds something other than a string gives an empty target, which leaves the
  // props to supply the address.
  const auto* url = std::get_if<std::string>(&source);
  return url ? OpenTarget(*url) : OpenTarget();
}

// The init props' "mixer_config"; null when there is none.
std::shared_ptr<INode> MixerConfigOf(const std::shared_ptr<INode>& initProps) {
  return initProps ? initProps->ValueGet(NvKey("mixer_config")).value.ToNode() : nullptr;
}

}  // namespace

// A mixer exists from construction on, so the interface queries and the background path of Init
// have one to work with before any state has been loaded. The base comes first in the list because
// CreationData and PropsGet belong to it.
MediaMixerHandler::MediaMixerHandler(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                                     std::string_view name, std::shared_ptr<const IData> events,
                                     std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)),
      mixer_(MixerOf(CreationData().get(), PropsGet({}))) {}

// std::any gives back only the exact type put in, so the pointer is converted to the interface
// asked for before it is returned. With no mixer held, the answer contains a null pointer of that
// type and is not an empty any. Other ids go to the base.
std::any MediaMixerHandler::Query(uint64_t iid) {
  const std::shared_ptr<IMediaMixer> mixer = mixer_.load();
  if (iid == InterfaceId<IMediaMixer>) return mixer;
  if (iid == InterfaceId<IMediaMixerSources>) return std::shared_ptr<IMediaMixerSources>(mixer);
  if (iid == InterfaceId<IMediaMixerOverlays>) return std::shared_ptr<IMediaMixerOverlays>(mixer);
  if (iid == InterfaceId<IMediaMixerControl>) return std::shared_ptr<IMediaMixerControl>(mixer);
  return MediaHandlerBase::Query(iid);
}

// Answers the ids of the const interfaces only; the ids without const belong to Query.
std::any MediaMixerHandler::QueryConst(uint64_t iid) const {
  const std::shared_ptr<const IMediaMixer> mixer = mixer_.load();
  if (iid == InterfaceId<const IMediaMixer>) return mixer;
  if (iid == InterfaceId<const IMediaMixerSources>) return std::shared_ptr<const IMediaMixerSources>(mixer);
  if (iid == InterfaceId<const IMediaMixerOverlays>) return std::shared_ptr<const IMediaMixerOverlays>(mixer);
  if (iid == InterfaceId<const IMediaMixerControl>) return std::shared_ptr<const IMediaMixerControl>(mixer);
  return MediaHandlerBase::QueryConst(iid);
}

nvbase::NvResult<StreamUnits> MediaMixerHandler::Init(IContainerScheme::Source source,
                                                      const std::shared_ptr<INode>& initProps,
                                                      const StreamUnits& streams) {
  // Init is accepted on a new handler or after Close. The props are merged before the mixer is
  // opened, so opening already runs with them in place.
  const State now = HandlerStateGet();
  if (now != State::Blank && now != State::Closed) return Err(NvError::AlreadyInit);
  if (initProps) NodeMergeInto(initProps, PropsGet({}), true);
  if (const std::error_code error = MixerOpen_(source, initProps)) return error;
  // Loaded only after MixerOpen_, which may have put another mixer in place. Null here means that
  // the rebuild gave neither a mixer nor an error.
  const std::shared_ptr<IMediaMixer> mixer = mixer_.load();
  if (!mixer) return Err(NvError::Unexpected);
  // A mixer rebuilt from a state comes initialised with the state's format.
  if (mixer->StateGet() != MixerState::kReady)
    if (const std::error_code error = mixer->FormatSet(output_format_, nullptr).Error()) return error;
  // Ready is set as the last step, so the error returns above leave the handler in Blank or Closed
  // and Init can be called again.
  HandlerStateSet(State::Ready, "MediaMixerHandler::Init");
  return streams;
}

// By the url: a ".mixer.json" state file, JSON text of a state, a media address for the background,
// or, without one, the init props' "mixer_config" state.
std::error_code MediaMixerHandler::MixerOpen_(const IContainerScheme::Source& source,
                                              const std::shared_ptr<INode>& initProps) {
  // The tests below run from the most specific to the least: "a.mixer.json" is loaded as a file,
  // text with a brace anywhere in it is parsed as JSON, other text that is not empty is a media
  // address, and an empty url falls back to the props. The suffix must be tested before the
  // general address case, which would otherwise take the file name as media.
  const std::string url = OpenUrlGet(TargetOf(source), initProps);
  // A rebuilt mixer runs on the handler's clock too, as the one made at construction does.
  const std::shared_ptr<const IClock> clock = MixerClockOf(CreationData().get());
  if (nvutils::str_is_postfix(url, ".mixer.json")) {
    // Empty text is answered with NotFound, so a state file without content does not reach the
    // JSON parser.
    const std::string text = nvutils::str_load(url, 1);
    if (text.empty()) return Err(NvError::NotFound);
    return MixerAdopt_(nvmixer::CreateMixerFromJson(text, clock.get()));
  }
  if (url.find('{') != std::string::npos) return MixerAdopt_(nvmixer::CreateMixerFromJson(url, clock.get()));
  if (!url.empty()) return BackgroundOpen_(source, initProps);
  return MixerAdopt_(nvmixer::CreateMixerFromState(MixerConfigOf(initProps), clock.get()));
}

// A rebuilt mixer replaces the one held; a result with neither mixer nor error leaves none.
std::error_code MediaMixerHandler::MixerAdopt_(nvbase::NvResult<std::shared_ptr<IMediaMixer>> made) {
  // An error returns before the store, so the mixer held until now stays in use.
  if (made.Error()) return made.Error();
  mixer_.store(made.HasValue() ? std::move(made).Value() : nullptr);
  return {};
}

// The media becomes the mixer's background, and the output format takes the background's parts.
std::error_code MediaMixerHandler::BackgroundOpen_(const IContainerScheme::Source& source,
                                                   const std::shared_ptr<INode>& initProps) {
  // Without a media description this succeeds and sets no background; Init then gives the mixer
  // output_format_ as it stands.
  const std::optional<Media> media = MediaFromProps(TargetOf(source), initProps);
  if (!media) return {};
  const std::shared_ptr<IMediaMixer> mixer = mixer_.load();
  if (!mixer) return Err(NvError::Unexpected);
  nvbase::NvResult<SourceInfo> background = mixer->BackgroundSet(*media, nullptr);
  if (!background.HasValue()) return OrUnexpected(background.Error());
  // Only the video, audio and subtitle parts are taken over, the same three that the mixer's
  // FormatSet copies.
  const NvFormat& format = background.Value().format;
  output_format_.video = format.video;
  output_format_.audio = format.audio;
  output_format_.subtitle = format.subtitle;
  return {};
}

// The mixer is closed but stays held. Its own Close returns it to kBlank, the state FormatSet
// demands, so a later Init with a media address can use the same object again.
int64_t MediaMixerHandler::Close() {
  const int64_t closed = MediaHandlerBase::Close();
  if (const std::shared_ptr<IMediaMixer> mixer = mixer_.load()) mixer->Close();
  return closed;
}

StreamUnits MediaMixerHandler::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  const std::shared_ptr<IMediaMixer> mixer = mixer_.load();
  return mixer ? mixer->OutputStreamsGet(selection) : StreamUnits{};
}

std::shared_ptr<const IMediaUnit> MediaMixerHandler::OutputStreamGet(uint64_t streamUid) const {
  const std::shared_ptr<IMediaMixer> mixer = mixer_.load();
  return mixer ? mixer->OutputStreamGet(streamUid) : nullptr;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaMixerHandler::MediaGet(
    std::optional<uint64_t> streamUid, const std::shared_ptr<INode>& hints) {
  const std::shared_ptr<IMediaMixer> mixer = mixer_.load();
  if (!mixer) return Err(NvError::NoOutputStreams);
  return mixer->MediaGet(streamUid, hints);
}

// A running mixer is left as it is; an initialised one is started, once the handler is Ready.
nvbase::NvResult<State> MediaMixerHandler::OnActiveStart(std::string_view details) {
  // A missing mixer counts as blank and so fails the kReady test below, which is what allows the
  // later use of the pointer without another null check.
  const std::shared_ptr<IMediaMixer> mixer = mixer_.load();
  const MixerState mixing = mixer ? mixer->StateGet() : MixerState::kBlank;
  if (mixing == MixerState::kRunning) return State::Running;
  const State now = HandlerStateGet();
  if (mixing != MixerState::kReady || (now != State::Ready && now != State::Running))
    return Err(NvError::NotInitialized);
  if (const std::error_code error = mixer->Start(std::nullopt).Error()) return error;
  HandlerStateSet(State::Running, "MediaMixerHandler::OnActiveStart");
  return MediaHandlerBase::OnActiveStart(details);
}

nvbase::NvResult<State> MediaMixerHandler::OnActiveStop(std::string_view details) {
  // The mixer's answer is not passed on, so stopping one that is not running still reaches the
  // base. A stopped mixer is kReady again and can be started by the next OnActiveStart without
  // another Init.
  if (const std::shared_ptr<IMediaMixer> mixer = mixer_.load()) mixer->Stop();
  return MediaHandlerBase::OnActiveStop(details);
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaMixerHandler(const IMediaHandler::Specs& specs,
                                                                         const std::shared_ptr<const INode>& config,
                                                                         std::string_view name,
                                                                         std::shared_ptr<const IData> events,
                                                                         std::shared_ptr<INode> stat) {
  return av::CreateHandler<MediaMixerHandler>(specs, config, name, std::move(events), std::move(stat));
}

}  // namespace nvkit::impl::handlers

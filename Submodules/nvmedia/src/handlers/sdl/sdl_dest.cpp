/*
 * Plays the audio units of a media pipeline on an SDL output device. Init reads the device name,
 * opens a renderer and claims one audio stream; MediaPut then filters each unit, and PutLocked_
 * turns it into an audio block, hands that to the renderer and times the call. Before a successful
 * Init, and again after Close, puts are refused with NotInitialized. One mutex guards the renderer
 * and the counters, so Init, Close and playing exclude one another.
 */
#include "src/handlers/sdl/sdl_dest.h"

#include <chrono>
#include <string>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/runtime/Utils.h"
#include "src/devices/sdl/sdl_device_enumerator.h"
#include "src/devices/sdl/sdl_init.h"
#include "src/devices/sdl/sdl_renderer.h"

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/handlers/sdl/sdl_dest";
constexpr const char* kInit = "nvkit::impl::handlers::MediaDestSDL::Init";
constexpr const char* kSetup = "nvkit::impl::handlers::MediaDestSDL::SetupSDLDevice_";
constexpr const char* kGrab = "nvkit::impl::handlers::MediaDestSDL::GrabStreamProperties_";
constexpr const char* kPut = "nvkit::impl::handlers::MediaDestSDL::MediaPut";
constexpr const char* kStats = "nvkit::impl::handlers::MediaDestSDL::UpdateStatistics_";
constexpr const char* kClose = "nvkit::impl::handlers::MediaDestSDL::Close";
constexpr uint64_t kStatsEvery = 100;

std::error_code Err(NvError error) { return make_error_code(error); }

// Tests the audio bit instead of comparing for equality, so a type that carries further bits
// besides Audio still passes.
bool IsAudio(const IMediaObject& unit) {
  return (static_cast<uint32_t>(unit.ObjectTypeGet()) & static_cast<uint32_t>(NvObjectType::Audio)) != 0;
}

// Units that carry samples which are not to be played, and the log line's head for them: a stream's
// announcement (a copy of its first frame, which comes next on its own) or description, accepted so
// that the stream is taken; and the end of a stream, which a decoder makes from its last frame.
const char* NotPlayed(const std::shared_ptr<const IMediaObject>& unit) {
  if (IsStreamInfo(unit, false)) return "NEW STERAM INFO (ignore)";
  if (IsEndOfStream(unit, false)) return "END OF STREAM (ignore)";
  return nullptr;
}

}  // namespace

MediaDestSDL::MediaDestSDL(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                           std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)) {}

// The teardown runs here because renderer_ and lock_ still exist in this destructor body; by the
// time the base's destructor runs they are gone.
MediaDestSDL::~MediaDestSDL() { CloseForTeardown(); }

// Every check comes before the renderer is made, and ready_ and the Ready state are set last, so
// an early return never announces a usable handler.
nvbase::NvResult<StreamUnits> MediaDestSDL::Init(IContainerScheme::Source source,
                                                 const std::shared_ptr<INode>& initProps, const StreamUnits& streams) {
  SdlLog(6, __LINE__, kSource, kInit, "MediaDestSDL::Init");
  std::lock_guard lock(lock_);
  const State now = HandlerStateGet();
  // A handler that is already Ready is refused here; it has to go through Close first, which sets
  // Closed.
  if (now != State::Error && now != State::Blank && now != State::Closed)
    return std::make_error_code(std::errc::operation_not_permitted);
  // The source is a variant, and only its string alternative can name a device.
  const auto* url = std::get_if<std::string>(&source);
  if (!url) return Err(NvError::OpenUrlMissed);
  if (nvutils::is_protocols(*url, {"sdl"}) == 0) return Err(NvError::InvalidArgument);
  const std::string name = DeviceFromUrl(*url, initProps).device_name;
  if (name.empty()) return Err(NvError::InvalidArgument);
  device_.name = name;
  SetupSDLDevice_(initProps);
  auto renderer = CreateAudioRenderer(device_);
  if (!renderer) return renderer.Error();
  renderer_ = std::move(renderer.Value());
  StreamUnits remaining = GrabStreamProperties_(streams);
  // MediaPut reads this flag before it takes the lock, so it is raised only once renderer_ is in
  // place.
  ready_ = true;
  HandlerStateSet(State::Ready, "MediaDestSDL::Created");
  return remaining;
}

// The device record for the API "sdl" with the first format the device list gives for its name.
void MediaDestSDL::SetupSDLDevice_(const std::shared_ptr<const INode>&) {
  SdlLog(6, __LINE__, kSource, kSetup, "Setting up SDL device");
  device_.api = "sdl";
  device_.kind = DeviceKind::kAudio | DeviceKind::kOutput;
  if (device_.name.empty()) device_.name = "default_playback";
  std::unique_ptr<IDeviceEnumerator> enumerator = CreateDeviceEnumerator("sdl");
  if (!enumerator) return;
  // The first entry of that name decides, and its first format is taken, or an empty NvFormat when
  // it lists none. A name that is not listed is no error here; Init still tries to create the
  // renderer.
  for (const DeviceInfo& entry : enumerator->DevicesList()) {
    if (entry.name != device_.name) continue;
    device_.format = entry.formats.empty() ? NvFormat{} : entry.formats.front();
    return;
  }
}

// Claims the first audio stream that StreamAdd accepts and returns the others in their order: from
// {video, audio A, audio B} it takes A and returns {video, audio B}. If A is refused, B is tried
// next. With no audio stream taken the whole list comes back and Init still succeeds.
StreamUnits MediaDestSDL::GrabStreamProperties_(const StreamUnits& streams) {
  for (size_t i = 0; i < streams.size(); ++i) {
    const std::shared_ptr<const IMediaUnit>& unit = streams[i];
    if (!unit || !unit->FormatGet() || !unit->FormatGet()->AudioConst()) continue;
    auto added = InputStreams().StreamAdd(unit, std::any());
    if (!added) {
      SdlLog(2, __LINE__, kSource, kGrab, "Failed to add audio stream to props: %s", ErrorText(added.Error()));
      continue;
    }
    StreamUnits rest = streams;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    return rest;
  }
  SdlLog(3, __LINE__, kSource, kGrab, "No audio streams found for SDL destination");
  return streams;
}

// The order of the tests matters: a null or non-audio unit is an error, while an audio unit that
// NotPlayed names is answered with success and never reaches the renderer or the counters.
std::error_code MediaDestSDL::MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) {
  if (!ready_) return Err(NvError::NotInitialized);
  if (!unit || !IsAudio(*unit)) {
    SdlLog(3, __LINE__, kSource, kPut, "MediaDestSDL received non-audio media, ignoring");
    return Err(NvError::UnsupportedMediatype);
  }
  if (const char* skipped = NotPlayed(unit)) {
    // The level is tested first so that ObjectDump does not build its text for a line nobody logs.
    if (LoggerLibrary::Instance().IsFit(6))
      SdlLog(6, __LINE__, kSource, kPut, "%s:%s", skipped, ObjectDump(unit, false));
    return {};
  }
  // Held through the renderer call, so Close cannot drop the renderer while a frame is being
  // handed over.
  std::lock_guard lock(lock_);
  // A Close may have come between the test above and the lock.
  if (!ready_ || !renderer_) return Err(NvError::NotInitialized);
  return PutLocked_(*unit);
}

// Hands the unit's samples to the renderer and counts the answer; the caller holds the mutex.
std::error_code MediaDestSDL::PutLocked_(const IMediaObject& unit) {
  auto block = NvAudioBlock::FromFrame(QueryConstPtr<IMediaFrame>(&unit));
  // A unit that cannot be made into an audio block returns its error without counting as dropped;
  // dropped_ counts only what the renderer refused.
  if (!block) {
    SdlLog(2, __LINE__, kSource, kPut, "Failed to cast media to audio frame");
    return block.Error();
  }
  // The time covers PutAudio alone, not the conversion above, and only successful calls enter the
  // average.
  const auto start = std::chrono::steady_clock::now();
  auto put = renderer_->PutAudio(block.Value().get(), 0);
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  if (!put) {
    SdlLog(2, __LINE__, kSource, kPut, "Failed to put audio frame: %s", ErrorText(put.Error()));
    ++dropped_;
    return put.Error();
  }
  put_times_.Add(took.count());
  // Runs before frames_ goes up, so the line counts the frames played before this one: the 101st
  // successful put logs frames=100.
  UpdateStatistics_();
  ++frames_;
  return {};
}

void MediaDestSDL::UpdateStatistics_() {
  // Without the zero test the very first frame would log, since 0 % 100 is 0.
  if (frames_ == 0 || frames_ % kStatsEvery != 0) return;
  SdlLog(6, __LINE__, kSource, kStats, "SDL Dest stats: frames=%zu, dropped=%zu, avg_time=%.1f us", frames_, dropped_,
      put_times_.Snapshot().average);
}

// Works from any state and returns 0 in each case; a repeated call finds no renderer and just
// resets the rest again.
int64_t MediaDestSDL::Close() {
  SdlLog(6, __LINE__, kSource, kClose, "MediaDestSDL::Close");
  std::lock_guard lock(lock_);
  if (renderer_) {
    renderer_->Close();
    renderer_.reset();
  }
  ready_ = false;
  frames_ = 0;
  dropped_ = 0;
  // Closed, so that a later Init is accepted.
  HandlerStateSet(State::Closed, "MediaDestSDL::Close");
  SdlLog(6, __LINE__, kSource, kClose, "MediaDestSDL::Close completed");
  return 0;
}

// Only builds the object; the device name is checked and the renderer made in Init, so those
// errors show up there.
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaDestSDL(const IMediaHandler::Specs& specs,
                                                                    const std::shared_ptr<const INode>& config,
                                                                    std::string_view name,
                                                                    std::shared_ptr<const IData> events,
                                                                    std::shared_ptr<INode> stat) {
  return std::shared_ptr<IMediaHandler>(
      std::make_shared<MediaDestSDL>(specs, config, name, std::move(events), std::move(stat)));
}

}  // namespace nvkit::impl::handlers

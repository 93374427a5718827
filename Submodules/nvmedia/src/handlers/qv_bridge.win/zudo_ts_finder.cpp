#include "src/handlers/qv_bridge.win/zudo_ts_finder.h"

#include <utility>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "atlbase.h"
#include "nvkit/com/ComCalls.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Utils.h"
#include "src/handlers/qv_bridge.win/com_helpers.h"
#include "src/handlers/qv_bridge.win/qv_formats.h"

namespace nvkit::qv_bridge {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/handlers/qv_bridge.win/zudo_ts_finder";

// Bits of the sender interfaces a sender answers.
enum SenderFaces : int { kSenderPush = 1, kSenderSource = 2, kSenderQvSource = 4 };

int SenderFacesOf(IUnknown* sender) {
  if (!sender) return 0;
  int faces = 0;
  const std::pair<const IID*, int> asked[] = {
      {&IID_IVxSender_I, kSenderPush}, {&IID_IVxSource_I, kSenderSource}, {&IID_IQvSource_I, kSenderQvSource}};
  for (const auto& [iid, bit] : asked) {
    IUnknown* face = nullptr;
    if (SUCCEEDED(sender->QueryInterface(*iid, reinterpret_cast<void**>(&face))) && face) {
      face->Release();
      faces |= bit;
    }
  }
  return faces;
}

// "fmt_v:... " for a valid picture format, then "fmt_a:..." for a valid sound format.
std::string SenderDescription(const VX_VID_PROPS& video, const VX_AUD_PROPS& audio) {
  std::string text;
  const QvVideoFormat picture = VideoFormatFromQv(QvVideoDescription{video, {}, {}, {}, {}});
  if (NvVideoFormat::IsValid(&picture.format)) text = NvVideoFormat::ToString(&picture.format) + " ";
  const NvAudioFormat sound = AudioFormatFromQv(audio);
  if (NvAudioFormat::IsValid(&sound)) text += NvAudioFormat::ToString(&sound);
  return text;
}

// The entries of the map whose name holds the text.
SendersMap Matching(const SendersMap& map, std::string_view text, bool ignoreCase) {
  if (text.empty()) return map;
  SendersMap found;
  for (const auto& [name, description] : map)
    if (nvutils::str_find(name, text, ignoreCase, 0) >= 0) found.emplace(name, description);
  return found;
}

}  // namespace

ZrLinkFinder::ZrLinkFinder(bool startNow, const ISyncGenerator& generator)
    : generator_(generator), worker_(WorkerCreate({"zr_link_finder"})) {
  if (startNow) Start({}, "zudo", nullptr);
}

ZrLinkFinder::~ZrLinkFinder() {
  Stop();
  worker_.reset();
}

std::error_code ZrLinkFinder::Start(FinderCallback callback, std::string_view, const std::shared_ptr<const INode>&) {
  IVxSenders* senders = nullptr;
  if (FAILED(com_helpers::CreateInstanceMT(&senders, CLSID_QvFactory)) || !senders)
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  {
    std::lock_guard pause(pause_lock_);
    stopping_ = false;
  }
  // The task owns one reference on the list, released in the apartment once polling ends.
  auto held = std::shared_ptr<IVxSenders*>(new IVxSenders*(senders), [](IVxSenders** slot) {
    com_helpers::ReleaseOnMtaOrHere(slot);
    delete slot;
  });
  task_ = worker_ ? worker_->TaskAdd([this, held, callback = std::move(callback)] {
    if (Scan(*held, callback) || !Pause()) return IWorker::RepeatType::kDone;
    return IWorker::RepeatType::kAgain;
  })
                  : 0;
  return {};
}

bool ZrLinkFinder::Pause() {
  std::unique_lock pause(pause_lock_);
  const int64_t until = generator_.TimeGet() + kPollPause;
  while (!stopping_ && generator_.TimeGet() < until) generator_.WaitUntil(pause_cv_, pause, until);
  return !stopping_;
}

void ZrLinkFinder::Stop() {
  {
    std::lock_guard pause(pause_lock_);
    stopping_ = true;
  }
  pause_cv_.notify_all();
  if (!worker_ || !task_) return;
  auto [status, completion] = worker_->TaskCancel(task_);
  if (status == IWorker::CancelStatus::kRunning && !worker_->IsOwnThread() && completion.valid()) completion.wait();
  task_ = 0;
}

bool ZrLinkFinder::Scan(IVxSenders* senders, const FinderCallback& callback) {
  SendersMap fresh;
  LONG count = 0;
  if (senders && SUCCEEDED(senders->SendersGetCount(&count))) {
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name;
      VX_VID_PROPS video{};
      VX_AUD_PROPS audio{};
      if (FAILED(senders->SendersGetByIndex(i, &name, &video, &audio))) continue;
      CComPtr<IUnknown> sender;
      senders->SendersGet(name, &sender);
      if (!SenderFacesOf(sender) || name.Length() == 0) continue;
      fresh.emplace(BstrToUtf8(name), SenderDescription(video, audio));
    }
  }
  return UpdateSourcesMap_(fresh, callback);
}

bool ZrLinkFinder::UpdateSourcesMap_(const SendersMap& fresh, const FinderCallback& callback) {
  std::lock_guard lock(lock_);
  SendersMap added;
  SendersMap removed = sources_;
  for (const auto& [name, description] : fresh) {
    if (sources_.emplace(name, description).second)
      added.emplace(name, description);
    else
      removed.erase(name);
  }
  for (const auto& [name, description] : removed) sources_.erase(name);
  if (added.empty() && removed.empty()) return false;
  auto& log = LoggerLibrary::Instance();
  if (log.IsFit(6))
    log.Trace(6, __LINE__, kSource, "nvkit::qv_bridge::ZrLinkFinder::UpdateSourcesMap_", "ts:// Updated: ADDED:%zd REMOVED:%zd",
              added.size(), removed.size());
  return callback ? callback("zudo", sources_, added, removed) : false;
}

SendersMap ZrLinkFinder::MediaGet(const std::set<std::string>& protocols, std::string_view text, bool ignoreCase) const {
  if (!protocols.empty() && !protocols.count("zudo") && !protocols.count("ts")) return {};
  std::lock_guard lock(lock_);
  return Matching(sources_, text, ignoreCase);
}

}  // namespace nvkit::qv_bridge

// An active container against GStreamer in the same run: N small units put into a serial container
// of three pass-through items (each behind its active-handler wrapper, one link between each two)
// and taken from the container's output, and gst-launch-1.0 moving N buffers from fakesrc through
// three identity elements, each behind a queue (a thread of its own), into fakesink. One unit
// object is put again and again, so that the hops are timed, not allocation. Prints units per second
// of both and their ratio.
//   build/bin/container_bench [--units N]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace {

using namespace nvkit;
using SteadyClock = std::chrono::steady_clock;

constexpr char kRelayType[] = "bench_relay";

// Takes every stream offered and pushes each unit on as it comes.
class Relay final : public impl::handlers::MediaHandlerBase<Relay> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  ~Relay() override { CloseForTeardown(); }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&,
                                     const StreamUnits& streams) override {
    streams_ = streams;
    HandlerStateSet(State::Ready, "Relay::Init");
    return StreamUnits{};
  }
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return streams_; }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return streams_; }
  bool ActivePushSet(ActivePush push) override {
    std::atomic_store(&push_, std::make_shared<ActivePush>(std::move(push)));
    return true;
  }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    if (!unit || IsStreamInfo(unit, false)) return {};
    const auto push = std::atomic_load(&push_);
    const auto pushed = push && *push ? (*push)(unit) : std::nullopt;
    return pushed ? *pushed : make_error_code(NvError::Repeat);
  }

 private:
  StreamUnits streams_;
  std::shared_ptr<ActivePush> push_;
};

void RelayRegister() {
  IMediaHandler::Specs specs;
  specs.category = HandlerCategory::kProcessor;
  specs.type_name = kRelayType;
  specs.input_types = specs.output_types = 0xF0E;
  specs.creator = [](const IMediaHandler::Specs& record, const std::shared_ptr<const INode>& config, std::string_view name,
                     std::shared_ptr<const IData> events,
                     std::shared_ptr<INode> stat) -> nvbase::NvResult<std::shared_ptr<IMediaHandler>> {
    return std::shared_ptr<IMediaHandler>(std::make_shared<Relay>(record, config, name, std::move(events), std::move(stat)));
  };
  HandlersFactoryGet()->HandlerRegister(std::move(specs));
}

std::shared_ptr<IMediaUnit> StreamOf(uint64_t uid) {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 64;
  video.height = 32;
  IMediaObject::Uids uids;
  uids.stm_uid = uid;
  return ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, {}, {}, nullptr).Value();
}

double Seconds(SteadyClock::time_point since) {
  return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// Units per second through the serial container; 0 when it could not run.
double ContainerRun(size_t units) {
  const std::string relay = std::string(R"({"handler_type":")") + kRelayType + "\"";
  const std::string json = R"({"handler_type":"serial_container","container_items":[)" + relay + R"(,"name":"a"},)" +
                           relay + R"(,"name":"b"},)" + relay + R"(,"name":"c"}]})";
  auto made = HandlerCreateFromJson(json, nullptr);
  const auto container = made ? QueryPtr<IActiveContainer>(made.Value()) : nullptr;
  if (!container) return 0;
  const auto stream = StreamOf(7);
  if (container->Init({}, nullptr, {stream}).KindGet() == nvbase::NvResult<StreamUnits>::Kind::kError) return 0;

  std::atomic<size_t> arrived{0};
  std::promise<void> all;
  IActiveOutput::LinkFactory factory = [&](const std::shared_ptr<const IMediaObject>&) -> std::optional<std::shared_ptr<ILink>> {
    auto link = nvlink::CreateActiveLink(
        [&](const ILink::Info*, const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t>) {
          if (unit && !IsStreamInfo(unit, false) && arrived.fetch_add(1) + 1 == units) all.set_value();
          return std::optional<ILink::OnDataRes>(ILink::OnDataRes{});
        },
        NodeFactoryCreate(1, "bench_out"), DeqProps{});
    if (!link) return std::nullopt;
    link.Value()->Start();
    return link.Value();
  };
  if (container->OutputStart(factory, nullptr, std::nullopt)) return 0;
  const uint8_t bytes[16] = {};
  const std::shared_ptr<const IMediaUnit> unit =
      ObjectsFactoryGet()->PacketCreate(stream.get(), NvTime{}, sizeof(bytes), bytes, {}, {}, {}).Value();
  const auto start = SteadyClock::now();
  for (size_t i = 0; i < units; ++i) {
    if (container->MediaPut(unit, nullptr)) return 0;
  }
  all.get_future().wait();
  const double seconds = Seconds(start);
  container->Close();
  return static_cast<double>(units) / seconds;
}

// Units per second of the same chain in GStreamer (its start-up included); 0 when it failed.
double GstreamerRun(size_t units) {
  const std::string command = "gst-launch-1.0 -q fakesrc num-buffers=" + std::to_string(units) +
                              " sizetype=2 sizemax=16 ! queue ! identity ! queue ! identity ! queue ! identity ! "
                              "fakesink sync=false > /dev/null 2>&1";
  const auto start = SteadyClock::now();
  if (std::system(command.c_str()) != 0) return 0;
  return static_cast<double>(units) / Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  size_t units = 100000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--units") == 0 && i + 1 < argc) units = std::strtoull(argv[++i], nullptr, 10);
  }
  if (units < 1) units = 1;
  RelayRegister();
  const double container = ContainerRun(units);
  const double gstreamer = GstreamerRun(units);
  std::printf("units: %zu\n", units);
  std::printf("serial container (3 items): %12.0f units/s\n", container);
  std::printf("gst-launch-1.0 (3 identity): %12.0f units/s\n", gstreamer);
  if (container <= 0 || gstreamer <= 0) {
    std::printf("a run failed\n");
    return 1;
  }
  std::printf("rate ratio (container / gstreamer): %.3f (goal 0.5 or more)\n", container / gstreamer);
  return 0;
}

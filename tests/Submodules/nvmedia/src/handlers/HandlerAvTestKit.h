// Packets of clips made by ffmpeg for the FFmpeg handlers' tests: the clips, their streams as units
// and packets as packet units, read in file order by libavformat, and a receiver of end events.
#pragma once
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../av_wrappers/AvTestKit.h"
#include "nvkit/media/ObjectsFactory.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/handlers/base/MediaHandler.h"
#include "src/utilities/events_notificator_impl.h"
#include "src/utilities/media_handler.h"

namespace nvkit::testing::test {

using av_lib::test::ClipMake;


inline bool Flagged(const IMediaObject& unit, NvMediaFlags flag) {
  return (static_cast<int32_t>(unit.FlagsGet()) & static_cast<int32_t>(flag)) != 0;
}

class Receiver final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>&, MediaEvent event,
                    const std::shared_ptr<INode>& details) override {
    if (event != MediaEvent::kEOFReached) return;
    ++ends;
    last = details;
  }
  int ends = 0;
  std::shared_ptr<INode> last;
};

// A clip's streams as units and its packets as packet units of them, in file order.
struct ClipPackets {
  explicit ClipPackets(const std::string& path, uint64_t segmentUid = 0) : input(av_lib::test::InputOpen(path)) {
    if (!input) return;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      AVStream* stream = input->streams[i];
      const NvFormat format = av_lib::FormatFromParams(stream->codecpar, av_lib::StreamFrameRate(stream), stream);
      auto unit = ObjectsFactoryGet()->UnitCreate({NextUid(), {}, 7}, format, av_lib::StreamInfoFromStream(stream), {},
                                                  {}, nullptr);
      streams.push_back(unit.Value());
    }
    segment.uid = segmentUid;
  }
  // The stream's next packet; null at the end.
  std::shared_ptr<const IMediaPacket> Next(int index) {
    for (;;) {
      av_lib::AVPacketPtr packet(av_packet_alloc());
      if (av_read_frame(input.get(), packet.get()) < 0) return nullptr;
      if (packet->stream_index != index) continue;
      const AVRational base = input->streams[index]->time_base;
      auto wrapped = av_lib::packet::Wrap(std::move(packet), streams[index].get(), base, segment);
      return wrapped ? wrapped.Value() : nullptr;
    }
  }
  av_lib::AVFormatInputPtr input;
  StreamUnits streams;
  NvTime::Segment segment;
};

inline std::string Clip(const char* name) {
  static const std::map<std::string, std::string> args{
      {"video.nut", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 "
                    "-c:v mpeg4 -bf 2 -c:a pcm_s16le"},
      {"mono48.wav", "-f lavfi -i sine=sample_rate=48000:duration=0.2 -c:a pcm_s16le"},
      {"stereo44.wav", "-f lavfi -i sine=sample_rate=44100:duration=0.2 -ac 2 -c:a pcm_s16le"},
      {"subs.mkv", "-f lavfi -i color=size=64x64:rate=5:duration=3 -i SRT -map 0 -map 1 -c:v mpeg4 -c:s subrip"},
      {"bars.nut", "-f lavfi -i smptebars=size=160x120:rate=25:duration=1 -c:v mpeg4"},
      {"uyvy.nut", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 -c:v rawvideo -pix_fmt uyvy422"},
      {"tone.mp3", "-f lavfi -i sine=sample_rate=44100:duration=1 -c:a libmp3lame"},
      {"subs.mp4", "-f lavfi -i color=size=64x64:rate=5:duration=3 -i SRT -map 0 -map 1 -c:v mpeg4 -c:s mov_text"}};
  std::string line = args.at(name);
  if (line.find("SRT") != std::string::npos) {
    const std::string srt = (corvane::test::ProgramTempDir() / "dec.srt").string();
    std::FILE* file = std::fopen(srt.c_str(), "w");
    std::fputs("1\n00:00:00,500 --> 00:00:01,500\nfirst line\n\n2\n00:00:02,000 --> 00:00:02,800\nsecond\n\n", file);
    std::fclose(file);
    line.replace(line.find("SRT"), 3, srt);
  }
  return ClipMake(std::string("decoder_") + name, line);
}

// The units a handler has ready, until nothing is or its end (the last answer in `last`).
inline std::vector<std::shared_ptr<const IMediaUnit>> Drain(IMediaHandler& handler, std::error_code* last = nullptr) {
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  for (;;) {
    auto got = handler.MediaGet(std::nullopt, nullptr);
    if (!got.HasValue() || !got.Value()) {
      if (last) *last = got.Error();
      return units;
    }
    units.push_back(got.Value());
  }
}

// Puts the unit, taking what the handler has ready whenever it refuses for now.
inline void PutTaking(IMediaHandler& handler, const std::shared_ptr<const IMediaObject>& unit,
                      std::vector<std::shared_ptr<const IMediaUnit>>& units) {
  while (handler.MediaPut(unit, nullptr) == av_lib::AVErrorCode(AVERROR(EAGAIN))) {
    auto more = Drain(handler);
    units.insert(units.end(), more.begin(), more.end());
  }
}

// Every unit given, then the end, and everything the handler gives for them.
inline std::vector<std::shared_ptr<const IMediaUnit>> PutAll(IMediaHandler& handler,
                                                            const std::vector<std::shared_ptr<const IMediaUnit>>& in) {
  std::vector<std::shared_ptr<const IMediaUnit>> units;
  for (const auto& unit : in) PutTaking(handler, unit, units);
  PutTaking(handler, nullptr, units);
  auto rest = Drain(handler);
  units.insert(units.end(), rest.begin(), rest.end());
  return units;
}

// Every packet of the stream, then the end.
inline std::vector<std::shared_ptr<const IMediaUnit>> PutAll(IMediaHandler& handler, ClipPackets& clip, int index) {
  std::vector<std::shared_ptr<const IMediaUnit>> packets;
  while (auto packet = clip.Next(index)) packets.push_back(packet);
  return PutAll(handler, packets);
}

}  // namespace nvkit::testing::test

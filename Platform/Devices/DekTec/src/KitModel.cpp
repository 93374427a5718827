/*
 * Turns a JSON text into the cards and channels of a simulated kit, and holds the table of video
 * standards looked up by code. Each reader starts from a struct's defaults and replaces what the
 * document names. Bad values are thrown as exceptions, which SimConfigParse turns into a false
 * result, a message and a default configuration, so the caller does not get a half-read one. The
 * sample functions pass a standard's rate fraction to the shared cadence code.
 */
#include "KitModel.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "SimKit/SimCadence.h"
#include "SimKit/SimConfig.h"

namespace DtKit::Sim {
namespace {

// Rates count whole frames, also for interlaced rows: 1080I50 is 25/1, so its period is 10000000 *
// 1 / 25 = 400000 ticks of 100 ns. Progressive rows keep their whole height in the first line
// count; interlaced rows split it by field, and the halves may differ, as 244 + 243 = 487 does.
constexpr Standard kStandards[] = {
    {DT_VIDSTD_1080P50, 1920, false, {1080, 0}, 50, 1, true, DTAPI_IOCONFIG_3GSDI},
    {DT_VIDSTD_1080P50B, 1920, false, {1080, 0}, 50, 1, true, DTAPI_IOCONFIG_3GSDI},
    {DT_VIDSTD_1080P59_94, 1920, false, {1080, 0}, 60000, 1001, true, DTAPI_IOCONFIG_3GSDI},
    {DT_VIDSTD_1080P59_94B, 1920, false, {1080, 0}, 60000, 1001, true, DTAPI_IOCONFIG_3GSDI},
    {DT_VIDSTD_1080P60, 1920, false, {1080, 0}, 60, 1, true, DTAPI_IOCONFIG_3GSDI},
    {DT_VIDSTD_1080P60B, 1920, false, {1080, 0}, 60, 1, true, DTAPI_IOCONFIG_3GSDI},
    {DT_VIDSTD_1080I50, 1920, true, {540, 540}, 25, 1, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_1080I59_94, 1920, true, {540, 540}, 30000, 1001, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_1080I60, 1920, true, {540, 540}, 30, 1, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_1080P23_98, 1920, false, {1080, 0}, 24000, 1001, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_1080P24, 1920, false, {1080, 0}, 24, 1, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_1080P25, 1920, false, {1080, 0}, 25, 1, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_1080P29_97, 1920, false, {1080, 0}, 30000, 1001, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_1080P30, 1920, false, {1080, 0}, 30, 1, true, DTAPI_IOCONFIG_HDSDI},
    // Segmented frames travel as two fields of one picture.
    {DT_VIDSTD_1080PSF25, 1920, true, {540, 540}, 25, 1, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_1080PSF29_97, 1920, true, {540, 540}, 30000, 1001, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_1080PSF30, 1920, true, {540, 540}, 30, 1, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_720P50, 1280, false, {720, 0}, 50, 1, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_720P59_94, 1280, false, {720, 0}, 60000, 1001, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_720P60, 1280, false, {720, 0}, 60, 1, true, DTAPI_IOCONFIG_HDSDI},
    {DT_VIDSTD_525I59_94, 720, true, {244, 243}, 30000, 1001, false, DTAPI_IOCONFIG_SDI},
    {DT_VIDSTD_625I50, 720, true, {288, 288}, 25, 1, true, DTAPI_IOCONFIG_SDI},
};

// The standard is only read here; ReadChannel checks it against the table once the input and the
// output are both known.
void ReadInput(const nlohmann::json& j, InputConfig& in) {
  in.standard = SimConfigInt(j, "standard", in.standard);
  const std::string source = j.value("source", std::string("bars"));
  if (source == "lavfi")
    in.source = SourceKind::Lavfi;
  else if (source == "loop")
    in.source = SourceKind::Loop;
  else if (source == "bars")
    in.source = SourceKind::Bars;
  else
    throw std::runtime_error("unknown input source \"" + source + "\"");
  in.services = SimConfigInt(j, "audio_services", in.services);
  // This check comes before the loop override below, so a loop input with audio_services 9 is
  // refused although its value would have been replaced by 2.
  if (in.services < 0 || in.services > 8) throw std::runtime_error("audio_services must be 0 to 8");
  in.video = j.value("video", std::string());
  in.audio = j.value("audio", std::string());
  // The type of the fallback selects the accepted range: 0LL admits 64-bit serials, while the
  // plain 0 of the port limits it to int.
  in.loopSerial = SimConfigInt(j, "loop_serial", 0LL);
  in.loopPort = SimConfigInt(j, "loop_port", 0);
  in.signal = j.value("signal", true);
  if (in.source == SourceKind::Loop) in.services = 2;  // the output's four channels
}

ChannelConfig ReadChannel(const nlohmann::json& j) {
  ChannelConfig ch;
  ch.index = SimConfigInt(j, "index", 0);
  // The port defaults to the one after the index, which has to fit as well.
  const long long port = SimConfigInt(j, "port", ch.index + 1LL);
  // With index 2147483647 the default port is 2147483648; long long holds it without overflow, and
  // it is refused here before the cast could change it.
  if (!std::in_range<int>(port)) throw std::runtime_error("port " + std::to_string(port) + " is out of range");
  ch.port = static_cast<int>(port);
  ch.in = j.value("in", false);
  ch.out = j.value("out", false);
  // A given list replaces the default capabilities as a whole, so an empty array leaves the
  // channel with none.
  if (j.contains("caps")) ch.caps = SimConfigIntsOf<int>(j.at("caps"), "caps");
  if (j.contains("input")) ReadInput(j.at("input"), ch.input);
  if (j.contains("output")) {
    const auto& o = j.at("output");
    ch.output.standard = SimConfigInt(o, "standard", ch.output.standard);
    ch.output.record = o.value("record", std::string());
    ch.output.recordVideo = o.value("record_video", true);
  }
  // Both standards must be known even when the channel has neither direction enabled. An absent
  // one passes, since its default is in the table.
  if (!StandardOf(ch.input.standard) || !StandardOf(ch.output.standard))
    throw std::runtime_error("unknown video standard");
  return ch;
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and nobody frees
// it.
const Standard* StandardOf(int code) {
  for (const auto& s : kStandards)
    if (s.code == code) return &s;
  return nullptr;
}

int SamplesForFrame(const Standard& standard, long long frame) {
  return SimSamplesForFrame(standard.rateNum, standard.rateDen, frame);
}

long long SamplesBefore(const Standard& standard, long long frame) {
  return SimSamplesBefore(standard.rateNum, standard.rateDen, frame);
}

bool ParseConfig(const std::string& text, Config& config, std::string* error) {
  return SimConfigParse(text, "real", config, error, [](const nlohmann::json& j, Config& read) {
    // Counts over all cards, not per card: 20 and 10 channels pass, 20 and 11 throw. The throw
    // discards the cards already read as well.
    size_t channels = 0;
    for (const auto& c : j.value("cards", nlohmann::json::array())) {
      CardConfig card;
      card.category = SimConfigInt(c, "category", DTAPI_CAT_PCI);
      card.serial = SimConfigInt(c, "serial", 0LL);
      card.type = SimConfigInt(c, "type", 0);
      card.subtype = SimConfigInt(c, "subtype", 0);
      for (const auto& ch : c.value("channels", nlohmann::json::array())) card.channels.push_back(ReadChannel(ch));
      channels += card.channels.size();
      if (channels > kMaxChannels)
        throw std::runtime_error("the cards have more than " + std::to_string(kMaxChannels) + " channels, the most a scan lists");
      read.cards.push_back(std::move(card));
    }
  });
}

}  // namespace DtKit::Sim

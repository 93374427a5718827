/*
 * Turns JSON text into the board configuration and answers what a video standard code means.
 * ParseConfig reads the top level and hands each board to ReadBoard, which calls ReadRx and
 * ReadIp, and those fill the plain structs of the header. The readers report bad input by
 * throwing, so none of them returns a status. StandardOf is the one way into the standards table,
 * and both the readers and outside callers use it to check a code. DvStandard and StandardRate
 * derive geometry and rates from values already read. Apart from the constant table nothing is
 * shared between calls.
 */
#include "DcModel.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "SimKit/SimConfig.h"

namespace DcKit::Sim {
namespace {

// Codes have gaps, 14 to 16 for example, so an entry is found by its code and not by its position.
// Interlaced entries hold the height of the full frame and the rate in frames, not fields: code 2
// is 1080 lines at 25.
constexpr Standard kStandards[] = {
    {0, 1920, 1080, false, 25, 1, false},    {1, 1920, 1080, false, 30, 1, false},
    {2, 1920, 1080, true, 25, 1, false},     {3, 1920, 1080, true, 30, 1, false},
    {4, 1280, 720, false, 50, 1, false},     {5, 1280, 720, false, 60, 1, false},
    {6, 720, 576, true, 25, 1, false},       {7, 720, 486, true, 30, 1, true},
    {8, 1920, 1080, false, 24, 1, false},    {9, 1920, 1080, false, 60, 1, false},
    {10, 1920, 1080, false, 50, 1, false},   {11, 1920, 1080, true, 24, 1, false},
    {12, 1920, 1080, true, 25, 1, false},    {13, 1920, 1080, true, 30, 1, false},
    {17, 2048, 1080, false, 24, 1, false},   {18, 2048, 1080, false, 25, 1, false},
    {20, 2048, 1080, true, 24, 1, false},    {21, 2048, 1080, true, 25, 1, false},
    {23, 2048, 1080, false, 60, 1, false},   {24, 2048, 1080, false, 50, 1, false},
    {26, 3840, 2160, false, 24, 1, false},   {27, 3840, 2160, false, 25, 1, false},
    {28, 3840, 2160, false, 30, 1, false},   {29, 3840, 2160, false, 50, 1, false},
    {30, 3840, 2160, false, 60, 1, false},   {31, 4096, 2160, false, 24, 1, false},
    {32, 4096, 2160, false, 25, 1, false},   {35, 4096, 2160, false, 50, 1, false},
    {36, 4096, 2160, false, 60, 1, false},   {37, 720, 480, true, 30, 1, true},
};

// The check runs on whatever value was obtained, so a fallback has to be a known code too.
ULONG KnownStandard(const nlohmann::json& j, const char* key, ULONG fallback) {
  const ULONG code = SimConfigInt(j, key, fallback);
  if (!StandardOf(code)) throw std::runtime_error("unknown video standard " + std::to_string(code));
  return code;
}

// Each field passes its DvSignal default as the fallback, so the defaults live only in the struct.
DvSignal ReadDv(const nlohmann::json& j) {
  DvSignal dv;
  dv.mode = SimConfigInt(j, "mode", dv.mode);
  dv.width = SimConfigInt(j, "width", dv.width);
  dv.height = SimConfigInt(j, "height", dv.height);
  dv.interlaced = j.value("interlaced", dv.interlaced);
  dv.rate = SimConfigInt(j, "rate", dv.rate);
  // The array needs three entries, as at() throws on a shorter one; further entries are ignored.
  if (j.contains("audio_info"))
    for (size_t i = 0; i < 3; ++i) dv.audioInfo[i] = SimConfigIntOf<ULONG>(j.at("audio_info").at(i), "audio_info");
  if (!dv.rate) throw std::runtime_error("a DV signal needs a rate");
  return dv;
}

RxConfig ReadRx(const nlohmann::json& j) {
  RxConfig rx;
  rx.type = SimConfigInt(j, "type", rx.type);
  // An absent key and an explicit null both leave the input without a signal.
  if (j.contains("signal") && !j.at("signal").is_null()) {
    const auto& s = j.at("signal");
    rx.signal = Signal{KnownStandard(s, "standard", 2), SimConfigInt(s, "clock", 0u)};
  }
  for (const auto& a : j.value("audio", nlohmann::json::array()))
    rx.audio.push_back(AudioSource{a.value("tone", 0.0), a.value("wav", std::string())});
  if (j.contains("dv") && !j.at("dv").is_null()) rx.dv = ReadDv(j.at("dv"));
  for (const auto& a : j.value("anc", nlohmann::json::array())) {
    // The typed fallbacks (-1LL, BYTE(0)) match the struct's fields, because brace initialisation
    // does not allow narrowing.
    AncConfig anc{SimConfigInt(a, "slot", -1LL), SimConfigInt(a, "line", 0), SimConfigInt(a, "did", BYTE(0)),
                   SimConfigInt(a, "sdid", BYTE(0)), {}};
    for (const auto& w : a.value("data", nlohmann::json::array())) anc.words.push_back(SimConfigIntOf<USHORT>(w, "data"));
    rx.anc.push_back(std::move(anc));
  }
  for (const auto& t : j.value("timecode", nlohmann::json::array()))
    rx.timecodes.push_back(
        TimecodeConfig{SimConfigInt(t, "source", 0u), SimConfigInt(t, "start", 0LL), t.value("field", false),
                       SimConfigInt(t, "until", -1LL)});
  for (const auto& t : j.value("timeline", nlohmann::json::array())) {
    const int standard = SimConfigInt(t, "standard", -1);
    // Called only for its throw on an unknown code; the result is dropped. A negative standard
    // means the signal goes away, so it skips the check.
    if (standard >= 0) KnownStandard(t, "standard", 0);
    rx.timeline.push_back(TimelineEntry{SimConfigInt(t, "slot", 0LL), standard});
  }
  // An object names a raw file. The text "bars" leaves `raw` empty, which PictureFill takes as
  // colour bars; any other text throws.
  if (j.contains("picture")) {
    const auto& p = j.at("picture");
    if (p.is_object())
      rx.raw = p.at("raw").get<std::string>();
    else if (p.get<std::string>() != "bars")
      throw std::runtime_error("unknown picture \"" + p.get<std::string>() + "\"");
  }
  return rx;
}

// The addresses stay text here and become numbers in VHD_GetDHCPStatus, when the lease is given.
IpConfig ReadIp(const nlohmann::json& j) {
  IpConfig ip;
  ip.dhcpAfter = SimConfigInt(j, "dhcp_after", 0);
  ip.address = j.value("address", std::string());
  ip.mask = j.value("mask", std::string());
  ip.gateway = j.value("gateway", std::string());
  ip.standard = SimConfigInt(j, "standard", ip.standard);
  ip.sampling = SimConfigInt(j, "sampling", ip.sampling);
  ip.depth = SimConfigInt(j, "depth", ip.depth);
  return ip;
}

BoardConfig ReadBoard(const nlohmann::json& j) {
  BoardConfig board;
  board.type = SimConfigInt(j, "type", board.type);
  board.eFlag = j.value("e_flag", false);
  board.relays = SimConfigInt(j, "relays", 0u);
  board.genlock2 = j.value("genlock2", false);
  board.genlockLockReads = SimConfigInt(j, "genlock_lock_reads", 0);
  // The contains test has to come first, since operator[] on a const JSON object must not be given
  // a missing key.
  if (j.contains("blackburst") && !j["blackburst"].is_null()) board.blackburst = KnownStandard(j, "blackburst", 0);
  for (const auto& rx : j.value("rx", nlohmann::json::array())) board.rx.push_back(ReadRx(rx));
  for (const auto& tx : j.value("tx", nlohmann::json::array()))
    board.tx.push_back(TxConfig{SimConfigInt(tx, "type", 3u), SimConfigInt(tx, "loop_rx", -1), tx.value("record", std::string())});
  if (board.rx.size() > 8 || board.tx.size() > 8) throw std::runtime_error("a board has at most 8 RX and 8 TX");
  if (j.contains("ip")) board.ip = ReadIp(j.at("ip"));
  return board;
}

}  // namespace

// The pointer refers to the constant table, so it stays valid for the whole run and must not be
// freed.
const Standard* StandardOf(ULONG code) {
  for (const auto& s : kStandards)
    if (s.code == code) return &s;
  return nullptr;
}

Standard DvStandard(const DvSignal& dv) {
  // Turns field values into frame values: an interlaced signal of height 540 and rate 50 becomes
  // 1080 lines at 25 frames. A progressive one passes unchanged.
  const int frameHeight = static_cast<int>(dv.interlaced ? dv.height * 2 : dv.height);
  const int frames = static_cast<int>(dv.interlaced ? dv.rate / 2 : dv.rate);
  // An interlaced rate of 1 halves to 0, so the rate is raised to 1 to keep later divisions by it
  // valid.
  return Standard{DC_STANDARD_UNKNOWN, static_cast<int>(dv.width), frameHeight, dv.interlaced, frames > 0 ? frames : 1, 1,
                  false};
}

void StandardRate(const Standard& standard, ULONG clock, long long* num, long long* den) {
  // Rate 30 with clock 1 gives 30000/1001, and with clock 0 it gives 30/1. Codes 7 and 37 are
  // marked always1001 and take the fraction with either clock.
  const bool fractional = standard.always1001 || clock == 1;
  *num = standard.rateNum * (fractional ? 1000LL : 1LL);
  *den = standard.rateDen * (fractional ? 1001LL : 1LL);
}

// Malformed JSON and a value refused by ReadDv both end in false. The assignment happens only
// after ReadDv returns, so on failure `*dv` keeps its old content.
bool DvSignalParse(const std::string& text, std::optional<DvSignal>* dv) {
  try {
    *dv = ReadDv(nlohmann::json::parse(text));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ParseConfig(const std::string& text, Config& config, std::string* error) {
  return SimConfigParse(text, "virtual", config, error, [](const nlohmann::json& j, Config& read) {
    read.slotTimeoutMs = SimConfigInt(j, "slot_timeout_ms", read.slotTimeoutMs);
    // Boards are appended in the order of the text.
    for (const auto& b : j.value("boards", nlohmann::json::array())) read.boards.push_back(ReadBoard(b));
  });
}

ULONG AddressOf(const std::string& text) { return ntohl(inet_addr(text.c_str())); }

}  // namespace DcKit::Sim

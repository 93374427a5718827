// What the simulated DELTACAST boards are made of: the kit's video standards and the configuration.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "DcKitControl.h"

namespace DcKit::Sim {

// A kit video standard as the board moves it: 8-bit UYVY, interlaced standards in two fields.
struct Standard {
  ULONG code;
  int width;
  int height;
  bool interlaced;
  int rateNum;  // frames per second with clock divisor 0
  int rateDen;
  bool always1001;  // NTSC runs at 1000/1001 whatever the divisor
  size_t SlotBytes() const { return static_cast<size_t>(width) * 2 * height; }
};

// The standard of a code, null for one the kit does not know.
const Standard* StandardOf(ULONG code);
// The frame rate of a standard at a clock divisor (1: 1000/1001).
void StandardRate(const Standard& standard, ULONG clock, long long* num, long long* den);

struct Signal {
  ULONG standard = 0;
  ULONG clock = 0;
};

// One audio channel of an input: a sine tone, or the first channel of a 16-bit PCM WAV file, looped.
struct AudioSource {
  double tone = 0;  // Hz, when no file
  std::string wav;
};

// What an HDMI, DVI or DisplayPort input reports: its DV mode and active picture. An interlaced
// signal reports the height of one field and delivers a frame per two fields.
struct DvSignal {
  ULONG mode = 2;
  ULONG width = 1920;
  ULONG height = 1080;
  bool interlaced = false;
  ULONG rate = 60;
  ULONG audioInfo[3] = {1, 1, 0};
};

// An ancillary packet on a line, in every slot (slot -1) or in one slot of the stream.
struct AncConfig {
  long long slot = -1;
  int line = 0;
  BYTE did = 0;
  BYTE sdid = 0;
  std::vector<USHORT> words;
};

// A timecode source: its first frame number, whether the first slot is a field-2 one, and the
// slot where it goes silent.
struct TimecodeConfig {
  ULONG source = 0;
  long long start = 0;
  bool field = false;
  long long until = -1;  // the RX slot from which the source answers no more (-1: never)
};

// A change of the input once the RX has delivered `slot` slots: a new standard, or none (-1).
struct TimelineEntry {
  long long slot = 0;
  int standard = -1;
};

struct RxConfig {
  ULONG type = 3;
  std::optional<Signal> signal;
  std::string raw;  // a file of whole slots; empty: colour bars
  std::vector<AudioSource> audio;  // per channel; channels past the list are silent
  std::optional<DvSignal> dv;      // the input of an HDMI, DVI or DisplayPort RX
  std::vector<AncConfig> anc;
  std::vector<TimecodeConfig> timecodes;
  std::vector<TimelineEntry> timeline;
};

struct TxConfig {
  ULONG type = 3;
  int loopRx = -1;  // the RX of the same board that receives what this TX plays; -1 none
  std::string record;  // the NUT file of the played slots (the MD5 list beside it); empty: none
};

struct IpConfig {
  int dhcpAfter = 0;  // the poll that first reports an address; 0 never
  std::string address, mask, gateway;
  ULONG standard = 2;
  ULONG sampling = 0;
  ULONG depth = 0;
};

struct BoardConfig {
  ULONG type = 6;
  bool eFlag = false;
  ULONG relays = 0;
  bool genlock2 = false;
  std::optional<ULONG> blackburst;
  int genlockLockReads = 0;  // genlock status reads that report busy after each source write  // the standard of the black-burst reference, none without one
  std::vector<RxConfig> rx;
  std::vector<TxConfig> tx;
  std::optional<IpConfig> ip;
};

struct Config {
  SimClockKind clock = SimClockKind::Virtual;
  int slotTimeoutMs = 100;
  std::vector<BoardConfig> boards;
};

// The standard a DV signal's slots have: its frame geometry and frame rate (code 55).
Standard DvStandard(const DvSignal& dv);

// Parses one "dv" text; false for a text that does not parse.
bool DvSignalParse(const std::string& text, std::optional<DvSignal>* dv);

// Parses a configuration text; an empty text is no boards.
bool ParseConfig(const std::string& text, Config& config, std::string* error);

// A dotted IPv4 address as the kit's number (first component in the top byte); 0xFFFFFFFF when the
// text is not one.
ULONG AddressOf(const std::string& text);

}  // namespace DcKit::Sim

// What the simulated cards are made of: the standards' geometry and pace, and the configuration.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "DtKitControl.h"

namespace DtKit::Sim {

// A video standard as the card moves it.
struct Standard {
  int code;
  int width;
  bool interlaced;
  int lines[2];  // interlaced: lines of field 1 and field 2; progressive: lines[0]
  int rateNum;   // frames per second as a fraction
  int rateDen;
  bool topFirst;  // interlaced: field 1 (the even rows of the frame) comes first in time
  int ioValue;    // the IO standard's link value
  int Height() const { return interlaced ? lines[0] + lines[1] : lines[0]; }
  long long PeriodTicks() const { return 10000000LL * rateDen / rateNum; }
};

// The standard of a code, null for an unknown code.
const Standard* StandardOf(int code);
// Audio samples the card carries with frame `frame` at 48 kHz (1602, 1601, ... at 29.97).
int SamplesForFrame(const Standard& standard, long long frame);
// Samples of frames 0 to frame - 1.
long long SamplesBefore(const Standard& standard, long long frame);

enum class SourceKind { Bars, Lavfi, Loop };

struct InputConfig {
  int standard = DT_VIDSTD_1080I50;
  SourceKind source = SourceKind::Bars;
  int services = 2;  // enabled audio services (channel pairs)
  std::string video;  // lavfi descriptions
  std::string audio;
  long long loopSerial = 0;
  int loopPort = 0;
  bool signal = true;
};

struct OutputConfig {
  int standard = DT_VIDSTD_1080I50;  // the port's IO standard before any configuration
  std::string record;                // recording path (NUT; the MD5 list beside it), empty: none
  bool recordVideo = true;           // false: the NUT file carries the sound only
};

struct ChannelConfig {
  int index = 0;
  int port = 0;
  bool in = false;
  bool out = false;
  std::vector<int> caps{DTAPI_CAP_VIDSTD, DTAPI_CAP_MATRIX};
  InputConfig input;
  OutputConfig output;
};

struct CardConfig {
  int category = DTAPI_CAT_PCI;
  long long serial = 0;
  int type = 0;
  int subtype = 0;
  std::vector<ChannelConfig> channels;
};

// Channels of all cards together: the DekTec routines scan at most 30 descriptors and take a scan
// with more as failed, which would list no card at all.
inline constexpr size_t kMaxChannels = 30;

struct Config {
  DtKitClock clock = DtKitClock::Real;
  std::vector<CardConfig> cards;
};

// Parses a configuration text; an empty text is no cards. More than `kMaxChannels` channels are refused.
bool ParseConfig(const std::string& text, Config& config, std::string* error);

}  // namespace DtKit::Sim

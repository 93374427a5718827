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

struct RxConfig {
  ULONG type = 3;
  std::optional<Signal> signal;
  std::string raw;  // a file of whole slots; empty: colour bars
};

struct TxConfig {
  ULONG type = 3;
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
  std::vector<RxConfig> rx;
  std::vector<TxConfig> tx;
  std::optional<IpConfig> ip;
};

struct Config {
  SimClockKind clock = SimClockKind::Virtual;
  int slotTimeoutMs = 100;
  std::vector<BoardConfig> boards;
};

// Parses a configuration text; an empty text is no boards.
bool ParseConfig(const std::string& text, Config& config, std::string* error);

// A dotted IPv4 address as the kit's number (first component in the top byte); 0xFFFFFFFF when the
// text is not one.
ULONG AddressOf(const std::string& text);

}  // namespace DcKit::Sim

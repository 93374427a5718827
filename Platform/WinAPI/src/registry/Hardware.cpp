// HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\CentralProcessor\0, described from /proc/cpuinfo
// (first processor): "ProcessorNameString", "Identifier" and "~MHz". Read-only and never stored.
#include <sys/utsname.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "registry/Store.h"
#include "win/utf.h"

namespace corvane::win::reg {

namespace {

// Reads the first processor's block of /proc/cpuinfo once per process and turns it into a chain of
// registry nodes whose last key, "0", carries the values. The parsed text is kept for the life of
// the process, while each call builds a fresh tree that the caller owns. Every node is marked as
// machine, the flag by which the Reg* calls refuse changes.
struct Processor {
  std::string name;
  std::string identifier;
  DWORD mhz = 0;
};

std::string Trim(std::string s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// An unreadable file leaves every field empty, which gives "Family 0 Model 0 Stepping 0, Unknown"
// after the architecture and 0 MHz.
Processor ReadProcessor() {
  std::string vendor, family, model, stepping, name, mhz;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (Trim(line).empty()) {
      if (!vendor.empty() || !name.empty()) break;  // the end of the first processor
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, colon));
    // Only the first colon separates, so a value may contain colons itself.
    const std::string value = Trim(line.substr(colon + 1));
    if (key == "vendor_id") vendor = value;
    else if (key == "cpu family") family = value;
    else if (key == "model") model = value;
    else if (key == "stepping") stepping = value;
    else if (key == "model name") name = value;
    else if (key == "cpu MHz") mhz = value;
  }
  std::string arch;
  if (vendor == "GenuineIntel") {
    arch = "Intel64";
  } else if (vendor == "AuthenticAMD" || vendor == "HygonGenuine") {
    arch = "AMD64";
  } else {
    utsname u{};
    arch = uname(&u) == 0 ? u.machine : "unknown";
  }
  auto orZero = [](const std::string& s) { return s.empty() ? std::string("0") : s; };
  Processor p;
  p.name = name;
  p.identifier = arch + " Family " + orZero(family) + " Model " + orZero(model) + " Stepping " + orZero(stepping) +
                 ", " + (vendor.empty() ? std::string("Unknown") : vendor);
  // Rounded, not cut: "2899.998" gives 2900.
  if (!mhz.empty()) p.mhz = static_cast<DWORD>(std::lround(std::strtod(mhz.c_str(), nullptr)));
  return p;
}

// Builds a REG_SZ value (type 1) as UTF-16 with the low byte first: "A" becomes 41 00 00 00,
// terminator included.
Value TextValue(const char16_t* name, const std::string& text) {
  const std::u16string units = ToUtf16(text);
  Value v{name, 1, {}};
  for (char16_t u : units) {
    v.data.push_back(static_cast<BYTE>(u & 0xFF));
    v.data.push_back(static_cast<BYTE>(u >> 8));
  }
  v.data.push_back(0);  // the terminator
  v.data.push_back(0);
  return v;
}

}  // namespace

std::unique_ptr<Node> MachineHardwareKey() {
  static const Processor* cpu = new Processor(ReadProcessor());  // the machine does not change
  auto hardware = std::make_unique<Node>();
  hardware->name = u"HARDWARE";
  hardware->machine = true;
  Node* node = hardware.get();
  for (const char16_t* name : {u"DESCRIPTION", u"System", u"CentralProcessor", u"0"}) {
    node = node->AddKey(name);
    node->machine = true;
  }
  node->values.push_back(TextValue(u"ProcessorNameString", cpu->name));
  node->values.push_back(TextValue(u"Identifier", cpu->identifier));
  Value mhz{u"~MHz", 4, {}};
  // REG_DWORD data, lowest byte first: 2893 (0x0B4D) is stored as 4D 0B 00 00.
  for (int i = 0; i < 4; ++i) mhz.data.push_back(static_cast<BYTE>(cpu->mhz >> (8 * i)));
  node->values.push_back(std::move(mhz));
  return hardware;
}

}  // namespace corvane::win::reg

// What the kit's tests share: a configuration written per test and a callback that keeps what the
// kit hands it.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DtKitControl.h"
#include "support/Support.h"

namespace dtkit_test {

// A card of one channel per entry of `channels` (JSON objects).
std::string CardJson(long long serial, int type, int subtype, const std::string& channels, int category = 0);
std::string ConfigJson(const std::string& clock, const std::string& cards);

// A matrix process on one port of an attached card, with a callback that runs `onFrame`.
class Port {
 public:
  Port(long long serial, int port, bool output);
  ~Port();
  // Configures the row (the standard given, or the port's own when 0) and starts.
  DtKit::DTAPI_RESULT Start(int vidStd = 0);
  void Stop();
  std::function<void(DtKit::DtMxData*)> onFrame;
  long long Frames() const { return m_nFrames; }
  DtKit::DtDevice& Device() { return m_Device; }
  DtKit::DtMxProcess& Process() { return m_Process; }

 private:
  static void Callback(void* context, DtKit::DtMxData* data);
  long long m_nSerial;
  int m_nPort;
  bool m_bOutput;
  DtKit::DtDevice m_Device;
  DtKit::DtMxPort m_Port;
  DtKit::DtMxProcess m_Process;
  long long m_nFrames = 0;
};

}  // namespace dtkit_test

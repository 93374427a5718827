// The kit's calls: scan, devices, ports, IO standards, matrix processes and audio services, and
// the test controls.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "DtKitControl.h"
#include "Kit.h"
#include "Runner.h"

namespace DtKit {

using Sim::Kit;
using Sim::PortState;

// ---- capabilities

DtCaps::DtCaps(int number) {
  // Capability numbers run from 0 to 127 over two 64-bit words, so number 70 sets bit 6 of the
  // second word. A number outside that range sets no bit and reports no error.
  if (number >= 0 && number < 128) m_Bits[number / 64] = 1ULL << (number % 64);
}

DtCaps DtCaps::operator|(const DtCaps& other) const {
  DtCaps caps;
  caps.m_Bits[0] = m_Bits[0] | other.m_Bits[0];
  caps.m_Bits[1] = m_Bits[1] | other.m_Bits[1];
  return caps;
}

DtCaps DtCaps::operator&(const DtCaps& other) const {
  DtCaps caps;
  caps.m_Bits[0] = m_Bits[0] & other.m_Bits[0];
  caps.m_Bits[1] = m_Bits[1] & other.m_Bits[1];
  return caps;
}

bool DtCaps::Has(int number) const {
  // The range test has to come first, since other numbers would index past the two words. They
  // count as not present.
  return number >= 0 && number < 128 && (m_Bits[number / 64] >> (number % 64)) & 1;
}

std::string DtCaps::ToString() const {
  std::string text;
  // Numbers are listed in ascending order with one space between them: a set of 3 and 70 gives
  // "CAP3 CAP70".
  for (int n = 0; n < 128; ++n)
    if (Has(n)) text += (text.empty() ? "CAP" : " CAP") + std::to_string(n);
  return text.empty() ? "NONE" : text;
}

// ---- scan and standards

DTAPI_RESULT DtapiHwFuncScan(int maxEntries, int& numEntries, DtHwFuncDesc* descs) {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  // Cleared before the checks, so after a simulated failure or a bad argument the caller reads 0
  // and not an old count.
  numEntries = 0;
  if (kit.Fails("scan")) return DTAPI_E_FAILED;
  if (maxEntries < 0 || (maxEntries > 0 && !descs)) return DTAPI_E_INVALID_ARG;
  for (const auto& card : kit.ConfigGet().cards) {
    // Absent cards take no entries, so a card's position in the result can shift between two
    // scans.
    if (!kit.CardPresent(card.serial)) continue;
    for (const auto& ch : card.channels) {
      // With room for 2 entries and 3 channels present, two descriptors are filled, numEntries is
      // 2 and this error is returned. The count needed is not reported; a caller has to retry with
      // a larger buffer.
      if (numEntries >= maxEntries) return DTAPI_E_BUF_TOO_SMALL;
      DtHwFuncDesc& d = descs[numEntries++];
      // The caller's entry may hold old data, and the flags below are built up by OR, so it has to
      // start from a default descriptor.
      d = DtHwFuncDesc();
      d.m_Category = card.category;
      d.m_Serial = card.serial;
      d.m_TypeNumber = card.type;
      d.m_SubType = card.subtype;
      d.m_ChanType = (ch.in ? DTAPI_CHAN_INPUT : 0) | (ch.out ? DTAPI_CHAN_OUTPUT : 0);
      for (int cap : ch.caps) d.m_Flags = d.m_Flags | DtCaps(cap);
      d.m_IndexOnDvc = ch.index;
      d.m_Port = ch.port;
    }
  }
  return DTAPI_OK;
}

DTAPI_RESULT DtapiIoStd2VidStd(int value, int subValue, int& vidStd) {
  // The sub-value is itself the video standard code; the value has to agree with the one listed
  // for that standard, or the pair is refused. vidStd is written on success only.
  const Sim::Standard* s = Sim::StandardOf(subValue);
  if (!s || s->ioValue != value) return DTAPI_E_INVALID_ARG;
  vidStd = subValue;
  return DTAPI_OK;
}

DTAPI_RESULT DtapiVidStd2IoStd(int vidStd, int& value, int& subValue) {
  // The inverse of DtapiIoStd2VidStd: the pair it returns is accepted there and leads back to the
  // same code. Both outputs stay untouched when the code is unknown.
  const Sim::Standard* s = Sim::StandardOf(vidStd);
  if (!s) return DTAPI_E_INVALID_ARG;
  value = s->ioValue;
  subValue = vidStd;
  return DTAPI_OK;
}

// The results are string literals, so they stay valid and the caller must not free them.
const char* DtapiResult2Str(DTAPI_RESULT result) {
  switch (result) {
    case DTAPI_OK: return "OK";
    case DTAPI_E_FAILED: return "failed (simulated)";
    case DTAPI_E_NOT_ATTACHED: return "device not attached";
    case DTAPI_E_NO_SUCH_DEVICE: return "no such device";
    case DTAPI_E_INVALID_ARG: return "invalid argument";
    case DTAPI_E_NOT_SUPPORTED: return "not supported";
    case DTAPI_E_NO_SIGNAL: return "no signal";
    case DTAPI_E_IN_USE: return "port in use";
    case DTAPI_E_NOT_CONFIGURED: return "not configured";
    case DTAPI_E_STARTED: return "already started";
    case DTAPI_E_BUF_TOO_SMALL: return "buffer too small";
    default: return "unknown result";
  }
}

// ---- device

namespace {

// Processes of a device, stopped when it detaches.
struct Attachments {
  // Guards the list alone. Detach and Impl::Start never hold it together with the kit lock, so the
  // two locks have no order to respect.
  std::mutex lock;
  // Keyed by the device's address. The pointers are weak so that the list does not keep a stopped
  // runner alive; an entry stays until its device detaches, even if its runner is gone.
  std::vector<std::pair<const DtDevice*, std::weak_ptr<Sim::Runner>>> runners;
};
Attachments& AttachmentsGet() {
  // Allocated once and never destroyed, so a device with static lifetime can still detach while
  // the program exits.
  static Attachments* a = new Attachments();
  return *a;
}

}  // namespace

DtDevice::~DtDevice() { Detach(); }

DTAPI_RESULT DtDevice::AttachToSerial(long long serial) {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  if (kit.Fails("attach")) return DTAPI_E_FAILED;
  if (!kit.CardPresent(serial)) return DTAPI_E_NO_SUCH_DEVICE;
  // Attaching just records the serial. Later calls look the card up again, so IsAttached turns
  // false once the card is removed although the serial is still set.
  m_Serial = serial;
  return DTAPI_OK;
}

DTAPI_RESULT DtDevice::Detach() {
  // A negative serial means detached, which makes a second Detach, or the destructor after an
  // explicit one, do nothing.
  if (m_Serial < 0) return DTAPI_OK;
  std::vector<std::shared_ptr<Sim::Runner>> mine;
  {
    Attachments& a = AttachmentsGet();
    std::lock_guard lock(a.lock);
    for (auto it = a.runners.begin(); it != a.runners.end();) {
      if (it->first == this) {
        // Takes a strong reference where the runner still exists, so it stays alive until it has
        // been halted below. Expired entries are simply erased.
        if (auto r = it->second.lock()) mine.push_back(r);
        it = a.runners.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Runs after the list lock is released, so halting a runner does not block other devices or
  // processes that need the list. The order is that of DtMxProcess::Impl::Stop: out of the kit
  // first, then halted.
  for (const auto& r : mine) {
    Kit::Get().RunnerRemove(r.get());
    r->Halt();
  }
  m_Serial = -1;
  return DTAPI_OK;
}

bool DtDevice::IsAttached() const {
  if (m_Serial < 0) return false;
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  return kit.CardPresent(m_Serial);
}

bool DtDevice::HasCaps(int port, const DtCaps& caps) const {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  const PortState* ps = kit.Port(m_Serial, port);
  if (!ps) return false;
  DtCaps have;
  for (int cap : ps->channel->caps) have = have | DtCaps(cap);
  // All requested capabilities must be there, not just one. An empty request is true for any
  // existing port.
  return (have & caps) == caps;
}

DTAPI_RESULT DtDevice::DetectIoStd(int port, int& value, int& subValue) {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  if (m_Serial < 0 || !kit.CardPresent(m_Serial)) return DTAPI_E_NOT_ATTACHED;
  if (kit.Fails("io")) return DTAPI_E_FAILED;
  const PortState* ps = kit.Port(m_Serial, port);
  if (!ps || !ps->channel->in) return DTAPI_E_INVALID_ARG;
  bool signal = false;
  int standard = 0;
  // Reports what the simulated input receives, which is separate from the ioStandard that
  // SetIoConfig stores for the port.
  kit.InputSignal(*ps, &signal, &standard);
  if (!signal) return DTAPI_E_NO_SIGNAL;
  return DtapiVidStd2IoStd(standard, value, subValue);
}

DTAPI_RESULT DtDevice::SetIoConfig(int port, int group, int value, int subValue, long long, long long) {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  if (m_Serial < 0 || !kit.CardPresent(m_Serial)) return DTAPI_E_NOT_ATTACHED;
  if (kit.Fails("io")) return DTAPI_E_FAILED;
  PortState* ps = kit.Port(m_Serial, port);
  // The I/O standard is the one configuration group handled; the two trailing parameters are
  // ignored.
  if (!ps || group != DTAPI_IOCONFIG_IOSTD) return DTAPI_E_INVALID_ARG;
  int code = 0;
  if (DtapiIoStd2VidStd(value, subValue, code) != DTAPI_OK) return DTAPI_E_INVALID_ARG;
  // Impl::Start reads this code to choose the runner's standard and returns DTAPI_E_NOT_CONFIGURED
  // if it is not a known one.
  ps->ioStandard = code;
  return DTAPI_OK;
}

DTAPI_RESULT DtMxPort::AddPhysicalPort(DtDevice* device, int port, int, int) {
  Kit& kit = Kit::Get();
  // IsAttached takes the kit lock itself, so it is called before the lock is taken here.
  if (!device || !device->IsAttached()) return DTAPI_E_NOT_ATTACHED;
  std::lock_guard lock(kit.Lock());
  if (kit.Fails("port")) return DTAPI_E_FAILED;
  if (!kit.Port(device->Serial(), port)) return DTAPI_E_INVALID_ARG;
  m_Serial = device->Serial();
  m_Port = port;
  m_pDevice = device;
  return DTAPI_OK;
}

// ---- matrix process

struct DtMxProcess::Impl {
  bool hasRow = false;
  bool output = false;
  long long serial = -1;
  int port = -1;
  const DtDevice* device = nullptr;
  DtMxRowConfig row;
  bool rowSet = false;
  DtMxCallbackFunc func = nullptr;
  void* context = nullptr;
  // Set from a successful Start until Stop. While it is set, attaching a row, configuring it and
  // setting the callback are refused with DTAPI_E_STARTED.
  std::shared_ptr<Sim::Runner> runner;

  // Claims the port for this process. All checks come before Release, so a refused call keeps the
  // earlier attachment, while a successful one gives up the old port first. Row 0 is the one row
  // supported.
  DTAPI_RESULT Attach(int rowIndex, DtMxPort& p, bool out) {
    Kit& kit = Kit::Get();
    std::lock_guard lock(kit.Lock());
    if (runner) return DTAPI_E_STARTED;
    PortState* ps = kit.Port(p.Serial(), p.Port());
    if (rowIndex != 0 || !ps) return DTAPI_E_INVALID_ARG;
    if (out ? !ps->channel->out : !ps->channel->in) return DTAPI_E_NOT_SUPPORTED;
    if (ps->user && ps->user != this) return DTAPI_E_IN_USE;
    Release(kit);
    ps->user = this;
    hasRow = true;
    output = out;
    serial = p.Serial();
    port = p.Port();
    device = p.Device();
    return DTAPI_OK;
  }
  // Under the kit lock: frees the port the row used.
  void Release(Kit& kit) {
    if (!hasRow) return;
    // The port is cleared only if this process still owns it, so another process's claim is not
    // removed.
    if (PortState* ps = kit.Port(serial, port); ps && ps->user == this) ps->user = nullptr;
    hasRow = false;
  }
  DTAPI_RESULT Start();
  // Keeps the row, its configuration, the port and the callback, so Start can be called again
  // without setting up anew. It does nothing when no runner is held.
  void Stop() {
    if (!runner) return;
    Kit::Get().RunnerRemove(runner.get());
    runner->Halt();
    runner.reset();
  }
};

DtMxProcess::DtMxProcess() : m_pImpl(new Impl()) {}

DtMxProcess::~DtMxProcess() {
  Reset();
  delete m_pImpl;
}

DTAPI_RESULT DtMxProcess::AttachRowToInput(int row, DtMxPort& port) { return m_pImpl->Attach(row, port, false); }

DTAPI_RESULT DtMxProcess::AttachRowToOutput(int row, DtMxPort& port, int) { return m_pImpl->Attach(row, port, true); }

DTAPI_RESULT DtMxProcess::SetRowConfig(int row, const DtMxRowConfig& config) {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  if (kit.Fails("row")) return DTAPI_E_FAILED;
  // The row has to be attached to a port before it can be configured.
  if (row != 0 || !m_pImpl->hasRow) return DTAPI_E_INVALID_ARG;
  if (m_pImpl->runner) return DTAPI_E_STARTED;
  // Formats are checked just for the enabled parts, so a disabled video or audio section may hold
  // any values.
  if (config.m_Video.m_Enable && config.m_Video.m_PixelFormat != DT_PXFMT_UYVY422_8B) return DTAPI_E_NOT_SUPPORTED;
  if (config.m_Audio.m_Enable && (config.m_Audio.m_SampleRate != 48000 || config.m_Audio.m_BitsPerSample != 32))
    return DTAPI_E_NOT_SUPPORTED;
  m_pImpl->row = config;
  m_pImpl->rowSet = true;
  return DTAPI_OK;
}

DTAPI_RESULT DtMxProcess::AddMatrixCbFunc(DtMxCallbackFunc func, void* context) {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  if (kit.Fails("callback")) return DTAPI_E_FAILED;
  if (!func) return DTAPI_E_INVALID_ARG;
  if (m_pImpl->runner) return DTAPI_E_STARTED;
  // There is one callback per process; a second call replaces the first together with its context.
  m_pImpl->func = func;
  m_pImpl->context = context;
  return DTAPI_OK;
}

DTAPI_RESULT DtMxProcess::GetDefaultCallbackTiming(double& time, int& delayFrames) {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  if (kit.Fails("timing")) return DTAPI_E_FAILED;
  time = 0.5;
  delayFrames = 2;
  return DTAPI_OK;
}

// Builds the runner in a local variable under the kit lock and stores it once every check has
// passed, so a failed start leaves the process stopped and able to try again. Row, row
// configuration and callback must all be set, in which the row comes before its configuration.
DTAPI_RESULT DtMxProcess::Impl::Start() {
  Kit& kit = Kit::Get();
  std::shared_ptr<Sim::Runner> started;
  {
    std::lock_guard lock(kit.Lock());
    if (kit.Fails("start")) return DTAPI_E_FAILED;
    if (runner) return DTAPI_E_STARTED;
    if (!hasRow || !rowSet || !func) return DTAPI_E_NOT_CONFIGURED;
    if (!kit.CardPresent(serial)) return DTAPI_E_NOT_ATTACHED;
    PortState* ps = kit.Port(serial, port);
    const Sim::Standard* standard = Sim::StandardOf(ps->ioStandard);
    if (!standard) return DTAPI_E_NOT_CONFIGURED;
    // An empty channel list stands for 4 channels. The count goes to the runner and to the
    // recording.
    const int outChannels = row.m_Audio.m_OutChannels.empty() ? 4 : static_cast<int>(row.m_Audio.m_OutChannels.size());
    started = std::make_shared<Sim::Runner>(output, serial, port, *standard, kit.ClockGetLocked(), outChannels);
    started->device = device;
    started->func = func;
    started->context = context;
    started->startTime = kit.NowLocked();
    std::string error;
    if (!output) {
      // The source is created before anything is launched, so a sound description that does not
      // build fails Start itself.
      started->source = Sim::SourceMake(ps->channel->input, &error);
      if (!started->source) return DTAPI_E_NOT_SUPPORTED;
    } else {
      // An empty path means that the output is not recorded.
      if (!ps->channel->output.record.empty()) {
        started->recorder = Sim::RecorderOpen(ps->channel->output.record, *standard, outChannels,
                                                ps->channel->output.recordVideo, &error);
        if (!started->recorder) return DTAPI_E_INVALID_ARG;
      }
      // Looks through all configured inputs for one that loops back from this very port, and marks
      // the runner if there is one.
      for (const auto& card : kit.ConfigGet().cards)
        for (const auto& ch : card.channels)
          if (ch.in && ch.input.source == Sim::SourceKind::Loop && ch.input.loopSerial == serial && ch.input.loopPort == port)
            started->loopWanted = true;
      // Frames left from an earlier run would otherwise be the first ones a loop input reads.
      ps->loop.clear();
    }
  }
  {
    Attachments& a = AttachmentsGet();
    std::lock_guard lock(a.lock);
    // Registered with the device and the kit before Launch, so a running process can be found by
    // Detach.
    a.runners.emplace_back(device, started);
  }
  runner = started;
  kit.RunnerAdd(started);
  started->Launch(started);
  return DTAPI_OK;
}

DTAPI_RESULT DtMxProcess::Start() { return m_pImpl->Start(); }

DTAPI_RESULT DtMxProcess::Stop() {
  m_pImpl->Stop();
  return DTAPI_OK;
}

DTAPI_RESULT DtMxProcess::Reset() {
  // The runner is halted before the port is released, so another process cannot claim the port
  // while this one is still using it.
  m_pImpl->Stop();
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  m_pImpl->Release(kit);
  // The old configuration stays in memory, but with this flag cleared Start refuses until
  // SetRowConfig is called again.
  m_pImpl->rowSet = false;
  m_pImpl->func = nullptr;
  m_pImpl->context = nullptr;
  return DTAPI_OK;
}

// ---- audio

void DtMxAudio::Bind() {
  // Each service keeps a plain pointer to this object, which Init uses to check channel numbers.
  for (auto& s : m_Services) s.m_pOwner = this;
}

DTAPI_RESULT DtMxAudioService::Init() {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  if (kit.Fails("audio")) return DTAPI_E_FAILED;
  if (m_SampleRate != 48000 || m_BitsPerSample != 32) return DTAPI_E_NOT_SUPPORTED;
  // Without an owner the channel numbers cannot be checked and are accepted as they are.
  if (m_pOwner)
    for (int c : m_Channels)
      if (c < 0 || c >= static_cast<int>(m_pOwner->m_Channels.size())) return DTAPI_E_INVALID_ARG;
  return DTAPI_OK;
}

DTAPI_RESULT DtMxAudio::GetAudio(int service, unsigned char* buf, int& numBytes, int bits) {
  {
    // The lock covers just the failure check; the conversion below works on the caller's frame
    // without it.
    Kit& kit = Kit::Get();
    std::lock_guard lock(kit.Lock());
    if (kit.Fails("audio")) {
      numBytes = 0;
      return DTAPI_E_FAILED;
    }
  }
  if (service < 0 || service >= static_cast<int>(m_Services.size()) || !buf || numBytes < 0 ||
      (bits != 16 && bits != 24 && bits != 32))
    return DTAPI_E_INVALID_ARG;
  const DtMxAudioService& s = m_Services[service];
  const int bytes = bits / 8;
  const int channels = static_cast<int>(s.m_Channels.size());
  int samples = 0;
  // Takes the longest channel as the length. at() throws on a channel number outside the frame,
  // which also makes the unchecked index in the copy loop valid.
  for (int c : s.m_Channels) samples = std::max(samples, m_Channels.at(c).m_NumValid);
  if (!s.m_Enabled || channels == 0) samples = 0;
  // On entry numBytes is the buffer size, and only whole sample groups are written: 1000 bytes at
  // 16 bits and 2 channels hold 250. The lower bound of 1 avoids a division by zero when the
  // service has no channels.
  samples = std::min(samples, numBytes / std::max(1, bytes * channels));
  unsigned char* out = buf;
  for (int i = 0; i < samples; ++i)
    for (int c : s.m_Channels) {
      const DtMxAudioChannel& ch = m_Channels[c];
      // Channels shorter than the longest are filled up with zeros.
      const unsigned int v = static_cast<unsigned int>(i < ch.m_NumValid ? ch.m_pBuf[i] : 0);
      // Keeps the most significant bytes, lowest first: at 16 bits the shifts are 16 and 24, at 24
      // bits they are 8, 16 and 24. So 0x12345678 becomes 34 12 in 16 bits.
      for (int b = 0; b < bytes; ++b) *out++ = static_cast<unsigned char>(v >> (8 * (4 - bytes + b)));
    }
  numBytes = static_cast<int>(out - buf);
  return DTAPI_OK;
}

DTAPI_RESULT DtMxAudio::UpdateChannelStatus() { return DTAPI_OK; }

// ---- test controls

bool DtKitConfigure(const std::string& json, std::string* error) { return Kit::Get().Configure(json, error); }
void DtKitReset() { Kit::Get().Reset(); }
DtKitClock DtKitClockGet() { return Kit::Get().ClockGet(); }
void DtKitClockSet(DtKitClock clock) { Kit::Get().ClockSet(clock); }
bool DtKitClockStep(int steps, int timeoutMs) { return Kit::Get().ClockStep(steps, timeoutMs); }
long long DtKitClockNow() { return Kit::Get().Now(); }

namespace {
template <class F>
bool WithPort(long long serial, int port, F f) {
  // Runs f under the kit lock, so f should do no more than read or set port fields. A missing port
  // returns false and f is not run.
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  PortState* ps = kit.Port(serial, port);
  if (!ps) return false;
  f(*ps);
  return true;
}
}  // namespace

bool DtKitInputStandardSet(long long serial, int port, int vidStd) {
  // Unknown codes are refused here, so inputStandard is not set to one that has no table entry.
  if (!Sim::StandardOf(vidStd)) return false;
  return WithPort(serial, port, [&](PortState& ps) { ps.inputStandard = vidStd; });
}
bool DtKitInputSignalSet(long long serial, int port, bool present) {
  return WithPort(serial, port, [&](PortState& ps) { ps.signal = present; });
}
bool DtKitFramesInvalidSet(long long serial, int port, int count) {
  return WithPort(serial, port, [&](PortState& ps) { ps.invalidFrames = count; });
}
bool DtKitFramesDroppedSet(long long serial, int port, int dropped) {
  return WithPort(serial, port, [&](PortState& ps) { ps.droppedFrames = dropped; });
}
bool DtKitCardRemove(long long serial) {
  Kit& kit = Kit::Get();
  {
    // This lock ends before CardRemove is called. A card already gone gives false.
    std::lock_guard lock(kit.Lock());
    if (!kit.CardPresent(serial)) return false;
  }
  kit.CardRemove(serial);
  return true;
}
void DtKitFailCall(const std::string& kind, int nth) { Kit::Get().FailSet(kind, nth); }
long long DtKitCallbacks(long long serial, int port) {
  // Stays 0 for a missing port, which a caller cannot tell from a port without callbacks.
  long long n = 0;
  WithPort(serial, port, [&](PortState& ps) { n = ps.callbacks; });
  return n;
}

DtKitVideoTraffic DtKitOutputTraffic(long long serial, int port) {
  DtKitVideoTraffic traffic;
  WithPort(serial, port, [&](PortState& ps) { traffic = {ps.videoClears, ps.videoLent}; });
  return traffic;
}

int DtKitRunningStandard(long long serial, int port) { return Kit::Get().RunningStandard(serial, port); }

bool DtKitStandardWait(long long serial, int port, int vidStd, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The standard is compared before the deadline, so a timeout of 0 still makes one check. The
  // wait uses real time, not the kit's clock.
  while (DtKitRunningStandard(serial, port) != vidStd) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace DtKit

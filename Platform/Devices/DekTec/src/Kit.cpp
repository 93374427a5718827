/*
 * Holds the state shared by the simulated cards and steps the processes that run on the manual and
 * virtual clocks. A configuration text is parsed into m_config, and BuildPorts derives from it the
 * port map that the lookups read. m_lock guards configuration, ports and time; m_runnersLock
 * guards the runner list and the virtual thread. Runners are stepped and halted from copies of the
 * list, with m_runnersLock released. Replacing the configuration halts them first.
 */
#include "Kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Runner.h"
#include "SimKit/SimConfig.h"

namespace DtKit::Sim {

Kit& Kit::Get() {
  // Never destroyed: processes of static objects may stop after every other static is gone.
  static Kit* kit = [] {
    Kit* k = new Kit();
    std::atexit([] { Kit::Get().StopAll(); });
    return k;
  }();
  return *kit;
}

Kit::Kit() { LoadFromEnvironment(); }

void Kit::LoadFromEnvironment() {
  Config config;
  const std::string text = SimConfigTextFromEnvironment("CORVANE_DEKTEC_CONFIG", "DekTec");
  std::string error;
  if (!ParseConfig(text, config, &error))
    std::fprintf(stderr, "DekTec kit: %s: %s\n", std::getenv("CORVANE_DEKTEC_CONFIG"), error.c_str());
  std::lock_guard lock(m_lock);
  m_config = std::move(config);
  m_clock = m_config.clock;
  m_removed.clear();
  m_faults.Clear();
  BuildPorts();
}

// Each PortState points into m_config, so this must run, under m_lock, whenever m_config is
// replaced. Counters and loop queues start afresh.
void Kit::BuildPorts() {
  m_ports.clear();
  for (const auto& card : m_config.cards)
    for (const auto& ch : card.channels) {
      PortState& ps = m_ports[{card.serial, ch.port}];
      ps.card = &card;
      ps.channel = &ch;
      ps.inputStandard = ch.input.standard;
      // Only a pure input takes the input's standard; a channel that can also send starts with the
      // output's.
      ps.ioStandard = ch.in && !ch.out ? ch.input.standard : ch.output.standard;
      ps.signal = ch.input.signal;
    }
}

PortState* Kit::Port(long long serial, int port) {
  auto it = m_ports.find({serial, port});
  return it == m_ports.end() ? nullptr : &it->second;
}

const PortState* Kit::Port(long long serial, int port) const {
  auto it = m_ports.find({serial, port});
  return it == m_ports.end() ? nullptr : &it->second;
}

void Kit::InputSignal(const PortState& ps, bool* present, int* standard) const {
  *present = ps.signal;
  *standard = ps.inputStandard;
  // A looped input ignores its own signal setting. It has a signal only while a process holds the
  // output and that card is present, yet the standard is reported even without a signal.
  if (ps.channel->input.source != SourceKind::Loop) return;
  const PortState* out = Port(ps.channel->input.loopSerial, ps.channel->input.loopPort);
  *present = out && out->user && CardPresent(ps.channel->input.loopSerial);
  *standard = out ? out->ioStandard : 0;
}

bool Kit::CardPresent(long long serial) const {
  if (m_removed.count(serial)) return false;
  return std::any_of(m_config.cards.begin(), m_config.cards.end(), [&](const CardConfig& c) { return c.serial == serial; });
}

bool Kit::Fails(const char* kind) { return m_faults.Fails(kind); }

void Kit::FailSet(const std::string& kind, int nth) { m_faults.Set(kind, nth); }

bool Kit::Configure(const std::string& json, std::string* error) {
  Config config;
  // Parsed before anything stops, so a bad text leaves the old configuration and its processes
  // running. Faults already set survive Configure, but not Reset.
  if (!ParseConfig(json, config, error)) return false;
  StopAll();
  std::lock_guard lock(m_lock);
  m_config = std::move(config);
  m_clock = m_config.clock;
  m_removed.clear();
  BuildPorts();
  return true;
}

void Kit::Reset() {
  StopAll();
  LoadFromEnvironment();
}

void Kit::CardRemove(long long serial) {
  std::lock_guard lock(m_lock);
  m_removed.insert(serial);
}

DtKitClock Kit::ClockGet() {
  std::lock_guard lock(m_lock);
  return m_clock;
}

void Kit::ClockSet(DtKitClock clock) {
  std::lock_guard lock(m_lock);
  m_clock = clock;
}

long long Kit::Now() {
  // ClockGet takes and releases m_lock itself, so it must be called before the lock below; m_lock
  // is not recursive.
  if (ClockGet() == DtKitClock::Real)
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() /
           100;
  std::lock_guard lock(m_lock);
  return m_now;
}

void Kit::NowAdvance(long long time) {
  std::lock_guard lock(m_lock);
  // Time never goes back, even when runners report their times out of order.
  m_now = std::max(m_now, time);
}

// Outputs before inputs, then in start order: a looped input sees the frame of the same tick.
int Kit::RunningStandard(long long serial, int port) {
  std::lock_guard lock(m_runnersLock);
  for (const auto& r : m_runners)
    if (r->serial == serial && r->port == port && r->Running()) return r->standard.code;
  return -1;
}

std::vector<std::shared_ptr<Runner>> Kit::RunnersOf(DtKitClock clock) {
  std::vector<std::shared_ptr<Runner>> runners;
  {
    std::lock_guard lock(m_runnersLock);
    // The shared pointers keep a runner alive while it is stepped, even if it is removed
    // meanwhile.
    for (const auto& r : m_runners)
      if (r->clock == clock && r->Running()) runners.push_back(r);
  }
  std::stable_sort(runners.begin(), runners.end(), [](const auto& a, const auto& b) {
    if (a->output != b->output) return a->output;
    return a->seq < b->seq;
  });
  return runners;
}

bool Kit::ClockStep(int steps, int timeoutMs) {
  bool ok = true;
  for (int i = 0; i < steps; ++i)
    for (const auto& r : RunnersOf(DtKitClock::Manual)) ok = r->Step(timeoutMs) && ok;
  return ok;
}

void Kit::VirtualLoop() {
  for (;;) {
    auto runners = RunnersOf(DtKitClock::Virtual);
    if (runners.empty()) {
      // Checked again under the lock that RunnerAdd takes: a runner added meanwhile is either seen
      // here or finds m_virtualRuns false and starts a new thread.
      std::lock_guard lock(m_runnersLock);
      bool any = false;
      for (const auto& r : m_runners) any = any || (r->clock == DtKitClock::Virtual && r->Running());
      if (!any) {
        m_virtualRuns = false;
        return;
      }
      continue;
    }
    // The runner due first steps next; on a tie the earlier in the list wins, so outputs still
    // precede inputs.
    auto next = std::min_element(runners.begin(), runners.end(),
                                 [](const auto& a, const auto& b) { return a->NextTime() < b->NextTime(); });
    (*next)->Step(10000);
  }
}

void Kit::RunnerAdd(const std::shared_ptr<Runner>& runner) {
  std::lock_guard lock(m_runnersLock);
  static int seq = 0;
  runner->seq = ++seq;
  m_runners.push_back(runner);
  if (runner->clock == DtKitClock::Virtual && !m_virtualRuns) {
    // A finished thread must be joined before m_virtual is assigned again, or the program
    // terminates. Joining under the lock cannot block for long, as the loop clears the flag just
    // before it returns.
    if (m_virtual.joinable()) m_virtual.join();
    m_virtualRuns = true;
    m_virtual = std::thread([this] { VirtualLoop(); });
  }
}

void Kit::RunnerRemove(const Runner* runner) {
  std::lock_guard lock(m_runnersLock);
  std::erase_if(m_runners, [&](const auto& r) { return r.get() == runner; });
}

void Kit::StopAll() {
  std::vector<std::shared_ptr<Runner>> runners;
  {
    std::lock_guard lock(m_runnersLock);
    runners.swap(m_runners);
  }
  // Halted outside the lock, which the virtual thread needs to fetch its runners.
  for (const auto& r : runners) r->Halt();
  std::thread finished;
  {
    std::lock_guard lock(m_runnersLock);
    // Only a thread that has left its loop is taken and joined. One still winding down ends by
    // itself and is joined by a later RunnerAdd or StopAll.
    if (!m_virtualRuns && m_virtual.joinable()) finished = std::move(m_virtual);
  }
  if (finished.joinable()) finished.join();
}

}  // namespace DtKit::Sim

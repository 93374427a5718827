// The test controls of DcKitControl.h.
#include "DcBoards.h"

using namespace DcKit::Sim;

namespace DcKit {

bool DcKitConfigure(const std::string& json, std::string* error) { return Boards::Get().Configure(json, error); }

void DcKitReset() { Boards::Get().Reset(); }

SimClockKind DcKitClockGet() { return Boards::Get().Clock().Kind(); }
void DcKitClockSet(SimClockKind clock) { Boards::Get().Clock().KindSet(clock); }
// The clock counts in ticks, so the milliseconds are scaled here; DcKitClockNow returns the
// clock's own value unscaled.
void DcKitClockStep(long long ms) { Boards::Get().Clock().Advance(ms * SimClock::kTicksPerMs); }
long long DcKitClockNow() { return Boards::Get().Clock().Now(); }
void DcKitSleep(DWORD ms) { Boards::Get().Clock().Sleep(ms); }

// Returns a copy made while the lock is still held, so the caller can read it without locking.
std::vector<std::string> DcKitJournal() {
  std::lock_guard lock(Boards::Get().Lock());
  return Boards::Get().JournalGet();
}

void DcKitJournalClear() {
  std::lock_guard lock(Boards::Get().Lock());
  Boards::Get().JournalClear();
}

void DcKitFailCall(const std::string& name, int nth, ULONG status) { Boards::Get().Faults().Set(name, nth, status); }

// A negative standard removes the input's signal. An unknown code returns false and leaves the
// signal that was there.
bool DcKitSignalSet(ULONG board, int rx, int standard, int clock) {
  std::lock_guard lock(Boards::Get().Lock());
  BoardState* state = Boards::Get().State(board);
  if (!state || rx < 0 || rx >= static_cast<int>(state->signals.size())) return false;
  if (standard < 0)
    state->signals[rx].reset();
  else if (!StandardOf(static_cast<ULONG>(standard)))
    return false;
  else
    state->signals[rx] = Signal{static_cast<ULONG>(standard), static_cast<ULONG>(clock)};
  return true;
}

bool DcKitDvSignalSet(ULONG board, int rx, const std::string& json) {
  std::optional<DvSignal> dv;
  // Parsing comes before the lock and before any change, so a bad text leaves the input as it was.
  // An empty text skips the parse, and the empty `dv` then removes the signal.
  if (!json.empty() && !DvSignalParse(json, &dv)) return false;
  std::lock_guard lock(Boards::Get().Lock());
  BoardState* state = Boards::Get().State(board);
  if (!state || rx < 0 || rx >= static_cast<int>(state->dvSignals.size())) return false;
  state->dvSignals[rx] = dv;
  return true;
}

int DcKitDhcpPolls(ULONG board, ULONG ethPort) {
  std::lock_guard lock(Boards::Get().Lock());
  BoardState* state = Boards::Get().State(board);
  if (!state) return 0;
  // Looked up with find, so asking about a port does not create an entry for it. An unknown board
  // and a port without a count both give 0.
  auto it = state->dhcpPolls.find(ethPort);
  return it == state->dhcpPolls.end() ? 0 : it->second;
}

}  // namespace DcKit

// The state of the simulated DELTACAST boards shared by every call of the process: the
// configuration, each board's properties, signals and IP port, the open handles, the journal, the
// call faults and the frame clock.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DcModel.h"
#include "SimKit/SimClock.h"
#include "SimKit/SimFaults.h"

namespace DcKit::Sim {

struct Stream;
class DcRecorder;

// What a board keeps while the process runs, whoever opens it.
struct BoardState {
  const BoardConfig* config = nullptr;
  std::map<ULONG, ULONG> properties;                      // as written by the module
  std::vector<std::optional<Signal>> signals;             // per RX
  std::vector<std::optional<DvSignal>> dvSignals;         // per RX
  std::vector<long long> delivered;                       // slots each RX delivered, over every stream
  std::map<std::pair<ULONG, ULONG>, ULONG> portProperties;  // (port, property)
  std::map<ULONG, bool> dhcpEnabled;
  std::map<ULONG, int> dhcpPolls;
  std::map<int, std::vector<DcPlayedSlot>> played;  // per TX
  int rearms = 0;
  int genlockBusyReads = 0;
  std::map<int, std::deque<DcPlayedSlot>> looped;  // per RX: the played slots a loop-back brings  // status reads still busy since the last genlock source write
};

struct Board {
  ULONG index;
};

// What an IP board's network carries: the signal of its RX 0 when it has one (the input timeline
// applies to it), else the standard of its "ip" configuration.
inline ULONG IpStandardOf(const BoardState& state) {
  if (!state.signals.empty() && state.signals[0]) return state.signals[0]->standard;
  return state.config->ip ? state.config->ip->standard : DC_STANDARD_UNKNOWN;
}

// A locked slot of a stream: the frame's picture.
struct Slot {
  Stream* stream;
};

struct Stream {
  ULONG board = 0;
  ULONG type = 0;
  bool rx = false;
  int channel = 0;
  HANDLE reservation = nullptr;  // the named object that holds the stream across processes
  bool running = false;
  bool locked = false;
  long long start = 0;
  ULONG slots = 0;
  ULONG dropped = 0;
  std::map<ULONG, ULONG> properties;
  std::vector<BYTE> picture[2];
  // What the locked slot carries: its number in the stream, its frame rate, the RX's slot count.
  long long slotIndex = 0;
  long long rateNum = 25, rateDen = 1;
  long long rxSlot = 0;
  std::vector<DC_ANC_PACKET> anc;  // the packets of the locked slot
  std::vector<int> ancLines;
  std::vector<std::vector<USHORT>> ancWords;
  // An output slot: what the module embedded, and the packets it allocated.
  DcPlayedSlot played;
  std::optional<DcPlayedSlot> loop;  // an RX slot brought by a loop-back
  std::shared_ptr<DcRecorder> recorder;  // of an output whose TX records
  std::deque<DC_ANC_PACKET> allocated;
  std::deque<std::vector<USHORT>> allocatedWords;
  Slot slot{this};
};

class Boards {
 public:
  static Boards& Get();

  std::mutex& Lock() { return m_lock; }
  SimClock& Clock() { return m_clock; }
  SimFaults& Faults() { return m_faults; }
  int& AncAllocFailAt() { return m_ancAllocFailAt; }
  // The status of the failure a test set on the call `name` (null: none), or 0.
  ULONG FaultOf(const char* name);

  // Under Lock().
  const Config& ConfigGet() const { return m_config; }
  BoardState* State(ULONG index);
  Board* BoardOf(HANDLE handle);
  std::shared_ptr<Stream> StreamOf(HANDLE handle);
  Stream* StreamOfSlot(HANDLE slot);
  HANDLE BoardAdd(ULONG index);
  void BoardRemove(HANDLE handle);
  HANDLE StreamAdd(const std::shared_ptr<Stream>& stream);
  void StreamRemove(HANDLE handle);
  void Journal(std::string line);
  std::vector<std::string> JournalGet() const { return m_journal; }
  void JournalClear() { m_journal.clear(); }

  bool Configure(const std::string& json, std::string* error);
  void Reset();

 private:
  Boards();
  void Apply(Config config);  // under Lock()

  std::mutex m_lock;
  Config m_config;
  std::vector<BoardState> m_states;
  std::map<HANDLE, std::unique_ptr<Board>> m_boards;
  std::map<HANDLE, std::shared_ptr<Stream>> m_streams;
  std::vector<std::string> m_journal;
  SimClock m_clock;
  SimFaults m_faults;
  int m_ancAllocFailAt = 0;
};

// Runs `body` (giving a status) under the kit's lock on the open board of `handle`, once the call's
// fault, if a test set one, has answered instead.
template <class Body>
ULONG OnBoard(const char* call, HANDLE handle, Body body) {
  Boards& kit = Boards::Get();
  if (ULONG fault = kit.FaultOf(call)) return fault;
  std::lock_guard lock(kit.Lock());
  Board* board = kit.BoardOf(handle);
  return board ? body(*board, *kit.State(board->index)) : DC_STATUS_INVALID_HANDLE;
}

// The same on the open stream of `handle`.
template <class Body>
ULONG OnStream(const char* call, HANDLE handle, Body body) {
  Boards& kit = Boards::Get();
  if (ULONG fault = kit.FaultOf(call)) return fault;
  std::lock_guard lock(kit.Lock());
  std::shared_ptr<Stream> stream = kit.StreamOf(handle);
  return stream ? body(*stream, *kit.State(stream->board)) : DC_STATUS_INVALID_HANDLE;
}

}  // namespace DcKit::Sim

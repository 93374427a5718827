/*
 * Holds the one process-wide state of the simulated boards and rebuilds it from a JSON text.
 * Configure and Reset parse outside the lock, then Apply replaces streams, boards, journal,
 * per-board state and clock under it. Handles are the addresses of the Board and Stream objects,
 * used as map keys, so a lookup compares addresses and never dereferences the handle it is given.
 * Apart from FaultOf, the lookups, adds and removes expect the caller to hold Lock().
 */
#include "DcBoards.h"

#include <cstdio>
#include <cstdlib>

#include "SimKit/SimConfig.h"

namespace DcKit::Sim {

Boards& Boards::Get() {
  // Never destroyed: module objects of static lifetime may still call the kit at process end.
  static Boards* boards = new Boards();
  return *boards;
}

Boards::Boards() { Reset(); }

void Boards::Apply(Config config) {
  // A reservation is a raw HANDLE that freeing the Stream does not close, so it is closed here
  // before the map is cleared.
  for (auto& [handle, stream] : m_streams)
    if (stream->reservation) CloseHandle(stream->reservation);
  m_streams.clear();
  m_boards.clear();
  m_journal.clear();
  m_ancAllocFailAt = 0;
  m_config = std::move(config);
  m_states.assign(m_config.boards.size(), BoardState());
  for (size_t i = 0; i < m_states.size(); ++i) {
    // Points into m_config, so the new configuration must be moved in first and its boards vector
    // must not change afterwards.
    m_states[i].config = &m_config.boards[i];
    for (const auto& rx : m_config.boards[i].rx) {
      m_states[i].signals.push_back(rx.signal);
      m_states[i].dvSignals.push_back(rx.dv);
      m_states[i].delivered.push_back(0);
    }
  }
  m_clock.Reset(m_config.clock);
}

bool Boards::Configure(const std::string& json, std::string* error) {
  Config config;
  // A text that does not parse returns before Apply, so the running configuration and the open
  // handles stay as they were.
  if (!ParseConfig(json, config, error)) return false;
  std::lock_guard lock(m_lock);
  Apply(std::move(config));
  return true;
}

void Boards::Reset() {
  Config config;
  std::string error;
  if (!ParseConfig(SimConfigTextFromEnvironment("CORVANE_DELTACAST_CONFIG", "DELTACAST"), config, &error))
    std::fprintf(stderr, "DELTACAST kit: %s: %s\n", std::getenv("CORVANE_DELTACAST_CONFIG"), error.c_str());
  m_faults.Clear();
  std::lock_guard lock(m_lock);
  Apply(std::move(config));
}

BoardState* Boards::State(ULONG index) { return index < m_states.size() ? &m_states[index] : nullptr; }

Board* Boards::BoardOf(HANDLE handle) {
  auto it = m_boards.find(handle);
  return it == m_boards.end() ? nullptr : it->second.get();
}

std::shared_ptr<Stream> Boards::StreamOf(HANDLE handle) {
  auto it = m_streams.find(handle);
  return it == m_streams.end() ? nullptr : it->second;
}

Stream* Boards::StreamOfSlot(HANDLE slot) {
  for (const auto& [handle, stream] : m_streams)
    if (&stream->slot == slot) return stream.get();
  return nullptr;
}

HANDLE Boards::BoardAdd(ULONG index) {
  auto board = std::make_unique<Board>(Board{index});
  HANDLE handle = board.get();
  m_boards[handle] = std::move(board);
  return handle;
}

void Boards::BoardRemove(HANDLE handle) { m_boards.erase(handle); }

HANDLE Boards::StreamAdd(const std::shared_ptr<Stream>& stream) {
  HANDLE handle = stream.get();
  m_streams[handle] = stream;
  return handle;
}

void Boards::StreamRemove(HANDLE handle) {
  auto it = m_streams.find(handle);
  if (it == m_streams.end()) return;
  if (it->second->reservation) CloseHandle(it->second->reservation);
  it->second->reservation = nullptr;
  it->second->running = false;
  m_streams.erase(it);
}

ULONG Boards::FaultOf(const char* name) {
  unsigned long code = 0;
  return name && m_faults.Fails(name, &code) ? static_cast<ULONG>(code) : 0;
}

void Boards::Journal(std::string line) { m_journal.push_back(std::move(line)); }

}  // namespace DcKit::Sim

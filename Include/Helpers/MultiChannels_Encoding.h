// The table of senders a writer expects when it records several sources at once: one entry per
// sender, each holding the sender's channel identifier and the audio/video format its first usable
// frame brought. The table waits (state 1) until every entry is complete, then is ready (state 2)
// and describes all channels in the node "multiple-senders-info" for the encoder.
#pragma once
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"

// The table's states.
enum class eMultyChannelsState : INT {
  NotInUse = 0,
  Waiting = 1,
  Ready = 2,
};

class MultyChannels_Initalizer {
 public:
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  struct UpdateResult {
    bool becameReady = false;
    eMultyChannelsState state = eMultyChannelsState::NotInUse;
  };

  // n free entries; waiting when n > 0, else not in use.
  void Init(size_t n);
  // The first entry with the identifier; kNotFound in a table without it, 0 for an empty table.
  size_t Find(LPCWSTR channel);
  // Stores the format for the identifier in the first entry that is free or holds it, while the
  // table waits; a complete entry is never replaced.
  UpdateResult Update(LPCWSTR channel, const VX_AV_PROPS& props);
  // The node "multiple-senders-info" of a ready table; empty otherwise.
  XMLNodePtr Structure_Get();
  void Reset();

  eMultyChannelsState State();
  bool InUse() { return State() != eMultyChannelsState::NotInUse; }
  size_t Count();
  // Entries that hold an identifier.
  size_t Registered();

  // Whether a format describes usable video or usable audio.
  static bool IsComplete(const VX_AV_PROPS& props);

 private:
  struct Entry {
    std::u16string channel;
    VX_AV_PROPS props{};
  };
  std::shared_mutex m_lock;
  std::vector<Entry> m_entries;
  eMultyChannelsState m_state = eMultyChannelsState::NotInUse;
};

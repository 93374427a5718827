/*
 * Connects to a video switcher through its COM interfaces and keeps a record of its state that can
 * be read as text at any time. Connect finds the switcher, follows one mix effect block and
 * registers callbacks on the switcher, the block and the keyers; those callbacks then update the
 * shared record, which Status prints. The connection lock guards the interfaces through connecting
 * and teardown, while the record has its own lock, held briefly and taken second wherever both are
 * held. Callbacks take only the record's lock and their own, and they share ownership of the
 * record, so it outlives the engine object if need be. DetachAll undoes a connection, whole or
 * partial, and runs before each new one.
 */
#include "EngineAtem.h"

#include <cstdint>
#include <stdexcept>

#include "EngineText.h"
#include "com/apartment.h"
#include "com/refcounted.h"
#include "win/time.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

std::u16string Dec(int64_t n) { return win::ToUtf16(std::to_string(n)); }
// True is written as -1, the value of VARIANT_TRUE, so a reader of the text must not test for 1.
std::u16string Flag(bool b) { return b ? u"-1" : u"0"; }

// Mask 5 with index 1 switched on becomes 7; with index 0 switched off it becomes 4. An index
// outside 0 to 31 is ignored, since such a shift is undefined. The work is done unsigned so that
// bit 31 does not meet the sign. A keyer beyond the 32nd is thus counted but has no bit.
void SetBit(int32_t& mask, int32_t index, bool on) {
  if (index < 0 || index > 31) return;
  const uint32_t bit = 1u << index;
  mask = static_cast<int32_t>(on ? (static_cast<uint32_t>(mask) | bit) : (static_cast<uint32_t>(mask) & ~bit));
}

// The vendor's connect failures by their four-character codes.
std::u16string FailureText(LONG reason) {
  switch (reason) {
    case bmdSwitcherConnectToFailureCorruptData: return u"Corrupt Data detected.";
    case bmdSwitcherConnectToFailureIncompatibleFirmware: return u"Switcher has incompatible firmware.";
    case bmdSwitcherConnectToFailureNoResponse: return u"No response from Switcher.";
    case bmdSwitcherConnectToFailureStateSync: return u"Failed to synchronize with Switcher.";
    case bmdSwitcherConnectToFailureStateSyncTimedOut: return u"Connection to Switcher timed out.";
    default: return u"Connection failed for unknown reason.";
  }
}

// Collects what a source's iterator yields, in the device's order; that position later serves as
// block number and as bit index. An iterator that cannot be created gives an empty list, the same
// as a device that has none of the items. `kept`, if given, receives the iterator itself.
template <class Iterator, class Item, class Source>
std::vector<CComPtr<Item>> Walk(Source* source, Iterator** kept = nullptr) {
  CComPtr<Iterator> iterator;
  std::vector<CComPtr<Item>> items;
  if (FAILED(source->CreateIterator(__uuidof(Iterator), reinterpret_cast<void**>(&iterator))) || !iterator)
    return items;
  for (;;) {
    CComPtr<Item> item;
    // The end of the list may come as S_FALSE, which is a success code, so the test is against
    // S_OK and not with FAILED.
    if (iterator->Next(&item) != S_OK || !item) break;
    items.push_back(item);
  }
  // Detach passes the reference on without a release, so the receiver owns it. The slot must be
  // empty before, as its old content is overwritten and not released.
  if (kept) *kept = iterator.Detach();
  return items;
}

// The callbacks: each change of the record and its counter under the record's lock; a failure of
// the switcher's own calls is ignored.
class TBMDSwitcherCallback final : public CRefCounted<TBMDSwitcherCallback, IBMDSwitcherCallback> {
 public:
  explicit TBMDSwitcherCallback(std::shared_ptr<TAtemShared> shared) : m_shared(std::move(shared)) {}
  STDMETHOD(Notify)(LONG eventType) override {
    // Only the loss of the switcher matters here. The record's inputs go to 0, while the
    // interfaces stay held until DetachAll runs: this callback does not touch the connection or
    // its lock.
    if (eventType != bmdSwitcherEventTypeDisconnected) return S_OK;
    std::lock_guard lock(m_shared->section);
    m_shared->status.ProgramID = 0;
    m_shared->status.PreviewID = 0;
    ++m_shared->status.Generation;
    return S_OK;
  }

 private:
  std::shared_ptr<TAtemShared> m_shared;
};

class TBMDSwitcherMixEffectBlockCallback final
    : public CRefCounted<TBMDSwitcherMixEffectBlockCallback, IBMDSwitcherMixEffectBlockCallback> {
 public:
  TBMDSwitcherMixEffectBlockCallback(std::shared_ptr<TAtemShared> shared, IBMDSwitcherMixEffectBlock* block)
      : m_shared(std::move(shared)), m_block(block) {}
  STDMETHOD(Notify)(LONG eventType) override {
    switch (eventType) {
      case bmdSwitcherMixEffectBlockEventTypeProgramInputChanged: ProgramChanged(); break;
      case bmdSwitcherMixEffectBlockEventTypePreviewInputChanged: {
        // Works on its own counted copy of the pointer, so the block stays alive through the call
        // even if Forget runs meanwhile on another thread. After Forget the copy is null and a
        // late event is dropped.
        CComPtr<IBMDSwitcherMixEffectBlock> block = Block();
        if (!block) break;
        LONGLONG input = 0;
        // The device is asked before the record's lock is taken, so a slow answer does not hold up
        // Status or the other callbacks.
        block->GetPreviewInput(&input);
        std::lock_guard lock(m_shared->section);
        m_shared->status.PreviewID = static_cast<int32_t>(input);
        ++m_shared->status.Generation;
        break;
      }
      case bmdSwitcherMixEffectBlockEventTypeInTransitionChanged: TransitionChanged(); break;
      default: break;
    }
    return S_OK;
  }
  // The block holds this callback; the connection breaks the cycle when it removes it.
  void Forget() {
    std::lock_guard lock(m_blockLock);
    m_block.Release();
  }

 private:
  // The lock covers only the copying of the pointer, never a call into the switcher.
  CComPtr<IBMDSwitcherMixEffectBlock> Block() {
    std::lock_guard lock(m_blockLock);
    return m_block;
  }
  void ProgramChanged() {
    CComPtr<IBMDSwitcherMixEffectBlock> block = Block();
    if (!block) return;
    LONGLONG input = 0;
    block->GetProgramInput(&input);
    // The line is built under the lock, so that its Generation and Tick belong to this very
    // change, but logged after the lock is gone. A slow log function then delays only this
    // callback.
    std::u16string line;
    {
      std::lock_guard lock(m_shared->section);
      TBMDSwitcherStatus& s = m_shared->status;
      s.ProgramID = static_cast<int32_t>(input);
      s.EventTick = m_shared->tick();
      ++s.Generation;
      line = u"ATEM latency: SDK ProgramChanged ProgramID=" + Dec(input) + u" Generation=" + Dec(s.Generation) +
             u" Tick=" + win::ToUtf16(std::to_string(s.EventTick));
    }
    if (m_shared->log) m_shared->log(line);
  }
  // Keeps TransitionActive true while a real transition is under way; a previewed one must not
  // switch it on.
  void TransitionChanged() {
    CComPtr<IBMDSwitcherMixEffectBlock> block = Block();
    if (!block) return;
    DOUBLE position = 0;
    block->GetTransitionPosition(&position);
    LONG previewOnly = 0;
    // The preview flag only matters away from position 0, so the second call is spared at rest.
    if (position != 0) block->GetPreviewTransition(&previewOnly);
    std::lock_guard lock(m_shared->section);
    TBMDSwitcherStatus& s = m_shared->status;
    // Three cases: position 0.4 without preview gives true; position 0 gives false; position 0.4
    // in preview keeps the former value.
    const bool active = position != 0 && previewOnly != 1 ? true : position == 0 ? false : s.TransitionActive;
    // Generation rises only when the flag really flips, although the program, preview and keyer
    // events raise it each time.
    if (active != s.TransitionActive) {
      s.TransitionActive = active;
      ++s.Generation;
    }
  }

  std::shared_ptr<TAtemShared> m_shared;
  std::mutex m_blockLock;
  CComPtr<IBMDSwitcherMixEffectBlock> m_block;
};

// A keyer's on-air change; `downstream` keeps the first downstream keyer's flag too.
template <class Self, class Face, class Key>
class TKeyCallback : public CRefCounted<Self, Face> {
 public:
  // `Self` is the derived class and must supply `kLog` and `Apply`, which Notify reaches by
  // static_cast without virtual calls. `index` is the keyer's place in Walk's order, from 0.
  TKeyCallback(std::shared_ptr<TAtemShared> shared, int32_t index, Key* key)
      : m_shared(std::move(shared)), Index(index), m_key(key) {}
  STDMETHOD(Notify)(LONG eventType) override {
    CComPtr<Key> key;
    {
      std::lock_guard lock(m_keyLock);
      key = m_key;
    }
    // Other events, and any that arrive after Forget, are answered with S_OK and leave the record
    // alone.
    if (eventType != bmdSwitcherKeyEventTypeOnAirChanged || !key) return S_OK;
    LONG onAir = 0;
    key->GetOnAir(&onAir);
    std::u16string line;
    {
      std::lock_guard lock(m_shared->section);
      TBMDSwitcherStatus& s = m_shared->status;
      // Apply runs with the record's lock held, so it must not take that lock again or call into
      // the switcher.
      static_cast<Self*>(this)->Apply(s, onAir);
      s.EventTick = m_shared->tick();
      ++s.Generation;
      // The log counts keyers from 1: index 0 appears as "DSK1" or "USK1". The index is widened
      // first, so the addition cannot overflow.
      line = std::u16string(Self::kLog) + Dec(int64_t{Index} + 1) + u" OnAir=" + Dec(onAir) + u" Generation=" +
             Dec(s.Generation) + u" Tick=" + win::ToUtf16(std::to_string(s.EventTick));
    }
    if (m_shared->log) m_shared->log(line);
    return S_OK;
  }
  // The keyer holds this callback and the callback holds the keyer. DetachAll calls this after
  // RemoveCallback, so that neither keeps the other alive.
  void Forget() {
    std::lock_guard lock(m_keyLock);
    m_key.Release();
  }

 protected:
  std::shared_ptr<TAtemShared> m_shared;
  const int32_t Index;
  std::mutex m_keyLock;
  CComPtr<Key> m_key;
};

class TBMDSwitcherDownStreamKeyCallback final
    : public TKeyCallback<TBMDSwitcherDownStreamKeyCallback, IBMDSwitcherDownstreamKeyCallback,
                          IBMDSwitcherDownstreamKey> {
 public:
  using TKeyCallback::TKeyCallback;
  static constexpr const char16_t* kLog = u"ATEM latency: SDK DSK";
  // The single flag follows keyer 0 alone. If keyer 1 goes on air by itself, the mask becomes 2
  // and the flag stays false; with keyer 0 on as well, the mask is 3 and the flag true.
  void Apply(TBMDSwitcherStatus& s, LONG onAir) {
    SetBit(s.DownStreamKeyActiveMask, Index, onAir == 1);
    s.DownStreamKeyActive = Index != 0 ? (s.DownStreamKeyActiveMask & 1) != 0 : onAir == 1;
  }
};

class TBMDSwitcherKeyCallback final
    : public TKeyCallback<TBMDSwitcherKeyCallback, IBMDSwitcherKeyCallback, IBMDSwitcherKey> {
 public:
  using TKeyCallback::TKeyCallback;
  static constexpr const char16_t* kLog = u"ATEM latency: SDK USK";
  // Upstream keyers have only the mask, with no separate flag for the first. Any value other than
  // 1 counts as off.
  void Apply(TBMDSwitcherStatus& s, LONG onAir) { SetBit(s.UpStreamKeyActiveMask, Index, onAir == 1); }
};

// Milliseconds since the system started, so an EventTick can be compared with other GetTickCount64
// readings on the same machine.
uint64_t SystemTick() { return GetTickCount64(); }

// Registers a new callback on each keyer, in order; the mask of the keyers on air.
template <class Key, class Callback, class Make>
int32_t AttachKeys(const std::vector<CComPtr<Key>>& keys, std::vector<CComPtr<Callback>>* callbacks,
                   const std::shared_ptr<TAtemShared>& shared, Make make) {
  int32_t mask = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    // A callback is pushed for each keyer in the same order, because DetachAll pairs `keys[i]`
    // with `callbacks[i]`.
    CComPtr<Callback> callback = make(shared, static_cast<int32_t>(i), keys[i]);
    callbacks->push_back(callback);
    keys[i]->AddCallback(callback);
    LONG onAir = 0;
    keys[i]->GetOnAir(&onAir);
    // Keyers 0 and 2 on air give mask 5. `onAir` starts at 0, so a keyer whose state cannot be
    // read counts as off.
    SetBit(mask, static_cast<int32_t>(i), onAir == 1);
  }
  return mask;
}

}  // namespace

// The factories return the interface type and hide the class. DetachAll casts the stored block and
// keyer callbacks back with static_cast, which holds only while those members are filled from
// these functions.
CComPtr<IBMDSwitcherCallback> MakeSwitcherCallback(std::shared_ptr<TAtemShared> shared) {
  return CComPtr<IBMDSwitcherCallback>(TBMDSwitcherCallback::Make(std::move(shared)).p);
}
CComPtr<IBMDSwitcherMixEffectBlockCallback> MakeBlockCallback(std::shared_ptr<TAtemShared> shared,
                                                              IBMDSwitcherMixEffectBlock* block) {
  return CComPtr<IBMDSwitcherMixEffectBlockCallback>(TBMDSwitcherMixEffectBlockCallback::Make(std::move(shared), block).p);
}
// `index` counts from 0 and becomes the bit in the mask, so it must match the order in which the
// keyers were walked.
CComPtr<IBMDSwitcherDownstreamKeyCallback> MakeDownstreamKeyCallback(std::shared_ptr<TAtemShared> shared, int32_t index,
                                                                     IBMDSwitcherDownstreamKey* key) {
  return CComPtr<IBMDSwitcherDownstreamKeyCallback>(
      TBMDSwitcherDownStreamKeyCallback::Make(std::move(shared), index, key).p);
}
CComPtr<IBMDSwitcherKeyCallback> MakeKeyCallback(std::shared_ptr<TAtemShared> shared, int32_t index,
                                                 IBMDSwitcherKey* key) {
  return CComPtr<IBMDSwitcherKeyCallback>(TBMDSwitcherKeyCallback::Make(std::move(shared), index, key).p);
}

std::u16string AtemStatusText(const TBMDSwitcherStatus& s, bool connected) {
  const TBMDSwitcherStatus zero{};
  // Without a connection all fields come from a default record, because the shared one still holds
  // values of the last connection: a Generation of 12 kept there is not printed.
  const TBMDSwitcherStatus& v = connected ? s : zero;
  return u"Connected=" + Flag(connected) + u" ProgramID=" + Dec(v.ProgramID) + u" PreviewID=" + Dec(v.PreviewID) +
         u" TransitionActive=" + Flag(v.TransitionActive) + u" DownStreamKey=" + Flag(v.DownStreamKey) +
         u" DownStreamKeyActive=" + Flag(v.DownStreamKeyActive) + u" DownStreamKeyCount=" +
         Dec(v.DownStreamKeyCount) + u" DownStreamKeyActiveMask=" + Dec(v.DownStreamKeyActiveMask) +
         u" UpStreamKeyCount=" + Dec(v.UpStreamKeyCount) + u" UpStreamKeyActiveMask=" +
         Dec(v.UpStreamKeyActiveMask) + u" MixEffectCount=" + Dec(v.MixEffectCount) + u" MixEffectIndex=" +
         Dec(v.MixEffectIndex) + u" Generation=" + Dec(v.Generation) + u" EventTick=" +
         win::ToUtf16(std::to_string(v.EventTick));
}

// No COM call is made here; the discovery object is created by the first Connect. The record
// exists from the start, so Status works before any connection. `log` may be empty, and otherwise
// is called from the callbacks' threads.
TEngineAtem::TEngineAtem(CLSID discoveryClass, std::function<void(const std::u16string&)> log)
    : m_discoveryClass(discoveryClass), m_shared(std::make_shared<TAtemShared>()) {
  m_shared->log = std::move(log);
  m_shared->tick = SystemTick;
}

// The callbacks are removed before the discovery object goes. One that the switcher still holds
// keeps the record alive through its shared pointer.
TEngineAtem::~TEngineAtem() {
  std::lock_guard lock(m_connection);
  DetachAll();
  BMDSwitcherDiscovery.Release();
}

std::u16string TEngineAtem::Connect(const std::u16string& ip) {
  std::u16string address = ip;
  int32_t block = 1;
  // The address may carry the block to follow: "host|ME=2" connects to "host" and follows block 2.
  // Without the suffix it is block 1.
  const size_t me = ip.find(u"|ME=");
  if (me != std::u16string::npos) {
    address = ip.substr(0, me);
    try {
      size_t used = 0;
      const std::string number = win::ToUtf8(ip.substr(me + 4));
      const long long n = std::stoll(number, &used);
      // The whole rest must be a number: for "2x" only one of two characters is used, so the block
      // falls back to 1. No digits, or a value too large for stoll, throws and ends the same way,
      // and so do 0 and negative numbers.
      const bool whole = used == number.size() && n >= INT32_MIN && n <= INT32_MAX;
      block = whole ? static_cast<int32_t>(n) : 1;
    } catch (...) {
      block = 1;
    }
    if (block < 1) block = 1;
  }
  // Held until the connection stands or has failed, so Disconnect, DeviceName, Inputs and Status
  // wait for as long as the attempt takes.
  std::lock_guard lock(m_connection);
  // The discovery object is made once and serves later connections too. The apartment scope covers
  // just its creation.
  if (!BMDSwitcherDiscovery) {
    com::ApartmentScope com(COINIT_MULTITHREADED);
    if (FAILED(CoCreateInstance(m_discoveryClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IBMDSwitcherDiscovery),
                                reinterpret_cast<void**>(&BMDSwitcherDiscovery))) ||
        !BMDSwitcherDiscovery) {
      // Leaves the pointer empty, so the next Connect tries the creation again.
      BMDSwitcherDiscovery.Release();
      return u"ATEM Switcher Software 9+ not found.";
    }
  }
  // ConnectTo judges the attempt by this value, so one left from an earlier failure would make a
  // good connection look failed.
  BMDFailReason = 0;
  try {
    return ConnectTo(address, block);
  } catch (...) {
    return u"Driver Connection failed.";
  }
}

// Expects the connection lock to be held. Returns an empty text on success and otherwise the
// message for the user; an exception is turned into text by Connect.
std::u16string TEngineAtem::ConnectTo(const std::u16string& address, int32_t block) {
  // A connection held before is taken down first, so that no callback counts twice.
  DetachAll();
  CComBSTR where(address.c_str());
  CComPtr<IBMDSwitcher> switcher;
  // The result code is not looked at: the fail reason decides, and a missing switcher without a
  // reason ends in the exception below.
  BMDSwitcherDiscovery->ConnectTo(where, &switcher, &BMDFailReason);
  if (BMDFailReason != 0) return FailureText(BMDFailReason);
  if (!switcher) throw std::runtime_error("no switcher");
  BMDSwitcher = switcher;
  BMDSwitcherCallback = MakeSwitcherCallback(m_shared);
  BMDSwitcher->AddCallback(BMDSwitcherCallback);
  if (!FollowBlock(block)) {
    // The count is copied before DetachAll, which sets it to 0. Asking for block 3 of a device
    // with two reads "Mix Effect 3 not available (device has 2)."
    int32_t count = 0;
    {
      std::lock_guard lock(m_shared->section);
      count = m_shared->status.MixEffectCount;
    }
    DetachAll();
    return u"Mix Effect " + Dec(block) + u" not available (device has " + Dec(count) + u").";
  }
  // FollowBlock must have succeeded first: the upstream keyers are walked from the block it chose.
  AttachDownstreamKeys();
  AttachUpstreamKeys();
  std::lock_guard lock(m_shared->section);
  // One more step of Generation marks the new connection, also when no input has changed.
  ++m_shared->status.Generation;
  return {};
}

bool TEngineAtem::FollowBlock(int32_t block) {
  const auto blocks = Walk<IBMDSwitcherMixEffectBlockIterator, IBMDSwitcherMixEffectBlock>(BMDSwitcher.p);
  {
    std::lock_guard lock(m_shared->section);
    // Written even if the block turns out to be missing, because ConnectTo takes the count for its
    // message from here.
    m_shared->status.MixEffectCount = static_cast<int32_t>(blocks.size());
    m_shared->status.MixEffectIndex = block;
  }
  if (block > static_cast<int32_t>(blocks.size())) return false;
  // Blocks are numbered from 1 and the list from 0, so block 2 is `blocks[1]`. Connect guarantees
  // at least 1, which keeps the index from going below 0.
  BMDSwitcherMixEffectBlock = blocks[static_cast<size_t>(block - 1)];
  BMDSwitcherMixEffectBlockCallback = MakeBlockCallback(m_shared, BMDSwitcherMixEffectBlock);
  BMDSwitcherMixEffectBlock->AddCallback(BMDSwitcherMixEffectBlockCallback);
  LONGLONG program = 0, preview = 0;
  // The events report changes only, so the present inputs are read once here to fill the record.
  BMDSwitcherMixEffectBlock->GetProgramInput(&program);
  BMDSwitcherMixEffectBlock->GetPreviewInput(&preview);
  std::lock_guard lock(m_shared->section);
  m_shared->status.ProgramID = static_cast<int32_t>(program);
  m_shared->status.PreviewID = static_cast<int32_t>(preview);
  return true;
}

void TEngineAtem::AttachDownstreamKeys() {
  BMDSwitcherDownstreamKeys = Walk<IBMDSwitcherDownstreamKeyIterator, IBMDSwitcherDownstreamKey>(BMDSwitcher.p);
  const int32_t mask = AttachKeys(BMDSwitcherDownstreamKeys, &BMDSwitcherDownStreamKeyCallbacks, m_shared,
                                  MakeDownstreamKeyCallback);
  std::lock_guard lock(m_shared->section);
  TBMDSwitcherStatus& s = m_shared->status;
  s.DownStreamKeyCount = static_cast<int32_t>(BMDSwitcherDownstreamKeys.size());
  s.DownStreamKey = s.DownStreamKeyCount > 0;
  s.DownStreamKeyActiveMask = mask;
  // The same rule as in the callback's Apply: the flag is bit 0 of the mask, the first keyer.
  s.DownStreamKeyActive = (mask & 1) != 0;
}

void TEngineAtem::AttachUpstreamKeys() {
  // The iterator is kept in a member, which must be empty at this point; DetachAll has released
  // it.
  BMDSwitcherKeys = Walk<IBMDSwitcherKeyIterator, IBMDSwitcherKey>(BMDSwitcherMixEffectBlock.p, &BMDSwitcherKeyIterator);
  const int32_t mask = AttachKeys(BMDSwitcherKeys, &BMDSwitcherKeyCallbacks, m_shared, MakeKeyCallback);
  std::lock_guard lock(m_shared->section);
  m_shared->status.UpStreamKeyCount = static_cast<int32_t>(BMDSwitcherKeys.size());
  m_shared->status.UpStreamKeyActiveMask = mask;
}

// Expects the connection lock to be held. Each part is tested or looped over, so it may run on a
// half-built connection or twice in a row. Callbacks are removed while their interfaces are still
// held, and only then are both released.
void TEngineAtem::DetachAll() {
  if (BMDSwitcher && BMDSwitcherCallback) BMDSwitcher->RemoveCallback(BMDSwitcherCallback);
  BMDSwitcher.Release();
  BMDSwitcherCallback.Release();
  if (BMDSwitcherMixEffectBlock && BMDSwitcherMixEffectBlockCallback) {
    BMDSwitcherMixEffectBlock->RemoveCallback(BMDSwitcherMixEffectBlockCallback);
    static_cast<TBMDSwitcherMixEffectBlockCallback*>(BMDSwitcherMixEffectBlockCallback.p)->Forget();
  }
  BMDSwitcherMixEffectBlock.Release();
  BMDSwitcherMixEffectBlockCallback.Release();
  // Runs over the callbacks and not the keyers: if attaching stopped part way there are fewer
  // callbacks, and each still has its keyer at the same index.
  for (size_t i = 0; i < BMDSwitcherDownStreamKeyCallbacks.size(); ++i) {
    BMDSwitcherDownstreamKeys[i]->RemoveCallback(BMDSwitcherDownStreamKeyCallbacks[i]);
    static_cast<TBMDSwitcherDownStreamKeyCallback*>(BMDSwitcherDownStreamKeyCallbacks[i].p)->Forget();
  }
  BMDSwitcherDownstreamKeys.clear();
  BMDSwitcherDownStreamKeyCallbacks.clear();
  for (size_t i = 0; i < BMDSwitcherKeyCallbacks.size(); ++i) {
    BMDSwitcherKeys[i]->RemoveCallback(BMDSwitcherKeyCallbacks[i]);
    static_cast<TBMDSwitcherKeyCallback*>(BMDSwitcherKeyCallbacks[i].p)->Forget();
  }
  BMDSwitcherKeys.clear();
  BMDSwitcherKeyCallbacks.clear();
  BMDSwitcherKeyIterator.Release();
  // Counts and masks go back to 0, but Generation does not, so it keeps rising across connections
  // and a reader can tell that something changed.
  std::lock_guard lock(m_shared->section);
  TBMDSwitcherStatus& s = m_shared->status;
  s.DownStreamKeyCount = s.DownStreamKeyActiveMask = s.UpStreamKeyCount = s.UpStreamKeyActiveMask = 0;
  s.MixEffectCount = s.MixEffectIndex = 0;
}

// The discovery object stays, so a later Connect need not create it again.
void TEngineAtem::Disconnect() {
  std::lock_guard lock(m_connection);
  DetachAll();
}

std::u16string TEngineAtem::DeviceName() {
  std::lock_guard lock(m_connection);
  if (!BMDSwitcherDiscovery || !BMDSwitcher) return {};
  CComBSTR name;
  BMDSwitcher->GetProductName(&name);
  // A string built from a null pointer is undefined, so a name the device did not give becomes an
  // empty text.
  return name.m_str ? std::u16string(name.m_str) : std::u16string();
}

remoting::TextList TEngineAtem::Inputs() {
  std::lock_guard lock(m_connection);
  // Unlike DeviceName, which returns an empty text, this throws without a connection, so the
  // caller can tell that case from a switcher without inputs.
  if (!BMDSwitcher) throw std::runtime_error("No ATEM switcher connected");
  remoting::TextList list;
  for (const auto& input : Walk<IBMDSwitcherInputIterator, IBMDSwitcherInput>(BMDSwitcher.p)) {
    LONGLONG id = 0;
    CComBSTR name;
    input->GetInputId(&id);
    input->GetLongName(&name);
    // The name is encoded because an entry is made of pairs parted by blanks, and a name may
    // contain blanks itself.
    list.push_back(u"ID=" + Dec(id) + u" Name=" + UrlEncode(name.m_str ? name.m_str : u""));
  }
  return list;
}

// The two locks are taken one after the other and never together. The connection lock is held only
// to look at the pointer, so the text is built without blocking a Connect.
std::u16string TEngineAtem::Status() {
  bool connected = false;
  {
    std::lock_guard lock(m_connection);
    connected = static_cast<bool>(BMDSwitcher);
  }
  std::lock_guard lock(m_shared->section);
  return AtemStatusText(m_shared->status, connected);
}

}  // namespace corvane::engine

// The test controls of BfKitControl.h.
#include "BfModel.h"

using namespace BfKit::Sim;

namespace BfKit {

// A text that fails to parse returns false before the current cards are touched. A good one
// rebuilds them all and resets the clock but, unlike BfKitReset, keeps the journal and the faults.
bool BfKitConfigure(const std::string& json, std::string* error) { return Cards::Get().Configure(json, error); }
void BfKitReset() { Cards::Get().Reset(); }

SimClockKind BfKitClockGet() { return Cards::Get().Clock().Kind(); }
void BfKitClockSet(SimClockKind clock) { Cards::Get().Clock().KindSet(clock); }
void BfKitClockStep(long long ms) { Cards::Get().Clock().Advance(ms * SimClock::kTicksPerMs); }
long long BfKitClockNow() { return Cards::Get().Clock().Now(); }

std::vector<std::string> BfKitJournal() {
  // The returned vector is built before the guard releases the lock, so the caller owns its
  // result.
  std::lock_guard lock(Cards::Get().Lock());
  return Cards::Get().JournalGet();
}

void BfKitJournalClear() {
  std::lock_guard lock(Cards::Get().Lock());
  Cards::Get().JournalClear();
}

void BfKitFailCall(const std::string& name, int nth, int error) {
  Cards::Get().Faults().Set(name, nth, static_cast<unsigned long>(error));
}

bool BfKitSetupGet(int cardNumber, int channel, BfSetupInfo* setup) {
  std::lock_guard lock(Cards::Get().Lock());
  // Card numbers count from 1 here, indexes from 0: number 1 is index 0, and number 0 becomes -1,
  // for which Card() returns null.
  CardState* card = Cards::Get().Card(cardNumber - 1);
  const int input = InputIndexOf(channel);
  if (!card || !setup || input < 0 || input >= static_cast<int>(card->inputs.size()) || !card->inputs[input].setup)
    return false;
  *setup = *card->inputs[input].setup;
  return true;
}

std::vector<BfShownFrame> BfKitShownGet(int cardNumber, int channel) {
  std::lock_guard lock(Cards::Get().Lock());
  CardState* card = Cards::Get().Card(cardNumber - 1);
  if (!card) return {};
  // Uses find, not operator[], so that asking about an unused channel adds no entry.
  auto it = card->shown.find(channel);
  return it == card->shown.end() ? std::vector<BfShownFrame>() : it->second;
}

bool BfKitInputModeSet(int card, int input, int mode) {
  std::lock_guard lock(Cards::Get().Lock());
  // Unlike the getters above, this takes indexes from 0 for both card and input, not a card number
  // and a channel.
  CardState* state = Cards::Get().Card(card);
  if (!state || input < 0 || input >= static_cast<int>(state->inputs.size())) return false;
  // The invalid mode is let through without a table row; Generate then delivers no picture, VANC
  // or HANC.
  if (mode != BF_VID_FMT_INVALID && !ModeOf(mode)) return false;
  state->inputs[input].mode = mode;
  return true;
}

}  // namespace BfKit

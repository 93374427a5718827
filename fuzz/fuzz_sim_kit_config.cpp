// The simulated card kits' configuration readers (DekTec, DELTACAST, Bluefish444), each given the
// same text in turn: whatever the text, no exception leaves a read, a refusal leaves the default
// configuration, and a configuration taken keeps within the limits the readers hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BfModel.h"
#include "DcModel.h"
#include "KitModel.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

void ReadDekTec(const std::string& text) {
  DtKit::Sim::Config config;
  std::string error;
  const bool taken = DtKit::Sim::ParseConfig(text, config, &error);
  size_t channels = 0;
  for (const auto& card : config.cards) channels += card.channels.size();
  Check(taken ? channels <= DtKit::Sim::kMaxChannels : config.cards.empty() && !error.empty());
}

void ReadDeltacast(const std::string& text) {
  DcKit::Sim::Config config;
  std::string error;
  const bool taken = DcKit::Sim::ParseConfig(text, config, &error);
  if (!taken) Check(config.boards.empty() && !error.empty());
  for (const auto& board : config.boards) Check(board.rx.size() <= 8 && board.tx.size() <= 8);
}

void ReadBluefish(const std::string& text) {
  BfKit::Sim::Config config;
  std::string error;
  const bool taken = BfKit::Sim::ParseConfig(text, config, &error);
  if (!taken) Check(config.cards.empty() && !error.empty());
  for (const auto& card : config.cards) Check(card.inputs.size() <= 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadDekTec(text);
  ReadDeltacast(text);
  ReadBluefish(text);
  return 0;
}

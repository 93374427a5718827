// The saved state of the simulated Flash control (what IPersistStreamInit saves and loads):
//
//   offset  size  content
//   0       1     0x67 when no movie is held; 0x66 when a movie follows
//   1       3     "CVF"
//   4       4     (0x66 only) L, the movie's length, little-endian, then the L bytes of the movie
//   ...     4     the number of properties, little-endian
//   ...           each property: name and value, each a 4-byte little-endian length and UTF-8 bytes
//
// So a state saved without a movie takes one in memory by writing 0x66 over byte 0 and L and the
// movie between bytes 3 and 4, which is how a container hands the control a movie it holds.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::flash {

struct FlashSavedState {
  bool hasMovie = false;
  std::vector<uint8_t> movie;
  std::vector<std::pair<std::string, std::string>> properties;  // in the order saved
};

std::vector<uint8_t> FlashStateSave(const FlashSavedState& state);

// Reads a saved state; false, with the reason, for bytes that are not one (wrong marks, lengths
// past the end, bytes left over).
bool FlashStateLoad(const std::vector<uint8_t>& bytes, FlashSavedState* state, std::string* error);

}  // namespace corvane::flash

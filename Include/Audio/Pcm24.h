// 24-bit PCM as three little-endian bytes a sample, to and from 32-bit samples.
#pragma once
#include <cstddef>
#include <cstdint>

// The top three bytes of each 32-bit sample (an arithmetic shift right by 8); `values` samples of
// single channels. Packing may write over its own input.
void Pack24(const uint8_t* s32, size_t values, uint8_t* s24);
// Each three-byte sample into the top three bytes of a 32-bit one (the low byte 0).
void Unpack24(const uint8_t* s24, size_t values, uint8_t* s32);

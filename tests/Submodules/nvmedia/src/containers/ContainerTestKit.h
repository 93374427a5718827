// What the containers' tests share on top of the links' kit: small packets of a stream.
#pragma once
#include "../links/LinkTestKit.h"

namespace nvkit::testing {

// A small packet of the stream (none: a packet without a stream uid) from the source uid.
inline std::shared_ptr<const IMediaUnit> Packet(std::optional<uint64_t> stream, uint64_t source = 5) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  const auto description = StreamUnit(stream, NvObjectType::Video, {}, {}, source);
  return ObjectsFactoryGet()->PacketCreate(description.get(), NvTime{}, sizeof(bytes), bytes, {}, {}, {}).Value();
}

}  // namespace nvkit::testing

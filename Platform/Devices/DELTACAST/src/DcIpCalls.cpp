// The kit's calls of IP boards: DHCP, the Ethernet port, the multicast group and ST 2110
// auto-detection.
#include <cstdio>

#include "DcBoards.h"

using namespace DcKit::Sim;

namespace {

constexpr ULONG kInvalidProperty = 9;

Boards& Kit() { return Boards::Get(); }

// Runs `body` on an open IP board; a board without IP answers DC_STATUS_NOT_FOUND.
template <class Body>
ULONG OnIpBoard(const char* call, HANDLE board, Body body) {
  return OnBoard(call, board, [&](Board& b, BoardState& state) -> ULONG {
    return state.config->ip ? body(b.index, state) : DC_STATUS_NOT_FOUND;
  });
}

// `format` must use unsigned conversions in the order a, b, c, d. Trailing values it does not name
// are ignored by snprintf, and a line longer than 159 characters is cut.
void Journal(const char* format, ULONG a, ULONG b, ULONG c = 0, ULONG d = 0) {
  char line[160];
  std::snprintf(line, sizeof(line), format, a, b, c, d);
  Kit().Journal(line);
}

}  // namespace

extern "C" {

ULONG VHD_EnableDHCP(HANDLE board, ULONG ethPort) {
  return OnIpBoard("VHD_EnableDHCP", board, [&](ULONG index, BoardState& state) -> ULONG {
    state.dhcpEnabled[ethPort] = true;
    // Restarting the count makes the port wait for its lease again. Address properties from an
    // earlier lease stay in place meanwhile.
    state.dhcpPolls[ethPort] = 0;
    Journal("VHD_EnableDHCP %u port=%u", index, ethPort);
    return DC_STATUS_OK;
  });
}

ULONG VHD_DisableDHCP(HANDLE board, ULONG ethPort) {
  return OnIpBoard("VHD_DisableDHCP", board, [&](ULONG index, BoardState& state) -> ULONG {
    // Only the flag changes: the poll count and the address properties keep their last values.
    state.dhcpEnabled[ethPort] = false;
    Journal("VHD_DisableDHCP %u port=%u", index, ethPort);
    return DC_STATUS_OK;
  });
}

ULONG VHD_GetDHCPStatus(HANDLE board, ULONG ethPort, DC_DHCP_STATUS* dhcp) {
  if (!dhcp) return DC_STATUS_INVALID_POINTER;
  return OnIpBoard("VHD_GetDHCPStatus", board, [&](ULONG, BoardState& state) -> ULONG {
    const IpConfig& ip = *state.config->ip;
    const bool enabled = state.dhcpEnabled[ethPort];
    // Only polls made while DHCP is enabled count. With dhcpAfter 3, the first two polls report no
    // valid address, and the third and later ones do.
    const int polls = enabled ? ++state.dhcpPolls[ethPort] : state.dhcpPolls[ethPort];
    // A dhcpAfter of 0 must be tested apart, since every poll count would otherwise satisfy the
    // comparison.
    const bool valid = enabled && ip.dhcpAfter > 0 && polls >= ip.dhcpAfter;
    // Equality makes the copy happen on one poll per enable. With >= instead, each later poll
    // would overwrite what VHD_SetEthernetPortProperty stored in the meantime.
    if (valid && polls == ip.dhcpAfter) {
      // The server's lease becomes the port's address.
      state.portProperties[{ethPort, DC_EP_IP_ADDRESS}] = AddressOf(ip.address);
      state.portProperties[{ethPort, DC_EP_SUBNET_MASK}] = AddressOf(ip.mask);
      state.portProperties[{ethPort, DC_EP_GATEWAY}] = AddressOf(ip.gateway);
    }
    dhcp->State = enabled ? 1 : 0;
    dhcp->AddressValid = valid ? 1 : 0;
    return DC_STATUS_OK;
  });
}

ULONG VHD_GetEthernetPortProperty(HANDLE board, ULONG ethPort, ULONG property, ULONG* value) {
  if (!value) return DC_STATUS_INVALID_POINTER;
  return OnIpBoard("VHD_GetEthernetPortProperty", board, [&](ULONG, BoardState& state) -> ULONG {
    // A property that was never set reads as 0 with an OK status, and the read adds no entry to
    // the map.
    auto it = state.portProperties.find({ethPort, property});
    *value = it == state.portProperties.end() ? 0 : it->second;
    return DC_STATUS_OK;
  });
}

ULONG VHD_SetEthernetPortProperty(HANDLE board, ULONG ethPort, ULONG property, ULONG value) {
  return OnIpBoard("VHD_SetEthernetPortProperty", board, [&](ULONG index, BoardState& state) -> ULONG {
    // Any property code is stored as given, so a later get of the same port and code returns this
    // value.
    state.portProperties[{ethPort, property}] = value;
    Journal("VHD_SetEthernetPortProperty %u port=%u 0x%X=%u", index, ethPort, property, value);
    return DC_STATUS_OK;
  });
}

ULONG VHD_JoinMulticastGroup(HANDLE board, ULONG groupIndex, ULONG address) {
  return OnIpBoard("VHD_JoinMulticastGroup", board, [&](ULONG index, BoardState&) -> ULONG {
    // Joining leaves no trace in the board state; the journal line is its only effect.
    Journal("VHD_JoinMulticastGroup %u %u %u", index, groupIndex, address);
    return DC_STATUS_OK;
  });
}

ULONG VHD_ST2110_20_AutoDetect(HANDLE stream, ULONG property, ULONG* value) {
  if (!value) return DC_STATUS_INVALID_POINTER;
  return OnStream("VHD_ST2110_20_AutoDetect", stream, [&](Stream&, BoardState& state) -> ULONG {
    const auto& ip = state.config->ip;
    // Streams do not pass through OnIpBoard, so the test for an IP configuration is repeated here
    // with the same answer.
    if (!ip) return DC_STATUS_NOT_FOUND;
    switch (property) {
      case DC_SP_IP_VIDEO_STANDARD: *value = IpStandardOf(state); break;
      case DC_SP_IP_SAMPLING: *value = ip->sampling; break;
      case DC_SP_IP_DEPTH: *value = ip->depth; break;
      // An unhandled property returns before anything is written, so the caller's value is
      // untouched.
      default: return kInvalidProperty;
    }
    return DC_STATUS_OK;
  });
}

}  // extern "C"

// The kit's calls of IP boards: DHCP, the Ethernet port, the multicast group and ST 2110
// auto-detection.
#include <cstdio>

#include "DcBoards.h"

using namespace DcKit::Sim;

namespace {

Boards& Kit() { return Boards::Get(); }

ULONG Fault(const char* name) {
  unsigned long code = 0;
  return Kit().Faults().Fails(name, &code) ? static_cast<ULONG>(code) : 0;
}

// The state of an open IP board, under the kit's lock; null (and `status`) otherwise.
BoardState* IpBoard(HANDLE board, ULONG* index, ULONG* status) {
  Board* b = Kit().BoardOf(board);
  if (!b) {
    *status = DC_STATUS_INVALID_HANDLE;
    return nullptr;
  }
  BoardState* state = Kit().State(b->index);
  if (!state->config->ip) {
    *status = DC_STATUS_NOT_FOUND;
    return nullptr;
  }
  *index = b->index;
  return state;
}

void Journal(const char* format, ULONG a, ULONG b, ULONG c = 0, ULONG d = 0) {
  char line[160];
  std::snprintf(line, sizeof(line), format, a, b, c, d);
  Kit().Journal(line);
}

}  // namespace

extern "C" {

ULONG VHD_EnableDHCP(HANDLE board, ULONG ethPort) {
  if (ULONG f = Fault("VHD_EnableDHCP")) return f;
  std::lock_guard lock(Kit().Lock());
  ULONG index = 0, status = 0;
  BoardState* state = IpBoard(board, &index, &status);
  if (!state) return status;
  state->dhcpEnabled[ethPort] = true;
  state->dhcpPolls[ethPort] = 0;
  Journal("VHD_EnableDHCP %u port=%u", index, ethPort);
  return DC_STATUS_OK;
}

ULONG VHD_DisableDHCP(HANDLE board, ULONG ethPort) {
  if (ULONG f = Fault("VHD_DisableDHCP")) return f;
  std::lock_guard lock(Kit().Lock());
  ULONG index = 0, status = 0;
  BoardState* state = IpBoard(board, &index, &status);
  if (!state) return status;
  state->dhcpEnabled[ethPort] = false;
  Journal("VHD_DisableDHCP %u port=%u", index, ethPort);
  return DC_STATUS_OK;
}

ULONG VHD_GetDHCPStatus(HANDLE board, ULONG ethPort, DC_DHCP_STATUS* dhcp) {
  if (ULONG f = Fault("VHD_GetDHCPStatus")) return f;
  if (!dhcp) return DC_STATUS_INVALID_POINTER;
  std::lock_guard lock(Kit().Lock());
  ULONG index = 0, status = 0;
  BoardState* state = IpBoard(board, &index, &status);
  if (!state) return status;
  const IpConfig& ip = *state->config->ip;
  const bool enabled = state->dhcpEnabled[ethPort];
  const int polls = enabled ? ++state->dhcpPolls[ethPort] : state->dhcpPolls[ethPort];
  const bool valid = enabled && ip.dhcpAfter > 0 && polls >= ip.dhcpAfter;
  if (valid && polls == ip.dhcpAfter) {
    // The server's lease becomes the port's address.
    state->portProperties[{ethPort, DC_EP_IP_ADDRESS}] = AddressOf(ip.address);
    state->portProperties[{ethPort, DC_EP_SUBNET_MASK}] = AddressOf(ip.mask);
    state->portProperties[{ethPort, DC_EP_GATEWAY}] = AddressOf(ip.gateway);
  }
  dhcp->State = enabled ? 1 : 0;
  dhcp->AddressValid = valid ? 1 : 0;
  return DC_STATUS_OK;
}

ULONG VHD_GetEthernetPortProperty(HANDLE board, ULONG ethPort, ULONG property, ULONG* value) {
  if (ULONG f = Fault("VHD_GetEthernetPortProperty")) return f;
  if (!value) return DC_STATUS_INVALID_POINTER;
  std::lock_guard lock(Kit().Lock());
  ULONG index = 0, status = 0;
  BoardState* state = IpBoard(board, &index, &status);
  if (!state) return status;
  auto it = state->portProperties.find({ethPort, property});
  *value = it == state->portProperties.end() ? 0 : it->second;
  return DC_STATUS_OK;
}

ULONG VHD_SetEthernetPortProperty(HANDLE board, ULONG ethPort, ULONG property, ULONG value) {
  if (ULONG f = Fault("VHD_SetEthernetPortProperty")) return f;
  std::lock_guard lock(Kit().Lock());
  ULONG index = 0, status = 0;
  BoardState* state = IpBoard(board, &index, &status);
  if (!state) return status;
  state->portProperties[{ethPort, property}] = value;
  Journal("VHD_SetEthernetPortProperty %u port=%u 0x%X=%u", index, ethPort, property, value);
  return DC_STATUS_OK;
}

ULONG VHD_JoinMulticastGroup(HANDLE board, ULONG groupIndex, ULONG address) {
  if (ULONG f = Fault("VHD_JoinMulticastGroup")) return f;
  std::lock_guard lock(Kit().Lock());
  ULONG index = 0, status = 0;
  if (!IpBoard(board, &index, &status)) return status;
  Journal("VHD_JoinMulticastGroup %u %u %u", index, groupIndex, address);
  return DC_STATUS_OK;
}

ULONG VHD_ST2110_20_AutoDetect(HANDLE stream, ULONG property, ULONG* value) {
  if (ULONG f = Fault("VHD_ST2110_20_AutoDetect")) return f;
  if (!value) return DC_STATUS_INVALID_POINTER;
  std::lock_guard lock(Kit().Lock());
  auto s = Kit().StreamOf(stream);
  if (!s) return DC_STATUS_INVALID_HANDLE;
  const auto& ip = Kit().State(s->board)->config->ip;
  if (!ip) return DC_STATUS_NOT_FOUND;
  switch (property) {
    case DC_SP_IP_VIDEO_STANDARD: *value = ip->standard; return DC_STATUS_OK;
    case DC_SP_IP_SAMPLING: *value = ip->sampling; return DC_STATUS_OK;
    case DC_SP_IP_DEPTH: *value = ip->depth; return DC_STATUS_OK;
    default: return 9;
  }
}

}  // extern "C"

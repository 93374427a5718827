// The network and ST 2110 set-up of DELTACAST IP boards: the JSON configuration in `dc.ip_config`
// (a location or the JSON text itself), the record it fills, and the receive and transmit set-up
// steps both workers run when they start an IP stream.
#pragma once
#include <functional>

#include <nlohmann/json.hpp>

#include "DcKit.h"
#include "XML/XMLNode.h"

// One side's settings of an IP board.
struct DC_IP_CONFIG {
  INT32 ethPort;
  INT32 DHCP;  // 0 or 1
  char ipAddress[32];
  char subnetMask[32];
  char gateWay[32];
  char ipAddressMulticast[32];
  INT32 udpPort;
};

namespace DCHelper {

// A number's low 32 bits (a floating number cut towards zero); 0 for any other type.
INT32 JsonGetInt(nlohmann::json value);
// A boolean's value; null false; a string true only for "true"; any other type raises the
// library's type error 302.
bool JsonGetBool(nlohmann::json value);
// A string's text; the empty text for any other type.
std::string JsonGetString(nlohmann::json value);

// Fills `config` (zeroed first) from the side's member object. False, with the record zeroed, for
// a member that is no object or an address text longer than 31 characters (no dotted IPv4 address
// is that long). Raises the library's type errors of the conversions.
bool IPConfigFromJson(nlohmann::json setup, DC_IP_CONFIG& config);

enum class eIPSide { Receive, Transmit };

// Reads `dc.ip_config` of the object's tree for one side ("rx2110Setup" or "tx2110Setup"):
// writes `dc.ip_config.state` ("valid" or "not_valid") and `dc.ip_config.string` (the accepted
// document, one-space indented; removed on rejection). True when `config` was filled. Nothing is
// done, and nothing logged, for an empty value; no JSON exception leaves it.
bool IPConfigRead(const XMLNodePtr& props, eIPSide side, DC_IP_CONFIG* config);

// A dotted IPv4 address as the kit takes it (first component in the top byte); 255.255.255.255
// for a text that is not one.
ULONG IPAddressToKit(const char* text);

// The module's timed waits (DHCP polls, later receiver, genlock and signal waits) go through this
// one function, which tests point at the kit's clock; null restores the system's Sleep.
using TimedWaitFunc = void (*)(DWORD ms);
void TimedWaitSet(TimedWaitFunc wait);
void TimedWait(DWORD ms);

// The receive set-up of an IP stream on the open `board`: the port's address (DHCP, or the static
// settings), the board's UDP port, the multicast group, the stream opened into `stream` and set to
// `*standard`, whatever auto-detection finds different applied (the detected standard also into
// `*standard`), the stream started. A failed start logs its error and calls `stop`. S_OK, or the
// HRESULT of a failed open or start.
HRESULT SetupIPReceive(HANDLE board, const DC_IP_CONFIG& config, ULONG* standard, HANDLE* stream,
                       const std::function<void()>& stop);
// The transmit set-up: the port's address as above, the stream opened into `stream` with its
// destination, ports and `standard`, and started.
HRESULT SetupIPTransmit(HANDLE board, const DC_IP_CONFIG& config, ULONG standard, HANDLE* stream,
                        const std::function<void()>& stop);

}  // namespace DCHelper

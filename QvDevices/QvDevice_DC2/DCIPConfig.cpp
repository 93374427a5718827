/*
 * Turns the `dc.ip_config` property into a board configuration and applies it to an IP board.
 * IPConfigRead takes JSON text or the location of a JSON file, records in the tree whether it was
 * accepted, and fills the record from the member for the receive or transmit side. SetupIPReceive
 * and SetupIPTransmit then use that record in a fixed order: Ethernet address, stream handle,
 * stream properties, start. Waiting for DHCP blocks the calling thread, through a wait function
 * that can be replaced.
 */
#include "DCIPConfig.h"

#include <arpa/inet.h>

#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxPathText.h"
#include "VxDCHelper.h"
#include "XML/XMLProps.h"
#include "windows.h"

namespace {

constexpr const char* kSource = "QvDevices\\QvDevice_DC2\\DCIPConfig";
constexpr const char* kRead = "DCHelper::IPConfigRead";
constexpr LPCWSTR kConfig = u"dc.ip_config";
constexpr LPCWSTR kState = u"dc.ip_config.state";
constexpr LPCWSTR kString = u"dc.ip_config.string";
// Together with the next constant this bounds the DHCP wait: 100 polls of 100 ms make about 10
// seconds before the static settings are used.
constexpr int kDhcpPolls = 100;
constexpr DWORD kDhcpPollMs = 100;
constexpr ULONG kIpProcessing = 0x20000000;
constexpr ULONG kRxStream = 0;
constexpr ULONG kTxStream = 2;

// While this is null, TimedWait uses the platform's Sleep.
DCHelper::TimedWaitFunc g_wait = nullptr;

// The whole file through the platform's file layer; false when it cannot be read.
bool ReadLocation(LPCWSTR path, std::string* text) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // The limit of 1 GiB keeps the size well inside the DWORD that ReadFile takes, so the cast below
  // loses nothing.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart < (1LL << 30);
  if (ok) {
    text->resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file counts as read and is left for the JSON check to refuse. A read that returns
    // fewer bytes than the file size is a failure.
    ok = text->empty() || (ReadFile(file, text->data(), static_cast<DWORD>(text->size()), &read, nullptr) &&
                           read == text->size());
  }
  CloseHandle(file);
  return ok;
}

// The document as the tree keeps it: one-space indentation, non-ASCII characters as they are, in
// the thread's ANSI code page.
CComBSTR DocumentText(const nlohmann::json& document) {
  const std::string text = document.dump(1);
  // The first call measures and the second converts. The length is passed explicitly, so no
  // terminator is counted; the wide string supplies its own.
  const int length = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(length), u'\0');
  MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return CComBSTR(wide.c_str());
}

void Accepted(const XMLNodePtr& props, const nlohmann::json& document) {
  PropsStringSet(props, kState, u"valid", true, false);
  const CComBSTR text = DocumentText(document);
  if (text.Length()) PropsStringSet(props, kString, text, true, false);
}

// Removes the stored text along with the state, so the document of an earlier accepted
// configuration does not outlive a rejected one.
void Rejected(const XMLNodePtr& props) {
  props.Peek()->AttrInvalidate(kState);
  PropsRemove(props, kString);
}

// The document of the configuration: from the location, or the text itself. False when none was
// parsed (the location could not be read, or the JSON was rejected).
bool ParseConfiguration(const XMLNodePtr& props, LPCWSTR value, nlohmann::json* document) {
  if (StrIsURL(value)) {
    std::string text;
    // A location that cannot be read leaves the recorded state as it was; text that was read but
    // is not JSON clears it.
    if (!ReadLocation(value, &text)) return false;
    // Checked before parsing, so malformed text takes this logged path and the parser's exception
    // is not needed for it.
    if (!nlohmann::json::accept(text)) {
      VX_TRACE_AT(kSource, eVxLL_Error, kRead, u"###Err### JSON is not valid");
      Rejected(props);
      return false;
    }
    *document = nlohmann::json::parse(text);
  } else {
    const std::u16string text = value;
    if (!nlohmann::json::accept(text)) {
      VX_TRACE_AT(kSource, eVxLL_Error, kRead, u"###Err### json::accept() - JSON is not valid");
      Rejected(props);
      return false;
    }
    *document = nlohmann::json::parse(text);
  }
  Accepted(props, *document);
  return true;
}

// Copies one address with its terminator: 31 characters fit the 32-byte field, 32 do not. A
// missing key leaves the field alone. `fits` is cleared on failure and not set again, so one flag
// can serve several calls.
void CopyAddress(const nlohmann::json& setup, const char* key, char (&field)[32], bool* fits) {
  if (!setup.contains(key)) return;
  const std::string text = DCHelper::JsonGetString(setup.at(key));
  if (text.size() >= sizeof(field)) {
    *fits = false;
    return;
  }
  std::memcpy(field, text.c_str(), text.size() + 1);
}

void TraceAddress(const char* function, LPCWSTR format, ULONG address) {
  // The first number of the address is the highest byte, so 0x01020304 prints 1, 2, 3, 4. This is
  // the order IPAddressToKit produces.
  VX_TRACE_AT(kSource, eVxLL_Trace, function, format, (address >> 24) & 0xFF, (address >> 16) & 0xFF,
              (address >> 8) & 0xFF, address & 0xFF);
}

// Asks for an address by DHCP: up to 100 polls 100 ms apart; true once the port holds one (its
// address, gateway and mask logged).
bool DhcpAddress(HANDLE board, const DC_IP_CONFIG& config, const char* function) {
  const ULONG port = static_cast<ULONG>(config.ethPort);
  VHD_EnableDHCP(board, port);
  VX_TRACE_AT(kSource, eVxLL_Trace, function, u" Waiting for a valid DHCP IP address ...");
  bool valid = false;
  for (int poll = 0; poll < kDhcpPolls && !valid; ++poll) {
    DC_DHCP_STATUS status{};
    VHD_GetDHCPStatus(board, port, &status);
    VX_TRACE_AT(kSource, eVxLL_Trace, function, u".");
    DCHelper::TimedWait(kDhcpPollMs);
    // The status is taken before the wait and judged after it, so even an immediate answer costs
    // one interval of 100 ms.
    valid = status.AddressValid != 0;
  }
  if (!valid) return false;
  VX_TRACE_AT(kSource, eVxLL_Trace, function, u"DHCP IP address is valid");
  ULONG address = 0, gateway = 0, mask = 0;
  VHD_GetEthernetPortProperty(board, port, DC_EP_IP_ADDRESS, &address);
  VHD_GetEthernetPortProperty(board, port, DC_EP_GATEWAY, &gateway);
  VHD_GetEthernetPortProperty(board, port, DC_EP_SUBNET_MASK, &mask);
  VX_TRACE_AT(kSource, eVxLL_Trace, function, u"Port 0:");
  TraceAddress(function, u"IP address: %d.%d.%d.%d", address);
  TraceAddress(function, u"Gateway address: %d.%d.%d.%d", gateway);
  TraceAddress(function, u"Subnet mask: %d.%d.%d.%d", mask);
  return true;
}

void StaticAddress(HANDLE board, const DC_IP_CONFIG& config, const char* function) {
  const ULONG port = static_cast<ULONG>(config.ethPort);
  VX_TRACE_AT(kSource, eVxLL_Trace, function, u" DHCP IP address not valid... \nManually configuring Ethernet properties\n");
  // DHCP is switched off before the fixed address, mask and gateway are written.
  VHD_DisableDHCP(board, port);
  VHD_SetEthernetPortProperty(board, port, DC_EP_IP_ADDRESS, DCHelper::IPAddressToKit(config.ipAddress));
  VHD_SetEthernetPortProperty(board, port, DC_EP_SUBNET_MASK, DCHelper::IPAddressToKit(config.subnetMask));
  VHD_SetEthernetPortProperty(board, port, DC_EP_GATEWAY, DCHelper::IPAddressToKit(config.gateWay));
}

// The port's address: by DHCP when asked and answered, else the static settings.
void EthernetSetup(HANDLE board, const DC_IP_CONFIG& config, const char* function) {
  // The static settings serve two cases: DHCP was not asked for, or it gave no address within its
  // polls.
  if (config.DHCP && DhcpAddress(board, config, function)) return;
  StaticAddress(board, config, function);
}

HRESULT StreamOpen(HANDLE board, ULONG type, HANDLE* stream) {
  return DCHelper::KitResult(VHD_OpenStreamHandle(board, type, kIpProcessing, nullptr, stream, nullptr));
}

HRESULT StreamStart(HANDLE stream, const std::function<void()>& stop, const char* function) {
  const ULONG status = VHD_StartStream(stream);
  if (status == DC_STATUS_OK) return S_OK;
  VX_TRACE_AT(kSource, eVxLL_Error, function, u"###Err### VHD_StartStream() FAILED (%ws)\n", DCHelper::ErrorText(status));
  // An empty function is allowed and skipped, since calling one would throw. The stream handle is
  // not closed here; the caller still holds it after a failed start.
  if (stop) stop();
  return DCHelper::KitResult(status);
}

// Applies what auto-detection finds where it differs from what was set.
void AutoDetect(HANDLE stream, ULONG* standard, const char* function) {
  ULONG detected = 0;
  VHD_ST2110_20_AutoDetect(stream, DC_SP_IP_VIDEO_STANDARD, &detected);
  // The detected standard goes to the stream and back to the caller, whose variable then holds
  // what the stream really uses.
  if (detected != *standard) {
    VX_TRACE_AT(kSource, eVxLL_Warning, function,
                u"WARNING !!! Video standard set (%d) different than auto-detected video standard (%d)", *standard,
                detected);
    VHD_SetStreamProperty(stream, DC_SP_IP_VIDEO_STANDARD, detected);
    *standard = detected;
  }
  const struct {
    ULONG property;
    LPCWSTR warning;
  } others[] = {{DC_SP_IP_SAMPLING, u"WARNING !!! Sampling set (%d) different than auto-detected sampling (%d)"},
                {DC_SP_IP_DEPTH, u"WARNING !!! Depth set (%d) different than auto-detected depth (%d)"}};
  for (const auto& other : others) {
    ULONG value = 0;
    VHD_ST2110_20_AutoDetect(stream, other.property, &value);
    // SetupIPReceive sets sampling and depth to 0 before this runs, so a detected 0 needs no
    // change. The literal 0 in the warning below is that same setting, so the two places have to
    // change together.
    if (value == 0) continue;
    VX_TRACE_AT(kSource, eVxLL_Warning, function, other.warning, 0, value);
    VHD_SetStreamProperty(stream, other.property, value);
  }
}

}  // namespace

namespace DCHelper {

INT32 JsonGetInt(nlohmann::json value) {
  // Keeps the low 32 bits: 4294967295 becomes -1. A fraction is cut off, so 3.9 gives 3, and any
  // other JSON type, such as a number in quotes, gives 0.
  if (value.is_number_integer()) return static_cast<INT32>(static_cast<uint32_t>(value.get<int64_t>()));
  if (value.is_number_float()) return static_cast<INT32>(static_cast<uint32_t>(static_cast<int64_t>(value.get<double>())));
  return 0;
}

bool JsonGetBool(nlohmann::json value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  // Text is true when it is exactly "true". Other types, such as a number, make the conversion
  // throw, which IPConfigRead treats as a rejected configuration.
  return value.get<std::string>() == "true";
}

std::string JsonGetString(nlohmann::json value) { return value.is_string() ? value.get<std::string>() : std::string(); }

bool IPConfigFromJson(nlohmann::json setup, DC_IP_CONFIG& config) {
  // Cleared before anything is checked, so missing keys read as zero or empty and a value that is
  // not an object leaves no old settings behind.
  config = DC_IP_CONFIG{};
  if (!setup.is_object()) return false;
  auto number = [&](const char* key) { return setup.contains(key) ? JsonGetInt(setup.at(key)) : 0; };
  config.ethPort = number("ethPort");
  config.DHCP = setup.contains("DHCP") && JsonGetBool(setup.at("DHCP")) ? 1 : 0;
  bool fits = true;
  CopyAddress(setup, "ipAddress", config.ipAddress, &fits);
  CopyAddress(setup, "subnetMask", config.subnetMask, &fits);
  CopyAddress(setup, "gateWay", config.gateWay, &fits);
  CopyAddress(setup, "ipAddressMulticast", config.ipAddressMulticast, &fits);
  config.udpPort = number("udpPort");
  // One overlong address discards the whole record, so a caller does not get a partly filled
  // configuration.
  if (!fits) config = DC_IP_CONFIG{};
  return fits;
}

bool IPConfigRead(const XMLNodePtr& props, eIPSide side, DC_IP_CONFIG* config) {
  if (props.IsEmpty() || !config) return false;
  CComBSTR value;
  PropsGetStr(props, kConfig, value);
  if (!value.Length()) return false;
  // Capture and render share one document, each with its own member. A document that lacks the
  // member of the requested side makes `at` throw below and counts as rejected for this call.
  const char* member = side == eIPSide::Receive ? "rx2110Setup" : "tx2110Setup";
  try {
    nlohmann::json document;
    if (!ParseConfiguration(props, value, &document)) {
      VX_TRACE_AT(kSource, eVxLL_Error, kRead, u"###Err### JSON file is incorrect");
      return false;
    }
    // Filled in a local first, so the caller's record changes only when the whole read has
    // succeeded.
    DC_IP_CONFIG read{};
    if (!IPConfigFromJson(document.at(member), read)) throw std::length_error("an address is longer than 31 characters");
    *config = read;
    return true;
  } catch (const std::exception& e) {
    // Valid JSON that does not give a configuration counts as rejected.
    VX_TRACE_AT(kSource, eVxLL_Error, kRead, u"###Err### JSON is not valid: %hs (%hs)", member, e.what());
    // ParseConfiguration may already have marked the document as valid; this withdraws the mark
    // when its content turns out to be unusable.
    Rejected(props);
    VX_TRACE_AT(kSource, eVxLL_Error, kRead, u"###Err### JSON file is incorrect");
    return false;
  }
}

// inet_addr gives network byte order and ntohl turns it into a number with the first part in the
// highest byte. Text that is not an address gives 0xFFFFFFFF, the error value of inet_addr.
ULONG IPAddressToKit(const char* text) { return ntohl(inet_addr(text ? text : "")); }

void TimedWaitSet(TimedWaitFunc wait) { g_wait = wait; }

void TimedWait(DWORD ms) {
  if (g_wait)
    g_wait(ms);
  else
    ::Sleep(ms);
}

// `standard` goes in as the expected video standard and comes back as the detected one. The
// network side is prepared before the stream opens. A failed open returns without calling `stop`,
// which is meant for a stream that opened but did not start.
HRESULT SetupIPReceive(HANDLE board, const DC_IP_CONFIG& config, ULONG* standard, HANDLE* stream,
                       const std::function<void()>& stop) {
  static constexpr const char* kFunction = "VxCaptureDC::SetupIPBoard";
  EthernetSetup(board, config, kFunction);
  VHD_SetBoardProperty(board, DC_BP_UDP_PORT, static_cast<ULONG>(config.udpPort));
  VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"UDP port: Video=%d\n", config.udpPort);
  VHD_JoinMulticastGroup(board, 0, IPAddressToKit(config.ipAddressMulticast));
  if (HRESULT hr = StreamOpen(board, kRxStream, stream); hr != S_OK) return hr;
  VHD_SetStreamProperty(*stream, 0x1000002, 1);
  // The expected values are set first, because auto-detection compares with them and corrects the
  // stream afterwards.
  VHD_SetStreamProperty(*stream, DC_SP_IP_VIDEO_STANDARD, *standard);
  VHD_SetStreamProperty(*stream, DC_SP_IP_SAMPLING, 0);
  VHD_SetStreamProperty(*stream, DC_SP_IP_DEPTH, 0);
  AutoDetect(*stream, standard, kFunction);
  return StreamStart(*stream, stop, kFunction);
}

// The standard is passed by value because a sender decides it and nothing is detected. In place of
// joining a group, the multicast address becomes a stream property, and the UDP port is written to
// two properties.
HRESULT SetupIPTransmit(HANDLE board, const DC_IP_CONFIG& config, ULONG standard, HANDLE* stream,
                        const std::function<void()>& stop) {
  static constexpr const char* kFunction = "QvRendererDC::SetupIPBoard";
  EthernetSetup(board, config, kFunction);
  if (HRESULT hr = StreamOpen(board, kTxStream, stream); hr != S_OK) return hr;
  const ULONG port = static_cast<ULONG>(config.udpPort);
  const struct {
    ULONG property, value;
  } properties[] = {{0x5000004, IPAddressToKit(config.ipAddressMulticast)},
                    {0x5000005, port},
                    {0x5000006, port},
                    {0x500000F, 0x12345600},
                    {0x1000009, 2},
                    {DC_SP_IP_VIDEO_STANDARD, standard},
                    {DC_SP_IP_SAMPLING, 0},
                    {DC_SP_IP_DEPTH, 0},
                    {0xC000003, 0}};
  // All properties are written in table order before the stream starts.
  for (const auto& p : properties) VHD_SetStreamProperty(*stream, p.property, p.value);
  return StreamStart(*stream, stop, kFunction);
}

}  // namespace DCHelper

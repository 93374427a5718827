// The output's clock: genlock of the board's two circuits, the on-board keyer (locked to its input
// or to black burst), the bypass relays and their watchdog, and the property texts they read.
#include <cctype>
#include <cstdlib>

#include "QvRendererDC.h"
#include "QvRendererDCLog.h"

namespace {

// One row of property numbers per genlock circuit, so the same code can drive either by index.
struct GenlockCircuit {
  ULONG clock, source, status, standard;
};
constexpr GenlockCircuit kCircuits[2] = {{0x2000004, 0x2000005, 0x2000007, 0x2000008},
                                         {0x2000020, 0x2000022, 0x2000024, 0x2000025}};
constexpr ULONG kGenlock2Circuitry = 0x2000021;
constexpr ULONG kRxStandard = 0x2000000;
constexpr ULONG kRelayWatchdog = 0x1000011;
constexpr ULONG kNbBypassRelays = 0x1000007;
constexpr ULONG kStatusBusy = 1;        // bit 0: the circuit is still locking
constexpr ULONG kStatusUnlocked = 2;    // bit 1
constexpr DWORD kWaitStepMs = 10;

// Polls the circuit's status until none of `bits` is set, for at most `limitMs`.
ULONG WaitStatusClear(HANDLE board, ULONG property, ULONG bits, DWORD limitMs) {
  ULONG status = 0;
  // The status is read before the limit is tested, so even a limit of 0 gives one reading. At 10
  // ms a step, a limit of 3000 allows up to 301. The last status is returned, and a caller can
  // tell from its bits whether the wait ran out.
  for (DWORD waited = 0;; waited += kWaitStepMs) {
    // Cleared on each pass, so a read that fails without setting it counts as clear and ends the
    // wait.
    status = 0;
    VHD_GetBoardProperty(board, property, &status);
    if (!(status & bits) || waited >= limitMs) return status;
    DCHelper::TimedWait(kWaitStepMs);
  }
}

}  // namespace

namespace DCHelper {

// Any non-zero `circuit` means the second one. The value is read back for the log, and neither
// result is reported to the caller.
void SetClockSystem(HANDLE board, const ULONG* divisor, int circuit) {
  const ULONG property = kCircuits[circuit ? 1 : 0].clock;
  const ULONG written = VHD_SetBoardProperty(board, property, *divisor);
  ULONG value = 0;
  const ULONG read = VHD_GetBoardProperty(board, property, &value);
  DCR_TRACE("DCRender::SetClockSystem",
            u"DCRender::SetClockSystem - Clock:%d (set:%d) VHD_SetBoardProperty(VHD_SDI_BP_CLOCK_SYSTEM)=%d(%d)\n",
            *divisor, value, written, read);
}

ULONG RxGenlockSource(int channel) {
  // The numbers are not consecutive: channel 1 gives 2 but channel 2 gives 4, so a table is used
  // instead of an addition. A channel outside 0 to 7 gives 0.
  static constexpr ULONG kSources[8] = {1, 2, 4, 5, 6, 7, 8, 9};
  return channel >= 0 && channel < 8 ? kSources[channel] : 0;
}

// Accepts "bb0", "bb1" or a single digit from 0 to 7; "3" gives source 5. Null, empty and other
// text, such as "8" or "10", gives 0.
ULONG GenlockSourceFromString(LPCWSTR text) {
  if (!text || !*text) return 0;
  if (!_wcsicmp(text, u"bb0")) return QvRendererDC::kGenlockBlackBurst0;
  if (!_wcsicmp(text, u"bb1")) return QvRendererDC::kGenlockBlackBurst1;
  if (text[1] == 0 && text[0] >= u'0' && text[0] <= u'7') return RxGenlockSource(text[0] - u'0');
  return 0;
}

// Picks the whole numbers out of free text, taking whatever lies between them as separators: "1,
// -2.5;0x10" gives 1, -2 and 16. Null gives an empty list.
std::vector<long> IntegerList(LPCWSTR text) {
  std::vector<long> numbers;
  if (!text) return numbers;
  std::string narrow;
  // A non-ASCII character becomes a space, so it still separates the numbers on either side.
  for (const char16_t* p = text; *p; ++p) narrow += *p < 0x80 ? static_cast<char>(*p) : ' ';
  const char* p = narrow.c_str();
  while (*p) {
    // A minus sign counts only directly before a digit, so "5-3" gives 5 and -3, and a lone dash
    // is skipped.
    const bool sign = *p == '-' && std::isdigit(static_cast<unsigned char>(p[1]));
    if (!sign && !std::isdigit(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    char* end = nullptr;
    // Base 0 lets the prefix decide: "0x10" is 16 and "010" is 8. `p` stands on a digit, or on a
    // sign followed by one, so strtol consumes something and the loop moves on.
    numbers.push_back(std::strtol(p, &end, 0));
    p = end;
    if (*p == '.')  // a fraction belongs to its number
      for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      }
  }
  return numbers;
}

}  // namespace DCHelper

// Returns 1 when the second circuit is asked for but not present, otherwise 0. A reference that
// does not lock shows only in the log, not in the result.
ULONG QvRendererDC::SetGenlock(ULONG source, int circuit) {
  static constexpr const char* kFunction = "DCRender::SetGenlock";
  const GenlockCircuit& c = kCircuits[circuit ? 1 : 0];
  if (circuit) {
    // Starts at 0, so a failed query is treated as an absent circuit and nothing is set.
    ULONG present = 0;
    VHD_GetBoardProperty(m_hBoard, kGenlock2Circuitry, &present);
    DCR_TRACE(kFunction, u"VHD_SDI_BP_GENLOCK2_CIRCUITRY = %d", present);
    if (!present) return 1;
  }
  DCHelper::SetClockSystem(m_hBoard, &m_nClockDivisor, circuit);
  const ULONG written = VHD_SetBoardProperty(m_hBoard, c.source, source);
  ULONG readSource = 0, status = 0, standard = 0;
  const auto readBack = [&] {
    VHD_GetBoardProperty(m_hBoard, c.source, &readSource);
    VHD_GetBoardProperty(m_hBoard, c.status, &status);
    VHD_GetBoardProperty(m_hBoard, c.standard, &standard);
  };
  // The local source has no outside signal to wait for, so it goes straight to the final reading.
  if (source != kGenlockLocal) {
    VHD_SetBoardProperty(m_hBoard, kCircuits[0].clock, circuit ? 1 : 0);
    // The detected standard is read once the circuit is no longer busy, and is then written back
    // as the setting.
    WaitStatusClear(m_hBoard, c.status, kStatusBusy, 3000);
    readBack();
    DCR_TRACE(kFunction,
              u"SET GenLock%d source:%d(set:%d, status:%d, standard:%d)  VHD_SetBoardProperty(VHD_SDI_BP_GENLOCK_SOURCE)=%d",
              circuit + 1, source, readSource, status, standard, written);
    VHD_SetBoardProperty(m_hBoard, c.standard, standard);
    DCHelper::SetClockSystem(m_hBoard, &m_nClockDivisor, circuit);
    // This second wait also needs the unlocked bit to clear. With both waits running out, the call
    // blocks for about six seconds.
    WaitStatusClear(m_hBoard, c.status, kStatusBusy | kStatusUnlocked, 3000);
  }
  readBack();
  DCR_TRACE(kFunction, u"GenLock%d(set:%d, status:%d, standard:%d)", circuit + 1, readSource, status, standard);
  return 0;
}

// Sets the first genlock circuit, checks the input against the output, then routes the keyer.
// `channel` is added to property numbers and routing values, so it must be a valid channel index.
// External keying locks to black burst, the other modes to the input of that channel.
HRESULT QvRendererDC::EnableKeying(int channel, eDCKeying mode, eDCKeyerAudio audio, ULONG divisor, ULONG standard) {
  static constexpr const char* kFunction = "DCRender::EnableKeying";
  const GenlockCircuit& c = kCircuits[0];
  const bool external = mode == eDCKeying::External;
  if (external) {
    VHD_SetBoardProperty(m_hBoard, c.source, kGenlockBlackBurst0);
    WaitStatusClear(m_hBoard, c.status, kStatusBusy, 1000);
    ULONG reference = 0;
    // The kit returns 0 for success, so this branch means the standard could be read; otherwise
    // the output's own standard stands in for it.
    if (!VHD_GetBoardProperty(m_hBoard, c.standard, &reference)) {
      DCR_TRACE(kFunction, u"DCRender::EnableKeying - Black burst video standard detected : %s",
                DCHelper::StandardName(reference));
    } else {
      reference = standard;
      DCR_TRACE(kFunction, u"Black burst video standard not detected. Use output video standard : %s",
                DCHelper::StandardName(reference));
    }
    VHD_SetBoardProperty(m_hBoard, c.standard, reference);
  } else {
    VHD_SetBoardProperty(m_hBoard, c.source, DCHelper::RxGenlockSource(channel));
    WaitStatusClear(m_hBoard, c.status, kStatusBusy, 1000);
  }
  ULONG rxStandard = DC_STANDARD_UNKNOWN;
  // A failed read counts as an unknown standard and so normally ends up as a mismatch below.
  if (VHD_GetBoardProperty(m_hBoard, kRxStandard + static_cast<ULONG>(channel), &rxStandard))
    rxStandard = DC_STANDARD_UNKNOWN;
  // This overwrites the member divisor with the input's, which later SetGenlock calls then use.
  // The clock set further down comes from the `divisor` argument.
  const ULONG divRead =
      VHD_GetBoardProperty(m_hBoard, static_cast<ULONG>(DCHelper::RxDivisorProperty(channel)), &m_nClockDivisor);
  if (rxStandard != standard) {
    VX_TRACE_AT(DCRLog::kSource, external ? eVxLL_Warning : eVxLL_Error, kFunction,
                u"%ws DCRender::EnableKeying - DIFFER KEYER INPUT/OUTPUT:%s/%s Res:%d (%ws)\n",
                external ? u"WARNING!!!" : u"###Err###", DCHelper::StandardName(rxStandard),
                DCHelper::StandardName(standard), divRead, DCHelper::ErrorText(divRead));
    // External keying goes on after a warning. The other modes stop here with the keyer properties
    // untouched, though the genlock source is already changed.
    if (!external) return kKeyerStandardMismatch;
  }
  VHD_SetBoardProperty(m_hBoard, c.clock, divisor);
  const ULONG n = static_cast<ULONG>(channel);
  // The three properties receive 1, 0, 2 for channel 0 and 0, 1, 3 for channel 1 when mixing; in
  // the other modes they receive 0, 2, 2 and 1, 3, 3.
  if (mode == eDCKeying::Mixing) {
    VHD_SetBoardProperty(m_hBoard, 0x3000001, n == 0 ? 1 : 0);
    VHD_SetBoardProperty(m_hBoard, 0x3000002, n == 0 ? 0 : 1);
    VHD_SetBoardProperty(m_hBoard, 0x3000003, n + 2);
  } else {
    VHD_SetBoardProperty(m_hBoard, 0x3000001, n);
    VHD_SetBoardProperty(m_hBoard, 0x3000002, n + 2);
    VHD_SetBoardProperty(m_hBoard, 0x3000003, n + 2);
  }
  if (external) {
    VHD_SetBoardProperty(m_hBoard, 0x3000004, 3);
    VHD_SetBoardProperty(m_hBoard, 0x3000005, 5);
    VHD_SetBoardProperty(m_hBoard, 0x3000006 + n, n + 3);
  } else {
    VHD_SetBoardProperty(m_hBoard, 0x3000004 + n, 6);
    // Key audio writes n + 3 and input audio n + 1, so channel 1 gets 4 or 2. Another audio choice
    // leaves the property at its previous value.
    if (audio == eDCKeyerAudio::Key) VHD_SetBoardProperty(m_hBoard, 0x3000006 + n, n + 3);
    if (audio == eDCKeyerAudio::Input) VHD_SetBoardProperty(m_hBoard, 0x3000006 + n, n + 1);
  }
  VHD_SetBoardProperty(m_hBoard, 0x3000009, 0);
  VHD_SetBoardProperty(m_hBoard, 0x300000A, 1020);
  VHD_SetBoardProperty(m_hBoard, 0x300000B, 1023);
  return S_OK;
}

// If the number of relays cannot be read, the method returns before touching either a relay or the
// watchdog.
void QvRendererDC::BypassRelaysSet(HANDLE board) {
  ULONG relays = 0;
  if (ULONG status = VHD_GetBoardCapability(board, kNbBypassRelays, &relays)) {
    DCR_TRACE("DCRender::BypassRelaysSey",
              u"###Err### DCRender::BypassRelaysSey - VHD_GetBoardCapability(Handle:%08X, SD) FAILED uRes = %d (%ws)\n",
              DCLog::Low32(board), status, DCHelper::ErrorText(status));
    return;
  }
  // The channel is counted from 0, so channel 2 needs a board with at least three relays.
  if (relays >= static_cast<ULONG>(m_nChannel) + 1)
    VHD_SetBoardProperty(board, static_cast<ULONG>(DCHelper::BypassRelayProperty(m_nChannel)), 0);
  // The timer is written even when this channel has no relay, with 0 as the default. Render_Frame
  // re-arms the watchdog after each frame it fills.
  VHD_SetBoardProperty(board, kRelayWatchdog, static_cast<ULONG>(PropInt(u"bypass.watchdog_timer", 0)));
}

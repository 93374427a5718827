// Controls of the simulated DELTACAST kit for in-process tests: the configuration, the frame clock,
// the journal of what the module did to the boards, and the faults a test provokes. Every call is
// safe from any thread.
//
// Configuration (JSON, the same text CORVANE_DELTACAST_CONFIG names as a file):
//   { "clock": "real" | "manual" | "virtual",      (default "virtual")
//     "slot_timeout_ms": 100,                        (a slot lock gives up with 22 after it)
//     "boards": [ { "type": 6, "e_flag": false, "relays": 2, "genlock2": false, "blackburst": 2,
//                   "genlock_lock_reads": 0,
//                   "rx": [ { "type": 3, "signal": { "standard": 2, "clock": 0 },
//                             "picture": "bars" | { "raw": "/path/to/slots.uyvy" } } ],
//                   "tx": [ { "type": 3 } ],
//                   "ip": { "dhcp_after": 3, "address": "192.168.1.20", "mask": "255.255.255.0",
//                           "gateway": "192.168.1.1", "standard": 2, "sampling": 0, "depth": 0 } } ] }
// A TX may carry "record": "/path/out.nut", where the slots it plays are recorded (rawvideo in the
// slot's layout, 16-bit PCM of the channels the first slot embedded; the MD5 list in out.nut.md5;
// a new start of its stream starts a new file, and the file is complete once the stream closes),
// and "loop_rx": n, the RX of its board that receives, slot by slot, the picture, audio,
// ancillary packets and timecode it plays (a looped RX with nothing played yet times out).
// An RX may also carry:
//   "audio": [ { "tone": 440 } | { "wav": "/path/mono16.wav" }, ... ]   (channel by channel; the rest silent)
//   "dv": { "mode": 2, "width": 1920, "height": 1080, "interlaced": false, "rate": 60,
//           "audio_info": [1, 1, 0] }      (an HDMI, DVI or DisplayPort input; "audio" is its PCM)
//   "anc": [ { "slot": -1, "line": 9, "did": 97, "sdid": 2, "data": [128, 148, 44] } ]  (slot -1: every slot)
//   "timecode": [ { "source": 2, "start": 900000, "field": false, "until": -1 } ]
//               (start: a frame number; until: the RX slot from which the source is silent)
//   "timeline": [ { "slot": 10, "standard": 4 }, { "slot": 20, "standard": -1 } ]
// "blackburst": the standard of the black-burst reference (the genlock standard while a circuit is
// set to black burst; without it that read fails); "genlock_lock_reads": how many genlock status
// reads after each source write still report the circuit busy and unlocked.
// The timeline changes the input once the RX has delivered that many slots (over every stream):
// a new standard, or no signal (-1). A slot's audio follows the cadence of its frame rate.
// An RX without "signal" (or with null) has none. A raw picture holds whole slots one after the
// other, in the slot's layout (UYVY; interlaced standards field 1 then field 2), read in a loop.
// "dhcp_after": the DHCP status poll that first reports an address (0: never); the address, mask
// and gateway are what the server hands out; standard, sampling and depth are what ST 2110
// auto-detection finds. An IP board whose RX 0 has a signal carries that signal (and its timeline)
// instead of that standard.
#pragma once
#include <string>
#include <vector>

#include "DcKit.h"
#include "SimKit/SimClock.h"

namespace DcKit {

// Replaces the configuration (closing every handle the module holds); false with `error` on a text
// that does not parse. An empty text means no boards.
bool DcKitConfigure(const std::string& json, std::string* error = nullptr);
// Back to the configuration of CORVANE_DELTACAST_CONFIG; journal, faults and clock reset.
void DcKitReset();

SimClockKind DcKitClockGet();
void DcKitClockSet(SimClockKind clock);
// Manual clock: moves the kit's time forward by `ms` (the waiting calls see it).
void DcKitClockStep(long long ms);
// The kit's time in 100-ns units.
long long DcKitClockNow();
// A wait of `ms` on the kit's clock: the module's timed waits point here in tests.
void DcKitSleep(DWORD ms);

// Every property write and every open, close, start and stop since the last clear, in order, one
// text each (identifiers in hex, values in decimal):
//   "VHD_OpenBoardHandle 0", "VHD_CloseBoardHandle 0",
//   "VHD_SetBoardProperty 0 0x5000001=5004",
//   "VHD_OpenStreamHandle 0 type=0 mode=0x20000000", "VHD_SetStreamProperty 0/0 0xC000000=2",
//   "VHD_StartStream 0/0", "VHD_StopStream 0/0", "VHD_CloseStreamHandle 0/0",
//   "VHD_EnableDHCP 0 port=0", "VHD_DisableDHCP 0 port=0",
//   "VHD_SetEthernetPortProperty 0 port=0 0x5=3232235796", "VHD_JoinMulticastGroup 0 0 3758096385"
// (board index, "/" and stream type).
std::vector<std::string> DcKitJournal();
void DcKitJournalClear();

// The `nth` next call of the kit call `name` ("VHD_StartStream", ...) fails with `status`.
void DcKitFailCall(const std::string& name, int nth, ULONG status = DC_STATUS_FAILED);

// An RX's signal: its standard and clock divisor, or none (standard below 0).
bool DcKitSignalSet(ULONG board, int rx, int standard, int clock = 0);

// An HDMI, DVI or DisplayPort RX's input, as its "dv" configuration text, or none for an empty text.
bool DcKitDvSignalSet(ULONG board, int rx, const std::string& json);

// One played output slot: the MD5 of each buffer (the picture as the slot holds it: UYVY, BGRA when
// keyed with packing 9, 10-bit Y, Cb, Cr planes of 16-bit samples with packing 23; NTSC 487 lines),
// the audio of each embedded channel, the ancillary packets with their line, line-21 captions and
// the timecode with its source. `picture` keeps buffer 0 of the last slots played (DcKitPlayed keeps
// the bytes of the last 4).
struct DcPlayedAnc {
  int line = 0;
  BYTE did = 0;
  BYTE sdid = 0;
  std::vector<USHORT> words;
};
struct DcPlayedSlot {
  long long index = 0;
  ULONG standard = 0;
  ULONG packing = 0;
  std::string md5[2];
  std::vector<BYTE> picture[2];
  std::vector<std::vector<SHORT>> audio;
  std::vector<DcPlayedAnc> anc;
  std::vector<BYTE> captions;  // the line-21 pairs
  bool timecode = false;
  DC_TIMECODE tc{};
};
// The slots played on a board's TX, in order, since the last configuration or clear.
std::vector<DcPlayedSlot> DcKitPlayed(ULONG board, int tx);
void DcKitPlayedClear();
// Re-arms of a board's relay watchdog.
int DcKitWatchdogRearms(ULONG board);
// The `nth` next ancillary allocation fails (a simulated lack of memory: no packet is handed out).
void DcKitAncAllocFail(int nth);

// DHCP status polls a board's port answered so far.
int DcKitDhcpPolls(ULONG board, ULONG ethPort);

}  // namespace DcKit

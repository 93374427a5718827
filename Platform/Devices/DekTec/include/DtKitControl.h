// Controls of the simulated DekTec kit for in-process tests: the configuration, the frame clock and
// the faults a test provokes. Every call is safe from any thread.
//
// Configuration (JSON, the same text CORVANE_DEKTEC_CONFIG names as a file):
//   { "clock": "real" | "manual" | "virtual",
//     "cards": [ { "category": 0, "serial": 1234567, "type": 2154, "subtype": 0,
//                  "channels": [ { "index": 0, "port": 1, "in": true, "out": false,
//                                  "caps": [53, 54],
//                                  "input": { "standard": 61, "source": "bars", "audio_services": 2 },
//                                  "output": { "record": "/tmp/out.nut", "record_video": true } } ] } ] }
// Input sources: "bars" (colour bars, the frame counter in the top lines, a 1 kHz tone at -20 dBFS
// on every enabled service), "lavfi" with "video" and "audio" descriptions, or "loop" with
// "loop_serial" and "loop_port" naming an output. An input without "signal": false has a signal.
#pragma once
#include <string>

#include "DtKit.h"
#include "SimKit/SimClock.h"

namespace DtKit {

using DtKitClock = SimClockKind;

// Replaces the configuration (stopping every running process first); false with `error` on a text
// that does not parse. An empty text means no cards.
bool DtKitConfigure(const std::string& json, std::string* error = nullptr);
// Back to the configuration of CORVANE_DEKTEC_CONFIG, call counters and faults cleared.
void DtKitReset();

DtKitClock DtKitClockGet();
void DtKitClockSet(DtKitClock clock);
// Manual clock: `steps` frame ticks, one callback per running process and tick (outputs first);
// returns once they have run, false when a callback did not return within `timeoutMs`.
bool DtKitClockStep(int steps, int timeoutMs = 10000);
// The kit's time in 100-ns units (virtual and manual clocks: the frame grid reached so far).
long long DtKitClockNow();

// An input's signal: its standard (a video standard code) and whether it is present.
bool DtKitInputStandardSet(long long serial, int port, int vidStd);
bool DtKitInputSignalSet(long long serial, int port, bool present);
// Removes a card as if unplugged: the scan no longer lists it, its calls fail, its processes stop.
bool DtKitCardRemove(long long serial);
// The next `count` frames of the port's process are marked invalid, or report `dropped` lost frames.
bool DtKitFramesInvalidSet(long long serial, int port, int count);
bool DtKitFramesDroppedSet(long long serial, int port, int dropped);

// Makes the n-th next call of a kind (1 = the next one) fail. Kinds: "scan", "attach", "port",
// "io", "row", "callback", "start", "timing", "audio".
void DtKitFailCall(const std::string& kind, int nth);

// Callbacks run so far by the processes of a port.
long long DtKitCallbacks(long long serial, int port);
// An output port's picture traffic so far: ticks that cleared the card's own buffers before the
// callback (after a tick that used them), and ticks whose picture the callback lent (no copy).
struct DtKitVideoTraffic {
  long long clears = 0;
  long long lent = 0;
};
DtKitVideoTraffic DtKitOutputTraffic(long long serial, int port);
// The video standard code of the port's running process, -1 while none runs (a test waits with it
// for a restart of the matrix to finish before it steps the clock).
int DtKitRunningStandard(long long serial, int port);
// Waits until the port's process runs `vidStd` (a restart of the matrix has finished, however long
// a loaded machine makes it); false when it did not within `timeoutMs`.
bool DtKitStandardWait(long long serial, int port, int vidStd, int timeoutMs = 60000);

}  // namespace DtKit

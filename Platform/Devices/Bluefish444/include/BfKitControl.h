// Controls of the simulated BlueVelvet kit for in-process tests: the configuration, the frame clock,
// the journal of what the module did to the cards, the set-up a channel received and the faults a
// test provokes. Every call is safe from any thread.
//
// Configuration (JSON, the same text CORVANE_BLUEFISH444_CONFIG names as a file):
//   { "clock": "real" | "manual" | "virtual",          (default "virtual")
//     "wait_limit_ms": 100,                            (a wait on the manual clock gives up after it)
//     "cards": [ { "type": 37, "variant": 4,            (card type; card property 95)
//                  "serial": "BF0001",                   (null: the serial cannot be read)
//                  "stream_info": 32,                    (card property 113; default: inputs << 4;
//                                                         null: the property is not supported)
//                  "inputs": [ { "mode": 1039,           (the signal; 1024: none)
//                                "recommended_mapping": 2,  (image mapping the kit recommends)
//                                "tone_hz": 1000,       (channel c carries tone_hz x (c + 1))
//                                "timecode": { "word": 0, "start": "10:00:00:00", "frozen": false },
//                                "hanc": true,          (false: buffers come without HANC)
//                                "vanc": [ { "line": 0, "offset": 0, "did": 97, "sdid": 1,
//                                            "data": "9669..." } ],
//                                "drops": [ { "frame": 5, "count": 2 } ],
//                                "skips": [ 3 ],
//                                "loop_output": 0 } ],  (receives what kit output 0 shows)
//                  "outputs": 2, "fifo_buffers": 7, "keyer": true, "max_width": 2048,
//                  "record": [ { "output": 0, "path": "/tmp/out.nut", "video": true } ] } ] }
// The timecode word is 0 RP188 VITC, 1 RP188 LTC, 2 SD VITC, 3 external LTC; without "timecode" no
// word is set. Frame numbers of drops and skips count from the capture start. VANC packets are
// written into every frame's VANC buffer on their line (index from the first VANC line) at their
// sample offset.
// A looped input receives, one by one and in order, every buffer its output (a kit output channel
// of the same card) shows from the configuration on: picture, HANC and VANC, the VANC lines of
// interlaced modes spread over both fields' lines (output line K becomes input line 2K); it waits
// for the output (at most the wait limit, real time) and its "mode" should be the output's.
// A recorded output writes each buffer it shows to the path (a NUT file: the picture as rawvideo
// for the 8-bit memory formats unless "video" is false, the HANC audio as 32-bit PCM) and a line
// per buffer to path.md5 with the picture's and audio's MD5s, the samples, timecode word 0 and the
// VANC packets per line; each set-up of the output starts the file again, which is complete once its kit instance detaches.
#pragma once
#include <string>
#include <vector>

#include "BfKit.h"
#include "SimKit/SimClock.h"

namespace BfKit {

// Replaces the configuration; false with `error` on a text that does not parse. Empty: no cards.
bool BfKitConfigure(const std::string& json, std::string* error = nullptr);
// Back to the configuration of CORVANE_BLUEFISH444_CONFIG; journal, faults and clock reset.
void BfKitReset();

SimClockKind BfKitClockGet();
void BfKitClockSet(SimClockKind clock);
// Manual clock: moves the kit's time forward by `ms`.
void BfKitClockStep(long long ms);
long long BfKitClockNow();

// Card property writes, attaches, set-ups and capture starts and stops since the last clear:
//   "bfcAttach 1", "bfcDetach 1", "bfcSetCardProperty32 1 137=1",
//   "bfcUtilsSetupInput 1 ch=2 mode=1039 mem=8 engine=6 link=2 mapping=2",
//   "bfcVideoCaptureStart 1 ch=2", "bfcVideoCaptureStop 1 ch=2",
//   "bfcAutoCaptureCreateInternalBuffers 1 ch=2 count=7", "bfcAutoCaptureDestroyInternalBuffers 1 ch=2".
std::vector<std::string> BfKitJournal();
void BfKitJournalClear();

// The `nth` next call of the kit call `name` fails with `error`.
void BfKitFailCall(const std::string& name, int nth, int error = BLUE_FAIL);

// The set-up the channel (1-based card, kit channel) received last; false when none.
bool BfKitSetupGet(int cardNumber, int channel, BfSetupInfo* setup);
// A frame-store buffer as an output showed it.
struct BfShownFrame {
  int buffer = 0;
  std::vector<BYTE> video, vanc, hanc;
};
// Every buffer the output (1-based card, kit output channel) showed since the configuration.
std::vector<BfShownFrame> BfKitShownGet(int cardNumber, int channel);

// Changes the signal of an input (0-based card and input index); false for an unknown one.
bool BfKitInputModeSet(int card, int input, int mode);

}  // namespace BfKit

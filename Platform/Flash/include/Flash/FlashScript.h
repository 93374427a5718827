// The behaviour of the simulated Flash control, from the JSON file named by CORVANE_FLASH_CONFIG:
// what a movie's ActionScript would have done, written as a table. No configuration: movies play
// without variables, calls or faults.
//
//   {
//     "movies": [ {
//       "movie": "intro.swf",            file name of the movie (no case; "*" for any movie)
//       "variables": {"name": "value"},  variables set when the movie loads; they win over those
//                                        a stream player publishes (an empty "videoProps.width" and
//                                        "statusProps" "undefined" make a player that never reports)
//       "functions": {"<request xml>": "<response xml>"},   CallFunction answers
//       "calls": [ {"frame": 5, "script": "try { __flash__toXML(notify(\"a\",2)) ; } catch (e) { \"<undefined/>\"; }",
//                   "result": "answer"} ],   external calls when a frame is reached, the return value
//                                            landing in the variable "result" names
//       "streamEOF": 40,                 from this frame on the variable "streamEOF" reads "1"
//       "stopAt": 30,                    playing stops when this frame is reached
//       "tone": 1000                     a tone of this frequency (Hz) when the movie has no sound
//     } ],
//     "faults": {"create": 1}            the n-th next creation of the control fails
//   }
#pragma once
#include <map>
#include <string>
#include <vector>

#include "SimKit/SimFaults.h"

namespace corvane::flash {

struct FlashExternalCall {
  int frame = 0;
  std::string script;
  std::string resultVariable;
};

struct FlashMovieScript {
  std::string movie;  // file name, or "*"
  std::map<std::string, std::string> variables;
  std::map<std::string, std::string> functions;
  std::vector<FlashExternalCall> calls;
  int streamEof = -1;  // -1: never
  int stopAt = -1;     // -1: never
  int toneHz = 0;      // 0: silence
};

struct FlashScriptTable {
  std::vector<FlashMovieScript> movies;
  std::map<std::string, int> faults;  // call -> nth
};

// Parses `text`; blank text gives the empty table. An error leaves the empty table and its message.
bool FlashScriptParse(const std::string& text, FlashScriptTable* table, std::string* error);

// The script of the movie at `path` (its file name compared without ASCII case, then "*");
// the empty script when none matches.
FlashMovieScript FlashScriptFor(const FlashScriptTable& table, const std::string& path);

// The table of the process, read once from CORVANE_FLASH_CONFIG (a bad file: the empty table and a
// line on stderr), and the faults it sets, shared by every control of the process.
const FlashScriptTable& FlashScripts();
SimFaults& FlashFaults();

}  // namespace corvane::flash

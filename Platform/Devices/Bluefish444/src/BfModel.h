// What the simulated cards are made of: the kit's video modes, the configuration and the state of
// cards and attached instances.
#pragma once
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BfKitControl.h"
#include "BfRecord.h"
#include "SimKit/SimClock.h"
#include "SimKit/SimFaults.h"

namespace BfKit::Sim {

struct Mode {
  int code;
  const char* name;
  unsigned width;
  unsigned height;
  unsigned fps;   // rounded frames per second
  bool is1001;
  bool progressive;
  long long RateNum() const { return is1001 ? fps * 1000LL : fps; }
  long long RateDen() const { return is1001 ? 1001LL : 1LL; }
  // 100-ns units per frame.
  double Duration() const { return 1e7 * RateDen() / RateNum(); }
};

// The mode of a code, null for one the kit does not know.
const Mode* ModeOf(int code);
// SD modes multiplex chroma and luma in their VANC; their VANC lines.
bool ModeIsSd(const Mode& mode);
unsigned VancLines(const Mode& mode);
// VANC width: the picture width rounded up to whole 48-pixel v210 blocks.
unsigned VancWidth(const Mode& mode);
unsigned VancBytes(const Mode& mode);
unsigned BytesPerFrame(const Mode& mode, int memoryFormat);

// Writes sample `index` of a v210 line: every sample (SD) or the luma samples only (HD).
void V210Put(BYTE* line, unsigned index, uint16_t value, bool allSamples);
uint16_t V210Get(const BYTE* line, unsigned index, bool allSamples);

struct VancPacket {
  unsigned line = 0;
  unsigned offset = 0;
  unsigned did = 0;
  unsigned sdid = 0;
  std::vector<BYTE> data;
};

struct InputConfig {
  int mode = BF_VID_FMT_INVALID;
  int recommendedMapping = 2;
  double toneHz = 1000;
  int timecodeWord = -1;  // none
  long long timecodeStart = 0;  // frames
  bool timecodeFrozen = false;
  bool hanc = true;
  std::vector<VancPacket> vanc;
  std::map<long long, unsigned> drops;
  std::vector<long long> skips;
  int loopOutput = -1;  // the kit output channel of the card whose shown buffers this input receives
};

struct CardConfig {
  int type = 37;
  unsigned variant = 0;
  std::optional<std::string> serial;
  std::optional<unsigned> streamInfo;
  std::vector<InputConfig> inputs;
  bool keyer = false;          // an on-board keyer: bit 0 of card property 124 sticks
  unsigned maxWidth = 2048;    // widest mode one link plays; multi-link plays every mode
  unsigned fifoBuffers = 7;    // buffers of an output's playback FIFO
  struct Record {
    std::string path;
    bool video = true;  // false: the file keeps the sound only (the list has every picture's MD5)
  };
  std::map<int, Record> records;  // recordings by kit output channel
};

struct Config {
  SimClockKind clock = SimClockKind::Virtual;
  int waitLimitMs = 100;  // a wait on the manual clock gives up after it
  std::vector<CardConfig> cards;
};

bool ParseConfig(const std::string& text, Config& config, std::string* error);

// Kit input channels 2-5 and 12-15 as input indexes 0-7; -1 for another channel.
int InputIndexOf(int channel);
// Kit output channels 0, 1 and 6-11 as output indexes 0-7; -1 for another channel.
int OutputIndexOf(int channel);

// One generated frame of an input.
struct FrameData {
  std::vector<BYTE> video, vanc, hanc;
  int mode = BF_VID_FMT_INVALID;
  unsigned fieldCount = 0;
  unsigned dropped = 0;
  bool skip = false;
  unsigned long long timestampUs = 0;
};

// The card's side of one input channel.
struct InputState {
  int mode = BF_VID_FMT_INVALID;
  std::optional<BfSetupInfo> setup;
  size_t loopNext = 0;  // a looped input: the next of its output's shown buffers it receives
};

struct CardState {
  const CardConfig* config = nullptr;
  std::map<int, unsigned> properties;  // as written
  std::vector<InputState> inputs;
  std::map<int, BfSetupInfo> outputs;  // the last set-up of each kit output channel
  std::map<int, std::vector<BfShownFrame>> shown;  // every buffer shown, by kit output channel
  std::map<int, std::unique_ptr<Recorder>> recorders;  // the recorded outputs' recordings
  unsigned long long lastTimestampUs = 0;
};

// An attached kit object with its capture.
struct Instance {
  int card = -1;  // 0-based, -1 detached
  std::optional<BfSetupInfo> setup;
  bool capturing = false;
  long long startFrame = 0;  // absolute frame index at the capture start
  long long nextFrame = 0;   // next frame (since the start) to hand out
  unsigned dropped = 0;
  int multiLink = 0;
  // Automatic capture: internal buffers, taken while the module holds them.
  std::vector<FrameData> buffers;
  std::vector<bool> taken;
  // DMA engine: the last frames captured, by buffer id.
  std::array<FrameData, 4> slots;
  // Output: the frame store's four buffers as the module wrote them.
  std::array<FrameData, 4> store;
  // Output: the playback FIFO. Allocated buffers are written by DMA; presented ones play one per
  // output interrupt once playback started, an interrupt with none counting an underrun.
  struct Fifo {
    std::map<int, FrameData> allocated;
    std::deque<std::pair<int, FrameData>> queued;
    bool playing = false;
    unsigned underruns = 0;
    int nextId = 0;
    long long lastInterrupt = -1;
  } fifo;
};

class Cards {
 public:
  static Cards& Get();
  std::mutex& Lock() { return m_lock; }
  SimClock& Clock() { return m_clock; }
  SimFaults& Faults() { return m_faults; }

  bool Configure(const std::string& json, std::string* error);
  void Reset();
  // Under Lock().
  CardState* Card(int index);
  int CardCount() const { return static_cast<int>(m_cards.size()); }
  int WaitLimitMs() const { return m_config.waitLimitMs; }
  void Journal(const std::string& line) { m_journal.push_back(line); }
  std::vector<std::string> JournalGet() const { return m_journal; }
  void JournalClear() { m_journal.clear(); }
  // Fills `frame` for frame `k` since the capture start of an instance; under Lock().
  void Generate(const Instance& instance, long long k, FrameData& frame);
  // A buffer an output (kit channel) shows: kept and recorded; under Lock().
  void Show(CardState& card, int channel, BfShownFrame frame);

 private:
  Cards();
  void Apply(Config config);

  std::mutex m_lock;
  SimClock m_clock;
  SimFaults m_faults;
  Config m_config;
  std::vector<CardState> m_cards;
  std::vector<std::string> m_journal;
};

}  // namespace BfKit::Sim

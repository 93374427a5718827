/*
 * Models the cards: a table of video modes, a reader for the JSON configuration, and generators
 * for the content of input frames. Configure and Reset parse a Config and hand it to Apply, which
 * rebuilds the card states and resets the clock. Generate then joins an input's fixed
 * configuration with its current mode and computes picture, VANC, audio and timecode from the
 * frame number, while Show keeps output frames per channel. Card, Apply, Generate and Show take no
 * lock themselves, and a pointer from Card ends with the next Apply.
 */
#include "BfModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "BfHanc.h"
#include "SimKit/SimCadence.h"
#include "SimKit/SimConfig.h"

namespace BfKit::Sim {
namespace {

// The rate column holds whole frames per second, and the flag after it marks the fractional rates:
// 30 with true is 29.97. The last flag is false for interlaced rows; PsF rows count as
// progressive.
constexpr Mode kModes[] = {
    {1027, "PAL", 720, 576, 25, false, false},
    {1028, "NTSC", 720, 486, 30, true, false},
    {1029, "576p 25", 720, 576, 25, false, true},
    {1036, "720p 50", 1280, 720, 50, false, true},
    {1037, "720p 59.94", 1280, 720, 60, true, true},
    {1038, "720p 60", 1280, 720, 60, false, true},
    {1039, "1080i 50", 1920, 1080, 25, false, false},
    {1040, "1080i 59.94", 1920, 1080, 30, true, false},
    {1041, "1080i 60", 1920, 1080, 30, false, false},
    {1042, "1080PsF 23.98", 1920, 1080, 24, true, true},
    {1043, "1080PsF 24", 1920, 1080, 24, false, true},
    {1044, "1080PsF 25", 1920, 1080, 25, false, true},
    {1045, "1080PsF 29.97", 1920, 1080, 30, true, true},
    {1046, "1080PsF 30", 1920, 1080, 30, false, true},
    {1047, "1080p 23.98", 1920, 1080, 24, true, true},
    {1048, "1080p 24", 1920, 1080, 24, false, true},
    {1049, "1080p 25", 1920, 1080, 25, false, true},
    {1050, "1080p 29.97", 1920, 1080, 30, true, true},
    {1051, "1080p 30", 1920, 1080, 30, false, true},
    {1054, "1080p 50", 1920, 1080, 50, false, true},
    {1055, "1080p 59.94", 1920, 1080, 60, true, true},
    {1056, "1080p 60", 1920, 1080, 60, false, true},
    {1057, "2K PsF 23.98", 2048, 1080, 24, true, true},
    {1058, "2K PsF 24", 2048, 1080, 24, false, true},
    {1059, "2K PsF 25", 2048, 1080, 25, false, true},
    {1062, "2K 23.98", 2048, 1080, 24, true, true},
    {1063, "2K 24", 2048, 1080, 24, false, true},
    {1064, "2K 25", 2048, 1080, 25, false, true},
    {1069, "2K 50", 2048, 1080, 50, false, true},
    {1070, "2K 59.94", 2048, 1080, 60, true, true},
    {1071, "2K 60", 2048, 1080, 60, false, true},
    {1074, "UHD 23.98", 3840, 2160, 24, true, true},
    {1075, "UHD 24", 3840, 2160, 24, false, true},
    {1076, "UHD 25", 3840, 2160, 25, false, true},
    {1077, "UHD 29.97", 3840, 2160, 30, true, true},
    {1078, "UHD 30", 3840, 2160, 30, false, true},
    {1081, "UHD 50", 3840, 2160, 50, false, true},
    {1082, "UHD 59.94", 3840, 2160, 60, true, true},
    {1083, "UHD 60", 3840, 2160, 60, false, true},
    {1084, "4K 23.98", 4096, 2160, 24, true, true},
    {1085, "4K 24", 4096, 2160, 24, false, true},
    {1086, "4K 25", 4096, 2160, 25, false, true},
    {1087, "4K 29.97", 4096, 2160, 30, true, true},
    {1088, "4K 30", 4096, 2160, 30, false, true},
    {1091, "4K 50", 4096, 2160, 50, false, true},
    {1092, "4K 59.94", 4096, 2160, 60, true, true},
    {1093, "4K 60", 4096, 2160, 60, false, true},
    {1112, "4K 48", 4096, 2160, 48, false, true},
};

// Reads two digits a byte, so "41ff" gives 0x41 and 0xFF, and empty text gives no bytes.
std::vector<BYTE> HexBytes(const std::string& hex) {
  if (hex.size() % 2) throw std::runtime_error("odd hex text \"" + hex + "\"");
  std::vector<BYTE> out;
  for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

long long TimecodeFrames(const std::string& text, unsigned fps) {
  unsigned h = 0, m = 0, s = 0, f = 0;
  // The frame field may follow a colon or a semicolon. That separator is matched but not stored,
  // so a full match counts four fields.
  if (std::sscanf(text.c_str(), "%u:%u:%u%*[:;]%u", &h, &m, &s, &f) != 4)
    throw std::runtime_error("bad timecode \"" + text + "\"");
  // Counts without dropping frames, even after a semicolon: "01:00:00:00" at 25 is 90000. The 60LL
  // widens the sum before it can overflow.
  return ((h * 60LL + m) * 60 + s) * fps + f;
}

InputConfig ReadInput(const nlohmann::json& j) {
  InputConfig in;
  in.mode = SimConfigInt(j, "mode", in.mode);
  if (in.mode != BF_VID_FMT_INVALID && !ModeOf(in.mode)) throw std::runtime_error("unknown mode " + std::to_string(in.mode));
  in.recommendedMapping = SimConfigInt(j, "recommended_mapping", in.recommendedMapping);
  in.toneHz = j.value("tone_hz", in.toneHz);
  in.hanc = j.value("hanc", true);
  // A missing or null timecode leaves timecodeWord at its default; Generate writes a timecode only
  // for a word of 0 or more.
  if (j.contains("timecode") && !j.at("timecode").is_null()) {
    const auto& t = j.at("timecode");
    in.timecodeWord = SimConfigInt(t, "word", 0);
    if (in.timecodeWord < 0 || in.timecodeWord > 3) throw std::runtime_error("timecode word is 0 to 3");
    // The start text becomes a frame count at the rate of the mode, so the mode has to be read
    // first. Without a mode, 25 is used.
    const Mode* mode = ModeOf(in.mode);
    in.timecodeStart = TimecodeFrames(t.value("start", std::string("00:00:00:00")), mode ? mode->fps : 25);
    in.timecodeFrozen = t.value("frozen", false);
  }
  for (const auto& p : j.value("vanc", nlohmann::json::array()))
    in.vanc.push_back(VancPacket{SimConfigInt(p, "line", 0u), SimConfigInt(p, "offset", 0u), SimConfigInt(p, "did", 0u),
                                 SimConfigInt(p, "sdid", 0u), HexBytes(p.value("data", std::string()))});
  // Entries for the same frame add up: counts 1 and 2 for frame 10 make 3.
  for (const auto& d : j.value("drops", nlohmann::json::array()))
    in.drops[SimConfigIntOf<long long>(d.at("frame"), "frame")] += SimConfigInt(d, "count", 1u);
  for (const auto& s : j.value("skips", nlohmann::json::array())) in.skips.push_back(SimConfigIntOf<long long>(s, "skips"));
  in.loopOutput = SimConfigInt(j, "loop_output", -1);
  // Negative values mean no loop and skip the check; others must be one of the channels
  // OutputIndexOf knows.
  if (in.loopOutput >= 0 && OutputIndexOf(in.loopOutput) < 0)
    throw std::runtime_error("loop_output " + std::to_string(in.loopOutput) + " is no output channel");
  return in;
}

CardConfig ReadCard(const nlohmann::json& j) {
  CardConfig card;
  card.type = SimConfigInt(j, "type", card.type);
  card.variant = SimConfigInt(j, "variant", 0u);
  card.keyer = j.value("keyer", false);
  card.maxWidth = SimConfigInt(j, "max_width", card.maxWidth);
  card.fifoBuffers = SimConfigInt(j, "fifo_buffers", card.fifoBuffers);
  // Records are keyed by output channel, so a later entry for the same output replaces the earlier
  // one.
  for (const auto& r : j.value("record", nlohmann::json::array())) {
    const int output = SimConfigIntOf<int>(r.at("output"), "output");
    if (OutputIndexOf(output) < 0) throw std::runtime_error("record output " + std::to_string(output) + " is no output channel");
    card.records[output] = CardConfig::Record{r.at("path").get<std::string>(), r.value("video", true)};
  }
  // Three cases: a missing serial is made from the type, an explicit null keeps the default of
  // CardConfig, and text is taken as it stands.
  if (!j.contains("serial"))
    card.serial = "BF" + std::to_string(card.type);
  else if (!j.at("serial").is_null())
    card.serial = j.at("serial").get<std::string>();
  for (const auto& in : j.value("inputs", nlohmann::json::array())) card.inputs.push_back(ReadInput(in));
  // InputIndexOf has just eight input channels, so a ninth input could not be addressed.
  if (card.inputs.size() > 8) throw std::runtime_error("a card has at most 8 inputs");
  // Needs the inputs read above. Their count goes above the low four bits, which hold the outputs:
  // 2 inputs and 1 output give 0x21. An explicit null keeps the default.
  if (!j.contains("stream_info"))
    card.streamInfo = static_cast<unsigned>(card.inputs.size()) << 4 | (SimConfigInt(j, "outputs", 0u) & 0xF);
  else if (!j.at("stream_info").is_null())
    card.streamInfo = SimConfigIntOf<unsigned>(j.at("stream_info"), "stream_info");
  return card;
}

// One 10-bit VANC word: 8 data bits, even parity in bit 8, its inverse in bit 9.
uint16_t VancWord(unsigned value) {
  value &= 0xFF;
  // 0x41 has two set bits and becomes 0x241; 0x45 has three and becomes 0x145.
  const unsigned parity = __builtin_popcount(value) & 1;
  return static_cast<uint16_t>(value | (parity << 8) | ((parity ^ 1) << 9));
}

// Samples of a packet: flag, DID, SDID, DC, user data, checksum.
std::vector<uint16_t> PacketSamples(const VancPacket& p) {
  std::vector<uint16_t> s = {0x000, 0x3FF, 0x3FF, VancWord(p.did), VancWord(p.sdid),
                             VancWord(static_cast<unsigned>(p.data.size()))};
  for (BYTE b : p.data) s.push_back(VancWord(b));
  unsigned sum = 0;
  // The sum starts at the DID, past the three flag words, and takes nine bits of each word. DID
  // 0x41 and SDID 0x01 without data add 0x041, 0x101 and 0x000 to 0x142; bit 8 is set, so bit 9
  // stays clear.
  for (size_t i = 3; i < s.size(); ++i) sum += s[i] & 0x1FF;
  sum &= 0x1FF;
  s.push_back(static_cast<uint16_t>(sum | (((sum >> 8) ^ 1) << 9)));
  return s;
}

}  // namespace

namespace {
// The 32-bit word of a v210 line and the bit position that hold sample `index`.
void V210Place(unsigned index, bool allSamples, unsigned* word, unsigned* shift) {
  // Every 10-bit sample counts here, three to a word: index 4 is word 1, shift 10.
  if (allSamples) {
    *word = index / 3;
    *shift = (index % 3) * 10;
  } else {
    // Only luma counts here, six samples in each group of four words, with the chroma between them
    // passed over. Index 7 is the second luma of the second group: word 4 + 1 = 5, shift 0.
    static constexpr unsigned kWord[6] = {0, 1, 1, 2, 3, 3}, kShift[6] = {10, 0, 20, 10, 0, 20};
    *word = index / 6 * 4 + kWord[index % 6];
    *shift = kShift[index % 6];
  }
}
}  // namespace

// Reads the word, replaces ten bits and writes it back, so the two neighbouring samples survive.
// The memcpy calls spare the line any alignment requirement.
void V210Put(BYTE* line, unsigned index, uint16_t value, bool allSamples) {
  unsigned word, shift;
  V210Place(index, allSamples, &word, &shift);
  uint32_t w;
  std::memcpy(&w, line + word * 4, 4);
  w = (w & ~(0x3FFu << shift)) | (static_cast<uint32_t>(value & 0x3FF) << shift);
  std::memcpy(line + word * 4, &w, 4);
}

uint16_t V210Get(const BYTE* line, unsigned index, bool allSamples) {
  unsigned word, shift;
  V210Place(index, allSamples, &word, &shift);
  uint32_t w;
  std::memcpy(&w, line + word * 4, 4);
  return static_cast<uint16_t>((w >> shift) & 0x3FF);
}

namespace {

void VancFill(const Mode& mode, const InputConfig& input, std::vector<BYTE>& vanc) {
  const bool sd = ModeIsSd(mode);
  const unsigned lineBytes = VancWidth(mode) / 6 * 16, lines = VancLines(mode);
  // In SD a packet runs through chroma and luma alike, giving 1440 samples a line; in wider modes
  // it uses luma only.
  const unsigned samples = sd ? VancWidth(mode) * 2 : VancWidth(mode);
  vanc.assign(VancBytes(mode), 0);
  // Blank lines come first, as packets overwrite them: 0x040 for luma and, in SD, 0x200 for the
  // chroma at even indexes. In wider modes the chroma keeps the zeros from assign.
  for (unsigned l = 0; l < lines; ++l)
    for (unsigned i = 0; i < samples; ++i)
      V210Put(&vanc[l * lineBytes], i, sd ? (i % 2 ? 0x040 : 0x200) : 0x040, sd);
  // A packet on a line outside the area is skipped, one that crosses the right edge is cut off,
  // and where packets overlap the later one wins.
  for (const VancPacket& p : input.vanc) {
    if (p.line >= lines) continue;
    const std::vector<uint16_t> s = PacketSamples(p);
    for (size_t i = 0; i < s.size() && p.offset + i < samples; ++i)
      V210Put(&vanc[p.line * lineBytes], static_cast<unsigned>(p.offset + i), s[i], sd);
  }
}

// A picture whose rows step in brightness, moving one row a frame.
void VideoFill(const Mode& mode, int memoryFormat, long long k, std::vector<BYTE>& video) {
  video.resize(BytesPerFrame(mode, memoryFormat));
  // Dividing the whole size by the height keeps any v210 line padding in the row length.
  const size_t row = video.size() / mode.height;
  for (unsigned y = 0; y < mode.height; ++y) {
    BYTE* p = video.data() + y * row;
    // Values run from 16 to 215 and then start over. Row y of frame k equals row y + 1 of frame k
    // - 1, so the picture moves up.
    const BYTE luma = static_cast<BYTE>(16 + (y + k) % 200);
    // This format alternates chroma and luma bytes; chroma 128 makes the row grey. Other formats
    // repeat one byte across the row.
    if (memoryFormat == BF_MEM_FMT_2VUY) {
      for (size_t x = 0; x + 1 < row; x += 2) {
        p[x] = 128;
        p[x + 1] = luma;
      }
    } else {
      std::memset(p, luma, row);
    }
  }
}

// The timecode word of frame count `n` (non-drop): above 30 frames the frame field counts pairs
// and bit 27 marks the second frame of a pair.
unsigned long long TimecodeWord(long long n, unsigned fps) {
  // At 50 frames a second, n = 101 gives f = 1 and secs = 2. The frame field is 0, the seconds
  // digit sets 0x20000 and bit 27 marks the second frame of the pair: 0x08020000. Hours wrap after
  // 23.
  const unsigned f = n % fps, secs = static_cast<unsigned>(n / fps);
  const unsigned frame = fps > 30 ? f / 2 : f, s = secs % 60, m = secs / 60 % 60, h = secs / 3600 % 24;
  unsigned long long w = (frame % 10) | (static_cast<unsigned long long>(frame / 10) << 8) |
                         (static_cast<unsigned long long>(s % 10) << 16) | (static_cast<unsigned long long>(s / 10) << 24) |
                         (static_cast<unsigned long long>(m % 10) << 32) | (static_cast<unsigned long long>(m / 10) << 40) |
                         (static_cast<unsigned long long>(h % 10) << 48) | (static_cast<unsigned long long>(h / 10) << 56);
  // Bit 27 is free because the tens of seconds reach 5 at most and fill only bits 24 to 26.
  if (fps > 30 && (f & 1)) w |= 1ull << 27;
  return w;
}

}  // namespace

// Returns null for an unknown code; otherwise the pointer goes into the constant table and stays
// valid.
const Mode* ModeOf(int code) {
  for (const auto& m : kModes)
    if (m.code == code) return &m;
  return nullptr;
}

// The width is enough to tell: only the 576 and 486 line rows of the table are 720 wide, while the
// 720p rows are 1280.
bool ModeIsSd(const Mode& mode) { return mode.width == 720; }

unsigned VancLines(const Mode& mode) {
  if (ModeIsSd(mode)) return mode.height == 576 ? 32 : 30;
  return mode.progressive ? 34 : 28;
}

// Rounds up to whole blocks of 48 pixels, the v210 line unit: 1920 stays, 1280 becomes 1296 and
// 2048 becomes 2064.
unsigned VancWidth(const Mode& mode) { return (mode.width + 47) / 48 * 48; }

unsigned VancBytes(const Mode& mode) { return VancWidth(mode) / 6 * 16 * VancLines(mode); }

unsigned BytesPerFrame(const Mode& mode, int memoryFormat) {
  const unsigned pixels = mode.width * mode.height;
  switch (memoryFormat) {
    // Six pixels take 16 bytes, counted on the padded width: 1920 by 1080 gives 5120 bytes a line
    // and 5529600 in all.
    case BF_MEM_FMT_V210: return VancWidth(mode) / 6 * 16 * mode.height;
    case BF_MEM_FMT_RGBA:
    case BF_MEM_FMT_BGRA: return pixels * 4;
    case BF_MEM_FMT_BGR: return pixels * 3;
    // Two bytes a pixel, also for any format not named above.
    default: return pixels * 2;
  }
}

// Turns a channel number into the position in a card's inputs: channel 12 is index 4. Output
// channels give -1, as the lists here and in OutputIndexOf share no number.
int InputIndexOf(int channel) {
  static constexpr int kChannels[8] = {2, 3, 4, 5, 12, 13, 14, 15};
  for (int i = 0; i < 8; ++i)
    if (kChannels[i] == channel) return i;
  return -1;
}

int OutputIndexOf(int channel) {
  static constexpr int kChannels[8] = {0, 1, 6, 7, 8, 9, 10, 11};
  for (int i = 0; i < 8; ++i)
    if (kChannels[i] == channel) return i;
  return -1;
}

bool ParseConfig(const std::string& text, Config& config, std::string* error) {
  return SimConfigParse(text, "virtual", config, error, [](const nlohmann::json& j, Config& read) {
    read.waitLimitMs = SimConfigInt(j, "wait_limit_ms", read.waitLimitMs);
    for (const auto& c : j.value("cards", nlohmann::json::array())) read.cards.push_back(ReadCard(c));
  });
}

Cards& Cards::Get() {
  static Cards* cards = new Cards;  // never destroyed: kit objects may go at exit
  return *cards;
}

Cards::Cards() { Reset(); }

void Cards::Apply(Config config) {
  // The config must be in its final place before the loop, because each state keeps a pointer into
  // m_config.cards. Changing that vector later without rebuilding m_cards would leave those
  // pointers dangling.
  m_config = std::move(config);
  m_cards.clear();
  for (const auto& c : m_config.cards) {
    CardState state;
    state.config = &c;
    for (const auto& in : c.inputs) state.inputs.push_back(InputState{in.mode, std::nullopt});
    m_cards.push_back(std::move(state));
  }
  m_clock.Reset(m_config.clock);
}

bool Cards::Configure(const std::string& json, std::string* error) {
  Config config;
  // Parses into a local Config before taking the lock, so a failure leaves the running cards as
  // they were.
  if (!ParseConfig(json, config, error)) return false;
  std::lock_guard lock(m_lock);
  Apply(std::move(config));
  return true;
}

void Cards::Reset() {
  Config config;
  std::string error;
  // A bad text is only reported on stderr; the reset still goes on to Apply and clears the journal
  // and the faults.
  if (!ParseConfig(SimConfigTextFromEnvironment("CORVANE_BLUEFISH444_CONFIG", "BlueVelvet"), config, &error))
    std::fprintf(stderr, "BlueVelvet kit: CORVANE_BLUEFISH444_CONFIG: %s\n", error.c_str());
  std::lock_guard lock(m_lock);
  Apply(std::move(config));
  m_journal.clear();
  m_faults.Clear();
}

// An index out of range gives null. The pointer refers to an element of m_cards, so use it under
// the lock and do not keep it across Configure or Reset.
CardState* Cards::Card(int index) {
  return index >= 0 && index < static_cast<int>(m_cards.size()) ? &m_cards[index] : nullptr;
}

void Cards::Generate(const Instance& instance, long long k, FrameData& frame) {
  // Cleared first, so each early return below leaves an empty frame and nothing of the previous
  // one.
  frame = FrameData();
  CardState* card = Card(instance.card);
  const int input = instance.setup ? InputIndexOf(instance.setup->channel) : -1;
  if (!card || input < 0 || input >= static_cast<int>(card->inputs.size())) return;
  // Apply builds the states one for one from the configured inputs, so the range check above
  // covers this list too. The mode comes from the state, where BfKitInputModeSet may have changed
  // it.
  const InputConfig& config = card->config->inputs[input];
  frame.mode = card->inputs[input].mode;
  const Mode* mode = ModeOf(frame.mode);
  // Field count, timestamp and audio follow the absolute frame; skips, picture and timecode follow
  // k, which counts from the start of the instance.
  const long long absolute = instance.startFrame + k;
  frame.fieldCount = static_cast<unsigned>(absolute * 2);
  frame.skip = std::find(config.skips.begin(), config.skips.end(), k) != config.skips.end();
  if (!mode) return;
  // Rounds the product for the absolute frame instead of adding up rounded steps, so the error
  // does not grow with time.
  frame.timestampUs = static_cast<unsigned long long>(std::llround(absolute * mode->Duration() / 10));
  card->lastTimestampUs = frame.timestampUs;
  VideoFill(*mode, instance.setup->memoryFormat, k, frame.video);
  VancFill(*mode, config, frame.vanc);
  if (!config.hanc) return;
  // At 29.97 frames a second, 48 kHz gives 1601.6 samples a frame, so the count has to vary from
  // frame to frame.
  const unsigned samples = static_cast<unsigned>(SimSamplesForFrame(mode->RateNum(), mode->RateDen(), absolute));
  // The number of samples before this frame sets the phase, which keeps the tones continuous
  // across frame borders.
  const long long first = SimSamplesBefore(mode->RateNum(), mode->RateDen(), absolute);
  std::vector<int32_t> audio(samples * kHancChannels);
  // Channel c plays c + 1 times the tone, so 1000 Hz gives 3000 Hz on channel 2 and a swapped
  // channel can be heard. The peak is a quarter of full scale.
  for (unsigned i = 0; i < samples; ++i)
    for (unsigned c = 0; c < kHancChannels; ++c)
      audio[i * kHancChannels + c] = static_cast<int32_t>(
          std::lround(0x1FFFFFFF * std::sin(2 * M_PI * config.toneHz * (c + 1) * (first + i) / 48000.0)));
  ULONGLONG timecodes[4] = {};
  // Only the chosen word is set and the others stay 0. A frozen timecode repeats its start value
  // in each frame.
  if (config.timecodeWord >= 0)
    timecodes[config.timecodeWord] = TimecodeWord(config.timecodeStart + (config.timecodeFrozen ? 0 : k), mode->fps);
  frame.hanc.assign(BF_HANC_BYTES, 0);
  HancEncode(reinterpret_cast<unsigned*>(frame.hanc.data()), audio.data(), samples, kHancChannels, timecodes);
}

void Cards::Show(CardState& card, int channel, BfShownFrame frame) {
  auto recorder = card.recorders.find(channel);
  // The recorder has to see the frame before the next line moves it into the list. A null recorder
  // is passed over, and the frame is kept either way.
  if (recorder != card.recorders.end() && recorder->second) recorder->second->Shown(frame);
  card.shown[channel].push_back(std::move(frame));
}

}  // namespace BfKit::Sim

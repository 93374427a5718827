// What the decoder hands on beside pictures and sound: SCTE-35 sections and SCTE-104 messages (as
// hex text), the text of the chosen subtitle track, and the A/53 captions of every picture. The
// parsing of the carriers is here as plain functions; CFFMSideData holds what waits for a frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace corvane::fileffm {

// Upper-case hex of the bytes.
std::string HexOf(const uint8_t* data, size_t size);

// The "GA94" caption item (A/53 user data: "GA94", type code 3, cc_count, em_data, the entries)
// of the cc_data entries that a decoder found in a picture; empty when there are none. At most
// 31 entries fit one item.
std::vector<uint8_t> Ga94FromCcData(const uint8_t* data, size_t size);

// The SCTE-104 messages in the VANC packets (DID 0x41, SDID 0x07) of one ANC element of an MXF
// ANC data track (SMPTE 436M: lines of 8-bit or 10-bit samples). A message may span packets of
// the element (the payload descriptor's "following" and "continued" bits); repeats marked as
// duplicates and messages left unfinished are dropped. Malformed elements give what was read
// before the fault.
std::vector<std::vector<uint8_t>> Scte104FromAnc436(const uint8_t* data, size_t size);

// Plain text of an ASS dialogue line as FFmpeg's decoders give it ("ReadOrder,Layer,Style,Name,
// MarginL,MarginR,MarginV,Effect,Text"): the text field without override blocks ({...}), with
// "\N" and "\n" as line breaks and "\h" as a space.
std::string AssDialogueText(const std::string& ass);
// The text of a decoded subtitle's rectangles, one line block each; empty for bitmap subtitles.
std::string SubtitleText(const AVSubtitle& subtitle);

// The queue of side data that waits for the frames that carry it.
class CFFMSideData {
 public:
  static constexpr double kOpenEnd = std::numeric_limits<double>::infinity();
  static constexpr size_t kMaxSubtitles = 256;   // a track without end times cannot grow it further
  static constexpr size_t kMaxMessages = 64;
  static constexpr size_t kMaxCaptionEntries = 31;  // what one "GA94" item holds

  void Clear();

  // SCTE-35 and SCTE-104: each message rides on the next frame made (one of each kind a frame).
  void Scte35Put(std::string hex) { Put(m_scte35, std::move(hex)); }
  void Scte104Put(std::string hex) { Put(m_scte104, std::move(hex)); }
  std::string Scte35Take() { return Take(m_scte35); }
  std::string Scte104Take() { return Take(m_scte104); }
  size_t Messages() const { return m_scte35.size() + m_scte104.size(); }

  // A subtitle shown from `start` to `end` seconds of the time line (kOpenEnd: until the next one
  // starts). An empty text only ends the one shown. The same subtitle again (a reverse group read
  // twice) is kept once.
  void SubtitlePut(double start, double end, std::string text);
  // The text of the subtitles shown at `seconds` (lines joined). Those that play has left behind
  // are let go: forward the ones ended by then, backward (`forward` false) those that start later.
  std::string SubtitleAt(double seconds, bool forward);
  size_t Subtitles() const { return m_subtitles.size(); }

  // The cc_data entries of a picture passed over (fast play): the next picture handed on carries
  // them before its own.
  void CaptionsKeep(const uint8_t* data, size_t size);
  // The "GA94" item of a picture handed on with the entries kept (the latest 31 when there are
  // more); empty without any.
  std::vector<uint8_t> CaptionsTake(const uint8_t* data, size_t size);

 private:
  struct Subtitle {
    double start, end;
    std::string text;
  };
  void Put(std::deque<std::string>& queue, std::string hex);
  static std::string Take(std::deque<std::string>& queue);

  std::deque<std::string> m_scte35, m_scte104;
  std::deque<Subtitle> m_subtitles;  // in the order they start
  std::vector<uint8_t> m_captions;   // whole 3-byte entries
};

}  // namespace corvane::fileffm

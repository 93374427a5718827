// The translation between the frame-level descriptions of media (VX_VID_PROPS with its four colour
// texts, VX_AUD_PROPS) and the framework's (NvVideoFormat, NvAudioFormat): the pixel-format and
// sample-format tables and the field-by-field mapping both ways. Pure functions; returned names are
// views of constant texts that live as long as the process.
// Other pieces' names: VideoFormatFromProps is VideoFormatFromQv with empty colour texts,
// AudioFormatFromProps is AudioFormatFromQv.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "TypeLib/VxTypes.h"
#include "nvkit/media/Format.h"

namespace nvkit {

struct FourccInfo {
  eQvCC fcc = eQvCC_Default;  // eQvCC_Default for a name not in the table
  int64_t planes = 0;
};

struct PixelFormatInfo {
  bool swap_uv = false;  // the frame-level planes 1 and 2 hold V then U
  int64_t planes = 0;
  std::string_view name;  // empty for a code not in the table
};

struct SampleFormatInfo {
  int32_t bits = 0;  // signed as in VX_AUD_PROPS: -32 float, -64 double; 0 for a name not in the table
  bool planar = false;
};

// A frame-level video description: the record and its colour texts (empty = not given).
struct QvVideoDescription {
  VX_VID_PROPS props{};
  std::string color_range;
  std::string colors;  // primaries
  std::string transfer;
  std::string matrix;
};

struct QvVideoResult {
  bool valid = false;  // false: every other field zero, every text empty
  int64_t planes = 0;
  QvVideoDescription description;
};

struct QvAudioResult {
  VX_AUD_PROPS props{};
  bool planar = false;
};

// What VideoFormatFromQv gives: the layout facts of the code and the framework format.
struct QvVideoFormat {
  bool swap_uv = false;
  int64_t planes = 0;
  NvVideoFormat format;
};

FourccInfo FourccFromPixelFormat(std::string_view name);
PixelFormatInfo PixelFormatFromFourcc(eQvCC fcc);
SampleFormatInfo BitsFromSampleFormat(std::string_view name);
// 8 "u8", 16 "s16", 32 "s32", -32 "flt"; empty for any other count (the frame level is interleaved).
std::string_view SampleFormatFromBits(int32_t bits);

QvVideoResult VideoFormatToQv(const NvVideoFormat* format);
QvVideoFormat VideoFormatFromQv(const QvVideoDescription& description);
QvAudioResult AudioFormatToQv(const NvAudioFormat* format);
NvAudioFormat AudioFormatFromQv(const VX_AUD_PROPS& props);

}  // namespace nvkit

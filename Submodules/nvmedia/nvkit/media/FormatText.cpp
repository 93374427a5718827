// The text forms of formats and of the small records that units carry (codecs, side data, planes,
// programs, stream information, rationals, rectangles).
#include <iomanip>
#include <sstream>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/HWFrames.h"
#include "nvkit/media/MediaTime.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace nvkit {

namespace {

template <class E>
std::string EnumText(E value) {
  return NvEnumReflector::ToText(value);
}

// ` name:` and the enum's text, when the optional holds a value.
template <class E>
void EnumField(std::ostream& out, const char* name, const std::optional<E>& value) {
  // The name carries its own leading space and colon, as in " fo:", so fields can be chained
  // without separators.
  if (value) out << name << EnumText(*value);
}

void CodecName(std::ostream& out, const std::optional<NvCodecInfo>& codec) {
  if (codec) out << " codec:" << codec->name;
}

void HardwareText(std::ostream& out, const NvVideoHwInfo& hw) {
  // FFmpeg returns null for a device type it does not know, and a null char pointer must not be
  // streamed, hence the empty text below.
  const char* device = av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(hw.device_type));
  out << " hw:" << (device ? device : "") << " hwf:" << hw.hw_pixel_format;
  // The size in brackets is that of the frames context, which may differ from the format's width
  // and height printed earlier.
  const AVHWFramesContext* frames = hw.frames ? hw.frames->FramesContext() : nullptr;
  if (frames) out << "(" << frames->width << "x" << frames->height << ")";
}

}  // namespace

// Stereo at 48000 Hz reads "fmt_a:2(stereo):48000:fltp", followed by " codec:" and the name when a
// codec is set.
std::string NvAudioFormat::ToString(const NvAudioFormat* part) {
  if (!part) return "fmt_a:null";
  std::ostringstream out;
  out << "fmt_a:" << part->channels;
  if (part->channel_layout) out << "(" << *part->channel_layout << ")";
  out << ":" << part->sample_rate << ":" << part->sample_format;
  CodecName(out, part->codec);
  return out.str();
}

std::string NvVideoFormat::ToString(const NvVideoFormat* part) {
  if (!part) return "fmt_v:null";
  std::ostringstream out;
  // Fixed notation with two decimals stays in force for the whole stream, so a rate of 29.97003
  // prints as 29.97; the integer sizes are not affected.
  out << std::fixed << std::setprecision(2) << "fmt_v:" << part->width << "x" << part->height;
  if (part->frame_rate) out << "@" << NvRational::ToDouble(part->frame_rate, 0, true);
  if (part->picture_aspect_ratio) out << " ar:" << RationalText(*part->picture_aspect_ratio, ':');
  if (!part->pixel_format.empty()) out << " pf:" << part->pixel_format;
  EnumField(out, " fo:", part->field_order);
  CodecName(out, part->codec);
  if (part->hw) HardwareText(out, *part->hw);
  EnumField(out, " cr:", part->color_range);
  EnumField(out, " cp:", part->color_primaries);
  EnumField(out, " ct:", part->color_trc);
  EnumField(out, " cs:", part->color_space);
  EnumField(out, " cl:", part->chroma_location);
  return out.str();
}

std::string NvSubtitleFormat::ToString(const NvSubtitleFormat* part) {
  if (!part) return "fmt_s:null";
  std::ostringstream out;
  out << "fmt_s";
  CodecName(out, part->codec);
  return out.str();
}

std::string NvFormat::ToText(const NvFormat* format) {
  if (!format) return "fmt:null";
  std::string text;
  // Audio and video texts each end with a space, even when nothing follows, so the result for an
  // audio-only format has a trailing space.
  if (format->audio) text += NvAudioFormat::ToString(format->AudioConst()) + " ";
  if (format->video) text += NvVideoFormat::ToString(format->VideoConst()) + " ";
  if (format->subtitle) text += NvSubtitleFormat::ToString(format->Subtitle());
  // Reached with empty text only when no part is present, since each part's text has at least its
  // prefix.
  return text.empty() ? "fmt:empty" : text;
}

std::string CodecInfoText(const NvCodecInfo& codec) {
  std::ostringstream out;
  out << EnumText(codec.media_type) << ":" << codec.name << "(" << codec.profile << "):" << codec.level;
  if (codec.tag) out << " tag:" << *codec.tag;
  // The cast to double comes before the division, so fractions survive: 128500 prints as
  // 128.500kbps.
  if (codec.bit_rate)
    out << std::fixed << std::setprecision(3) << " br:" << static_cast<double>(*codec.bit_rate) / 1000 << "kbps";
  // Only the size is printed, never the bytes; null and empty extradata are both left out.
  if (codec.extradata && !codec.extradata->empty()) out << " data_size:" << codec.extradata->size();
  if (!codec.side_data.empty()) {
    out << " side_data:[";
    for (const NvSideData& item : codec.side_data) out << " " << SideDataText(item);
    out << "]";
  }
  if (codec.audio) out << " has audo data";
  return out.str();
}

// An item without a data view prints size 0.
std::string SideDataText(const NvSideData& item) {
  std::ostringstream out;
  out << EnumText(item.type) << " size:" << item.data.Size();
  return out.str();
}

std::string FrameSideDataText(const NvFrameSideData& item) {
  std::ostringstream out;
  out << EnumText(item.type) << " size:" << item.data.Size();
  if (item.meta) out << " meta:" << NodeDump(item.meta, 1);
  return out.str();
}

std::string AudioPlaneText(const NvPlaneA& plane, const NvAudioFormat* part) {
  std::ostringstream out;
  // With a format the byte size is also turned into a sample count; without one, only the bare
  // byte size can be shown.
  if (part)
    out << "smp:" << NvAudioFormat::SamplesFromBytes(static_cast<uint64_t>(plane.size), part, true) << " b:"
        << plane.size;
  else
    out << plane.size;
  return out.str();
}

std::string VideoPlaneText(const NvPlaneV& plane) {
  std::ostringstream out;
  // The line size follows in brackets, as in "960x540(1024)".
  out << plane.width << "x" << plane.height << "(" << plane.linesize << ")";
  return out.str();
}

std::string ProgramText(const NvProgram& program) {
  std::ostringstream out;
  // std::hex sticks to the stream, so std::dec must follow the flags or the PIDs after them would
  // print in hexadecimal. Flags of 31 show as (1f).
  out << program.id << ":" << program.program_num << "(" << std::hex << program.flags << std::dec << ")";
  if (program.pmt_pid) out << " pmt_pid:" << *program.pmt_pid;
  if (program.pmt_version) out << "(" << *program.pmt_version << ")";
  if (program.pcr_pid) out << " pcr_pid:" << *program.pcr_pid;
  if (program.meta) out << " meta:" << NodeDump(program.meta, 1);
  return out.str();
}

std::string StreamInfoText(const NvStreamInfo& info) {
  // Printed for a missing index or PID, so both labels always appear in the text.
  constexpr uint32_t kAbsent = 4294967295u;
  std::ostringstream out;
  out << std::fixed << std::setprecision(3);
  if (!info.name.empty()) out << " stm:" << info.name << ":";
  out << " idx:" << info.idx.value_or(kAbsent) << " pid:" << info.pid.value_or(kAbsent);
  // Start is counted in the stream's own time base and shown in milliseconds; a failed conversion
  // passes kNoTime on.
  if (info.start) out << " start:" << NvTimeToMsec(RefTimeFromRate(*info.start, info.base).value_or(kNoTime));
  // Either value is enough to print both; the missing one shows as 0.
  if (info.len || info.frames)
    out << " len:" << NvTimeToSeconds(RefTimeFromRate(info.len.value_or(0), info.base).value_or(kNoTime)) << " sec ("
        << info.frames.value_or(0) << ")";
  if (info.org_uid) out << " org_uid:" << *info.org_uid;
  if (info.meta) out << " meta:" << NodeDump(info.meta, 1);
  return out.str();
}

std::string StreamInfoDump(const NvStreamInfo* info) { return info ? StreamInfoText(*info) : " stm:null"; }

std::string RationalText(const nvutils::Rational& rational, char separator) {
  std::ostringstream out;
  // The numbers are printed as stored, without reduction: 1920 and 1080 with ':' give "1920:1080".
  out << rational.num << separator << rational.den;
  return out.str();
}

std::string OptionalRationalText(const std::optional<nvutils::Rational>& rational, const std::string& def) {
  return rational ? RationalText(*rational, '/') : def;
}

std::string RectText(const NvRect& rect) {
  std::ostringstream out;
  // A full HD rectangle at the origin reads "{0,0;1920,1080}".
  out << "{" << rect.left << "," << rect.top << ";" << rect.right << "," << rect.bottom << "}";
  return out.str();
}

std::string OpenTargetText(const OpenTarget& target) {
  // The cases follow the order of the variant's alternatives, so reordering OpenTarget changes the
  // labels. Index 0 and a variant without a value both end in the default.
  switch (target.index()) {
    case 1: return std::get<1>(target);
    case 2: return "[read_pf]";
    case 3: return "[write_pf]";
    default: return "[empty]";
  }
}

}  // namespace nvkit

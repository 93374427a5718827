// The engine's pixel-format names (the colour spaces of the format operations) and the format
// steps that the File and Playlist families share, always on the converted format.
#pragma once
#include <locale>
#include <string>
#include <string_view>
#include <vector>

#include "TypeLib/TESSALYLib.h"

namespace corvane::engine {

// The pixel format of a colour-space name (exact, letter case included); false for other texts.
bool ColorSpaceFromName(std::u16string_view name, eQvCC* fcc);
// The name of a pixel format; empty when it has none.
std::u16string ColorSpaceName(eQvCC fcc);

// "auto" gives the default pixel format (when `autoAllowed`), a name its format; every other text
// leaves the record's format.
void ColorSpaceApply(VX_VID_PROPS* record, std::u16string_view colorSpace, bool autoAllowed);

// Bounds of the custom formats a client may ask for; a request past them is refused (it would have
// the objects allocate frames or channel lists of any size).
inline constexpr int32_t kCustomVideoSideMax = 16384;
inline constexpr int32_t kCustomAudioChannelsMax = 64;
inline constexpr int32_t kCustomAudioRateMax = 768000;
inline constexpr int32_t kCustomAudioBitsMax = 64;
// A writer codes its pictures at the size it is given: a side the encoders take, within real time.
inline constexpr int32_t kWriterVideoSideMax = 8192;
// The reference's texts of the errors of these checks.
inline constexpr const char* kCustomVideoErrorDoc =
    "`A video format of <width> x <height> is larger than 16384 x 16384` for a side past 16384 either way, and "
    "`The frame rate of a video format must be a finite number`";
inline constexpr const char* kWriterVideoErrorDoc =
    "`A video format of <width> x <height> is outside 1 x 1 .. 8192 x 8192 for a writer` for a side of 0 or below "
    "or past 8192, `A writer's frame rate of <fps> is not above 0` for a rate of 0 or below, and `The frame rate of "
    "a video format must be a finite number`";
inline constexpr const char* kCustomAudioErrorDoc =
    "`An audio format of <n> channels is outside 0 .. 64` for more than 64 channels, and likewise for `samples per "
    "second` outside 0 .. 768000 and `bits per sample` outside 0 .. 64";
inline constexpr const char* kNotFiniteErrorDoc =
    "`Parameter \"<name>\" of operation <operation> is not a finite number` for a rate that is NaN or infinite";
// The seconds a client may give a time, position, duration or fade (VX_SECONDS_MAX either way).
inline constexpr const char* kSecondsRange = "-10000000 .. 10000000 seconds";
inline constexpr const char* kSecondsErrorDoc =
    "`Parameter \"<name>\" of operation <operation> is not a time within -10000000 .. 10000000 seconds` for a "
    "time outside that range, NaN or infinite";
// Throws (an error reply) for a video size past the bounds in either direction or a frame rate that
// is no finite number.
void VideoFormatCustomCheck(int32_t width, int32_t height, double fps);
// Throws for a side of a writer's format of 0 or below or past kWriterVideoSideMax, and for a frame
// rate of 0 or below (the encoders' time base comes from it).
void WriterVideoFormatCheck(int32_t width, int32_t height, double fps);
// Throws for more channels, a higher sample rate or more bits than the bounds, or negative values.
void AudioFormatCustomCheck(int32_t channels, int32_t samples, int32_t bits);
// Throws for a rate that is NaN or infinite, naming the operation's parameter.
void RequireFinite(double value, std::string_view parameter, std::string_view operation);
// Throws for seconds that are NaN, infinite or outside what the objects' time units hold
// (VxSecondsHeld), naming the operation's parameter and the range.
void RequireSeconds(double value, std::string_view parameter, std::string_view operation);
// Throws as RequireFinite, and for a value outside -bound .. bound.
void RequireWithin(double value, int32_t bound, std::string_view parameter, std::string_view operation);

// The zero record sent first, then one of the given size, rate, interlace and aspect (low 16
// bits) with the named pixel format ("auto" is no name here); the other fields from the zero
// record, or from the first entry of the convert list when `fromFirstEntry`. Checked first
// (VideoFormatCustomCheck): a refused format touches nothing.
void VideoFormatCustomSet(IVxFormat* format, int32_t width, int32_t height, double fps, int32_t interlace,
                          int32_t aspectX, int32_t aspectY, std::u16string_view colorSpace,
                          bool fromFirstEntry = false);

// The names of the slot's video formats, in index order.
std::vector<std::u16string> VideoFormatNames(IVxFormat* format, eVxFormatType slot);

// " VideoWidth=.. VideoHeight=.. VideoFrameRate=.. VideoAspectX=.. VideoAspectY=.. VideoInterlace=..
// VideoScaleType=..": sizes signed (or their magnitude when `absolute`), rate and aspect in the
// locale's floating-point form, the enumerations unsigned.
std::u16string VideoPropsText(const VX_VID_PROPS& p, bool absolute, const std::locale& locale);

// The position of the first entry from `first` on of the slot's list that matches every criterion
// (-1 matches anything; sizes and aspects compared as signed values, rates by their parts
// truncated toward zero unless the rate is -1); -1 when none does.
int32_t VideoFormatPosition(IVxFormat* format, eVxFormatType slot, int32_t first, int32_t width, int32_t height,
                            int32_t aspectX, int32_t aspectY, int32_t interlace, double rate);

// The index of the first entry from 1 on that matches (VideoFormatPosition); 0 when none does.
int32_t VideoFormatFind(IVxFormat* format, eVxFormatType slot, int32_t width, int32_t height, int32_t aspectX,
                        int32_t aspectY, int32_t interlace, double rate);

// The convert slot's current format (`target` < 0) or its entry `target`; false when refused.
bool VideoFormatRead(IVxFormat* format, int32_t target, VX_VID_PROPS* record);

// The description of a format: VideoPropsText (signed sizes) and " VideoColorSpace=<name>".
std::u16string VideoFormatText(const VX_VID_PROPS& p, const std::locale& locale);

// The description of what VideoFormatRead reads: the zero record's when the object refuses, or
// has no entry at `target` (it answers the zero record then).
std::u16string VideoFormatDescribe(IVxFormat* format, int32_t target, const std::locale& locale);
// How the ...VideoFormatPropsGet operations answer.
inline constexpr const char* kVideoFormatPropsDoc =
    "\" VideoWidth=.. VideoHeight=.. VideoFrameRate=.. VideoAspectX=.. VideoAspectY=.. VideoInterlace=.. "
    "VideoScaleType=.. VideoColorSpace=<name>\"; zeros (and an empty VideoColorSpace) when there is no such format "
    "or the object refuses.";

// "0,1,..,n-1": the output channel list of n channels; empty for n <= 0.
std::u16string ChannelListMake(int32_t n);

// A double for an object's property: the locale's form with a full stop as decimal separator.
std::u16string PropertyNumber(double value, const std::locale& locale);

}  // namespace corvane::engine

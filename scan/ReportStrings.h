// The display texts of a clip record: sizes, durations, bit rates, rates, scan and track types.
#pragma once
#include "ClipProps.h"
#include "RegionalFormat.h"

namespace corvane::scan {

std::string FileSizeText(int64_t bytes);
std::string DurationText(double seconds);
// The overall rate shows kb/s with one decimal, a track's without.
std::string OverallBitrateText(int64_t bitsPerSecond, const RegionalFormat& format);
std::string TrackBitrateText(int64_t bitsPerSecond, const RegionalFormat& format);
// Frame and sampling rates always show a point.
std::string FrameRateText(double framesPerSecond);
std::string SamplingRateText(int32_t hertz);
std::string ScanTypeText(eClipScanType type);
std::string FileTypeText(eClipFileType type);
// "SRT File" for a side-car, the embedded kinds by name; empty for an unknown kind.
std::string TextTypeText(const TClipPropsTextTrack& track);

// Fills every *String field of the record from its numbers.
void GenerateStrings(TClipProps& clip, const RegionalFormat& format);

}  // namespace corvane::scan

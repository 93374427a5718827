// The members of the image and track records in the order that the JSON and XML reports name
// them, written through `out`, which has Str(key, text), Int(key, int64_t) and Real(key, double).
// Each report decides what it does with an empty or zero value; the track's ID is its own.
#pragma once
#include <cstdint>

#include "ClipProps.h"

namespace corvane::scan {

template <class Out>
void ImageFields(Out& out, const TClipPropsImageTrack& image) {
  out.Int("Width", image.Width);
  out.Str("WidthString", image.WidthString);
  out.Int("Height", image.Height);
  out.Str("HeightString", image.HeightString);
}

template <class Out>
void VideoFields(Out& out, const TClipPropsVideoTrack& v) {
  out.Str("Codec", v.Codec);
  out.Str("Profile", v.Profile);
  out.Int("Width", v.Width);
  out.Str("WidthString", v.WidthString);
  out.Int("Height", v.Height);
  out.Str("HeightString", v.HeightString);
  out.Int("BitRate", v.Bitrate);
  out.Str("BitRateString", v.BitrateString);
  out.Real("FrameRate", v.FrameRate);
  out.Str("FrameRateString", v.FrameRateString);
  out.Str("DisplayAR", v.DisplayAR);
  out.Str("PixelAR", v.PixelAR);
  out.Int("ScanType", static_cast<int64_t>(v.ScanType));
  out.Str("ScanTypeString", v.ScanTypeString);
  out.Str("MetaTitle", v.MetaTitle);
  out.Str("MetaLanguage", v.MetaLanguage);
}

template <class Out>
void AudioFields(Out& out, const TClipPropsAudioTrack& a) {
  out.Str("Codec", a.Codec);
  out.Str("Profile", a.Profile);
  out.Int("Channels", a.Channels);
  out.Str("ChannelsString", a.ChannelsString);
  out.Int("BitRate", a.Bitrate);
  out.Str("BitRateString", a.BitrateString);
  out.Int("SamplingRate", a.SamplingRate);
  out.Str("SamplingRateString", a.SamplingRateString);
  out.Int("Bits", a.Bits);
  out.Str("BitsString", a.BitsString);
  out.Str("MetaTitle", a.MetaTitle);
  out.Str("MetaLanguage", a.MetaLanguage);
}

template <class Out>
void TextFields(Out& out, const TClipPropsTextTrack& t) {
  out.Str("Codec", t.Codec);
  out.Int("TextType", static_cast<int64_t>(t.TextType));
  out.Str("TextTypeString", t.TextTypeString);
  out.Str("SourceFilename", t.SourceFilename);
  out.Str("MetaTitle", t.MetaTitle);
  out.Str("MetaLanguage", t.MetaLanguage);
}

}  // namespace corvane::scan

// The system's and the maker's splitters and decoders that decoder tables name, offered by this
// layer's FFmpeg filters under their names and class ids. Each takes only what its namesake
// takes: a splitter the containers of its kind, a decoder the codecs of its kind.
#pragma once
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "dshow/filterregistry.h"

namespace corvane::dshow::ffmpeg {

enum class eAliasRole { Splitter, VideoDecoder, AudioDecoder };

struct FilterAlias {
  const CLSID* clsid;
  const char16_t* name;
  eAliasRole role;
  std::vector<AVCodecID> codecs;          // decoders: the codecs taken
  std::vector<std::string_view> formats;  // splitters: the libavformat demuxers read
  std::vector<GUID> streams;              // splitters: the byte-stream subtypes registered
};

const std::vector<FilterAlias>& FilterAliases();
// The alias a filter's class id stands for; null for the layer's own filters.
const FilterAlias* AliasOf(const CLSID& clsid);
// False when the filter is an alias whose kind does not take the codec.
bool AliasTakesCodec(const CLSID& clsid, AVCodecID codec);
// False when the filter is an alias whose kind does not read the demuxer (libavformat's name,
// such as "mov,mp4,m4a,3gp,3g2,mj2").
bool AliasReadsFormat(const CLSID& clsid, std::string_view demuxer);
// The aliases as the registry lists them.
std::vector<RegisteredFilter> AliasRegistrations();

}  // namespace corvane::dshow::ffmpeg

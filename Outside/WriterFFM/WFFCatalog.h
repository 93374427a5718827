// What the encoder module offers: its formats (each with the muxer it uses and one entry per
// protocol it is offered for), their video and audio codecs with the encoders behind them, the
// options of each, and the catalog document ("supported_list") made from these tables.
#pragma once
#include <string>
#include <vector>

namespace corvane::writerffm {

struct WffOption {
  const char* key;
  const char* type;  // "int", "string", "option"
  const char* def;
  const char* values;  // an option's values, else null
  const char* help;
};

struct WffCodec {
  const char* id;
  const char* name;
  const char* encoder;  // the libavcodec encoder
  bool video;
  std::vector<WffOption> options;
};

struct WffEntry {
  const char* name;
  const char* protocol;
};

struct WffFormat {
  const char* id;
  const char* muxer;  // the libavformat muxer
  const char* extension;
  std::vector<WffEntry> entries;
  std::vector<const char*> video;  // codec ids, the first the default
  std::vector<const char*> audio;
};

const std::vector<WffFormat>& WffFormats();
const std::vector<WffCodec>& WffCodecs();
// By id (any case); null when there is none.
const WffFormat* WffFormatFind(const std::string& id);
const WffCodec* WffCodecFind(const std::string& id, bool video);
// The format whose muxer is `muxer` (a muxer of libavformat's, such as "matroska").
const WffFormat* WffFormatOfMuxer(const std::string& muxer);
// The catalog document.
const std::u16string& WffCatalogText();

}  // namespace corvane::writerffm

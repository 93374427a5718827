// Any bytes as the format block of a packed stream type, once as they come and once with the total
// size field set to the input's length (so that the later checks are reached). A block that passes
// gives its first video and audio types, whose blocks are read through.
#include <cstdint>
#include <cstring>
#include <vector>

#include "DSTL/DSMediaType.h"
#include "DSTL/Old/MultiplexorDefines.h"

namespace {

void Touch(const AM_MEDIA_TYPE& mt) {
  volatile BYTE sum = 0;
  for (ULONG i = 0; i < mt.cbFormat; ++i) sum = static_cast<BYTE>(sum + mt.pbFormat[i]);
}

void ReadBlock(std::vector<BYTE>& block) {
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Interleaved;
  type.subtype = PackedStreamSubtype();
  type.cbFormat = static_cast<ULONG>(block.size());
  type.pbFormat = block.empty() ? nullptr : block.data();
  PackedFormat format;
  format.Read(&type);
  if (!format.HasStreams()) return;
  AM_MEDIA_TYPE out{};
  if (SUCCEEDED(format.VideoMediaTypeGet(&out))) Touch(out);
  MediaTypeClear(&out);
  out = {};
  if (SUCCEEDED(format.AudioTypeGet(&out))) Touch(out);
  MediaTypeClear(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> block(data, data + size);
  ReadBlock(block);
  if (size >= 4) {
    const uint32_t total = static_cast<uint32_t>(size);
    std::memcpy(block.data(), &total, sizeof total);
    ReadBlock(block);
  }
  return 0;
}

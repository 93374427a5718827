// One elementary stream description with its owned codec name and codec data, and the one-line
// texts of media types, stream descriptions and compressed packets for the log and the statistics.
#pragma once
#include <cstddef>

#include "Base/VxBlob.h"
#include "TypeLib/Quorvel.h"

class CVxStreamInfo {
 public:
  CVxStreamInfo();
  virtual ~CVxStreamInfo();
  CVxStreamInfo(const CVxStreamInfo&) = delete;
  CVxStreamInfo& operator=(const CVxStreamInfo&) = delete;

  // Codec name and codec data freed, record zeroed.
  void Clear();
  // 0 no media type, 1 no codec name, 2 the format is incomplete (audio rate or channels, video
  // size or rate), 3 complete.
  int Completeness() const;

  VX_STREAM_INFO m_info{};
  CBLOBHolder<CHeapAlloc> m_codecData;
};

// "Empty", "Video", "Audio", "Subtitles", "Data"; "###Err###(eQvMediaType)" for any other value.
LPCWSTR MediaTypeName(LONG type);
// "empty", "video", "audio", "sub", "data"; an empty text for any other value.
LPCWSTR MediaTypeShortName(LONG type);

inline constexpr size_t kStreamTextSize = 512;
// "Video tag:h264 cbExt:40 time_base:1/90000 bits:0 bitrate:0 1920x1080@25.000 (16:9)";
// "VX_STREAM_INFO(NULL)" for no record. The buffer holds kStreamTextSize characters.
LPCWSTR StreamInfoToText(const VX_STREAM_INFO* info, LPWSTR buffer);
// Stream index, segment start, buffer position, times, Pts and Dts (as times and raw), duration,
// size, flags, positions and the stream description; "IQvPacket=NULL" without a packet.
LPCWSTR PacketToText(IUnknown* packet, LPWSTR buffer);

// An output's recording: a NUT file of the played slots (rawvideo in the slot's layout, 16-bit PCM
// of the embedded channels) and the list of their MD5s beside it (`path` + ".md5").
#pragma once
#include <memory>
#include <string>

#include "DcKitControl.h"
#include "DcModel.h"

namespace DcKit::Sim {

class DcRecorder {
 public:
  virtual ~DcRecorder() = default;
  virtual void Slot(const DcPlayedSlot& slot) = 0;
};

// A recorder for slots of a standard in a buffer packing (0 UYVY, 9 BGRA, 23 10-bit planes) with
// `channels` audio channels; null when the file cannot be written.
std::unique_ptr<DcRecorder> DcRecorderOpen(const std::string& path, const Standard& standard, ULONG packing,
                                           int channels);

}  // namespace DcKit::Sim

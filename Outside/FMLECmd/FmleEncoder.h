// The encoding side of FMLECmd: one output over libavformat per destination of the profile, each
// sized and coded as its stream says, fed with the capture devices' records. Pictures or sound a
// device lost on the way are made up (the last picture again, silence), so that the recording
// keeps the streamed time; while the sound device sends nothing the sound track gets silence.
// Records of another format than the outputs were opened with (a source that changes its format)
// are converted to the outputs'.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Classes/VxVirtualFrames.h"
#include "FmleProfile.h"
#include "WFFOutput.h"

namespace fmle {

class Encoder {
 public:
  Encoder(const Profile& profile, std::vector<Destination> destinations);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Opens every destination with the devices' formats (either may be null: no such device; the
  // sound device's may be the profile's before it sent anything); false with `error` when one
  // cannot be opened.
  bool Open(const VX_AV_PROPS* video, const VX_AV_PROPS* audio, std::string* error);
  // One record of a device; false once the encoder is finished or no output is left.
  bool Write(const VxVirtualFrame& frame);
  // Flushes and closes every output; false with `error` when one failed.
  bool Finish(std::string* error);

 private:
  struct Output {
    Destination destination;
    corvane::writerffm::WffOutput out;
    bool failed = false;
  };
  corvane::writerffm::WffParams ParamsOf(size_t stream) const;
  void PictureWrite(const VxVirtualFrame& frame);
  void SoundWrite(const VxVirtualFrame& frame);
  void SilenceKeepUp(Output& output);
  void SoundPlace(const VxVirtualFrame& frame);
  size_t SoundSkipBytes(const VxVirtualFrame& frame);
  void Failed(Output& output, HRESULT hr);

  // How far the sound may fall behind the pictures before the device counts as silent.
  static constexpr double kSoundGapSeconds = 1.0;

  const Profile profile_;
  std::vector<std::unique_ptr<Output>> outputs_;
  bool hasAudio_ = false;
  bool soundFlowing_ = false;  // the sound device sends records
  bool pictureTimed_ = false;
  LONGLONG picturesEnd_ = 0;       // the source's time at the end of the last picture written
  double soundSkipSeconds_ = 0;    // sound still to leave out to reach its place
  std::mutex lock_;
  bool finished_ = false;
  uint64_t lostPictures_ = 0, lostSound_ = 0;
  std::vector<BYTE> silence_;
  std::string firstError_;
};

}  // namespace fmle

// The format face that the engine's fakes share: a fixed list of video formats
//   0 "Custom" (all zero), 1 "PAL" UYVY 720x576 25, 2 "NTSC" YUY2 720x480 30,
//   3 "HD1080 29" HDYC 1920x1080 29, 4 "HD720 29.5" NV12 1280x720 29.5
// and of audio formats (0: 2 ch 48 kHz 16 bit, 1: 8 ch 48 kHz 24 bit split 2), the same for every
// slot; the formats set are kept per slot and journalled through the owner's recorder as
// "FormatVideoSet(<slot>,vf=.. fcc=.. w=.. h=.. rb=.. il=.. ax=.. ay=.. rate=.. st=..)" and
// "FormatAudioSet(<slot>,ch=.. sr=.. bits=.. split=..)".
#pragma once
#include <mutex>

#include "FakeRecorder.h"
#include "TypeLib/TESSALYLib.h"

VX_VID_PROPS FakeVideo(int format, eQvCC fcc, LONG w, LONG h, eVxInterlace il, SHORT ax, SHORT ay, double rate);

class CFakeFormat : public IVxFormat {
 public:
  explicit CFakeFormat(CFakeRecorder& recorder) : m_recorder(recorder) {}
  CFakeFormat(const CFakeFormat&) = delete;
  CFakeFormat& operator=(const CFakeFormat&) = delete;

  STDMETHOD(FormatVideoGetCount)(eVxFormatType, LONG* count) override;
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType, LONG index, VX_VID_PROPS* props, BSTR* name) override;
  STDMETHOD(FormatVideoSet)(eVxFormatType type, VX_VID_PROPS* props) override;
  STDMETHOD(FormatVideoGet)(eVxFormatType type, VX_VID_PROPS* props, LONG* index, BSTR* name) override;
  STDMETHOD(FormatAudioGetCount)(eVxFormatType, LONG* count) override;
  STDMETHOD(FormatAudioGetByIndex)(eVxFormatType, LONG index, VX_AUD_PROPS* props, BSTR* name) override;
  STDMETHOD(FormatAudioSet)(eVxFormatType type, VX_AUD_PROPS* props) override;
  STDMETHOD(FormatAudioGet)(eVxFormatType type, VX_AUD_PROPS* props, LONG* index, BSTR* name) override;

  // What FormatVideoGet reports for the input slot.
  void InputSet(const VX_VID_PROPS& props);
  // Offers only the first `count` video formats (all when negative).
  void VideoListLimit(LONG count);

 private:
  LONG VideoCount();

  CFakeRecorder& m_recorder;
  std::mutex m_lock;
  VX_VID_PROPS m_video[2]{};  // the input and the convert slot
  VX_AUD_PROPS m_audio[2]{};
  LONG m_limit = -1;
};

#include "FakeFormat.h"

#include <cstdio>
#include <string>
#include <vector>

#include "atlbase.h"
#include "win/utf.h"

namespace {

using corvane::win::ToUtf16;

std::u16string VideoText(eVxFormatType type, const VX_VID_PROPS& p) {
  char text[200];
  std::snprintf(text, sizeof text, "%d,vf=%d fcc=%08X w=%d h=%d rb=%d il=%d ax=%d ay=%d rate=%g st=%d", type,
                p.eVideoFormat, static_cast<unsigned>(p.fccType), p.nWidth, p.nHeight, p.nRowBytes, p.eInterlace,
                p.nAspectX, p.nAspectY, p.dblRate, p.eScaleType);
  return ToUtf16(text);
}

std::u16string AudioText(eVxFormatType type, const VX_AUD_PROPS& p) {
  char text[120];
  std::snprintf(text, sizeof text, "%d,ch=%d sr=%d bits=%d split=%d", type, p.nChannels, p.nSamplesPerSec,
                p.nBitsPerSample, p.nTrackSplitBits);
  return ToUtf16(text);
}

struct VideoEntry {
  const char16_t* name;
  VX_VID_PROPS props;
};
VX_VID_PROPS Video(int format, eQvCC fcc, LONG w, LONG h, eVxInterlace il, SHORT ax, SHORT ay, double rate) {
  VX_VID_PROPS p{};
  p.eVideoFormat = static_cast<eVxVideoFormat>(format);
  p.fccType = fcc;
  p.nWidth = w;
  p.nHeight = h;
  p.nRowBytes = w * 2;
  p.eInterlace = il;
  p.nAspectX = ax;
  p.nAspectY = ay;
  p.dblRate = rate;
  p.eScaleType = static_cast<eVxScaleType>(1);
  return p;
}
const std::vector<VideoEntry>& VideoList() {
  static const std::vector<VideoEntry> list = {
      {u"Custom", VX_VID_PROPS{}},
      {u"PAL", Video(1, eQvCC_UYVY, 720, 576, eVxI_Field1First, 4, 3, 25)},
      {u"NTSC", Video(2, eQvCC_YUY2, 720, 480, eVxI_Field2First, 4, 3, 30)},
      {u"HD1080 29", Video(3, eQvCC_HDYC, 1920, 1080, eVxI_Progressive, 16, 9, 29)},
      {u"HD720 29.5", Video(4, eQvCC_NV12, 1280, 720, eVxI_Progressive, 16, 9, 29.5)},
  };
  return list;
}
const std::vector<VX_AUD_PROPS>& AudioList() {
  static const std::vector<VX_AUD_PROPS> list = {{2, 48000, 16, 0}, {8, 48000, 24, 2}};
  return list;
}

size_t Slot(eVxFormatType type) { return type == eVxFT_Input ? 0 : 1; }

}  // namespace

VX_VID_PROPS FakeVideo(int format, eQvCC fcc, LONG w, LONG h, eVxInterlace il, SHORT ax, SHORT ay, double rate) {
  return Video(format, fcc, w, h, il, ax, ay, rate);
}

LONG CFakeFormat::VideoCount() {
  const LONG all = static_cast<LONG>(VideoList().size());
  std::lock_guard lock(m_lock);
  return m_limit < 0 || m_limit > all ? all : m_limit;
}

void CFakeFormat::VideoListLimit(LONG count) {
  std::lock_guard lock(m_lock);
  m_limit = count;
}

void CFakeFormat::InputSet(const VX_VID_PROPS& props) {
  std::lock_guard lock(m_lock);
  m_video[0] = props;
}

STDMETHODIMP CFakeFormat::FormatVideoGetCount(eVxFormatType, LONG* count) {
  if (!count) return E_POINTER;
  *count = VideoCount();
  return S_OK;
}

STDMETHODIMP CFakeFormat::FormatVideoGetByIndex(eVxFormatType, LONG index, VX_VID_PROPS* props, BSTR* name) {
  if (index < 0 || index >= VideoCount()) return E_INVALIDARG;
  if (props) *props = VideoList()[static_cast<size_t>(index)].props;
  if (name) *name = SysAllocString(VideoList()[static_cast<size_t>(index)].name);
  return S_OK;
}

STDMETHODIMP CFakeFormat::FormatVideoSet(eVxFormatType type, VX_VID_PROPS* props) {
  if (!props) return E_POINTER;
  {
    std::lock_guard lock(m_lock);
    m_video[Slot(type)] = *props;
  }
  return m_recorder.Call(u"FormatVideoSet", VideoText(type, *props));
}

STDMETHODIMP CFakeFormat::FormatVideoGet(eVxFormatType type, VX_VID_PROPS* props, LONG* index, BSTR* name) {
  if (!props) return E_POINTER;
  std::lock_guard lock(m_lock);
  *props = m_video[Slot(type)];
  if (index) *index = 0;
  if (name) *name = SysAllocString(u"");
  return S_OK;
}

STDMETHODIMP CFakeFormat::FormatAudioGetCount(eVxFormatType, LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(AudioList().size());
  return S_OK;
}

STDMETHODIMP CFakeFormat::FormatAudioGetByIndex(eVxFormatType, LONG index, VX_AUD_PROPS* props, BSTR* name) {
  if (index < 0 || index >= static_cast<LONG>(AudioList().size())) return E_INVALIDARG;
  if (props) *props = AudioList()[static_cast<size_t>(index)];
  if (name) *name = SysAllocString(u"audio");
  return S_OK;
}

STDMETHODIMP CFakeFormat::FormatAudioSet(eVxFormatType type, VX_AUD_PROPS* props) {
  if (!props) return E_POINTER;
  {
    std::lock_guard lock(m_lock);
    m_audio[Slot(type)] = *props;
  }
  return m_recorder.Call(u"FormatAudioSet", AudioText(type, *props));
}

STDMETHODIMP CFakeFormat::FormatAudioGet(eVxFormatType type, VX_AUD_PROPS* props, LONG* index, BSTR* name) {
  if (!props) return E_POINTER;
  std::lock_guard lock(m_lock);
  *props = m_audio[Slot(type)];
  if (index) *index = 0;
  if (name) *name = SysAllocString(u"");
  return S_OK;
}

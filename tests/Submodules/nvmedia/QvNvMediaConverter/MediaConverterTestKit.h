// The media converter object of the tests: made by its class id, its settings, factory frames with
// times and flags, and one ConverterFrameConvert call with what it handed back.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "FramesTest.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "support/Support.h"

namespace corvane::test::mediaconv {

inline CComPtr<IQvConverter> NewConverter() {
  CComPtr<IQvConverter> converter;
  EXPECT_HR(S_OK, converter.CoCreateInstance(CLSID_QvNvMediaConverter));
  return converter;
}

inline void Set(IUnknown* object, const char16_t* key, const char16_t* value) {
  CComQIPtr<IQvProps> props(object);
  ASSERT_TRUE(props);
  EXPECT_HR(S_OK, props->PropsSet(CComBSTR(key), CComBSTR(value)));
}

inline std::u16string Get(IUnknown* object, const char16_t* key) {
  CComQIPtr<IQvProps> props(object);
  CComBSTR value;
  if (!props || props->PropsGet(CComBSTR(key), &value) != S_OK || !value.m_str) return u"<none>";
  return std::u16string(value.m_str);
}

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A factory frame of the format with its times and flags; `samples` of audio when it has channels.
inline CComPtr<IQvFrame> Frame(const VX_AV_PROPS& props, LONGLONG start, LONGLONG end, INT flags = 0,
                               LONG samples = 0) {
  CComPtr<IQvFrame> frame = frames::MakeFrame(props, samples);
  if (!frame) return frame;
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = end;
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  frame->QvTimeSet(&time);
  return frame;
}

inline VX_TIME TimeOf(IQvFrame* frame) {
  VX_TIME time{};
  if (frame) frame->QvTimeGet(&time);
  return time;
}

inline VX_AV_PROPS PropsOf(IQvFrame* frame) {
  VX_AV_PROPS props{};
  LONG samples = 0;
  if (frame) frame->QvAVPropsGet(&props, &samples);
  return props;
}

inline LONG SamplesOf(IQvFrame* frame) {
  VX_AV_PROPS props{};
  LONG samples = 0;
  if (frame) frame->QvAVPropsGet(&props, &samples);
  return samples;
}

struct Converted {
  HRESULT hr = E_FAIL;
  CComPtr<IQvFrame> frame;
  LONG rest = -1;
};

inline Converted Convert(IQvConverter* converter, IQvFrame* frame, const VX_AV_PROPS* target,
                         const char16_t* line = u"main", const char16_t* props = nullptr) {
  Converted out;
  CComBSTR bsLine(line), bsProps(props);
  out.hr = converter->ConverterFrameConvert(bsLine.m_str, frame, const_cast<VX_AV_PROPS*>(target), &out.frame.p,
                                            &out.rest, bsProps.m_str);
  return out;
}

// A target of video only (no audio) or audio only (video disabled).
inline VX_AV_PROPS VideoTarget(eQvCC fcc, LONG width, LONG height) {
  VX_AV_PROPS target = frames::AVProps(fcc, width, height);
  target.audProps.nChannels = -1;
  return target;
}
inline VX_AV_PROPS AudioTarget(LONG channels, LONG rate, LONG bits) {
  VX_AV_PROPS target{};
  target.vidProps.eVideoFormat = eVxVF_Disabled;
  target.audProps = {channels, rate, bits, 0};
  return target;
}

}  // namespace corvane::test::mediaconv

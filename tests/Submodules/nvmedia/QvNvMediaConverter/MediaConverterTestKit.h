// The media converter object of the tests: made by its class id, its settings, factory frames with
// times and flags, and one ConverterFrameConvert call with what it handed back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FramesTest.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "support/FrameMd5.h"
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

inline constexpr LONGLONG kFramePeriod = 400000;  // 40 ms

// A test with a new converter object and its statistics read by key.
class MediaConverterTest : public PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    converter_ = NewConverter();
    ASSERT_TRUE(converter_);
  }
  void TearDown() override {
    converter_.Release();
    PrivateEnvTest::TearDown();
  }
  // "stat::<key>" of the converter, "<none>" when absent.
  std::u16string Stat(const char16_t* key) { return Get(converter_, (u"stat::" + std::u16string(key)).c_str()); }

  CComPtr<IQvConverter> converter_;
};

// The bytes of ffmpeg's output for the arguments, written to a file of the test's folder.
inline std::string FfmpegBytes(const std::filesystem::path& dir, const std::string& name, const std::string& args) {
  const std::string path = (dir / name).string();
  if (!RunCommand("ffmpeg -nostdin -v error -y " + args + " '" + path + "'")) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// MD5 (hex) of a UYVY frame's picture rows, without row padding.
inline std::string UyvyMd5(IQvFrame* frame) {
  QV_VID_PTR ptr{};
  if (!frame || frame->QvVideoGetBytesEx(&ptr) != S_OK) return {};
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const auto* row = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(ptr.lpVideoPlanes[0]));
  for (LONG y = 0; y < ptr.szVideoPlanes[0].cy; ++y, row += ptr.cbVideoRowBytes[0])
    av_md5_update(md5, row, ptr.szVideoPlanes[0].cx * 2);
  return Md5Finish(md5);
}

// A factory I420 frame holding one yuv420p picture of the raw bytes.
inline CComPtr<IQvFrame> I420Frame(const std::string& raw, size_t index, LONG width, LONG height) {
  CComPtr<IQvFrame> frame = Frame(frames::AVProps(eQvCC_I420, width, height), index * kFramePeriod, (index + 1) * kFramePeriod);
  QV_VID_PTR ptr{};
  if (!frame || frame->QvVideoGetBytesEx(&ptr) != S_OK) return nullptr;
  const size_t size = static_cast<size_t>(width) * height * 3 / 2;
  const char* source = raw.data() + index * size;
  for (int plane = 0; plane < 3; ++plane) {
    const LONG rows = plane ? height / 2 : height, bytes = plane ? width / 2 : width;
    auto* row = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ptr.lpVideoPlanes[plane]));
    for (LONG y = 0; y < rows; ++y, row += ptr.cbVideoRowBytes[plane], source += bytes) std::memcpy(row, source, bytes);
  }
  return frame;
}

}  // namespace corvane::test::mediaconv

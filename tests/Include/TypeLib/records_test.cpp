// Records and enums of the type libraries: Windows layouts and the numbers callers rely on.
// VxTypes.h comes first so that it is known to compile on its own.
#include "TypeLib/VxTypes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

// Enums are 32-bit fields of the records.
static_assert(sizeof(eVxVideoFormat) == 4 && sizeof(eQvCC) == 4 && sizeof(eVxFrameFlags) == 4);
static_assert(sizeof(eVxTimecodeFlags) == 4 && sizeof(eGPUTextureFormat) == 4);

static_assert(offsetof(VX_VID_PROPS, fccType) == 4);
static_assert(offsetof(VX_VID_PROPS, nRowBytes) == 16);
static_assert(offsetof(VX_VID_PROPS, eInterlace) == 20);
static_assert(offsetof(VX_VID_PROPS, nAspectX) == 24);
static_assert(offsetof(VX_VID_PROPS, nAspectY) == 26);
static_assert(offsetof(VX_VID_PROPS, dblRate) == 32);
static_assert(offsetof(VX_VID_PROPS, eScaleType) == 40);
static_assert(offsetof(VX_VID_PROPS, eGPUFlags) == 44);

static_assert(offsetof(VX_TIMECODE, eTCFlags) == 16);
static_assert(offsetof(VX_TIME, rtEndTime) == 8);
static_assert(offsetof(VX_DATETIME, nMilliseconds) == 24);

static_assert(offsetof(LUFS_METERS, arrTPL) == 28);
static_assert(offsetof(VX_AUDIO_LOUDNESS, nValidChannels) == 384);
static_assert(offsetof(VX_AUDIO_LOUDNESS, lufs) == 388);
static_assert(offsetof(VX_ANC_DATA, audOutput) == 1032);
static_assert(offsetof(VX_AV_PROPS, ancData) + offsetof(VX_ANC_DATA, audOutput) + offsetof(VX_AUDIO_LOUDNESS, lufs) ==
              1484);

static_assert(offsetof(QV_FRAME_INFO, mTime) == 8);
static_assert(offsetof(QV_FRAME_INFO, cbAudio) == 2200);
static_assert(offsetof(QV_FRAME_INFO, cbVideo) == 2204);
static_assert(offsetof(QV_FRAME_INFO, lpAudio) == 2216);
static_assert(offsetof(QV_FRAME_INFO, lAudioSamples) == 2224);
static_assert(offsetof(QV_FRAME_INFO, dwProcessID) == 2228);
static_assert(offsetof(QV_FRAME_INFO, nStrCount) == 2240);

static_assert(offsetof(QV_VID_PTR, szVideoPlanes) == 32);
static_assert(sizeof(QV_VID_PTR::szVideoPlanes[0]) == 8);

// Side data "SRMT" carries a VX_TIME and "_lufs_data__" a LUFS_METERS: both by their byte size.
static_assert(sizeof(VX_TIME) == 48 && sizeof(LUFS_METERS) == 640);

constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

TEST(TypeLibRecords, PixelFormatsAreTheirFourCCs) {
  struct Case {
    eQvCC value;
    const char text[5];
  };
  const Case cases[] = {
      {eQvCC_r210, "r210"}, {eQvCC_v210, "v210"}, {eQvCC_I420, "I420"}, {eQvCC_YV12, "YV12"},
      {eQvCC_NV12, "NV12"}, {eQvCC_I422, "I422"}, {eQvCC_YV16, "YV16"}, {eQvCC_Y422, "Y422"},
      {eQvCC_Y444, "Y444"}, {eQvCC_YUY2, "YUY2"}, {eQvCC_UYVY, "UYVY"}, {eQvCC_YVYU, "YVYU"},
      {eQvCC_HDYC, "HDYC"}, {eQvCC_IYU2, "IYU2"}, {eQvCC_YVU9, "YVU9"}, {eQvCC_MJPG, "MJPG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FourCC(c.text), static_cast<uint32_t>(c.value)) << c.text;
  }
}

TEST(TypeLibRecords, CombinedConstantsHaveTheNumbersCallersUse) {
  struct Case {
    const char* name;
    uint32_t value;
    uint32_t expected;
  };
  const Case cases[] = {
      {"eQvC_Reference", eQvC_Reference, 0x312},
      {"eQvC_VideoRef_ForceCPU", eQvC_VideoRef_ForceCPU, 4098},
      {"eQvC_Full_ForceCPU", eQvC_Full_ForceCPU, 4881},
      {"eQvC_Reference_ForceCPU", eQvC_Reference_ForceCPU, 4882},
      {"eQvC_Reference_ForceGPU", eQvC_Reference_ForceGPU, 8978},
      {"eQvC_Data + eQvC_Obj", eQvC_Data | eQvC_Obj, 768},
      {"eVxTCF_Rate_50", eVxTCF_Rate_50, 288},
      {"eVxTCF_Rate_60", eVxTCF_Rate_60, 320},
      {"eVxTCF_Invalid", static_cast<uint32_t>(eVxTCF_Invalid), 0x80000000u},
      {"eGTF_GPU_Fields_RGBA32", eGTF_GPU_Fields_RGBA32, 8220},
      {"eGTF_GPU_Fields_BGRA32", eGTF_GPU_Fields_BGRA32, 8279},
      {"eGTF_GPU_Fields_BGRX32", eGTF_GPU_Fields_BGRX32, 8280},
      {"eQvF_Last_Pause", eQvF_Last_Pause, 35},
      {"eVxFF_Dup", eVxFF_Dup, 0x11},
      {"eQvT_Output", eQvT_Output, 3},
      {"eFGT_Remove", static_cast<uint32_t>(eFGT_Remove), 0xFFFFFFFFu},
      {"eVxVF_NTSC_2398", eVxVF_NTSC_2398, 2},
      {"eVxVF_3D_SbS_720_50p", eVxVF_3D_SbS_720_50p, 518},
      {"eQvCC_RGB32", static_cast<uint32_t>(eQvCC_RGB32), 0xE436EB7Eu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.value) << c.name;
  }
}

// The format table has 95 rows, 0 to 94; each family starts at its row.
TEST(TypeLibRecords, VideoFormatFamiliesStartAtTheirRows) {
  struct Case {
    const char* name;
    eVxVideoFormat value;
    LONG row;
  };
  const Case cases[] = {
      {"HD720_50p", eVxVF_HD720_50p, 6},       {"HD1080_2398p", eVxVF_HD1080_2398p, 9},
      {"HD1080_50i", eVxVF_HD1080_50i, 14},    {"HD1080_50p", eVxVF_HD1080_50p, 17},
      {"HD1080_9590p", eVxVF_HD1080_9590p, 20}, {"2K_DCI_2398p", eVxVF_2K_DCI_2398p, 25},
      {"2K_2398p", eVxVF_2K_2398p, 40},        {"4K_UHD_50i", eVxVF_4K_UHD_50i, 43},
      {"4K_UHD_2398p", eVxVF_4K_UHD_2398p, 46}, {"4K_DCI_2398p", eVxVF_4K_DCI_2398p, 51},
      {"4K_UHD_50p", eVxVF_4K_UHD_50p, 58},    {"4K_DCI_50p", eVxVF_4K_DCI_50p, 66},
      {"4K_DCI_120p", eVxVF_4K_DCI_120p, 73},  {"8K_UHD_2398p", eVxVF_8K_UHD_2398p, 74},
      {"8K_DCI_2398p", eVxVF_8K_DCI_2398p, 84}, {"8K_DCI_60p", eVxVF_8K_DCI_60p, 93},
      {"Disabled", eVxVF_Disabled, 94},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.row, static_cast<LONG>(c.value)) << c.name;
  }
}

}  // namespace

// Enums and records shared by the object-level (TESSALYLib) and frame-level (Quorvel) interfaces.
// Enums are 32-bit as in the type libraries; records keep their Windows layouts.
#pragma once
#include "com/oleauto.h"

// ---------------------------------------------------------------------------------------------
// Enums

// State of a media object, a file or a device.
enum eVxState : LONG {
  eVxS_Error = -1,
  eVxS_Closed = 0,
  eVxS_Stopped = 1,
  eVxS_Paused = 2,
  eVxS_Running = 3,
  eVxS_Break = 4,
};

// How attributes copied from a list or another node meet the existing ones.
enum eVxUpdateType : LONG {
  eVxUT_AddNew = 0,
  eVxUT_Update = 1,
  eVxUT_ClearDest = 2,
};

// Kind of information asked of a property scheme.
enum eVxInfoType : LONG {
  eVxIT_Help = 0,
  eVxIT_Type = 1,
  eVxIT_Default = 2,
  eVxIT_Values = 3,
  eVxIT_Min = 4,
  eVxIT_Max = 5,
  eVxIT_Dynamic = 6,
};

// The four format slots of an object. The frame-level code spells them eQvT_*.
enum eVxFormatType : LONG {
  eVxFT_Input = 0,
  eVxFT_Convert = 1,
  eVxFT_Override = 2,
  eVxFT_Output = 3,
  eQvT_Input = eVxFT_Input,
  eQvT_Convert = eVxFT_Convert,
  eQvT_Override = eVxFT_Override,
  eQvT_Output = eVxFT_Output,
};

enum eVxInterlace : LONG {
  eVxI_Default = 0,
  eVxI_Field1First = 1,
  eVxI_Field2First = 2,
  eVxI_Progressive = 3,
  eVxI_Inverse = 4,
  eVxI_OneField = 5,
  // Deinterlace requests, combined with the values above.
  eVxI_DeinterlaceF1 = 256,
  eVxI_DeinterlaceF2 = 512,
};

// Scaling of a picture into another size. eVxST_* is shared with eVxStartType; the names differ.
enum eVxScaleType : LONG {
  eVxST_Default = 0,
  eVxST_IgnoreAR = 1,
  eVxST_LetterBox = 2,
  eVxST_Crop = 3,
  eVxST_NoScale = 4,
};

// Start mode of a scheduled playlist item.
enum eVxStartType : LONG {
  eVxST_Off = 0,
  eVxST_Auto = 1,
  eVxST_Specified = 2,
};

enum eVxItemType : LONG {
  eVxPIT_File = 0,
  eVxPIT_Live = 1,
  eVxPIT_Playlist = 2,
  eVxPIT_Command = 3,
};

enum eVxAudioTrackMode : LONG {
  eVxAT_Disabled = 0,
  eVxAT_Enabled = 1,
  eVxAT_Exclusive = 2,
  eVxAT_Mix_Exclusive = 3,
  eVxAT_Enabled_AddTo = 4,
  eVxAT_Disabled_AddTo = 5,
};

// Flags of a frame's time record (VX_TIME::eFFlags). Some callers spell them eVxFF_*.
enum eVxFrameFlags : LONG {
  eQvF_Break = 0x1,
  eQvF_Last = 0x2,
  eQvF_Dup = 0x11,
  eQvF_Pause = 0x21,
  eQvF_Last_Pause = 0x23,
  eQvF_AddedFrame = 0x40,
  eQvF_SkippedFrame = 0x80,
  eQvF_Live = 0x100,
  eQvF_Net = 0x200,
  eVxFF_Reverse = 0x1000,
  // Position of the frame in its sender's buffer.
  eQvF_BufferPos = 0x7F000000,
  eQvF_BufferPos_Zero = 0x01000000,
  eQvF_BufferPos_Min = 0x40000000,
  eQvF_BufferPos_Max = 0x7E000000,
  eQvF_BufferPos_Overflow = 0x7F000000,
  eVxFF_Break = eQvF_Break,
  eVxFF_Last = eQvF_Last,
  eVxFF_Dup = eQvF_Dup,
  eVxFF_Pause = eQvF_Pause,
  eVxFF_AddedFrame = eQvF_AddedFrame,
  eVxFF_Live = eQvF_Live,
  eVxFF_Net = eQvF_Net,
};

// What a frame clone copies, and where its picture lives.
enum eVxFrameClone : LONG {
  eQvC_Video = 1,
  eQvC_VideoRef = 2,
  eQvC_Audio = 16,
  eQvC_VideoRef_Audio = 18,
  eQvC_Data = 256,
  eQvC_Obj = 512,
  eQvC_Full = 785,
  eQvC_Reference = 786,
  eQvC_ForceCPU = 0x1000,
  eQvC_ForceGPU = 0x2000,
  eQvC_VideoRef_ForceCPU = eQvC_VideoRef | eQvC_ForceCPU,
  eQvC_VideoRef_ForceGPU = eQvC_VideoRef | eQvC_ForceGPU,
  eQvC_Full_ForceCPU = eQvC_Full | eQvC_ForceCPU,
  eQvC_Reference_ForceCPU = eQvC_Reference | eQvC_ForceCPU,
  eQvC_Reference_ForceGPU = eQvC_Reference | eQvC_ForceGPU,
};

// Flags of a pull request; bits 8-15 carry the number of buffers the reader wants.
enum eFrameGetFlags : LONG {
  eFGT_Normal = 0,
  eFGT_Sync = 1,
  eFGT_FlushBuffers = 0x20,
  eFGT_GetEvents = 0x40,
  eFGT_ReceiveBuffers_1 = 256,
  eFGT_ReceiveBuffers_2 = 512,
  eFGT_ReceiveBuffers_3 = 768,
  eFGT_ReceiveBuffers_4 = 1024,
  eFGT_ReceiveBuffers_5 = 1280,
  eFGT_ReceiveBuffers_6 = 1536,
  eFGT_ReceiveBuffers_7 = 1536,
  eFGT_ReceiveBuffers_8 = 1536,
  eFGT_Remove = -1,
};

// Flags of a timecode (VX_TIMECODE::eTCFlags).
enum eVxTimecodeFlags : LONG {
  eVxTCF_DropFrame = 0x1,
  eVxTCF_Rate_24 = 0x10,
  eVxTCF_Rate_25 = 0x20,
  eVxTCF_Rate_30 = 0x40,
  eVxTCF_Rate = 0xFF0,
  eVxTCF_Progressive_Even_Frame = 0x100,
  eVxTCF_Rate_50 = eVxTCF_Progressive_Even_Frame | eVxTCF_Rate_25,
  eVxTCF_Rate_60 = eVxTCF_Progressive_Even_Frame | eVxTCF_Rate_30,
  eVxTCF_SrcTC = 0x1000,
  eVxTCF_UserTC = 0x2000,
  eVxTCF_LocalTimeTC = 0x10000,
  eVxTCF_LocalTimeSyncTC = 0x20000,
  eVxTCF_Invalid = static_cast<LONG>(0x80000000u),
};

// Picture kept in GPU memory (VX_VID_PROPS::eGPUFlags): a texture format, optionally two fields.
enum eGPUTextureFormat : LONG {
  eGTF_CPU_Frame = 0,
  eGTF_GPU_R10G10B10A2 = 24,
  eGTF_GPU_RGBA32 = 28,
  eGTF_GPU_BGRA32 = 87,
  eGTF_GPU_BGRX32 = 88,
  eGTF_GPU_FormatMask = 4095,
  eGTF_GPU_SeparateFields = 0x2000,
  eGTF_GPU_Fields_RGBA32 = eGTF_GPU_SeparateFields | eGTF_GPU_RGBA32,
  eGTF_GPU_Fields_BGRA32 = eGTF_GPU_SeparateFields | eGTF_GPU_BGRA32,
  eGTF_GPU_Fields_BGRX32 = eGTF_GPU_SeparateFields | eGTF_GPU_BGRX32,
};

// Device kinds of a frame-level capture or render class.
enum eQvDeviceType : LONG {
  eQvDT_Video = 0,
  eQvDT_Audio = 1,
  eQvDT_ExtAudio = 2,
  eQvDT_ExtAudio_2 = 3,
  eQvDT_ExtAudio_3 = 4,
  eQvDT_ExtAudio_4 = 5,
  eQvDT_ExtAudio_5 = 6,
  eQvDT_ExtAudio_6 = 7,
  eQvDT_ExtAudio_7 = 8,
  eQvDT_ExtAudio_8 = 9,
  eQvDT_ExtAudio_9 = 10,
  eQvDT_ExtAudio_10 = 11,
  eQvDT_ExtAudio_11 = 12,
  eQvDT_ExtAudio_12 = 13,
  eQvDT_ExtAudio_13 = 14,
  eQvDT_ExtAudio_14 = 15,
  eQvDT_ExtAudio_15 = 16,
  eQvDT_ExtAudio_16 = 17,
  eQvDT_TsLink = 18,
  eQvDT_All = 19,
};

// Cursor of a preview window; values are the system cursor ids.
enum eVxCursorType : LONG {
  eVxCT_NOCURSOR = 0,
  eVxCT_ARROW = 32512,
};

// Deck control results and states, passed through unchanged from the card's deck control.
enum eVxBMDDeckControlError : LONG {};
enum eVxBMDDeckControlMode : LONG {};
enum eVxBMDDeckControlVTRControlState : LONG {};

// Media kind of a coded stream. The values other than video are named here after their meaning.
enum eQvMediaType : LONG {
  eQvMT_Empty = 0,
  eQvMT_Video = 1,
  eQvMT_Audio = 2,
  eQvMT_Multiplexed = 3,
  eQvMT_Subtitles = 4,
  eQvMT_Data = 8,
};

// Flags of a coded packet (VX_PACKET_INFO::eFlags).
enum eQvPacketFlags : LONG {
  eQvPF_KeyFrame = 0x1,
};

// Flags of the frame overlay operations.
enum eQvOverlayFlags : LONG {
  eQvOF_NoAR = 4,
  eQvOF_FirstField = 4096,
  eQvOF_SecondField = 8192,
};

// Flags of a buffer handed over from another process.
enum eQvTransferFlags : LONG {
  eQvTF_SideDataCopy = 16,
};

// Alignment of text printed into a frame. eQvTF_* is shared with eQvTransferFlags; the names differ.
enum eQvTextFlags : LONG {
  eQvTF_TopLeft = 0,
  eQvTF_Center = 1,
};

// Coordinates of a QV_RECT: fixed 20-line grid, fractions of the frame, or pixels.
enum eQvRectType : LONG {
  eQvRT_Fixed20 = 0,
  eQvRT_Relative = 1,
  eQvRT_Absolute = 2,
};

// Access asked when a GPU picture is locked for the CPU.
enum eQvLockType : LONG {
  eQvLT_Read = 1,
  eQvLT_Write = 2,
};

// Pass states of the frame proxy between a sender and its receiver.
enum eVxProxyPassState : LONG {
  VX_PLAY = 0,
  VX_PAUSE_ON = 1,
  VX_PAUSE_PASS_FRAME = 2,
  VX_PAUSE_SKIP_REST = 3,
  VX_SKIP_REST = 4,
  VX_PAUSE_REPEAT_FRAME = 5,
};

// Pixel formats: a FourCC, or the first 32 bits of the RGB media subtype.
enum eQvCC : LONG {
  eQvCC_Default = 0,
  eQvCC_r210 = 0x30313272,
  eQvCC_v210 = 0x30313276,
  eQvCC_I420 = 0x30323449,
  eQvCC_YV12 = 0x32315659,
  eQvCC_NV12 = 0x3231564E,
  eQvCC_I422 = 0x32323449,
  eQvCC_YV16 = 0x36315659,
  eQvCC_Y422 = 0x32323459,
  eQvCC_Y444 = 0x34343459,
  eQvCC_YUY2 = 0x32595559,
  eQvCC_UYVY = 0x59565955,
  eQvCC_YVYU = 0x55595659,
  eQvCC_HDYC = 0x43594448,
  eQvCC_IYU2 = 0x32555949,
  eQvCC_YVU9 = 0x39555659,
  eQvCC_MJPG = 0x47504A4D,
  eQvCC_ARGB32 = 0x773C9AC0,
  eQvCC_RGB32 = static_cast<LONG>(0xE436EB7Eu),
  eQvCC_RGB24 = static_cast<LONG>(0xE436EB7Du),
  eQvCC_RGB555 = static_cast<LONG>(0xE436EB7Cu),
  eQvCC_RGB565 = static_cast<LONG>(0xE436EB7Bu),
  eQvCC_RGB8 = static_cast<LONG>(0xE436EB7Au),
};
using eVxFCC = eQvCC;

// Video standards: the low byte is the row of the format table; 3D bits 0x200 side by side,
// 0x400 top/bottom, 0x1000 full size. Fractional rates are spelled with four digits (2398 = 23.98).
enum eVxVideoFormat : LONG {
  eVxVF_Custom = 0,
  eVxVF_NTSC = 1,
  eVxVF_NTSC_2398p = 2,
  eVxVF_NTSC_2398 = eVxVF_NTSC_2398p,
  eVxVF_NTSC_16x9 = 3,
  eVxVF_PAL = 4,
  eVxVF_PAL_16x9 = 5,
  eVxVF_HD720_50p = 6,
  eVxVF_HD720_5994p = 7,
  eVxVF_HD720_60p = 8,
  eVxVF_HD1080_2398p = 9,
  eVxVF_HD1080_24p = 10,
  eVxVF_HD1080_25p = 11,
  eVxVF_HD1080_2997p = 12,
  eVxVF_HD1080_30p = 13,
  eVxVF_HD1080_50i = 14,
  eVxVF_HD1080_5994i = 15,
  eVxVF_HD1080_60i = 16,
  eVxVF_HD1080_50p = 17,
  eVxVF_HD1080_5994p = 18,
  eVxVF_HD1080_60p = 19,
  eVxVF_HD1080_9590p = 20,
  eVxVF_HD1080_96p = 21,
  eVxVF_HD1080_100p = 22,
  eVxVF_HD1080_11988p = 23,
  eVxVF_HD1080_120p = 24,
  eVxVF_2K_DCI_2398p = 25,
  eVxVF_2K_DCI_24p = 26,
  eVxVF_2K_DCI_25p = 27,
  eVxVF_2K_DCI_2997p = 28,
  eVxVF_2K_DCI_30p = 29,
  eVxVF_2K_DCI_4795p = 30,
  eVxVF_2K_DCI_48p = 31,
  eVxVF_2K_DCI_50p = 32,
  eVxVF_2K_DCI_5994p = 33,
  eVxVF_2K_DCI_60p = 34,
  eVxVF_2K_DCI_9590p = 35,
  eVxVF_2K_DCI_96p = 36,
  eVxVF_2K_DCI_100p = 37,
  eVxVF_2K_DCI_11988p = 38,
  eVxVF_2K_DCI_120p = 39,
  eVxVF_2K_2398p = 40,
  eVxVF_2K_24p = 41,
  eVxVF_2K_25p = 42,
  eVxVF_4K_UHD_50i = 43,
  eVxVF_4K_UHD_5994i = 44,
  eVxVF_4K_UHD_60i = 45,
  eVxVF_4K_UHD_2398p = 46,
  eVxVF_4K_UHD_24p = 47,
  eVxVF_4K_UHD_25p = 48,
  eVxVF_4K_UHD_2997p = 49,
  eVxVF_4K_UHD_30p = 50,
  eVxVF_4K_DCI_2398p = 51,
  eVxVF_4K_DCI_24p = 52,
  eVxVF_4K_DCI_25p = 53,
  eVxVF_4K_DCI_2997p = 54,
  eVxVF_4K_DCI_30p = 55,
  eVxVF_4K_DCI_4795p = 56,
  eVxVF_4K_DCI_48p = 57,
  eVxVF_4K_UHD_50p = 58,
  eVxVF_4K_UHD_5994p = 59,
  eVxVF_4K_UHD_60p = 60,
  eVxVF_4K_UHD_9590p = 61,
  eVxVF_4K_UHD_96p = 62,
  eVxVF_4K_UHD_100p = 63,
  eVxVF_4K_UHD_11988p = 64,
  eVxVF_4K_UHD_120p = 65,
  eVxVF_4K_DCI_50p = 66,
  eVxVF_4K_DCI_5994p = 67,
  eVxVF_4K_DCI_60p = 68,
  eVxVF_4K_DCI_9590p = 69,
  eVxVF_4K_DCI_96p = 70,
  eVxVF_4K_DCI_100p = 71,
  eVxVF_4K_DCI_11988p = 72,
  eVxVF_4K_DCI_120p = 73,
  eVxVF_8K_UHD_2398p = 74,
  eVxVF_8K_UHD_24p = 75,
  eVxVF_8K_UHD_25p = 76,
  eVxVF_8K_UHD_2997p = 77,
  eVxVF_8K_UHD_30p = 78,
  eVxVF_8K_UHD_4795p = 79,
  eVxVF_8K_UHD_48p = 80,
  eVxVF_8K_UHD_50p = 81,
  eVxVF_8K_UHD_5994p = 82,
  eVxVF_8K_UHD_60p = 83,
  eVxVF_8K_DCI_2398p = 84,
  eVxVF_8K_DCI_24p = 85,
  eVxVF_8K_DCI_25p = 86,
  eVxVF_8K_DCI_2997p = 87,
  eVxVF_8K_DCI_30p = 88,
  eVxVF_8K_DCI_4795p = 89,
  eVxVF_8K_DCI_48p = 90,
  eVxVF_8K_DCI_50p = 91,
  eVxVF_8K_DCI_5994p = 92,
  eVxVF_8K_DCI_60p = 93,
  eVxVF_Disabled = 94,
  eVxVF_3D_SbS_720_50p = 0x200 | eVxVF_HD720_50p,
};

// ---------------------------------------------------------------------------------------------
// Records

// Video format of a stream or frame; all zero = not specified.
struct VX_VID_PROPS {
  eVxVideoFormat eVideoFormat;
  eQvCC fccType;
  LONG nWidth;
  LONG nHeight;  // RGB: positive = bottom-up, negative = top-down; YUV always positive
  LONG nRowBytes;
  eVxInterlace eInterlace;
  SHORT nAspectX;  // display aspect; both 0 = unknown
  SHORT nAspectY;
  DOUBLE dblRate;  // frames per second; the sign gives the direction
  eVxScaleType eScaleType;
  eGPUTextureFormat eGPUFlags;
};
static_assert(sizeof(VX_VID_PROPS) == 48);
static_assert(offsetof(VX_VID_PROPS, dblRate) == 32);

// Audio format: bits -32 = float; negative channels = audio off; nTrackSplitBits bit i = channel i
// ends a track.
struct VX_AUD_PROPS {
  LONG nChannels;
  LONG nSamplesPerSec;
  LONG nBitsPerSample;
  LONG nTrackSplitBits;
};
static_assert(sizeof(VX_AUD_PROPS) == 16);

// EBU R128 loudness of a frame's audio.
struct LUFS_METERS {
  FLOAT fM;
  FLOAT fS;
  FLOAT fI;
  FLOAT fLRA;
  FLOAT fLRALow;
  FLOAT fLRAHigh;
  FLOAT fMaxTPL;
  FLOAT arrTPL[32];
  FLOAT arrReserved[121];
};
static_assert(sizeof(LUFS_METERS) == 640);

// Per-channel levels (dB) of a frame's audio, with its loudness.
struct VX_AUDIO_LOUDNESS {
  FLOAT arrVUMeter[32];
  FLOAT arrVUPeaks[32];
  FLOAT arrRMS[32];
  LONG nValidChannels;
  LUFS_METERS lufs;
};
static_assert(sizeof(VX_AUDIO_LOUDNESS) == 1028);

// Ancillary block of a frame's properties; the reserved tail keeps VX_AV_PROPS at its size.
struct VX_ANC_DATA {
  LONG eFlags;
  VX_AUDIO_LOUDNESS audOriginal;
  VX_AUDIO_LOUDNESS audOutput;
  BYTE arrReserved[16];
};
static_assert(sizeof(VX_ANC_DATA) == 2076);

// Properties of a frame or stream: video, audio, ancillary data, and whether the source is
// locked to its clock.
struct VX_AV_PROPS {
  VX_VID_PROPS vidProps;
  VX_AUD_PROPS audProps;
  VX_ANC_DATA ancData;
  LONG bLocked;
};
static_assert(sizeof(VX_AV_PROPS) == 2144);
static_assert(offsetof(VX_AV_PROPS, audProps) == 48);
static_assert(offsetof(VX_AV_PROPS, ancData) == 64);
static_assert(offsetof(VX_AV_PROPS, bLocked) == 2140);

// Levels of one audio track, input or output side.
struct VX_AUDIO_TRACK_LOUDNESS {
  FLOAT arrVUMeter[32];
  FLOAT arrVUPeaks[32];
  FLOAT arrRMS[32];
  FLOAT arrEBUMode_M[32];
  FLOAT arrEBUMode_S[32];
  FLOAT arrEBUMode_I[32];
  FLOAT arrPeaks_QPPM[32];
  FLOAT arrPeaks_TPL[32];
  LONG nValidChannels;
};

struct VX_TIMECODE {
  LONG nHours;
  LONG nMinutes;
  LONG nSeconds;
  LONG nFrames;
  eVxTimecodeFlags eTCFlags;
  LONG nExtraCounter;  // frame count or user bits
};
static_assert(sizeof(VX_TIMECODE) == 24);

// Time of a frame: start and end in 100 ns units, timecode and frame flags.
struct VX_TIME {
  LONGLONG rtStartTime;
  LONGLONG rtEndTime;
  VX_TIMECODE tcFrame;
  eVxFrameFlags eFFlags;
};
static_assert(sizeof(VX_TIME) == 48);
static_assert(offsetof(VX_TIME, tcFrame) == 16);
static_assert(offsetof(VX_TIME, eFFlags) == 40);

// Date and time of a scheduled task; year = month = day = 0 gives a time of day only.
struct VX_DATETIME {
  LONG nYear;
  LONG nMonth;
  LONG nDay;
  LONG nHour;
  LONG nMinute;
  LONG nSecond;
  LONG nMilliseconds;
};
static_assert(sizeof(VX_DATETIME) == 28);

// Everything about a frame in one read; addresses are 64-bit integers.
struct QV_FRAME_INFO {
  LONGLONG llVideoID;
  VX_TIME mTime;
  VX_AV_PROPS avProps;
  ULONG cbAudio;
  ULONG cbVideo;
  LONGLONG lpVideo;
  LONGLONG lpAudio;
  LONG lAudioSamples;
  DWORD dwProcessID;
  LONG nDataCount;
  LONG nObjCount;
  LONG nStrCount;
};
static_assert(sizeof(QV_FRAME_INFO) == 2248);
static_assert(offsetof(QV_FRAME_INFO, avProps) == 56);
static_assert(offsetof(QV_FRAME_INFO, lpVideo) == 2208);

// Planes of a picture. YV12/YV16: entry 1 is the Cr plane. Negative row bytes walk rows backwards.
struct QV_VID_PTR {
  LONGLONG lpVideoPlanes[4];
  struct {
    LONG cx;  // width
    LONG cy;  // rows
  } szVideoPlanes[4];
  LONG cbVideoRowBytes[4];
};
static_assert(sizeof(QV_VID_PTR) == 80);
static_assert(offsetof(QV_VID_PTR, cbVideoRowBytes) == 64);

// A rectangle in a frame, in the coordinates its type names.
struct QV_RECT {
  DOUBLE dblX;
  DOUBLE dblY;
  DOUBLE dblWidth;
  DOUBLE dblHeight;
  eQvRectType eType;
};

// Description of a coded stream; the codec data address is a 64-bit integer.
struct VX_STREAM_INFO {
  eQvMediaType eMediaType;
  LONG cbCodecData;
  LONGLONG lpCodecData;
  struct {
    LONG nNum;
    LONG nDen;
  } raTimeBase;
  LONG nWidth;
  LONG nHeight;
  LONG nAspectX;
  LONG nAspectY;
  DOUBLE dblRate;
  LONG nSampleRate;
  LONG nChannels;
  LONG nBlockAlign;
  LONG nBitsPerCodedSample;
  LONG nBitrate;
  BSTR bsCodecNameOrTag;
  LONG nHasBFrames;
  LONG nFieldOrder;
};

// One coded packet: times in units of the stream's time base, data as a 64-bit address.
struct VX_PACKET_INFO {
  LONGLONG llDts;
  LONGLONG llPts;
  LONGLONG llDuration;
  eQvPacketFlags eFlags;
  LONG cbData;
  LONGLONG lpData;
  LONG nIndexInSegment;
  // Where the packet sits: its stream, the start of its segment, its order and its distance from
  // the last key frame, and its byte position in the file.
  LONG nStreamIndex;
  LONGLONG rtSegmentStart;
  LONG nOrderInSegment;
  LONG nKeyDistance;
  LONGLONG llFilePos;
};

// One graphics adapter.
struct VX_ADAPTER_DESC {
  WCHAR szDescription[128];
  LONGLONG llAdapterLuid;
};

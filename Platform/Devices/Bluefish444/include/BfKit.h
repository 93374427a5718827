// The simulated BlueVelvet kit: the instance, card, set-up, mode-information, capture, transfer and
// conversion calls the Bluefish444 module makes. Every call that returns an int answers 0 on
// success and a negative kit error otherwise (bfcUtilsGetStringForBErr names it). Records are the
// kit's own; the module relies only on the fields named here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "windows.h"

using BLUEVELVETC_HANDLE = void*;
using BFC_SYNC_INFO = void*;
using BFC_CONVERSION_HANDLE = void*;

enum BfKitError : int {
  BLUE_OK = 0,
  BLUE_FAIL = -1,
  BLUE_NO_CARD = -2,
  BLUE_NOT_ATTACHED = -3,
  BLUE_BAD_ARGUMENT = -4,
  BLUE_NOT_SUPPORTED = -5,
  BLUE_NO_BUFFER = -6,
  BLUE_TIMEOUT = -7,
};

// Video modes the module names; every other mode comes from the kit's table.
inline constexpr int BF_VID_FMT_PAL = 1027;
inline constexpr int BF_VID_FMT_NTSC = 1028;
inline constexpr int BF_VID_FMT_INVALID = 1024;
// Memory formats.
inline constexpr int BF_MEM_FMT_YUVS = 2;
inline constexpr int BF_MEM_FMT_V210 = 3;
inline constexpr int BF_MEM_FMT_RGBA = 4;
inline constexpr int BF_MEM_FMT_BGRA = 6;
inline constexpr int BF_MEM_FMT_2VUY = 8;
inline constexpr int BF_MEM_FMT_BGR = 16;
// Card properties the simulation answers.
inline constexpr int BF_CARD_GENLOCK_SOURCE = 35;
inline constexpr int BF_CARD_VARIANT = 95;
inline constexpr int BF_CARD_FEATURE_STREAM_INFO = 113;  // input channels in bits 4-7
inline constexpr int BF_CARD_TIMESTAMP_US = 130;         // 64-bit: the latest frame's capture time
inline constexpr int BF_CARD_SD_SETUP = 137;
inline constexpr int BF_CARD_KEYER = 124;                 // bit 0 sticks only on a card with a keyer
inline constexpr int BF_CARD_VIDEO_MODE_SUPPORTED = 141;  // query with the mode as the value in
inline constexpr int BF_CARD_FIFO_QUEUED = 30;  // output FIFO: presented buffers not yet played
inline constexpr int BF_CARD_FIFO_FREE = 48;    // output FIFO: free buffers
// Data stream selectors of bfcUtilsVancPktInsert: SD lines carry a packet in every sample, HD
// lines in the luma samples.
inline constexpr int BF_VANC_DATA_STREAM_HD = 0;
inline constexpr int BF_VANC_DATA_STREAM_SD = 2;
// HANC decode sample types.
inline constexpr unsigned BF_AUDIO_16BIT = 8;
inline constexpr unsigned BF_AUDIO_32BIT = 0x80;
// Size of one HANC buffer.
inline constexpr unsigned BF_HANC_BYTES = 0x40000;
// The render side's HANC stream-info record: the byte offsets the kit reads. The timecode words
// become the decoder's words 0 (RP188 VITC, offset 36), 1 (RP188 LTC, 56), 2 (SD VITC, 64) and
// 3 (external LTC, 72).
inline constexpr unsigned BF_HANC_RECORD_BYTES = 584;
inline constexpr unsigned BF_HANC_RECORD_BUFFER = 44;  // the HANC buffer's address (64 bits)
inline constexpr unsigned BF_HANC_RECORD_MODE = 52;    // the kit video mode (32 bits)
inline constexpr unsigned BF_HANC_RECORD_TIMECODES[4] = {36, 56, 64, 72};
// Encode sample types: 16-bit or 24-bit (in 32-bit containers) interleaved samples.
inline constexpr unsigned BF_AUDIO_ENCODE_16BIT = 8;
inline constexpr unsigned BF_AUDIO_ENCODE_24BIT = 128;

// Four (1-based card, kit output channel) pairs driven as one multi-link output.
struct BfMultiLinkInfo {
  int card[4];
  int channel[4];
};

// A channel's set-up (input or output). The output side relies on the byte offsets of the fields
// it writes (checked below).
struct BfSetupInfo {
  int cardNumber;         // 1-based
  int channel;            // kit channel: inputs 2-5 and 12-15, outputs 0, 1, 6-11
  int videoMode;
  int engine;             // 4 DMA, 0, 6 or 7 automatic capture
  int signalLinkType;     // outputs: 1 single link, 3 external keying, 4 the 4K modes
  int transportColorimetry;
  int memoryFormat;
  int transportColorSpace;
  int updateMethod;       // outputs: 0 frame store, 4 FIFO
  int keyOutput;          // outputs: 0 with external keying, else 2
  int memoryFormatDataRange;
  int transportSampling;
  int transport;
  int imageMapping;       // 1 square division, 2 two-sample interleave
  int afterSignalLinkType;  // set to 1 by the input set-up
  int reserved[3];
};
static_assert(offsetof(BfSetupInfo, signalLinkType) == 16 && offsetof(BfSetupInfo, memoryFormat) == 24 &&
              offsetof(BfSetupInfo, updateMethod) == 32 && offsetof(BfSetupInfo, keyOutput) == 36 &&
              offsetof(BfSetupInfo, memoryFormatDataRange) == 40 && offsetof(BfSetupInfo, imageMapping) == 52);

// What bfcAutoCaptureGetFilledBuffer fills.
struct BfAutoBuffer {
  BYTE* video;
  unsigned videoSize;
  BYTE* vanc;
  unsigned vancSize;
  BYTE* hanc;
  unsigned hancSize;
  unsigned inputFifo;
  int skip;
  unsigned fieldCount;
  unsigned droppedFrames;
  unsigned long long timestampUs;
  int bufferId;
  int videoMode;
  int memoryFormat;
  unsigned width;
  unsigned height;
};

// What bfcGetCaptureVideoFrameInfoEx fills (DMA engine).
struct BfFrameInfo {
  int bufferId;
  int videoMode;
  unsigned fieldCount;
  unsigned droppedFrames;
  unsigned inputFifo;
};

// The HANC decode record: the caller gives the buffer, mask, type, maximum and AES flag; the
// decoder fills the sample count (all channels) and the four timecode words.
struct BfHancDecode {
  void* audioBuffer;
  unsigned channelMask;
  unsigned sampleType;
  unsigned maxSamples;
  int aes;
  unsigned samples;
  ULONGLONG timecodes[4];  // RP188 VITC, RP188 LTC, SD VITC, external LTC
};

extern "C" {

// Errors.
const char* bfcUtilsGetStringForBErr(int error);

// Instances and cards.
BLUEVELVETC_HANDLE bfcFactory();
void bfcDestroy(BLUEVELVETC_HANDLE kit);
int bfcEnumerate(BLUEVELVETC_HANDLE kit, int* cards);
int bfcAttach(BLUEVELVETC_HANDLE kit, int cardNumber);
int bfcDetach(BLUEVELVETC_HANDLE kit);
int bfcQueryCardType(BLUEVELVETC_HANDLE kit, int* type, int cardNumber);
int bfcGetCardSerialNumber(BLUEVELVETC_HANDLE kit, char* serial, unsigned size);
int bfcQueryCardProperty32(BLUEVELVETC_HANDLE kit, int property, unsigned* value);
int bfcQueryCardProperty64(BLUEVELVETC_HANDLE kit, int property, unsigned long long* value);
int bfcSetCardProperty32(BLUEVELVETC_HANDLE kit, int property, unsigned value);
// Fails on a card with fewer than four outputs.
int bfcSetMultiLinkMode(BLUEVELVETC_HANDLE kit, const BfMultiLinkInfo* info);
int bfcQueryMultiLinkMode(BLUEVELVETC_HANDLE kit, int* mode);

// Set-up records. The input set-up of a channel follows the signal found on it.
int bfcUtilsGetDefaultSetupInfoInput(BLUEVELVETC_HANDLE kit, int channel, BfSetupInfo* setup);
int bfcUtilsGetRecommendedSetupInfoInput(BLUEVELVETC_HANDLE kit, BfSetupInfo* setup, int uhdPreference);
int bfcUtilsValidateSetupInfo(BLUEVELVETC_HANDLE kit, BfSetupInfo* setup);
int bfcUtilsSetupInput(BLUEVELVETC_HANDLE kit, BfSetupInfo* setup);
// The output side: the default set-up of an output channel for a mode, and its programming.
int bfcUtilsGetDefaultSetupInfoOutput(BLUEVELVETC_HANDLE kit, int channel, int videoMode, BfSetupInfo* setup);
int bfcUtilsSetupOutput(BLUEVELVETC_HANDLE kit, BfSetupInfo* setup);
// The playback FIFO of the instance's output (update method 4): card property 48 answers the free
// buffers, 30 the presented ones not yet played. A buffer is allocated, written by DMA with its id
// in the target, then presented (or released); playback starts with bfcVideoPlaybackStart and plays
// one presented buffer per output interrupt.
int bfcVideoPlaybackAllocate(BLUEVELVETC_HANDLE kit, void** address, int* bufferId, unsigned* underruns);
int bfcVideoPlaybackPresent(BLUEVELVETC_HANDLE kit, unsigned* uniqueId, unsigned target, unsigned count,
                            int keep, int odd);
int bfcVideoPlaybackRelease(BLUEVELVETC_HANDLE kit, int bufferId);
int bfcVideoPlaybackStart(BLUEVELVETC_HANDLE kit, int step, int loop);
int bfcVideoPlaybackStop(BLUEVELVETC_HANDLE kit, int wait, int flush);
// The next output interrupt of the output set up on the instance (two fields a frame).
int bfcWaitVideoOutputSync(BLUEVELVETC_HANDLE kit, int updateType, unsigned* fieldCount);
// Writes into the frame store of the instance's output: target = buffer id | 0x1000 or 0x6000
// picture, | 0x41000 or 0x46000 HANC, | 0x31000 VANC.
int bfcDmaWriteToCardAsync(BLUEVELVETC_HANDLE kit, void* data, unsigned size, BFC_SYNC_INFO sync, unsigned target,
                           unsigned offset);
// The card shows the buffer of `target` (its low 12 bits) from the next output interrupt.
int bfcRenderBufferUpdate(BLUEVELVETC_HANDLE kit, unsigned target);

// Mode information: 0 for a mode the kit does not know.
unsigned bfcGetVideoWidth(int mode, int updateType);
unsigned bfcGetVideoHeight(int mode, int updateType);
unsigned bfcGetVideoBytesPerFrame(int mode, int updateType, int memoryFormat);
unsigned bfcGetVideoBytesPerFrameGolden(int mode, int updateType, int memoryFormat);
unsigned bfcGetVideoBytesPerLineV2(int mode, int memoryFormat);
unsigned bfcGetVancWidth(int mode, int memoryFormat);
unsigned bfcGetVancHeight(int mode, int updateType);
// The VANC buffer's size in bytes.
unsigned bfcGetVancInfo(int mode, int updateType, int value);
// Width, height, frames per second (rounded), 1000/1001 flag and progressive flag.
int bfcUtilsGetFrameInfoForVideoModeExt(int mode, unsigned* width, unsigned* height, unsigned* rate,
                                        unsigned* is1001, unsigned* progressive);
unsigned bfcUtilsGetFpsForVideoMode(int mode);
// Samples a frame of the mode carries at position `sequence` (0-4) of its cadence.
unsigned bfcUtilsGetAudioSamplesPerFrame(int mode, unsigned sequence);
const char* bfcUtilsGetStringForVideoMode(int mode);
const char16_t* bfcUtilsGetWStringForCardType(int type);
const char* bfcUtilsGetStringForReferenceSource(unsigned source);
const char* bfcUtilsGetStringForBFLockSignalType(unsigned type);

// Capture: one input sync per frame on the kit's clock, two fields a frame.
int bfcVideoCaptureStart(BLUEVELVETC_HANDLE kit);
int bfcVideoCaptureStop(BLUEVELVETC_HANDLE kit);
int bfcWaitVideoInputSync(BLUEVELVETC_HANDLE kit, int updateType, unsigned* fieldCount);
int bfcGetCaptureVideoFrameInfoEx(BLUEVELVETC_HANDLE kit, OVERLAPPED* overlapped, BfFrameInfo* info, int compost,
                                  unsigned* inputFifo);
int bfcAutoCaptureCreateInternalBuffers(BLUEVELVETC_HANDLE kit, unsigned count);
int bfcAutoCaptureGetFilledBuffer(BLUEVELVETC_HANDLE kit, int wait, BfAutoBuffer* buffer);
int bfcAutoCaptureReturnBuffer(BLUEVELVETC_HANDLE kit, int bufferId);
int bfcAutoCaptureDestroyInternalBuffers(BLUEVELVETC_HANDLE kit);
// Reads from a captured buffer: target = buffer id | 0x1000 picture, | 0x31000 VANC, | 0x41000 HANC.
int bfcDmaReadFromCardAsync(BLUEVELVETC_HANDLE kit, void* data, unsigned size, BFC_SYNC_INFO sync, unsigned target,
                            unsigned offset);
int bfcDecodeHancFrameEx(BLUEVELVETC_HANDLE kit, int cardType, const unsigned* hanc, BfHancDecode* decode);
// Writes a frame's HANC, in the simulation's own layout, into the buffer the record names: the
// record's timecode words and `samples` sample frames of `channels` interleaved channels of
// `audio` (none for 0 samples). `flags` are the embedded-audio groups (0x5 and up).
int bfcEncodeHancFrameEx(BLUEVELVETC_HANDLE kit, int cardType, const BYTE* record, const void* audio, unsigned channels,
                         unsigned samples, unsigned sampleType, unsigned flags);

// Writes a packet of `words` 10-bit words into VANC line `line` of a v210 VANC buffer whose lines
// are `lineWidth` pixels wide, from sample `offset` on (every sample for the SD data stream, the
// luma samples otherwise).
int bfcUtilsVancPktInsert(int cardType, int dataStream, int line, const unsigned short* packet, unsigned words,
                          unsigned* vanc, unsigned offset, unsigned lineWidth);

// Transfers.
BFC_SYNC_INFO bfcSyncInfoCreate(BLUEVELVETC_HANDLE kit);
int bfcSyncInfoWait(BFC_SYNC_INFO sync, unsigned ms);
int bfcSyncInfoDelete(BLUEVELVETC_HANDLE kit, BFC_SYNC_INFO sync);
void* bfAlloc(unsigned size);
void bfFree(unsigned size, void* memory);

// Conversions between two-sample-interleave and square-division pictures of width x height.
BFC_CONVERSION_HANDLE bfcConversionFactory();
void bfcConversionDestroy(BFC_CONVERSION_HANDLE conversion);
int bfcConvert_TsiToSquareDivision_2VUY(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst);
int bfcConvert_SquareDivisionToTsi_2VUY(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst);
int bfcConvert_TsiToSquareDivision_V210(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst);
int bfcConvert_SquareDivisionToTsi_V210(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst);
int bfcConvert_TsiToSquareDivision_ARGB32(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst);
int bfcConvert_SquareDivisionToTsi_ARGB32(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst);
int bfcConvert_TsiToSquareDivision_RGB(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst);
int bfcConvert_SquareDivisionToTsi_RGB(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst);
// Standard-definition 4:2:2 pictures (2VUY: U Y V Y, YUVS: Y U Y V) as 8-bit RGBA (R, G, B, A
// bytes), BT.601 video range.
int bfcConvert_2VUYTo8bitRGBA(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst, int, int);
int bfcConvert_YUVSTo8bitRGBA(BFC_CONVERSION_HANDLE c, unsigned w, unsigned h, const void* src, void* dst, int, int);

}  // extern "C"

// The simulated DekTec kit: the calls, records and numbers the DekTec workers use, answered by
// cards that exist only in this process (configured by the JSON file named in CORVANE_DEKTEC_CONFIG,
// or by DtKitControl.h in tests).
//
// A card channel is found by the hardware scan, attached through DtDevice by serial number and moved
// frame by frame through a matrix process: one row per process, attached to an input or an output
// port, a callback per frame on the kit's own thread at the standard's pace.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace DtKit {
namespace Sim {
struct Runner;
}

using DTAPI_RESULT = unsigned int;

// Results. 0 is success; the failures are the kit's own numbers.
inline constexpr DTAPI_RESULT DTAPI_OK = 0;
inline constexpr DTAPI_RESULT DTAPI_E = 0x1000;
inline constexpr DTAPI_RESULT DTAPI_E_FAILED = DTAPI_E + 1;          // a failure asked for by a test
inline constexpr DTAPI_RESULT DTAPI_E_NOT_ATTACHED = DTAPI_E + 2;
inline constexpr DTAPI_RESULT DTAPI_E_NO_SUCH_DEVICE = DTAPI_E + 3;
inline constexpr DTAPI_RESULT DTAPI_E_INVALID_ARG = DTAPI_E + 4;
inline constexpr DTAPI_RESULT DTAPI_E_NOT_SUPPORTED = DTAPI_E + 5;
inline constexpr DTAPI_RESULT DTAPI_E_NO_SIGNAL = DTAPI_E + 6;
inline constexpr DTAPI_RESULT DTAPI_E_IN_USE = DTAPI_E + 7;
inline constexpr DTAPI_RESULT DTAPI_E_NOT_CONFIGURED = DTAPI_E + 8;
inline constexpr DTAPI_RESULT DTAPI_E_STARTED = DTAPI_E + 9;
inline constexpr DTAPI_RESULT DTAPI_E_BUF_TOO_SMALL = DTAPI_E + 10;

// Channel types of a hardware function (bits).
inline constexpr int DTAPI_CHAN_INPUT = 1;
inline constexpr int DTAPI_CHAN_OUTPUT = 2;

// Hardware categories.
inline constexpr int DTAPI_CAT_PCI = 0;
inline constexpr int DTAPI_CAT_USB = 1;
inline constexpr int DTAPI_CAT_NW = 3;

// The capability numbers the workers test: 53 standard detection on the port, 54 the matrix API.
inline constexpr int DTAPI_CAP_VIDSTD = 53;
inline constexpr int DTAPI_CAP_MATRIX = 54;

// A set of capability numbers (0 to 127).
class DtCaps {
 public:
  DtCaps() = default;
  // The set holding the one capability `number` (empty outside 0..127).
  explicit DtCaps(int number);
  DtCaps operator|(const DtCaps& other) const;
  DtCaps operator&(const DtCaps& other) const;
  bool operator==(const DtCaps& other) const { return m_Bits[0] == other.m_Bits[0] && m_Bits[1] == other.m_Bits[1]; }
  bool IsEmpty() const { return m_Bits[0] == 0 && m_Bits[1] == 0; }
  bool Has(int number) const;
  // "CAP53 CAP54" style text of the numbers in the set ("NONE" when empty).
  std::string ToString() const;

 private:
  uint64_t m_Bits[2] = {0, 0};
};

// One card channel as the scan reports it.
struct DtHwFuncDesc {
  int m_Category = 0;
  long long m_Serial = 0;
  int m_TypeNumber = 0;
  int m_SubType = 0;
  int m_ChanType = 0;  // DTAPI_CHAN_INPUT | DTAPI_CHAN_OUTPUT
  DtCaps m_Flags;
  int m_IndexOnDvc = 0;  // channel index on the card
  int m_Port = 0;        // port number for the port calls
};

// Fills at most `maxEntries` descriptors of the configured cards' channels.
DTAPI_RESULT DtapiHwFuncScan(int maxEntries, int& numEntries, DtHwFuncDesc* descs);

// The IO configuration group of the IO standard, and the IO standard values (the value names the
// link, the sub-value the video standard).
inline constexpr int DTAPI_IOCONFIG_IOSTD = 1;
inline constexpr int DTAPI_IOCONFIG_SDI = 100;
inline constexpr int DTAPI_IOCONFIG_HDSDI = 101;
inline constexpr int DTAPI_IOCONFIG_3GSDI = 102;

// Video standard codes.
inline constexpr int DT_VIDSTD_1080P50 = 50;
inline constexpr int DT_VIDSTD_1080P50B = 51;
inline constexpr int DT_VIDSTD_1080P59_94 = 52;
inline constexpr int DT_VIDSTD_1080P59_94B = 53;
inline constexpr int DT_VIDSTD_1080P60 = 54;
inline constexpr int DT_VIDSTD_1080P60B = 55;
inline constexpr int DT_VIDSTD_1080I50 = 61;
inline constexpr int DT_VIDSTD_1080I59_94 = 62;
inline constexpr int DT_VIDSTD_1080I60 = 63;
inline constexpr int DT_VIDSTD_1080P23_98 = 64;
inline constexpr int DT_VIDSTD_1080P24 = 65;
inline constexpr int DT_VIDSTD_1080P25 = 66;
inline constexpr int DT_VIDSTD_1080P29_97 = 67;
inline constexpr int DT_VIDSTD_1080P30 = 68;
inline constexpr int DT_VIDSTD_1080PSF25 = 71;
inline constexpr int DT_VIDSTD_1080PSF29_97 = 72;
inline constexpr int DT_VIDSTD_1080PSF30 = 73;
inline constexpr int DT_VIDSTD_720P50 = 79;
inline constexpr int DT_VIDSTD_720P59_94 = 80;
inline constexpr int DT_VIDSTD_720P60 = 81;
inline constexpr int DT_VIDSTD_525I59_94 = 82;
inline constexpr int DT_VIDSTD_625I50 = 83;

DTAPI_RESULT DtapiIoStd2VidStd(int value, int subValue, int& vidStd);
DTAPI_RESULT DtapiVidStd2IoStd(int vidStd, int& value, int& subValue);
// Text of a result code.
const char* DtapiResult2Str(DTAPI_RESULT result);

// A card, attached by serial number.
class DtDevice {
 public:
  DtDevice() = default;
  ~DtDevice();
  DtDevice(const DtDevice&) = delete;
  DtDevice& operator=(const DtDevice&) = delete;

  DTAPI_RESULT AttachToSerial(long long serial);
  DTAPI_RESULT Detach();
  bool IsAttached() const;
  long long Serial() const { return m_Serial; }
  // Whether the port has every capability of `caps`.
  bool HasCaps(int port, const DtCaps& caps) const;
  // The IO standard of the signal at an input port (DTAPI_E_NO_SIGNAL without one).
  DTAPI_RESULT DetectIoStd(int port, int& value, int& subValue);
  // Group DTAPI_IOCONFIG_IOSTD sets the port's video standard; the last two are unused.
  DTAPI_RESULT SetIoConfig(int port, int group, int value, int subValue, long long parXtra0 = -1,
                           long long parXtra1 = -1);

 private:
  long long m_Serial = -1;
};

// A port of an attached card for the matrix.
class DtMxPort {
 public:
  DTAPI_RESULT AddPhysicalPort(DtDevice* device, int port, int portIndex = 0, int reserved = 0);
  long long Serial() const { return m_Serial; }
  int Port() const { return m_Port; }
  const DtDevice* Device() const { return m_pDevice; }

 private:
  long long m_Serial = -1;
  int m_Port = -1;
  const DtDevice* m_pDevice = nullptr;
};

// What a row moves: video as 8-bit UYVY (interlaced standards as two field buffers), audio at
// 48 kHz in 32-bit samples (read as services of channel pairs on input; the listed channels on output).
inline constexpr int DT_PXFMT_UYVY422_8B = 1;
struct DtMxRowConfig {
  bool m_Enable = false;
  int m_RowSize = 1;  // frames per callback
  struct {
    bool m_Enable = false;
    int m_PixelFormat = DT_PXFMT_UYVY422_8B;
    bool m_Fields = true;  // interlaced standards as separate fields
  } m_Video;
  struct {
    bool m_Enable = false;
    int m_SampleRate = 48000;
    int m_BitsPerSample = 32;
    std::vector<int> m_OutChannels;  // output: the channels the row carries
  } m_Audio;
  bool m_AncEnable = false;
};

// One buffer of a frame's video: a field of an interlaced standard or a plane of a progressive one.
// An output's callback may point a buffer at lines of its own instead of writing the card's (m_pBuf,
// m_Stride, m_BufSize; m_Width and m_NumLines stay): the card plays them without a copy, and they
// must stay as they are until the process's next callback or its stop. Every callback finds the
// card's own buffers in place again.
struct DtMxVideoBuf {
  unsigned char* m_pBuf = nullptr;
  int m_BufSize = 0;
  int m_Width = 0;
  int m_NumLines = 0;
  int m_Stride = 0;
};

struct DtMxVideo {
  bool m_Interlaced = false;
  DtMxVideoBuf m_Fields[2];  // interlaced: field 1 and field 2
  std::vector<DtMxVideoBuf> m_Planes;  // progressive
};

class DtMxAudio;

// An audio service: a pair of channels (input), or what the output writes (output).
struct DtMxAudioService {
  bool m_Enabled = false;
  std::vector<int> m_Channels;
  int m_BitsPerSample = 32;
  int m_SampleRate = 48000;
  // Output: takes the service's settings.
  DTAPI_RESULT Init();

 private:
  friend class DtMxAudio;
  DtMxAudio* m_pOwner = nullptr;
};

struct DtMxAudioChannel {
  DtMxAudioService* m_pService = nullptr;  // owning service
  int m_NumSamplesHint = 0;                // samples the card wants (output) or holds (input)
  int* m_pBuf = nullptr;                   // m_BufSize samples
  int m_BufSize = 0;
  int m_NumValid = 0;                      // samples written (output) or present (input)
};

class DtMxAudio {
 public:
  std::vector<DtMxAudioService> m_Services;
  std::vector<DtMxAudioChannel> m_Channels;

  // Input: copies the service's samples, its channels interleaved, at `bits` per sample, into `buf`
  // of `numBytes` (in: room, out: bytes written). Stops at the room.
  DTAPI_RESULT GetAudio(int service, unsigned char* buf, int& numBytes, int bits);
  // Output: takes the channels' written samples as the frame's channel status.
  DTAPI_RESULT UpdateChannelStatus();

 private:
  friend struct Sim::Runner;
  void Bind();  // points the services at this record
};

struct DtMxFrameStatus {
  int m_Invalid = 0;  // non-zero: the frame is invalid
  bool m_TimestampValid = false;
  long long m_Timestamp = 0;  // 100-ns units on the kit's clock
  int m_NumDropped = 0;      // frames lost before this one
};

struct DtMxFrame {
  DtMxFrameStatus m_Status;
  DtMxVideo m_Video;
  DtMxAudio m_Audio;
};

// A callback's data: one frame per row (the kit's rows are 1 frame each).
struct DtMxData {
  long long m_Frame = 0;  // running frame number of the process
  std::vector<DtMxFrame*> m_Rows;
};

using DtMxCallbackFunc = void (*)(void* context, DtMxData* data);

class DtMxProcess {
 public:
  DtMxProcess();
  ~DtMxProcess();
  DtMxProcess(const DtMxProcess&) = delete;
  DtMxProcess& operator=(const DtMxProcess&) = delete;

  DTAPI_RESULT AttachRowToInput(int row, DtMxPort& port);
  DTAPI_RESULT AttachRowToOutput(int row, DtMxPort& port, int delay = 0);
  DTAPI_RESULT SetRowConfig(int row, const DtMxRowConfig& config);
  DTAPI_RESULT AddMatrixCbFunc(DtMxCallbackFunc func, void* context);
  // The callback's time budget in frames and the frames the output lags behind the callback.
  DTAPI_RESULT GetDefaultCallbackTiming(double& time, int& delayFrames);
  DTAPI_RESULT Start();
  DTAPI_RESULT Stop();
  DTAPI_RESULT Reset();

  struct Impl;

 private:
  Impl* m_pImpl;
};

}  // namespace DtKit

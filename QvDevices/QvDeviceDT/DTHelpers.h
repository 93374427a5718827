// The routines both DekTec workers share: naming and filtering of card channels, the two
// video-standard tables, and the copies of picture and sound between system frames and the kit's
// matrix frames. The copies run on the kit's callback thread and touch only the buffers given.
#pragma once
#include <string>
#include <vector>

#include "Audio/VxAudioBase.h"
#include "Base/VxLog.h"
#include "Devices/VxDeviceWorkers.h"
#include "DtKit.h"
#include "TypeLib/VxTypes.h"

namespace DTHelpers {

inline constexpr int kNameChars = 512;
inline constexpr int kMaxScan = 30;
// The scratch area of one frame's input audio.
inline constexpr int kAudioScratchBytes = 128128;

// Names the channel `index` of the scan ("DekTec DTA-1000B(1) Ch 0") into `name` when it has a
// wanted channel type (1 input, 2 output) and the matrix capability; appends its serial number to
// `accepted`. False for a channel that is not used.
bool GetDeviceDescr(char16_t (&name)[kNameChars], const DtKit::DtHwFuncDesc* descs, int index,
                    std::vector<long long>& accepted, int wantedType);

// One usable channel of the scan with its name.
struct ScannedChannel {
  std::u16string name;
  DtKit::DtHwFuncDesc desc;
};
// The usable channels of a kind (1 input, 2 output) in scan order; false (logged) when the scan
// fails. `function` names the caller in the log lines.
bool ScanChannels(int wantedType, const char* function, std::vector<ScannedChannel>* channels);
void ChannelListed(const char* function, int number, const DtKit::DtHwFuncDesc& desc, const char16_t* direction);

// EnumDevicesXML of a DekTec worker class: one worker per usable channel of the kind, each told its
// channel (Worker::ChannelSet) and listed with the line "DekTec Device %d Ch %d initialized for
// <direction>. Caps: %hs".
template <class Worker>
int EnumChannels(const CAutoObj<IVxNode>& node, CVxDeviceMap<Worker>* map, int wantedType, const char* function,
                 const char16_t* direction) {
  VX_ASSERT_TEXT_AT("QvDevices\\QvDeviceDT\\DTHelpers", map && !node.IsEmpty(), "_pMapDevices && _pXMLProps");
  return EnumDevicesFill<Worker>(node, map, [&](auto& found) {
    std::vector<ScannedChannel> channels;
    if (!ScanChannels(wantedType, function, &channels)) return false;
    for (const auto& [name, desc] : channels) {
      CAutoObj<Worker> worker(new Worker());
      worker.Peek()->ChannelSet(desc.m_Serial, desc.m_Port, desc.m_IndexOnDvc);
      ChannelListed(function, static_cast<int>(found.size()) + 1, desc, direction);
      found.emplace_back(CComBSTR(name.c_str()), worker);
    }
    return true;
  });
}

// Row 0 as both workers configure it: one frame per callback, 8-bit UYVY with separate fields,
// 48 kHz 32-bit sound (an output's on channels 0 to 3).
DtKit::DtMxRowConfig RowConfig(bool output);

// The kit's video standard of a format, -1 (logged) for a format the cards do not play.
int VxVidFormat2VidStd(eVxVideoFormat format);
// The format of a kit standard; without capability 53 on the port an assertion and eVxVF_Custom.
eVxVideoFormat VidStd2VxVidFormat(int vidStd, bool hasVidStdCaps);

// Copies a system picture (UYVY) into the kit frame's field or plane buffers; a picture that does
// not fit is skipped whole with a log line, leaving the card's buffers as they were.
void CombineOutputVideo(DtKit::DtMxVideo& video, const BYTE* src, size_t srcBytes, const VX_VID_PROPS* props);
// Points the kit frame's buffers at the system picture itself when its lines are every line of the
// card's buffers (NTSC's field 1 has a line more than the picture gives it): the card plays it without
// a copy, and the caller keeps the picture unchanged until the kit's next callback. False, nothing
// changed, for a picture that is copied instead.
bool LendOutputVideo(DtKit::DtMxVideo& video, const BYTE* src, size_t srcBytes, const VX_VID_PROPS* props);

// Gathers the enabled services' samples into `dst` (of `dstBytes`), interleaved at the format's
// channel count; sets the format's channel count to the channels written. Samples per channel, the
// bytes through `bytes`; 0 when no channel was written.
LONG CombineInputAudio(DtKit::DtMxAudio& audio, BYTE* dst, size_t dstBytes, VX_AUD_PROPS* props, LONG* bytes);

// Buffers the frame's sound (at least 4 channels, 48 kHz) and fills the card's channels with as many
// samples as the card wants, as 32-bit integers (full scale saturates); what was written leaves the
// buffer.
void CombineOutputAudio(DtKit::DtMxAudio& audio, const BYTE* src, LONG srcBytes, const VX_AUD_PROPS* props,
                        VxAudioBuffer2* buffer);

// One float sample as the card's 32-bit integer: scaled by 2^31, rounded to nearest even, held in range.
INT FloatToCard(float sample);

}  // namespace DTHelpers

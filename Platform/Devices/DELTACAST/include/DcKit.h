// The simulated DELTACAST kit: the board, stream, slot, audio and IP calls the DELTACAST module
// makes, with the identifiers and values its callers pass. Every call returns a kit status, 0 on
// success, except the two audio size calls, which return their count. Handles are the kit's own.
#pragma once
#include "windows.h"

// Kit statuses the module tests or the simulation answers with.
enum DcKitStatus : ULONG {
  DC_STATUS_OK = 0,
  DC_STATUS_FAILED = 2,
  DC_STATUS_NOT_FOUND = 5,
  DC_STATUS_BAD_ARGUMENT = 6,
  DC_STATUS_INVALID_POINTER = 7,
  DC_STATUS_INVALID_HANDLE = 8,
  DC_STATUS_INVALID_STREAM = 10,
  DC_STATUS_INCOHERENT_BOARD = 13,
  DC_STATUS_CHANNEL_USED = 17,
  DC_STATUS_STREAM_USED = 18,
  DC_STATUS_TIMEOUT = 22,
  DC_STATUS_NOT_RUNNING = 23,
  DC_STATUS_BAD_INPUT = 24,
  DC_STATUS_ALREADY_LOCKED = 26,
  DC_STATUS_ALREADY_UNLOCKED = 27,
};

// Board properties the simulation answers from its configuration.
enum DcKitBoardProperty : ULONG {
  DC_BP_BOARD_TYPE = 0x1000004,
  DC_BP_E_FLAG = 0x100000B,
  DC_BP_NB_RXCHANNEL = 0x100000D,
  DC_BP_NB_TXCHANNEL = 0x100000E,
  DC_BP_RX0_TYPE = 0x100001B,   // RX0-3; RX4-7 from 0x100002B
  DC_BP_RX4_TYPE = 0x100002B,
  DC_BP_TX0_TYPE = 0x100001F,   // TX0-3; TX4-7 from 0x1000037
  DC_BP_TX4_TYPE = 0x1000037,
  DC_BP_RX0_STANDARD = 0x2000000,  // standard detected on RXn: 0x2000000 + n
  VHD_SDI_BP_RX0_CLOCK_DIV = 0x200000A,  // RX0-3; RX4-7 from 0x200001C
  DC_BP_RX4_CLOCK_DIV = 0x200001C,
  VHD_SDI_BP_GENLOCK2_CIRCUITRY = 0x2000021,
  DC_BP_UDP_PORT = 0x5000001,
};
// Board capabilities.
enum DcKitBoardCapability : ULONG {
  DC_BC_NB_BYPASS_RELAYS = 0x1000007,
};
// Stream properties the simulation answers itself; every other one is stored as written.
enum DcKitStreamProperty : ULONG {
  DC_SP_SLOTS_COUNT = 0x1000005,
  DC_SP_SLOTS_DROPPED = 0x1000006,
  VHD_SDI_SP_VIDEO_STANDARD = 0x2000001,
  DC_SP_IP_VIDEO_STANDARD = 0xC000000,
  DC_SP_IP_SAMPLING = 0xC000001,
  DC_SP_IP_DEPTH = 0xC000002,
};
// Stream properties of HDMI, DVI and DisplayPort receive streams: the DV mode and the active
// picture of the input, answered from the input whatever the module wrote.
enum DcKitDvProperty : ULONG {
  VHD_DV_SP_MODE = 0x10000000,
  DC_DV_SP_ACTIVE_WIDTH = 0x10000001,
  DC_DV_SP_ACTIVE_HEIGHT = 0x10000002,
  DC_DV_SP_INTERLACED = 0x10000003,
  DC_DV_SP_REFRESH_RATE = 0x10000004,
};
// The receive status of RX0-3 (RX4-7 from 0x1000027): bit value 2 while the receiver is unlocked.
inline constexpr ULONG DC_BP_RX0_STATUS = 0x1000013;
inline constexpr ULONG DC_BP_RX4_STATUS = 0x1000027;
inline constexpr ULONG DC_RX_STATUS_UNLOCKED = 2;

// Ethernet port properties of IP boards: the port's address, mask and gateway.
enum DcKitEthernetProperty : ULONG {
  DC_EP_IP_ADDRESS = 5,
  DC_EP_SUBNET_MASK = 8,
  DC_EP_GATEWAY = 9,
};

// The video standard the kit reports when it knows none.
inline constexpr ULONG DC_STANDARD_UNKNOWN = 55;
// Audio buffer formats and channel modes.
inline constexpr ULONG DC_AF_16BITS = 1;
inline constexpr ULONG VHD_AM_MONO = 1;
inline constexpr ULONG DC_AM_STEREO = 2;

// The audio-info record: 4 groups of 4 channels.
struct DC_AUDIO_CHANNEL {
  ULONG Mode;
  ULONG BufferFormat;
  ULONG DataSize;
  BYTE* pData;
};
struct DC_AUDIO_GROUP {
  DC_AUDIO_CHANNEL pAudioChannels[4];
};
struct DC_AUDIO_INFO {
  DC_AUDIO_GROUP pAudioGroups[4];
};

// An ancillary packet of a slot: DID, SDID (DBN for DID bit 7 set), data count and the user words
// (their low 8 bits are the data bytes).
struct DC_ANC_PACKET {
  BYTE DataID;
  BYTE SecondaryDataIDOrDBN;
  BYTE DataCount;
  USHORT* pUserWords;
};

// The timecode record: the source to read and the record's size (48) in, the time and the field
// flag out.
struct DC_TIMECODE {
  ULONG Source;
  ULONG Size;
  BYTE Hours;
  BYTE Minutes;
  BYTE Seconds;
  BYTE Frames;
  BYTE Field;  // non-zero: the slot is the second field (frame) of a doubled-rate pair
  BYTE Reserved[35];
};

// What VHD_GetDHCPStatus reports: the second word is non-zero once the port holds an address.
struct DC_DHCP_STATUS {
  ULONG State;
  ULONG AddressValid;
};

extern "C" {

// Boards.
ULONG VHD_GetApiInfo(ULONG* apiVersion, ULONG* boardCount);
ULONG VHD_OpenBoardHandle(ULONG boardIndex, HANDLE* board, HANDLE stateChangeEvent, ULONG flags);
ULONG VHD_CloseBoardHandle(HANDLE board);
ULONG VHD_GetBoardProperty(HANDLE board, ULONG property, ULONG* value);
ULONG VHD_SetBoardProperty(HANDLE board, ULONG property, ULONG value);
ULONG VHD_GetBoardCapability(HANDLE board, ULONG capability, ULONG* value);

// Streams. A stream type is reserved by one open handle, across processes.
ULONG VHD_OpenStreamHandle(HANDLE board, ULONG streamType, ULONG processingMode, void* setup, HANDLE* stream,
                           void* overlapped);
ULONG VHD_CloseStreamHandle(HANDLE stream);
ULONG VHD_GetStreamProperty(HANDLE stream, ULONG property, ULONG* value);
ULONG VHD_SetStreamProperty(HANDLE stream, ULONG property, ULONG value);
ULONG VHD_StartStream(HANDLE stream);
ULONG VHD_StopStream(HANDLE stream);

// Slots: one frame each, paced by the kit's frame clock.
ULONG VHD_LockSlotHandle(HANDLE stream, HANDLE* slot);
ULONG VHD_UnlockSlotHandle(HANDLE slot);
ULONG VHD_GetSlotBuffer(HANDLE slot, ULONG bufferIndex, BYTE** buffer, ULONG* size);

// Audio: samples in frame `frameNumber` of a standard at 48 kHz (0 for a standard the kit does not
// know), and bytes per sample of a buffer format in a channel mode (0 for an unknown pair).
ULONG VHD_GetNbSamples(ULONG videoStandard, ULONG clockDivisor, ULONG interfaceKind, ULONG frameNumber);
ULONG VHD_GetBlockSize(ULONG bufferFormat, ULONG channelMode);

// Audio of a locked slot. SDI: every channel of the record with a buffer of at least the slot's
// samples gets them (16-bit mono) and its DataSize set; 31 when a buffer is too small. DV: three
// values (present, sampling, flags), then the interleaved 16-bit PCM of the channels of the mask:
// with a null buffer only its size, else the buffer filled (31 when `size` is too small).
ULONG VHD_SlotExtractAudio(HANDLE slot, DC_AUDIO_INFO* info);
ULONG VHD_GetSlotDvAudioInfo(HANDLE slot, ULONG* present, ULONG* sampling, ULONG* flags);
ULONG VHD_SlotExtractDvPCMAudio(HANDLE slot, ULONG format, ULONG channelMask, BYTE* buffer, ULONG* size);

// Ancillary data of a locked slot: the number of packets on a line (the one call besides the audio
// sizes that answers a count, 0 for a bad slot), and packet `index` of the line (the kit's own
// record, valid while the slot is locked; 5 when there is none).
ULONG VHD_SlotAncGetNbPackets(HANDLE slot, int line, ULONG sd);
ULONG VHD_SlotAncGetPacket(HANDLE slot, int line, ULONG sd, ULONG index, DC_ANC_PACKET** packet);
// The timecode of source `record->Source` in a locked slot; 5 when the input carries none there.
ULONG VHD_SlotExtractTimecode(HANDLE slot, DC_TIMECODE* record);

// What an output slot carries besides its picture, given while the slot is locked: the audio of
// every channel whose mode is set (DataSize bytes of 16-bit samples), a timecode, line-21 captions
// (a 108-byte record: the kind word at byte 12, the pairs from byte 16), ancillary packets
// allocated for a data count and inserted on a line (position -1 appends).
ULONG VHD_SlotEmbedAudio(HANDLE slot, DC_AUDIO_INFO* info);
ULONG VHD_SlotEmbedTimecode(HANDLE slot, DC_TIMECODE* record);
ULONG VHD_SlotEmbedClosedCaptions(HANDLE slot, void* record);
ULONG VHD_SlotAncAllocatePacket(HANDLE slot, BYTE dataCount, DC_ANC_PACKET** packet);
ULONG VHD_SlotAncInsertPacket(HANDLE slot, int line, ULONG sd, int position, DC_ANC_PACKET* packet);
// Re-arms the bypass relays' watchdog.
ULONG VHD_RearmWatchdog(HANDLE board);

// IP boards.
ULONG VHD_EnableDHCP(HANDLE board, ULONG ethPort);
ULONG VHD_DisableDHCP(HANDLE board, ULONG ethPort);
ULONG VHD_GetDHCPStatus(HANDLE board, ULONG ethPort, DC_DHCP_STATUS* status);
ULONG VHD_GetEthernetPortProperty(HANDLE board, ULONG ethPort, ULONG property, ULONG* value);
ULONG VHD_SetEthernetPortProperty(HANDLE board, ULONG ethPort, ULONG property, ULONG value);
ULONG VHD_JoinMulticastGroup(HANDLE board, ULONG index, ULONG address);
ULONG VHD_ST2110_20_AutoDetect(HANDLE stream, ULONG property, ULONG* value);

}  // extern "C"

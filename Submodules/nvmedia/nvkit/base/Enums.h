// The reflected enums of the framework's types: object kinds and media types, colour properties,
// field orders, rate control, packet flags, picture types, media flags, side-data types, handler
// categories; and the handler states with their names.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "nvkit/base/EnumReflector.h"

namespace nvkit {

// Object kinds in the low bits, media types from 0x100.
NVENUM(NvObjectType, int32_t,
       None = 0, Chunk = 1, Props = 2, Packet = 4 | Props, Frame = 8 | Props, ObjectTypes = 0xF,
       Audio = 0x100, Video = 0x200, Subtitle = 0x400, Data = 0x800, AV = Audio | Video,
       AudioS = Audio | Subtitle, VideoS = Video | Subtitle, AVS = AV | Subtitle, AllMediaTypes = 0xF00,
       PropsAudio = Props | Audio, PropsVideo = Props | Video, PropsSubtitle = Props | Subtitle,
       PropsData = Props | Data, PropsAV = Props | AV,
       ChunkAudio = Chunk | Audio, ChunkVideo = Chunk | Video, ChunkSubtitle = Chunk | Subtitle,
       ChunkData = Chunk | Data, ChunkAV = Chunk | AV,
       PacketAudio = Packet | Audio, PacketVideo = Packet | Video, PacketSubtitle = Packet | Subtitle,
       PacketData = Packet | Data, PacketAV = Packet | AV,
       FrameAudio = Frame | Audio, FrameVideo = Frame | Video, FrameSubtitle = Frame | Subtitle,
       FrameData = Frame | Data, FrameAV = Frame | AV);

// Numbered as the colour primaries code points of ITU-T H.273, so the values must not be shifted.
// Two values carry a second name: 10 reads back as SMPTE428, the first declared, while FromName
// accepts SMPTEST428_1 as well.
NVENUM(ColorPrimaries, int32_t,
       RESERVED0 = 0, BT709 = 1, UNSPECIFIED = 2, RESERVED = 3, BT470M = 4, BT470BG = 5, SMPTE170M = 6,
       SMPTE240M = 7, FILM = 8, BT2020 = 9, SMPTE428 = 10, SMPTEST428_1 = SMPTE428, SMPTE431 = 11,
       SMPTE432 = 12, EBU3213 = 22, JEDEC_P22 = EBU3213);

// Also H.273 code points. The aliases for 16 and 17 follow their main names, because a value's
// text is the first name declared for it; swapping them would change the text but not the number.
NVENUM(ColorTransferCharacteristic, int32_t,
       RESERVED0 = 0, BT709 = 1, UNSPECIFIED = 2, RESERVED = 3, GAMMA22 = 4, GAMMA28 = 5, SMPTE170M = 6,
       SMPTE240M = 7, LINEAR = 8, LOG = 9, LOG_SQRT = 10, IEC61966_2_4 = 11, BT1361_ECG = 12,
       IEC61966_2_1 = 13, BT2020_10 = 14, BT2020_12 = 15, SMPTE2084 = 16, SMPTEST2084 = SMPTE2084,
       SMPTE428 = 17, SMPTEST428_1 = SMPTE428, ARIB_STD_B67 = 18);

// Matrix coefficients in H.273 numbering. Here 0 is RGB and not "unknown", so a zeroed field
// claims RGB; a field without information needs UNSPECIFIED, which is 2.
NVENUM(ColorSpace, int32_t,
       RGB = 0, BT709 = 1, UNSPECIFIED = 2, RESERVED = 3, FCC = 4, BT470BG = 5, SMPTE170M = 6,
       SMPTE240M = 7, YCGCO = 8, YCOCG = YCGCO, BT2020_NCL = 9, BT2020_CL = 10, SMPTE2085 = 11,
       CHROMA_DERIVED_NCL = 12, CHROMA_DERIVED_CL = 13, ICTCP = 14);

// Unlike the three enums above, 0 does mean unspecified. MPEG is the limited range (8-bit luma 16
// to 235), JPEG the full one (0 to 255).
NVENUM(ColorRange, int32_t, UNSPECIFIED = 0, MPEG = 1, JPEG = 2);

// Each position is one above the chroma_sample_loc_type of H.264 and HEVC, where left is 0, since
// 0 is taken by UNSPECIFIED.
NVENUM(ChromaLocation, int32_t,
       UNSPECIFIED = 0, LEFT = 1, CENTER = 2, TOPLEFT = 3, TOP = 4, BOTTOMLEFT = 5, BOTTOM = 6);

// Counts from 1 to 5, so a zeroed field matches no member and its text is the fallback.
NVENUM(eNvFieldsOrder, int32_t,
       Progressive = 1, TopFirst, BottomFirst, TopCoded_BottomDisplay, BottomCoded_TopDisplay);

// Only the first value is written out; the rest count up to kLiveWithOwnClock = 3, so a member
// inserted in the middle renumbers those after it.
NVENUM(RateControl, int32_t, kFileStream = 0, kMasterFileStream, kLiveStream, kLiveWithOwnClock);

// The single flags are separate bits. Combinations are declared by name because the reflector
// looks up whole values and does not split them into bits: Key | Corrupt is 3 and reads
// "KeyCorrupt", but Key | Disposable is 17, has no member and gets the fallback text.
NVENUM(PacketFlags, int32_t,
       None = 0, Key = 0x1, Corrupt = 0x2, Discard = 0x4, Trusted = 0x8, Disposable = 0x10,
       KeyDiscard = Key | Discard, KeyDiscardCorrupt = Key | Discard | Corrupt, KeyCorrupt = Key | Corrupt,
       DiscardCorrupt = Discard | Corrupt, TrustedCorrupt = Trusted | Corrupt,
       DisposableCorrupt = Disposable | Corrupt, TrustedKeyDiscard = Trusted | Key | Discard,
       TrustedKeyDiscardCorrupt = Trusted | Key | Discard | Corrupt, TrustedKeyCorrupt = Trusted | Key | Corrupt,
       TrustedDiscardCorrupt = Trusted | Discard | Corrupt,
       TrustedDisposableCorrupt = Trusted | Disposable | Corrupt);

// Counts up from None = 0 to TypeBI = 7, the same order as FFmpeg's picture types; a new member
// belongs at the end.
NVENUM(PictureType, int32_t, None = 0, TypeI, TypeP, TypeB, TypeS, TypeSI, TypeSP, TypeBI);

// Bits without named combinations: kEndOfStream with kPaused is 5, for which ToText finds no name.
// Key and non-key are two bits, so clearing one does not set the other.
NVENUM(NvMediaFlags, int32_t,
       kRegular = 0, kEndOfStream = 0x1, kDuplicated = 0x2, kPaused = 0x4, kStreamInfo = 0x8,
       kKeyFrame = 0x10, kNonKeyFrame = 0x20);

// Packet side data, numbered as FFmpeg's packet side-data types.
NVENUM(SideDataType, int32_t,
       EMPTY = -1, PALETTE, NEW_EXTRADATA, PARAM_CHANGE, H263_MB_INFO, REPLAYGAIN, DISPLAYMATRIX, STEREO3D,
       AUDIO_SERVICE_TYPE, QUALITY_STATS, FALLBACK_TRACK, CPB_PROPERTIES, SKIP_SAMPLES, JP_DUALMONO,
       STRINGS_METADATA, SUBTITLE_POSITION, MATROSKA_BLOCKADDITIONAL, WEBVTT_IDENTIFIER, WEBVTT_SETTINGS,
       METADATA_UPDATE, MPEGTS_STREAM_ID, MASTERING_DISPLAY_METADATA, SPHERICAL, CONTENT_LIGHT_LEVEL,
       A53_CC, ENCRYPTION_INIT_INFO, ENCRYPTION_INFO, AFD, PRFT, ICC_PROFILE, DOVI_CONF, S12M_TIMECODE,
       DYNAMIC_HDR10_PLUS, IAMF_MIX_GAIN_PARAM, IAMF_DEMIXING_INFO_PARAM, IAMF_RECON_GAIN_INFO_PARAM,
       AMBIENT_VIEWING_ENVIRONMENT, LAST_ENUM_VALUE);

// Frame side data, numbered as FFmpeg's frame side-data types.
NVENUM(FrameSideDataType, int32_t,
       EMPTY = -1, PANSCAN, A53_CC, STEREO3D, MATRIXENCODING, DOWNMIX_INFO, REPLAYGAIN, DISPLAYMATRIX, AFD,
       MOTION_VECTORS, SKIP_SAMPLES, AUDIO_SERVICE_TYPE, MASTERING_DISPLAY_METADATA, GOP_TIMECODE,
       SPHERICAL, CONTENT_LIGHT_LEVEL, ICC_PROFILE, S12M_TIMECODE, DYNAMIC_HDR_PLUS, REGIONS_OF_INTEREST,
       VIDEO_ENC_PARAMS, SEI_UNREGISTERED, FILM_GRAIN_PARAMS, DETECTION_BBOXES, DOVI_RPU_BUFFER,
       DOVI_METADATA, DYNAMIC_HDR_VIVID, AMBIENT_VIEWING_ENVIRONMENT, VIDEO_HINT);

// kUnknown is a real member, so HandlerCategoryName answers "kUnknown" for 0 and its error text
// only outside 0 to 10.
NVENUM(HandlerCategory, int32_t,
       kUnknown = 0, kInputDevice, kDemultiplexer, kDecoder, kEncoder, kMultiplexer, kOutputDevice,
       kProcessor, kContainer, kComplexSource, kComplexDest);

// Handler states; a handler starts in Blank. Named by StateName2, without a reflector.
enum class State : int32_t { Error = 0, Blank = 1, Closed = 2, Closing = 3, WaitForData = 4, Ready = 5, Running = 6 };

// The category's name, or "###HandlerCategory::WrongEnumValue###".
std::string HandlerCategoryName(HandlerCategory category);
// The state's name, or "###State::WrongValue###".
std::string_view StateName2(State state);

}  // namespace nvkit

// The framework's own error codes (category "nvkit_error"), the category of HRESULT codes of the
// component objects ("com_error"), and the one-line text of any error code in log lines.
#pragma once
#include <cstdint>
#include <string>
#include <system_error>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/base/NvResult.h"

namespace nvkit {

NVENUM(NvError, int32_t,
       Ok = 0, Repeat = 1, Pending = 2, GeneralFailure = -1, InvalidArgument = -1000, WrongFormat,
       NotEnoughData, NotInitialized, InitializationFailed, InvalidIndex, NullPointer, WrongMediatype,
       UnsupportedMediatype, OpenFailed, ParseFailed, NoReadyStreams, NotFound, Unexpected, InvalidCast,
       NotRegistered, NotImplemented, WrongStream, DecoderNotFound, TimeGetFailed, BuffersAreFull,
       NotRunning, Stopped, Closed, NotSuitableData, StartError, Disabled, AlreadyStarted, Expired,
       DuplicatedName, DuplicatedUid, AlreadyExists, StreamNotInitialized, MediaNotSuitable,
       MaxCountExceeded, MissedStreamUid, InvalidFlowMode, LinksUsed, AlreadyInit, InvalidMode,
       LinkSourceAfterDest, LinkSourceNotFound, LinkSourceMissed, InBlankState, BlankStateRequired,
       MediaLinkRequired, InvalidWrapperType, WrongHandlerType, MissedFormat, ArrayNodeRequired,
       MapNodeRequired, TypeOrSubtypeMissed, CommandNotFound, CommandNoExecutors, CommandTargetNotFound,
       CommandNullResult, CommandNameMissed, CommandBodyMissed, CommandPathRequired,
       CommandPathNotFound, NotSupportedInSerialMode, NotContainer, NoEventsHanders, EndOfFile,
       StreamFinished, NotSupportChanges, UnwrapFailed, NoInputStreams, NoOutputStreams,
       CommandsNotSupported, CodecNotFound, Timeout, NotReady, RecreationInProgress, Corrupted,
       NotSupported, WrongTarget, PositionRequired, PositionTaken, InvalidItemFlags,
       DurationOrOutRequired, OpenUrlMissed, Busy, Canceled, IsEmpty, StreamBufferIsFull,
       BuffersIsEmpty, StreamBufferIsEmpty, NotPlaying, NetTimeout, WrongStreamUid, AllStreamsAreUsed,
       NoValidStreams, StreamsNotSpecified, NoAutomaticLinks, OperationAborted, CloneAlreadyExist,
       UnsupportedPixelFormat, UnsupportedSampleFormat, WrongState = -893, InvalidChannelLayout,
       WrongPlanesCount, InvalidFormat, OutOfMemory, HasDelayedSamples, EqualSamplesNumberRequired,
       EqualSampleRateRequired, MissedAudioData, WrongOffset, DeviceNotFound, DeviceOpenFailed,
       DeviceStreamOpenFailed, DeviceCouldNotGetFormat, JsonParseFailed, ItemsNotReady,
       MultipleReadersNotSupported, ReadStreamRequired, WrongAccessType, StreamEncoderNotSpecified,
       StreamIgnored, EndOfSegment, TimeBeforePreviousOne, SegmentStartAfterBack, SegmentEndBeforeStart,
       SegmentEndBeforeFront, UncompatibleFlags, PathIsEmpty);

class NvErrorCategory final : public std::error_category {
 public:
  constexpr NvErrorCategory() = default;
  const char* name() const noexcept override;
  // The name of the value as NvError, or "nvkit::NvError(<value>)".
  std::string message(int value) const override;
};

class ComErrorCategory final : public std::error_category {
 public:
  constexpr ComErrorCategory() = default;
  const char* name() const noexcept override;
  // "0x" and the eight upper-case hex digits of the code.
  std::string message(int value) const override;
};

const std::error_category& NvErrorCategoryGet() noexcept;
const std::error_category& ComErrorCategoryGet() noexcept;

std::error_code make_error_code(NvError error) noexcept;
std::error_code make_com_error_code(int32_t hresult) noexcept;

// A failure that must carry a code: the error itself, Unexpected for an empty one.
inline std::error_code OrUnexpected(const std::error_code& error) {
  return error ? error : make_error_code(NvError::Unexpected);
}

// "<category>:<value>(<message>)", with "no_error" as the message of the value 0.
std::string ErrorText(const std::error_code& error);

// A result in log lines: its value, "(empty)", or its error's text.
template <class T>
std::string ResultText(const nvbase::NvResult<T>& result) {
  if (result.HasValue()) return std::to_string(result.Value());
  if (result.KindGet() == nvbase::NvResult<T>::Kind::kEmpty) return "(empty)";
  return ErrorText(result.Error());
}

}  // namespace nvkit

template <>
struct std::is_error_code_enum<nvkit::NvError> : std::true_type {};

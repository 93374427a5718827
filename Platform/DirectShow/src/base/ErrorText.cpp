/*
 * Turns DirectShow result codes into English text for display. A constant table pairs each known
 * code with a literal, and the one function searches it from the top and copies the match into the
 * caller's buffer. The answer is the text length without its terminator, and 0 stands for an
 * unusable buffer, a buffer that is too small or a code without an entry. There is no shared
 * mutable state, so calls need no order or lock.
 */
#include "dshow/errortext.h"

#include "dshow/errors.h"
#include "win/base.h"

namespace {
// One table row. The text points to a string literal that lives as long as the program, so nothing
// here is allocated or freed.
struct ErrorText {
  HRESULT hr;
  const char16_t* text;
};

// The rows need no particular order, since the search compares them one by one; if a code were
// entered twice, the first row would win. Success codes (VFW_S_...) stand beside the errors, so
// finding a text does not mean that the operation failed. General COM codes such as E_FAIL have no
// row. A new code needs only a new row, with its text ended by the literal's own terminator.
constexpr ErrorText kTexts[] = {
    {VFW_E_INVALIDMEDIATYPE, u"The media type is not valid."},
    {VFW_E_INVALIDSUBTYPE, u"The media subtype is not valid."},
    {VFW_E_NEED_OWNER, u"The object can only be created as part of an aggregate."},
    {VFW_E_ENUM_OUT_OF_SYNC, u"The enumerated set changed while it was being enumerated."},
    {VFW_E_ALREADY_CONNECTED, u"A pin of this operation is already connected."},
    {VFW_E_FILTER_ACTIVE, u"The filter is active: the operation needs a stopped filter."},
    {VFW_E_NO_TYPES, u"The pin offers no media types."},
    {VFW_E_NO_ACCEPTABLE_TYPES, u"The two pins have no media type in common."},
    {VFW_E_INVALID_DIRECTION, u"Two pins of the same direction cannot be connected."},
    {VFW_E_NOT_CONNECTED, u"The pin is not connected."},
    {VFW_E_NO_ALLOCATOR, u"No sample buffer allocator is available."},
    {VFW_E_RUNTIME_ERROR, u"A run-time error occurred."},
    {VFW_E_BUFFER_NOTSET, u"No buffer space has been set."},
    {VFW_E_BUFFER_OVERFLOW, u"The buffer is too small."},
    {VFW_E_BADALIGN, u"The buffer alignment is not valid."},
    {VFW_E_ALREADY_COMMITTED, u"The allocator is committed: its properties cannot be changed."},
    {VFW_E_BUFFERS_OUTSTANDING, u"Buffers of the allocator are still in use."},
    {VFW_E_NOT_COMMITTED, u"The allocator is not committed."},
    {VFW_E_SIZENOTSET, u"The allocator's buffer size has not been set."},
    {VFW_E_NO_CLOCK, u"No reference clock is available."},
    {VFW_E_NO_SINK, u"No event sink has been set."},
    {VFW_E_NO_INTERFACE, u"A required interface is not supported."},
    {VFW_E_NOT_FOUND, u"The object or name was not found."},
    {VFW_E_CANNOT_CONNECT, u"No combination of intermediate filters could make the connection."},
    {VFW_E_CANNOT_RENDER, u"No combination of filters could render the stream."},
    {VFW_E_CHANGING_FORMAT, u"The format could not be changed dynamically."},
    {VFW_E_STATE_CHANGED, u"The state changed while the operation ran."},
    {VFW_E_NOT_STOPPED, u"The filter is not stopped."},
    {VFW_E_NOT_PAUSED, u"The filter is not paused."},
    {VFW_E_NOT_RUNNING, u"The filter is not running."},
    {VFW_E_WRONG_STATE, u"The operation is not possible in the current state."},
    {VFW_E_START_TIME_AFTER_END, u"The start time is after the end time."},
    {VFW_E_INVALID_RECT, u"The rectangle is not valid."},
    {VFW_E_TYPE_NOT_ACCEPTED, u"The pin does not accept this media type."},
    {VFW_E_SAMPLE_REJECTED, u"The sample cannot be processed in the current state."},
    {VFW_E_SAMPLE_REJECTED_EOS, u"The sample was rejected: the stream has ended."},
    {VFW_E_DUPLICATE_NAME, u"A filter of this name is already in the graph."},
    {VFW_S_DUPLICATE_NAME, u"A filter of this name was already in the graph: the filter was added under another name."},
    {VFW_E_TIMEOUT, u"The operation timed out."},
    {VFW_E_INVALID_FILE_FORMAT, u"The file format is not valid."},
    {VFW_E_ENUM_OUT_OF_RANGE, u"The list is exhausted."},
    {VFW_E_CIRCULAR_GRAPH, u"The connection would make the graph circular."},
    {VFW_E_NOT_ALLOWED_TO_SAVE, u"Saving is not allowed in the current state."},
    {VFW_E_TIME_ALREADY_PASSED, u"The time has already passed."},
    {VFW_E_ALREADY_CANCELLED, u"The request was already cancelled."},
    {VFW_E_CORRUPT_GRAPH_FILE, u"The saved graph is damaged."},
    {VFW_E_ADVISE_ALREADY_SET, u"An advise link is already set."},
    {VFW_S_STATE_INTERMEDIATE, u"The state change has not completed yet."},
    {VFW_E_NO_ADVISE_SET, u"No advise link is set."},
    {VFW_E_UNKNOWN_FILE_TYPE, u"The file type is not recognised."},
    {VFW_E_CANNOT_LOAD_SOURCE_FILTER, u"The source filter of the file could not be loaded."},
    {VFW_S_PARTIAL_RENDER, u"Some of the streams are in a format that is not supported."},
    {VFW_E_FILE_TOO_SHORT, u"The file is shorter than its headers say."},
    {VFW_E_INVALID_FILE_VERSION, u"The file version is not valid."},
    {VFW_S_SOME_DATA_IGNORED, u"Part of the file was not used."},
    {VFW_S_CONNECTIONS_DEFERRED, u"Some connections could not be made yet and were deferred."},
    {VFW_E_INVALID_CLSID, u"The class identifier is not valid."},
    {VFW_E_INVALID_MEDIA_TYPE, u"The media type is not valid."},
    {VFW_E_SAMPLE_TIME_NOT_SET, u"The sample carries no time stamp."},
    {VFW_S_RESOURCE_NOT_NEEDED, u"The resource is not needed."},
    {VFW_E_MEDIA_TIME_NOT_SET, u"The sample carries no media time."},
    {VFW_E_NO_TIME_FORMAT_SET, u"No time format has been selected."},
    {VFW_E_MONO_AUDIO_HW, u"The audio device does not play mono audio."},
    {VFW_S_MEDIA_TYPE_IGNORED, u"The media type was ignored."},
    {VFW_E_NO_DECOMPRESSOR, u"No decompressor was found for the stream."},
    {VFW_E_NO_AUDIO_HARDWARE, u"No audio device is available."},
    {VFW_S_VIDEO_NOT_RENDERED, u"The video stream could not be rendered."},
    {VFW_S_AUDIO_NOT_RENDERED, u"The audio stream could not be rendered."},
    {VFW_E_UNSUPPORTED_AUDIO, u"The audio format is not supported."},
    {VFW_E_UNSUPPORTED_VIDEO, u"The video format is not supported."},
    {VFW_E_NOT_IN_GRAPH, u"The object is not in a filter graph."},
    {VFW_S_ESTIMATED, u"The value is an estimate."},
    {VFW_E_NO_TIME_FORMAT, u"The time format is not supported."},
    {VFW_E_READ_ONLY, u"The value is read-only."},
    {VFW_E_BUFFER_UNDERFLOW, u"The buffer holds too little data."},
    {VFW_E_UNSUPPORTED_STREAM, u"The stream is not supported."},
    {VFW_E_NO_TRANSPORT, u"The pins support no common transport."},
    {VFW_S_STREAM_OFF, u"The stream is turned off."},
    {VFW_S_CANT_CUE, u"The graph could not cue its data."},
    {VFW_S_NO_STOP_TIME, u"The sample carries a start time only."},
};
}  // namespace

// maxLen counts characters, not bytes, and includes room for the terminator. In the cases that
// return 0 the buffer is left untouched, not even terminated, so callers must check the result
// before they read it.
DWORD AMGetErrorTextW(HRESULT hr, LPWSTR buffer, DWORD maxLen) {
  // Comes first because the copy below writes at least a terminator, which needs a real buffer
  // with room for one character.
  if (!buffer || !maxLen) return 0;
  for (const ErrorText& e : kTexts) {
    // The whole HRESULT is compared, severity bit included, so VFW_E_DUPLICATE_NAME and
    // VFW_S_DUPLICATE_NAME find their separate texts.
    if (e.hr != hr) continue;
    // Counts the characters up to the terminator, which n itself leaves out.
    DWORD n = 0;
    while (e.text[n]) ++n;
    // A text is copied whole or not at all. "The pin is not connected." has 25 characters: maxLen
    // 26 fits and returns 25, while maxLen 25 gives 25 + 1 > 25 and returns 0.
    if (n + 1 > maxLen) return 0;
    // The bound is i <= n, not i < n, so the last step copies the terminator too.
    for (DWORD i = 0; i <= n; ++i) buffer[i] = e.text[i];
    return n;
  }
  // Reached when no row matched. No text is made up for an unknown code, so the caller has to
  // supply its own fallback.
  return 0;
}

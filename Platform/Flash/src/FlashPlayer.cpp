/*
 * Loads a movie, moves its playhead and draws the current frame. Loading inflates the bytes, reads
 * the header, then picks the picture source and fills the variables in Start, so that has to
 * succeed before frames mean anything. Tick advances the playhead through EnterFrame, which
 * applies the script's effects for the frame reached. Draw decodes lazily: it brings the video up
 * to the playhead only when a picture is wanted, and falls back to the generated picture if none
 * can be decoded.
 */
#include "Flash/FlashPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Flash/GeneratedPicture.h"

namespace corvane::flash {

namespace {

// The size of a movie that declares none.
constexpr int kFallbackWidth = 320;
constexpr int kFallbackHeight = 240;
// Used when the header declares no rate; a video opened by URL may still replace it.
constexpr double kFallbackRate = 25.0;

// Returns -1 for a character that is no hex digit, which UrlDecode uses as its test.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A `%` without two hex digits after it is copied as it stands: "%20" gives a space, while "5%"
// and "%zz" stay unchanged.
std::string UrlDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whole numbers come out without a decimal point, 320 as "320", and 29.97 stays "29.97".
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// Returns false so that a caller can report and leave in one statement; `error` may be null.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

// The text is split before it is decoded, so an escaped "%26" or "%3D" inside a value does not act
// as a separator. Only the first `=` of a part splits it: "a=b=c" gives "b=c" for "a". A name
// without `=` gets an empty value, empty parts are skipped, and the last of duplicate names wins.
std::map<std::string, std::string> FlashVarsParse(const std::string& text) {
  std::map<std::string, std::string> vars;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('&', pos);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(pos, end - pos);
    const size_t eq = part.find('=');
    if (!part.empty()) vars[UrlDecode(part.substr(0, eq))] = eq == std::string::npos ? "" : UrlDecode(part.substr(eq + 1));
    pos = end + 1;
  }
  return vars;
}

// The path doubles as the name under which the script table is searched.
bool FlashPlayer::Load(const std::string& path, const std::string& flashVars, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "movie file does not open: " + path);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LoadBytes(bytes, path, flashVars, error);
}

bool FlashPlayer::LoadBytes(const std::vector<uint8_t>& bytes, const std::string& name, const std::string& flashVars,
                            std::string* error) {
  // Inflated once; the header is then read from the uncompressed image.
  if (!SwfMovieInflate(bytes, &m_image, error) || !SwfMovieRead(m_image, &m_movie, error)) return false;
  // The header was read from the inflated image, which no longer shows the compression, so it is
  // taken from the first byte of the original file.
  m_movie.compression = bytes[0] == 'C' ? SwfCompression::Zlib : SwfCompression::None;
  return Start(name, flashVars, error);
}

// The order matters. Size, rate and frame count come from the movie first, since OpenVideo
// overrides them. "play_file" goes before the stream pair, and that before embedded video.
bool FlashPlayer::Start(const std::string& name, const std::string& flashVars, std::string* error) {
  m_script = FlashScriptFor(m_table ? *m_table : FlashScripts(), name);
  m_width = m_movie.width > 0 ? m_movie.width : kFallbackWidth;
  m_height = m_movie.height > 0 ? m_movie.height : kFallbackHeight;
  m_frameRate = m_movie.frameRate > 0 ? m_movie.frameRate : kFallbackRate;
  m_totalFrames = std::max({1, m_movie.frameCount, m_movie.shownFrames});
  m_variables = FlashVarsParse(flashVars);
  const auto file = m_variables.find("play_file");
  const auto server = m_variables.find("rtmp_server");
  const auto stream = m_variables.find("rtmp_path");
  bool ok = true;
  if (file != m_variables.end()) {
    ok = OpenVideo(file->second, false, error);
  } else if (server != m_variables.end() && stream != m_variables.end()) {
    ok = OpenVideo(server->second + "/" + stream->second, true, error);
  } else if (m_movie.video != SwfVideo::None) {
    ok = m_video.OpenMovie(m_image, error);
    if (ok) m_picture = FlashPicture::Video;
  }
  if (!ok) return false;
  // Merged last so that the script's values replace flash variables and published stream
  // properties. The choice of video above is therefore made from the flash variables alone.
  for (const auto& [key, value] : m_script.variables) m_variables[key] = value;
  return true;
}

bool FlashPlayer::OpenVideo(const std::string& url, bool stream, std::string* error) {
  if (!m_video.OpenUrl(url, error)) return false;
  m_picture = FlashPicture::Video;
  m_width = m_video.Width();
  m_height = m_video.Height();
  if (m_video.FrameRate() > 0) m_frameRate = m_video.FrameRate();
  const double duration = m_video.Duration();
  // Ten seconds at 25 frames a second give 250 frames. An unknown duration counts as one frame,
  // and the result never drops below 1, which GotoFrame needs for its clamp.
  m_totalFrames = duration > 0 ? std::max(1, static_cast<int>(std::lround(duration * m_frameRate))) : 1;
  if (stream) PublishStream();
  return true;
}

void FlashPlayer::PublishStream() {
  m_variables["videoProps.width"] = Number(m_width);
  m_variables["videoProps.height"] = Number(m_height);
  m_variables["videoProps.framerate"] = Number(m_frameRate);
  m_variables["videoProps.duration"] = Number(m_video.Duration());
  m_variables["statusProps"] = "NetStream.Play.Start";
}

// Moves the playhead only; the script's calls, "streamEOF" and "stopAt" are handled in EnterFrame,
// which Tick alone calls.
void FlashPlayer::GotoFrame(int frame) { m_frame = std::clamp(frame, 0, m_totalFrames - 1); }

bool FlashPlayer::GotoLabel(const std::string& label) {
  const auto it = m_movie.labels.find(label);
  if (it == m_movie.labels.end()) return false;
  GotoFrame(it->second);
  return true;
}

// With three frames and looping, the playhead goes 0, 1, 2, 0. Without looping, the tick after
// frame 2 clears `m_playing` and leaves the frame alone. A movie of one frame stops even when
// looping, and `*moved` is then false.
std::vector<FlashExternalCall> FlashPlayer::Tick(bool* moved) {
  std::vector<FlashExternalCall> calls;
  const int before = m_frame;
  if (m_playing) {
    if (m_frame + 1 < m_totalFrames) {
      EnterFrame(m_frame + 1, &calls);
    } else if (m_loop && m_totalFrames > 1) {
      EnterFrame(0, &calls);
    } else {
      m_playing = false;
    }
  }
  if (moved) *moved = m_frame != before;
  return calls;
}

void FlashPlayer::EnterFrame(int frame, std::vector<FlashExternalCall>* calls) {
  m_frame = frame;
  if (m_script.streamEof >= 0 && frame >= m_script.streamEof) m_variables["streamEOF"] = "1";
  // An unset "stopAt" is -1, which no frame equals. The calls of the stopping frame are still
  // collected below.
  if (frame == m_script.stopAt) m_playing = false;
  for (const auto& call : m_script.calls)
    if (call.frame == frame) calls->push_back(call);
}

bool FlashPlayer::GetVariable(const std::string& name, std::string* value) const {
  const auto it = m_variables.find(name);
  if (it == m_variables.end()) return false;
  *value = it->second;
  return true;
}

void FlashPlayer::SetVariable(const std::string& name, const std::string& value) { m_variables[name] = value; }

// The request has to match a key of the table character for character; `*response` is written only
// on success.
bool FlashPlayer::CallFunction(const std::string& request, std::string* response) const {
  const auto it = m_script.functions.find(request);
  if (it == m_script.functions.end()) return false;
  *response = it->second;
  return true;
}

// `m_decodedFrame` is the number of the picture held in `m_frameBits`, -1 for none. The decoder
// only runs forward, so going from frame 10 back to 3 rewinds and decodes four pictures, 0 to 3.
bool FlashPlayer::DecodeFrame(int frame) {
  if (frame == m_decodedFrame) return true;
  if (frame < m_decodedFrame && !m_video.Rewind()) return false;
  if (frame < m_decodedFrame) m_decodedFrame = -1;
  m_frameBits.resize(static_cast<size_t>(m_width) * m_height * 4);
  // The last picture stays when the video ends before the movie does.
  while (m_decodedFrame < frame && m_video.NextFrame(m_frameBits.data(), m_width * 4, m_width, m_height))
    ++m_decodedFrame;
  // True as soon as some picture is held, even one earlier than `frame`.
  return m_decodedFrame >= 0;
}

void FlashPlayer::Draw(int left, int top, int right, int bottom, uint8_t* bits, int stride) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, m_width);
  bottom = std::min(bottom, m_height);
  if (left >= right || top >= bottom) return;
  // DecodeFrame runs only for video, and its failure leads to the generated picture instead of an
  // untouched rectangle.
  if (m_picture == FlashPicture::Generated || !DecodeFrame(m_frame)) {
    GeneratedPictureDraw(m_frame, left, top, right, bottom, bits, stride);
    return;
  }
  // Source and target are both addressed from the movie's top left corner, so `bits` stands for
  // the whole movie and not for the clipped rectangle.
  const size_t rowBytes = static_cast<size_t>(right - left) * 4;
  for (int y = top; y < bottom; ++y)
    std::memcpy(bits + static_cast<std::ptrdiff_t>(y) * stride + left * 4,
                m_frameBits.data() + (static_cast<size_t>(y) * m_width + left) * 4, rowBytes);
}

}  // namespace corvane::flash

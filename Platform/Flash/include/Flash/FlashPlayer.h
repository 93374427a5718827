// The movie side of the simulated Flash control: what it loaded, where its playhead stands, its
// variables, and the picture of the current frame. The control's COM side drives it from its timer
// ticks and its IShockwaveFlash calls; this class knows nothing of COM and takes no lock.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Flash/FlashScript.h"
#include "Flash/SwfMovie.h"
#include "Flash/SwfMedia.h"

namespace corvane::flash {

// Where a frame's picture comes from.
enum class FlashPicture {
  Generated,  // the formula of GeneratedPicture.h
  Video,      // embedded video, a Flash video file or a stream, decoded by FFmpeg
};

class FlashPlayer {
 public:
  // Loads the movie file `path` (UTF-8; a player loads one movie) with the flash variables `flashVars` ("a=1&b=2"). A player
  // movie given "play_file" plays that Flash video file; one given "rtmp_server" and "rtmp_path"
  // plays that stream and publishes "videoProps.width", "videoProps.height",
  // "videoProps.framerate", "videoProps.duration" and "statusProps". False, with the reason, when
  // the movie or the video does not open.
  bool Load(const std::string& path, const std::string& flashVars, std::string* error);
  // Loads a movie held in memory (the bytes of the file), named `name` for the script table.
  bool LoadBytes(const std::vector<uint8_t>& bytes, const std::string& name, const std::string& flashVars,
                 std::string* error);
  // The script table a later load looks the movie up in (default: the process's, FlashScripts()).
  void SetScriptTable(const FlashScriptTable* table) { m_table = table; }

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  double FrameRate() const { return m_frameRate; }
  int TotalFrames() const { return m_totalFrames; }
  FlashPicture Picture() const { return m_picture; }
  const SwfMovie& Movie() const { return m_movie; }
  // The uncompressed movie, for a decoder of its sound.
  const std::vector<uint8_t>& Image() const { return m_image; }
  const FlashMovieScript& Script() const { return m_script; }

  int Frame() const { return m_frame; }
  bool Playing() const { return m_playing; }
  bool Loop() const { return m_loop; }
  void SetLoop(bool loop) { m_loop = loop; }
  void Play() { m_playing = true; }
  void Stop() { m_playing = false; }
  // Goes to frame `frame` (0-based; clipped to the movie) without changing whether it plays.
  void GotoFrame(int frame);
  // Goes to the frame of `label`; false for an unknown label.
  bool GotoLabel(const std::string& label);

  // One tick of the frame clock: while playing, the playhead steps one frame (back to 0 after the
  // last when looping, else it stops there; it stops on the script's "stopAt" frame). Returns the
  // external calls of the frame stepped onto; `*moved` tells whether the frame changed.
  std::vector<FlashExternalCall> Tick(bool* moved);

  // Variables: the script's and the flash variables, and what the movie published.
  bool GetVariable(const std::string& name, std::string* value) const;
  void SetVariable(const std::string& name, const std::string& value);
  // The script table's answer to `request`; false when it has none.
  bool CallFunction(const std::string& request, std::string* response) const;

  // Draws the rectangle [left, right) x [top, bottom) of the current frame into the top-down BGRA
  // picture `bits` (premultiplied; rows `stride` bytes apart, row 0 = movie row 0).
  void Draw(int left, int top, int right, int bottom, uint8_t* bits, int stride);

 private:
  bool Start(const std::string& name, const std::string& flashVars, std::string* error);
  bool OpenVideo(const std::string& url, bool stream, std::string* error);
  void PublishStream();
  void EnterFrame(int frame, std::vector<FlashExternalCall>* calls);
  bool DecodeFrame(int frame);

  const FlashScriptTable* m_table = nullptr;
  std::vector<uint8_t> m_image;  // the uncompressed movie
  SwfMovie m_movie;
  FlashMovieScript m_script;
  std::map<std::string, std::string> m_variables;
  SwfMediaDecoder m_video;
  FlashPicture m_picture = FlashPicture::Generated;
  std::vector<uint8_t> m_frameBits;  // the current video picture, Width() x Height() BGRA
  int m_decodedFrame = -1;
  int m_width = 0, m_height = 0;
  double m_frameRate = 0;
  int m_totalFrames = 1;
  int m_frame = 0;
  bool m_playing = true;
  bool m_loop = true;
};

// The flash variables of "a=1&b=%20c" as name -> value, each part URL-decoded.
std::map<std::string, std::string> FlashVarsParse(const std::string& text);

}  // namespace corvane::flash

// What a movie is and how big it is, read from its first bytes before the Flash control gets it:
// an uncompressed or zlib-compressed SWF, an FLV video file (with its AMF0 "onMetaData") or an F4V
// file; for an RTMP stream, the properties its player movie publishes.
#pragma once
#include <cstdint>

#include "Flash/FlashControl.h"
#include "objbase.h"

enum eFlashFileType : int {
  FFT_Unknown = 0,
  FFT_SWF = 1,
  FFT_CompressedSWF = 2,
  FFT_FLV = 3,
  FFT_F4V = 4,
  FFT_StreamPlayer = 5,  // properties of a stream player movie
};

// The movie header record. Reset closes the file and clears every field except the byte blocks;
// a reader leaves the record as far as it got and never marks it valid itself.
struct FlashMovieHeader {
  FlashMovieHeader() = default;
  ~FlashMovieHeader();
  FlashMovieHeader(const FlashMovieHeader&) = delete;
  FlashMovieHeader& operator=(const FlashMovieHeader&) = delete;

  void Reset();
  // Opens the file (shared read, existing only), identifies and reads it, closes it. S_OK (the
  // caller then marks the record valid), S_FALSE when an FLV file yields nothing usable, or an
  // error. `type` is set as soon as the file is identified, also when the rest fails.
  HRESULT ReadFile(LPCWSTR path);
  // The frame-size rectangle, frame rate and frame count of the bytes after an SWF's first 8.
  HRESULT ParseSwfHeader(const BYTE* bytes, DWORD length);
  // Expands a compressed movie of `size` bytes (at least 8) into the output block as an
  // uncompressed image beginning with "FWS", of at least its declared length. The stream must end
  // within the declared length + 248 bytes; the block grows with what it inflates, and a movie
  // declaring more than 64 MB is E_OUTOFMEMORY.
  HRESULT ExpandCompressed(const BYTE* movie, DWORD size);
  // Takes `size` bytes of an uncompressed movie as the output block.
  HRESULT TakeUncompressed(const BYTE* movie, DWORD size);
  // The stream player's "videoProps" variables (type FFT_StreamPlayer, valid on S_OK).
  HRESULT ReadPlayerProperties(IShockwaveFlash* control);

  bool IsVideoFile() const { return type == FFT_FLV || type == FFT_F4V; }

  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD inputBytes = 0;
  bool inflateFinished = false;
  eFlashFileType type = FFT_Unknown;
  BYTE version = 0;
  bool valid = false;
  int width = 0, height = 0;
  DWORD bodyLength = 0, declaredLength = 0;
  double frameRate = 0;
  int frameCount = 0;
  DWORD flvHeaderSize = 0;
  bool hasVideo = false, hasAudio = false;
  int64_t duration = 0;  // 100-ns units

  // The byte blocks: compressed input of a file, and the output (the work buffer of a movie in
  // memory). Zero-filled, one byte for a request of 0.
  BYTE* input = nullptr;
  DWORD inputSize = 0;
  BYTE* output = nullptr;
  DWORD outputSize = 0;

 private:
  HRESULT Identify();
  HRESULT ReadSwf();
  HRESULT ReadFlv();
  HRESULT ReadFlvMetadata(DWORD size);
  HRESULT ReadF4v();
  HRESULT ReadTrack(DWORD content);
  HRESULT Read(void* into, DWORD count, DWORD* got);
  HRESULT ReadExact(void* into, DWORD count);
  HRESULT Skip(DWORD count);
  HRESULT InflateFile();
  HRESULT InflateMovie(const BYTE* body, DWORD size, DWORD room);
  static HRESULT Block(BYTE** block, DWORD* size, size_t wanted);
  static HRESULT Grow(BYTE** block, DWORD* size, size_t wanted);

  void* inflater = nullptr;  // the zlib state while a compressed file is read
};

// The AMF0 size of the value whose marker is at `data[at]` within `size` bytes (the marker
// included); 0 for a value that passes the end or has an unknown marker. Objects and arrays nested
// deeper than 64 set `tooDeep` and give 0.
DWORD Amf0ValueSize(const BYTE* data, DWORD at, DWORD size, bool* tooDeep, int depth = 0);

// The frame form of the virtual capture devices: what a process reading an object's virtual video
// or audio device receives on the device's pipe, and the sending side that never holds the object
// up (a reader that falls behind loses its oldest frames, counted).
//
// A connection starts with the reader's request (VX_VIRTUAL_REQUEST: "VXVD" and the kind it
// wants); from then on the server sends records, each a VX_VIRTUAL_FRAME header followed by the
// bytes of its planes in order (plane i: rowBytes[i] x rows[i] bytes). A picture has one to four
// planes laid out as its VX_AV_PROPS's video format says; a sound record has one plane of PCM
// samples as its audio format says (rows 1). All numbers are little-endian, as in memory here.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "TypeLib/VxTypes.h"
#include "windows.h"

enum class eVxVirtualKind : uint32_t { Picture = 1, Sound = 2 };

inline constexpr uint32_t kVxVirtualRequestMagic = 0x44565856;  // "VXVD"
inline constexpr uint32_t kVxVirtualFrameMagic = 0x52465856;    // "VXFR"
inline constexpr uint32_t kVxVirtualMaxPlanes = 4;
inline constexpr uint64_t kVxVirtualMaxFrameBytes = 1ull << 30;  // a reader refuses larger records

struct VX_VIRTUAL_REQUEST {
  uint32_t magic;
  eVxVirtualKind kind;
};
static_assert(sizeof(VX_VIRTUAL_REQUEST) == 8);

struct VX_VIRTUAL_FRAME {
  uint32_t magic;
  eVxVirtualKind kind;
  uint32_t planes;
  uint32_t reserved;
  uint64_t dropped;  // records this connection lost before this one, in all
  uint32_t rowBytes[kVxVirtualMaxPlanes];
  uint32_t rows[kVxVirtualMaxPlanes];
  VX_TIME time;
  VX_AV_PROPS props;
};
static_assert(sizeof(VX_VIRTUAL_FRAME) == 24 + 32 + 48 + 2144);

// One plane to send: its first row and its layout.
struct VxVirtualPlane {
  const BYTE* data;
  uint32_t rowBytes;
  uint32_t rows;
};

// A record ready to send (header and planes in one block).
std::vector<BYTE> VirtualFrameEncode(eVxVirtualKind kind, const VX_AV_PROPS& props, const VX_TIME& time,
                                     const VxVirtualPlane* planes, uint32_t count);

// A record as a reader receives it.
struct VxVirtualFrame {
  VX_VIRTUAL_FRAME header{};
  std::vector<BYTE> data;  // the planes, one after the other
};
// Reads one record; false at the end of the pipe or on a record that is not of this form.
bool VirtualFrameRead(HANDLE pipe, VxVirtualFrame* frame);
// A reader's end of a device's pipe ("\\.\pipe\<name>"): opens it, trying again while every
// instance is busy, up to `timeoutMs`; INVALID_HANDLE_VALUE with the last error otherwise.
HANDLE VirtualPipeOpen(LPCWSTR path, DWORD timeoutMs);
// Reads or writes exactly `n` bytes; false when the pipe fails first.
bool VirtualPipeRead(HANDLE pipe, void* buffer, size_t n);
bool VirtualPipeWrite(HANDLE pipe, const void* buffer, size_t n);

// Sends records to one reader on a thread of its own. Push never waits for the reader: with
// `capacity` records already waiting, the oldest waiting one is dropped and counted.
class VxVirtualSender {
 public:
  // Takes over `pipe`, a connected server instance of a named pipe.
  VxVirtualSender(HANDLE pipe, size_t capacity);
  // Disconnects the reader (a write it holds up fails), stops the thread and closes the pipe.
  ~VxVirtualSender();
  VxVirtualSender(const VxVirtualSender&) = delete;
  VxVirtualSender& operator=(const VxVirtualSender&) = delete;

  void Push(std::vector<BYTE> record);
  uint64_t Dropped() const;
  // Records not yet handed to the pipe.
  size_t Waiting() const;
  // False once a write failed (the reader went away).
  bool Connected() const;

 private:
  void Run();
  bool NextRecord(std::vector<BYTE>* record);

  HANDLE pipe_;
  const size_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::vector<BYTE>> waiting_;
  uint64_t dropped_ = 0;
  bool stop_ = false;
  bool broken_ = false;
  bool writing_ = false;  // a record is on its way into the pipe
  std::thread thread_;
};

// Serves a device's pipe: each reader that connects and sends its request gets a sender of its
// own, handed to `attach`, which connects it to the frames of the kind asked for and returns what
// keeps that connection (released when the reader goes or the server stops). A request of another
// form is dropped.
class VxVirtualServer {
 public:
  using Attach = std::function<std::shared_ptr<void>(eVxVirtualKind kind, std::shared_ptr<VxVirtualSender> sender)>;
  // False from Started() when the pipe cannot be served (its name is taken).
  VxVirtualServer(std::u16string pipeName, Attach attach, size_t capacity);
  // Stops accepting and drops every reader; returns also while readers have stopped reading.
  ~VxVirtualServer();
  VxVirtualServer(const VxVirtualServer&) = delete;
  VxVirtualServer& operator=(const VxVirtualServer&) = delete;

  bool Started() const { return started_; }
  // Readers connected now (those whose pipe broke are let go first).
  size_t Readers();

 private:
  struct Reader {
    std::shared_ptr<VxVirtualSender> sender;
    std::shared_ptr<void> keep;
  };
  void Run(HANDLE first);
  void Welcome(HANDLE pipe);
  void Prune();  // under lock_

  const std::u16string path_;
  const Attach attach_;
  const size_t capacity_;
  bool started_ = false;
  std::mutex lock_;
  bool stop_ = false;
  HANDLE greeting_ = INVALID_HANDLE_VALUE;  // the instance whose request is being read
  std::vector<Reader> readers_;
  std::thread thread_;
};

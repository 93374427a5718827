#include "Classes/VxVirtualFrames.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "win/pipe.h"

std::vector<BYTE> VirtualFrameEncode(eVxVirtualKind kind, const VX_AV_PROPS& props, const VX_TIME& time,
                                     const VxVirtualPlane* planes, uint32_t count) {
  VX_VIRTUAL_FRAME header{};
  header.magic = kVxVirtualFrameMagic;
  header.kind = kind;
  header.planes = count < kVxVirtualMaxPlanes ? count : kVxVirtualMaxPlanes;
  header.time = time;
  header.props = props;
  size_t bytes = sizeof header;
  for (uint32_t i = 0; i < header.planes; ++i) {
    header.rowBytes[i] = planes[i].rowBytes;
    header.rows[i] = planes[i].rows;
    bytes += static_cast<size_t>(planes[i].rowBytes) * planes[i].rows;
  }
  std::vector<BYTE> record(bytes);
  std::memcpy(record.data(), &header, sizeof header);
  BYTE* at = record.data() + sizeof header;
  for (uint32_t i = 0; i < header.planes; ++i) {
    const size_t size = static_cast<size_t>(planes[i].rowBytes) * planes[i].rows;
    if (size) std::memcpy(at, planes[i].data, size);
    at += size;
  }
  return record;
}

HANDLE VirtualPipeOpen(LPCWSTR path, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    HANDLE pipe = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY || GetTickCount64() >= end) return pipe;
    Sleep(1);  // the server makes its next instance as soon as it took the last reader
  }
}

bool VirtualPipeRead(HANDLE pipe, void* buffer, size_t n) {
  for (size_t done = 0; done < n;) {
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    if (!ReadFile(pipe, static_cast<BYTE*>(buffer) + done, ask, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

bool VirtualPipeWrite(HANDLE pipe, const void* buffer, size_t n) {
  for (size_t done = 0; done < n;) {
    DWORD put = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    if (!WriteFile(pipe, static_cast<const BYTE*>(buffer) + done, ask, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

bool VirtualFrameRead(HANDLE pipe, VxVirtualFrame* frame) {
  VX_VIRTUAL_FRAME& header = frame->header;
  if (!VirtualPipeRead(pipe, &header, sizeof header)) return false;
  if (header.magic != kVxVirtualFrameMagic || header.planes > kVxVirtualMaxPlanes) return false;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < header.planes; ++i) bytes += static_cast<uint64_t>(header.rowBytes[i]) * header.rows[i];
  if (bytes > kVxVirtualMaxFrameBytes) return false;
  frame->data.resize(bytes);
  return VirtualPipeRead(pipe, frame->data.data(), bytes);
}

VxVirtualSender::VxVirtualSender(HANDLE pipe, size_t capacity)
    : pipe_(pipe), capacity_(capacity ? capacity : 1), thread_([this] { Run(); }) {}

VxVirtualSender::~VxVirtualSender() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  DisconnectNamedPipe(pipe_);  // a reader that stopped reading must not keep the thread
  thread_.join();
  CloseHandle(pipe_);
}

void VxVirtualSender::Push(std::vector<BYTE> record) {
  {
    std::lock_guard guard(lock_);
    if (broken_ || stop_) return;
    if (waiting_.size() >= capacity_) {
      waiting_.pop_front();
      ++dropped_;
    }
    waiting_.push_back(std::move(record));
  }
  wake_.notify_one();
}

uint64_t VxVirtualSender::Dropped() const {
  std::lock_guard guard(lock_);
  return dropped_;
}

size_t VxVirtualSender::Waiting() const {
  std::lock_guard guard(lock_);
  return waiting_.size() + (writing_ ? 1 : 0);
}

bool VxVirtualSender::Connected() const {
  std::lock_guard guard(lock_);
  return !broken_;
}

// The oldest waiting record, its header stamped with the losses so far; false when stopping.
bool VxVirtualSender::NextRecord(std::vector<BYTE>* record) {
  std::unique_lock guard(lock_);
  wake_.wait(guard, [this] { return stop_ || !waiting_.empty(); });
  if (stop_) return false;
  *record = std::move(waiting_.front());
  waiting_.pop_front();
  writing_ = true;
  if (record->size() >= sizeof(VX_VIRTUAL_FRAME))
    std::memcpy(record->data() + offsetof(VX_VIRTUAL_FRAME, dropped), &dropped_, sizeof dropped_);
  return true;
}

void VxVirtualSender::Run() {
  std::vector<BYTE> record;
  while (NextRecord(&record)) {
    const bool written = VirtualPipeWrite(pipe_, record.data(), record.size());
    std::lock_guard guard(lock_);
    writing_ = false;
    if (written) continue;
    broken_ = true;
    waiting_.clear();
    return;
  }
}

namespace {

// The first instance claims the pipe: a second server of the same name fails to start.
HANDLE NewInstance(const std::u16string& path, bool first = false) {
  return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0u),
                          PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
}

}  // namespace

VxVirtualServer::VxVirtualServer(std::u16string pipeName, Attach attach, size_t capacity)
    : path_(u"\\\\.\\pipe\\" + pipeName), attach_(std::move(attach)), capacity_(capacity) {
  HANDLE first = NewInstance(path_, true);
  started_ = first != INVALID_HANDLE_VALUE;
  if (started_) thread_ = std::thread([this, first] { Run(first); });
}

VxVirtualServer::~VxVirtualServer() {
  if (!started_) return;
  {
    std::lock_guard guard(lock_);
    stop_ = true;
    if (greeting_ != INVALID_HANDLE_VALUE) DisconnectNamedPipe(greeting_);
  }
  // Opening the pipe ends the wait for the next reader.
  HANDLE wake = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  thread_.join();
  if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
  std::vector<Reader> readers;
  {
    std::lock_guard guard(lock_);
    readers.swap(readers_);
  }
  for (auto& reader : readers) reader.keep.reset();  // no more frames, then the senders close
}

size_t VxVirtualServer::Readers() {
  std::lock_guard guard(lock_);
  Prune();
  return readers_.size();
}

void VxVirtualServer::Prune() {
  std::erase_if(readers_, [](const Reader& r) { return !r.sender->Connected(); });
}

void VxVirtualServer::Run(HANDLE pipe) {
  while (pipe != INVALID_HANDLE_VALUE) {
    {
      // Checked after the instance exists: a stop from now on opens the pipe and ends the wait.
      std::lock_guard guard(lock_);
      if (stop_) break;
    }
    const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    {
      std::lock_guard guard(lock_);
      if (stop_ || !connected) {
        CloseHandle(pipe);
        return;
      }
      greeting_ = pipe;
    }
    Welcome(pipe);
    pipe = NewInstance(path_);
  }
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
}

// Reads the reader's request and attaches it; a reader that asks wrongly is let go.
void VxVirtualServer::Welcome(HANDLE pipe) {
  VX_VIRTUAL_REQUEST request{};
  const bool asked = VirtualPipeRead(pipe, &request, sizeof request) && request.magic == kVxVirtualRequestMagic &&
                     (request.kind == eVxVirtualKind::Picture || request.kind == eVxVirtualKind::Sound);
  std::lock_guard guard(lock_);
  greeting_ = INVALID_HANDLE_VALUE;
  if (!asked || stop_) {
    CloseHandle(pipe);
    return;
  }
  Prune();
  auto sender = std::make_shared<VxVirtualSender>(pipe, capacity_);
  readers_.push_back({sender, attach_(request.kind, sender)});
}

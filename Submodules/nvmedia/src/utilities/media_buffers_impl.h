// Per-stream unit buffers of a stream-buffer output: one queue of media units per stream, handed out
// again interleaved by time (or by put order), read by time, put index or stream position, and
// continued to the end of its time segment when a stream ends early. A consumer that finds nothing
// asks the producer through a request callback, or waits for a put or a time-out.
// Other pieces' names: StreamsInfo, ReadUnitByIndex, RemoveBefore and Clear of the buffers are
// GetStreamsInfo, ReadUnitAfterIndex, RemoveUnitsBefore and Reset.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/node/Node.h"

namespace nvkit {

class IUnitsStreamsBuffers {
 public:
  static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  static constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

  // One buffered unit with its places; made once at put time and shared, never changed.
  struct UnitWithPos {
    std::shared_ptr<const IMediaUnit> unit;
    int64_t time = kNoTime;   // the unit's time at put time (100 ns)
    uint64_t idx = kNone;     // put index over all streams
    uint64_t stm = kNone;     // position in its stream
    uint64_t key_stm = kNone; // position of the stream's last key unit before this one
  };
  // A snapshot of one stream.
  struct StreamInfo {
    uint64_t uid = 0;
    int32_t media_type = 0;
    UnitWithPos front;  // the front entry, else the recent unit
    UnitWithPos recent;
    uint64_t size = 0;
  };
  struct PutInfo {
    UnitWithPos unit;
    uint64_t size = 0;  // queue size after the put; 0 when only the recent unit was set
  };
  using StreamFilter = std::set<uint64_t>;

  // PutUnit flags.
  static constexpr uint32_t kPutClearFirst = 0;      // exactly 0: clear every queue, keeping recent units
  static constexpr uint32_t kPutPlain = 0x1;
  static constexpr uint32_t kPutDropOldest = 0x2;    // on failure drop the oldest unit and retry
  static constexpr uint32_t kPutCreateStream = 0x10; // exactly 0x10: only set the recent unit
  // TakeUnit flags.
  static constexpr uint32_t kTakeRemove = 0x2;
  static constexpr uint32_t kTakeSegmentEnd = 0x10;

  virtual ~IUnitsStreamsBuffers() = default;
  virtual std::vector<StreamInfo> GetStreamsInfo() = 0;
  virtual std::optional<StreamInfo> GetStreamInfo(uint64_t streamUid) = 0;
  virtual nvbase::NvResult<UnitWithPos> ReadUnitForTime(int64_t time, int exact, const StreamFilter& streams) = 0;
  virtual nvbase::NvResult<UnitWithPos> ReadUnitAfterIndex(int mode, uint64_t idx, const StreamFilter& streams) = 0;
  virtual nvbase::NvResult<UnitWithPos> ReadUnitAtPosition(uint64_t streamUid, std::optional<uint64_t> position) = 0;
  virtual std::vector<UnitWithPos> ReadUnitsForTime(int64_t time, int exact, const StreamFilter& streams) = 0;
  // Selection mode 1 by time, 0 by put index.
  virtual nvbase::NvResult<UnitWithPos> TakeUnit(int mode, uint32_t flags, std::optional<uint64_t> streamUid,
                                                 std::optional<uint32_t> timeoutMs,
                                                 const std::shared_ptr<const INode>& hints) = 0;
  virtual nvbase::NvResult<PutInfo> PutUnit(const std::shared_ptr<const IMediaUnit>& unit, uint32_t flags,
                                            std::optional<uint32_t> timeoutMs, std::optional<uint64_t> totalLimit,
                                            std::optional<uint64_t> streamLimit) = 0;
  virtual std::optional<StreamInfo> RemoveStream(uint64_t streamUid, bool force) = 0;
  virtual uint64_t RemoveUnitsBefore(std::optional<int64_t> time) = 0;
  virtual void Reset() = 0;
};

// Asked for a unit when a take finds nothing: (stream uid, hints); it puts what it gets through
// PutUnit before it returns. Its answer is not used: a moved put counter tells that it delivered.
using UnitRequestCallback = std::function<bool(std::optional<uint64_t>, const std::shared_ptr<const INode>&)>;

// Empty buffers; `audioLead` (100 ns) is subtracted from the front time of audio streams when
// streams are chosen by time.
std::unique_ptr<IUnitsStreamsBuffers> CreateUnitsStreamsBuffers(UnitRequestCallback callback, int64_t audioLead);

namespace impl {

class UnitsStreamsBuffers final : public IUnitsStreamsBuffers {
 public:
  using Entry = std::shared_ptr<const UnitWithPos>;

  // The queue of one stream. No lock of its own: the owning buffers' mutex is held for every call.
  // `held` is the buffers' count of counted (kRegular) units, lowered by every removal here.
  class UnitsStream_ {
   public:
    UnitsStream_(uint64_t uid, int64_t audioLead, std::atomic<uint64_t>& held);
    // Queued counted units leave the held count with the stream.
    ~UnitsStream_();
    UnitsStream_(const UnitsStream_&) = delete;
    UnitsStream_& operator=(const UnitsStream_&) = delete;

    uint64_t Uid() const { return uid_; }
    uint64_t Size() const { return queue_.size(); }
    const Entry& Recent() const { return recent_; }
    uint64_t KeyPosition() const { return key_position_; }

    uint64_t PutBack(Entry entry);
    Entry GetFront(bool take);
    Entry TakeFront(bool take, bool segmentHandling);
    bool IsFinished(bool strict) const;
    Entry FrontOrRecent() const;
    int64_t FrontKey() const;
    uint64_t NextPosition() const;
    int32_t MediaType() const;
    bool SetRecentIfEmpty(Entry entry);
    void UpdateFrontTime();
    Entry UnitAtPosition(uint64_t position, bool clamp) const;
    Entry FindForTime(int64_t time, bool fallback, bool byKey) const;
    Entry FindAfterIndex(uint64_t idx) const;
    uint64_t Clear(bool keepRecent);
    uint64_t RemoveBefore(uint64_t idx);
    std::string StateText() const;

   private:
    static uint64_t Position(const UnitWithPos* entry) { return entry ? entry->stm : kNone; }
    // Drops the queued entries, lowering the held count by the counted ones among them.
    void DropQueue();
    void Forget(const Entry& entry);
    Entry EndOfSegment(bool take, const Entry& front);
    int64_t CompareTime(const UnitWithPos& entry, bool byKey) const;

    uint64_t uid_;
    int64_t audio_lead_;
    std::atomic<uint64_t>& held_;
    std::deque<Entry> queue_;
    Entry recent_;
    uint64_t key_position_ = kNone;
    bool eos_signalled_ = false;
    int64_t front_time_ = kNoTime;
  };

  UnitsStreamsBuffers(UnitRequestCallback callback, int64_t audioLead);
  ~UnitsStreamsBuffers() override;

  std::vector<StreamInfo> GetStreamsInfo() override;
  std::optional<StreamInfo> GetStreamInfo(uint64_t streamUid) override;
  nvbase::NvResult<UnitWithPos> ReadUnitForTime(int64_t time, int exact, const StreamFilter& streams) override;
  nvbase::NvResult<UnitWithPos> ReadUnitAfterIndex(int mode, uint64_t idx, const StreamFilter& streams) override;
  nvbase::NvResult<UnitWithPos> ReadUnitAtPosition(uint64_t streamUid, std::optional<uint64_t> position) override;
  std::vector<UnitWithPos> ReadUnitsForTime(int64_t time, int exact, const StreamFilter& streams) override;
  nvbase::NvResult<UnitWithPos> TakeUnit(int mode, uint32_t flags, std::optional<uint64_t> streamUid,
                                         std::optional<uint32_t> timeoutMs,
                                         const std::shared_ptr<const INode>& hints) override;
  nvbase::NvResult<PutInfo> PutUnit(const std::shared_ptr<const IMediaUnit>& unit, uint32_t flags,
                                    std::optional<uint32_t> timeoutMs, std::optional<uint64_t> totalLimit,
                                    std::optional<uint64_t> streamLimit) override;
  std::optional<StreamInfo> RemoveStream(uint64_t streamUid, bool force) override;
  uint64_t RemoveUnitsBefore(std::optional<int64_t> time) override;
  void Reset() override;

  // Counted units in all queues (readable without the lock).
  uint64_t HeldCount() const { return held_.load(); }

 private:
  using Lock = std::unique_lock<std::mutex>;
  using Deadline = std::chrono::steady_clock::time_point;
  struct Taken {
    Entry entry;
    bool finished = false;
  };

  nvbase::NvResult<PutInfo> PutUnit_(const std::shared_ptr<const IMediaUnit>& unit, uint32_t flags,
                                     std::optional<uint64_t> totalLimit, std::optional<uint64_t> streamLimit);
  Taken TakeUnit_(int mode, uint32_t flags, std::optional<uint64_t> streamUid);
  bool WaitOrRequestUnit_(Lock& lock, Deadline deadline, std::optional<uint64_t> streamUid,
                          const std::shared_ptr<const INode>& hints);
  uint64_t SelectStream_(int mode) const;
  UnitsStream_* FindStream_(uint64_t uid, bool create, int32_t objectType);
  std::optional<StreamInfo> RemoveStream_(uint64_t uid, bool force);
  uint64_t ClearAll_(bool keepRecent);
  bool AllStreamsFinished_(bool strict) const;
  std::vector<Entry> CollectForTime_(int64_t time, bool byKey, const StreamFilter& streams) const;
  std::vector<Entry> CollectAfterIndex_(uint64_t idx, const StreamFilter& streams) const;
  static StreamInfo MakeStreamInfo_(const UnitsStream_& stream);

  std::mutex mutex_;
  std::vector<std::unique_ptr<UnitsStream_>> streams_;
  std::condition_variable data_event_;
  std::condition_variable space_event_;
  UnitRequestCallback callback_;
  int64_t audio_lead_;
  std::atomic<uint64_t> put_counter_{0};
  std::atomic<uint64_t> held_{0};
};

}  // namespace impl

}  // namespace nvkit

// The mixer's source list over real media players of clips made by ffmpeg: listing and flags, the
// background replaced and removed, playing at once while started and failures that leave the list as
// it was, stop and start resuming every player at its saved position (held against ffmpeg's pictures),
// the conversion each kind of source gets and its target kept over a stop, the observer's rules and
// the players' notifications passed to it, close leaving the list started, and a list dropped
// without close that still closes its players.
#include <filesystem>
#include <thread>

#include "ClipsTestKit.h"
#include "PlayerTestKit.h"
#include "nvkit/runtime/Worker.h"
#include "src/complex/mixer/media_mixer_sources.h"
#include "support/FfmpegMd5.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

namespace fs = std::filesystem;
using Sources = IMediaMixerSourcesPrivate;

// Two 2 s clips (H.264 with B-frames and PCM), each of its own picture and tone, and their pictures'
// MD5s as ffmpeg gives them.
class SourceClips {
 public:
  static const SourceClips& Get() {
    static const SourceClips clips;
    return clips;
  }
  bool ok = true;
  std::vector<std::string> files;
  std::vector<std::vector<std::string>> md5;
  std::string missing;

 private:
  SourceClips() {
    const fs::path dir = corvane::test::MakeTempDir("mixer_sources");
    for (int k = 0; k < 2; ++k) {
      const std::string file = (dir / ("clip" + std::to_string(k) + ".mov")).string();
      ok = ok && corvane::test::RunCommand(TestClipCommand(file, k * 120, 440 * (k + 1)));
      files.push_back(file);
      md5.push_back(corvane::test::FfmpegFramemd5("-i " + file + " -map 0:v"));
      ok = ok && md5.back().size() == 50;
    }
    missing = (dir / "missing.mov").string();
  }
};

// What the list told its observer.
class Observer final : public Sources::IObserver {
 public:
  struct Notified {
    std::shared_ptr<IMediaHandler> source;
    MediaEvent event;
    std::shared_ptr<INode> details;
  };
  void OnSourceAdded(const SourceInfo& info) override {
    std::lock_guard guard(mutex_);
    added_.push_back(info.uid);
  }
  void OnSourceRemoved(const SourceInfo& info) override {
    std::lock_guard guard(mutex_);
    removed_.push_back(info.uid);
  }
  void OnSourceNotify(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                      const std::shared_ptr<INode>& details) override {
    std::lock_guard guard(mutex_);
    notified_.push_back({source, event, details});
  }
  std::vector<uint64_t> Added() {
    std::lock_guard guard(mutex_);
    return added_;
  }
  std::vector<uint64_t> Removed() {
    std::lock_guard guard(mutex_);
    return removed_;
  }
  std::vector<Notified> NotifiedGet() {
    std::lock_guard guard(mutex_);
    return notified_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint64_t> added_;
  std::vector<uint64_t> removed_;
  std::vector<Notified> notified_;
};

// The MD5 of the next picture the player hands out; empty after its end or a stall.
std::string NextPicture(IMediaPlayer& player) {
  for (int i = 0; i < 5000; ++i) {
    auto got = player.MediaGet(std::nullopt, nullptr);
    if (!got.HasValue()) {
      if (got.Error() == make_error_code(NvError::NotReady) && player.MediaUidsGet().first) continue;
      return {};
    }
    if (IsVideo(got.Value()) && !IsEndOfStream(got.Value(), false)) return Md5Of(got.Value());
  }
  return {};
}

// The url of the player's current item; empty without one.
std::string Playing(const IMediaPlayer& player) {
  const auto current = player.PlayerMediaGet().first;
  return current ? current->media.url : std::string();
}

std::optional<NvVideoFormat> ConvertedVideo(const IMediaPlayer& player) {
  const auto format = player.ConversionGet().first;
  return format ? format->video : std::nullopt;
}

// A yuv420p target of that size and rate.
NvFormat VideoTarget(int32_t width, int32_t height, int32_t rate) {
  NvFormat format;
  auto& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = width;
  video.height = height;
  video.frame_rate = nvutils::Rational{rate, 1};
  return format;
}

class MixerSources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(clips_.ok);
    list_ = CreateMediaMixerSources(&clock_);
    ASSERT_FALSE(list_->ObserverSet(observer_).Error());
  }
  // Finished items close on the worker pool; they close before the test ends.
  void TearDown() override {
    if (list_) list_->SourcesClose();
    WorkerPoolGet()->ClearAndWait();
  }
  SourceInfo Add(std::optional<uint64_t> uid, std::optional<Media> media = std::nullopt, SourceFlags flags = 0) {
    auto added = list_->SourceAdd(uid, flags, nullptr, std::move(media));
    EXPECT_TRUE(added.HasValue()) << ErrorText(added.Error());
    return added.HasValue() ? added.Value() : SourceInfo{};
  }
  SourceInfo SetBackground(const std::string& url, std::shared_ptr<IMediaPlayer> player = nullptr) {
    auto set = list_->BackgroundSet(MediaOf(url), std::move(player));
    EXPECT_TRUE(set.HasValue()) << ErrorText(set.Error());
    return set.HasValue() ? set.Value() : SourceInfo{};
  }
  std::vector<uint64_t> ListedUids() const {
    std::vector<uint64_t> uids;
    for (const SourceInfo& info : list_->SourcesGet()) uids.push_back(info.uid);
    return uids;
  }

  const SourceClips& clips_ = SourceClips::Get();
  JumpSyncGenerator generator_;
  ClockBasic clock_{generator_, int64_t{0}, nullptr};
  std::shared_ptr<Sources> list_;
  std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
};

TEST_F(MixerSources, FlagsOtherThanTheBackgroundBitAreKeptAndTheBackgroundBitIsRefused) {
  struct Case {
    SourceFlags flags;
    std::error_code error;
  };
  const Case cases[] = {
      {0x0, {}},
      {0x1, {}},
      {0x4, {}},
      {0x2, make_error_code(NvError::InvalidItemFlags)},
      {0x7, make_error_code(NvError::InvalidItemFlags)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    auto added = list_->SourceAdd(std::nullopt, c.flags, nullptr, MediaOf(clips_.files[0]));
    EXPECT_EQ(added.Error(), c.error);
    if (!added.HasValue()) continue;
    EXPECT_EQ(added.Value().flags, c.flags);
    EXPECT_EQ(list_->SourceGet(added.Value().uid).Value().flags, c.flags);
    EXPECT_EQ(list_->SourceOutputGet(added.Value().uid).flags, c.flags);
  }
  EXPECT_EQ(list_->SourcesGet().size(), 3u);
  EXPECT_EQ(observer_->Added().size(), 3u);
}

TEST_F(MixerSources, SourcesAreListedByAscendingUidWithoutTheBackgroundWhichOnlyItsOwnCallsFind) {
  const SourceInfo background = SetBackground(clips_.files[0]);
  EXPECT_TRUE(list_->SourcesGet().empty());
  ASSERT_TRUE(list_->BackgroundGet());
  EXPECT_EQ(list_->BackgroundGet()->uid, background.uid);
  EXPECT_EQ(list_->BackgroundGet()->flags, kBackground);
  EXPECT_EQ(list_->SourceGet(background.uid).Error(), make_error_code(NvError::NotFound));
  const auto output = list_->SourceOutputGet(background.uid);
  EXPECT_EQ(output.output, std::static_pointer_cast<IMediaOutput>(background.player));
  EXPECT_EQ(output.flags, kBackground);

  const uint64_t first = NextUid() + 1000;
  Add(first + 2);
  Add(first);
  const uint64_t madeA = Add(std::nullopt).uid;
  const uint64_t madeB = Add(std::nullopt).uid;
  Add(first + 1);
  EXPECT_NE(madeA, madeB);
  std::vector<uint64_t> expected{first, first + 1, first + 2, madeA, madeB};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListedUids(), expected);

  EXPECT_EQ(list_->SourceAdd(first, 0, nullptr, std::nullopt).Error(), make_error_code(NvError::DuplicatedUid));
  EXPECT_EQ(list_->SourceGet(first + 7).Error(), make_error_code(NvError::NotFound));
  EXPECT_EQ(list_->SourceRemove(first + 7).Error(), make_error_code(NvError::NotFound));
  EXPECT_FALSE(list_->SourceOutputGet(first + 7).output);
  EXPECT_EQ(list_->SourceOutputGet(first + 7).flags, 0u);
  EXPECT_EQ(list_->SourcesSet({{first, 1}, {first + 1, 2}}).Error(), make_error_code(NvError::NotImplemented));
  EXPECT_EQ(list_->SourcesSet({}).Error(), make_error_code(NvError::NotImplemented));
  EXPECT_EQ(list_->BackgroundSet(MediaOf(""), nullptr).Error(), make_error_code(NvError::OpenUrlMissed));
  EXPECT_EQ(list_->BackgroundGet()->uid, background.uid);

  const auto removed = list_->SourceRemove(first + 1);
  ASSERT_TRUE(removed.HasValue());
  EXPECT_EQ(removed.Value().uid, first + 1);
  EXPECT_EQ(observer_->Removed(), std::vector<uint64_t>{first + 1});
  expected.erase(std::find(expected.begin(), expected.end(), first + 1));
  EXPECT_EQ(ListedUids(), expected);
}

TEST_F(MixerSources, ASecondBackgroundStopsTheFirstDroppingItsCallbacksAndIsReportedOnlyAsAdded) {
  ASSERT_FALSE(list_->SourcesStart().Error());
  // A player of the test's own, whose switch callback shows whether the list dropped it.
  auto given = CreateMediaPlayer(nullptr, nullptr, list_->ClockGet());
  std::atomic<int> switches{0};
  given->CallbacksSet(
      [&switches](const IMediaPlayerControl::PlayerMedia*, const IMediaPlayerControl::PlayerMedia*,
                  IMediaPlayerControl::SwitchType) {
        ++switches;
        return std::error_code();
      },
      nullptr);
  const SourceInfo first = SetBackground(clips_.files[0], given);
  EXPECT_EQ(first.player, given);
  EXPECT_EQ(Playing(*given), clips_.files[0]);
  ASSERT_TRUE(given->PlayerMediaGet().first->loop_counter);  // the background loops
  const int beforeReplace = switches.load();

  const SourceInfo second = SetBackground(clips_.files[1]);
  EXPECT_NE(second.uid, first.uid);
  EXPECT_NE(second.player, given);
  EXPECT_EQ(Playing(*second.player), clips_.files[1]);
  EXPECT_EQ(Playing(*given), "");
  EXPECT_EQ(list_->BackgroundGet()->uid, second.uid);
  EXPECT_EQ(observer_->Added(), (std::vector<uint64_t>{first.uid, second.uid}));
  EXPECT_TRUE(observer_->Removed().empty());
  // The stop reported itself once more; afterwards the player has no callbacks.
  const int afterReplace = switches.load();
  EXPECT_EQ(afterReplace, beforeReplace + 1);
  ASSERT_FALSE(given->PlayMedia(MediaOf(clips_.files[0]), {}, 0).Error());
  EXPECT_EQ(switches.load(), afterReplace);
  given->Stop(true);

  EXPECT_EQ(list_->BackgroundRemove(), second.player);
  EXPECT_EQ(Playing(*second.player), "");
  EXPECT_EQ(observer_->Removed(), std::vector<uint64_t>{second.uid});
  EXPECT_FALSE(list_->BackgroundGet());
  EXPECT_FALSE(list_->BackgroundRemove());
  EXPECT_EQ(observer_->Removed().size(), 1u);
}

TEST_F(MixerSources, WhileStartedSourcesWithMediaPlayAtOnceAndOneThatFailsLeavesTheListAsItWas) {
  ASSERT_FALSE(list_->SourcesStart().Error());
  const SourceInfo background = SetBackground(clips_.files[0]);
  const SourceInfo playing = Add(std::nullopt, MediaOf(clips_.files[1]), 0x4);
  const SourceInfo idle = Add(std::nullopt);
  EXPECT_EQ(Playing(*background.player), clips_.files[0]);
  EXPECT_EQ(Playing(*playing.player), clips_.files[1]);
  EXPECT_FALSE(playing.player->PlayerMediaGet().first->loop_counter);  // only the background loops
  EXPECT_EQ(Playing(*idle.player), "");
  EXPECT_EQ(NextPicture(*playing.player), clips_.md5[1][0]);
  // A source plays once its media is known: its format is that of the player's output streams.
  EXPECT_TRUE(list_->SourceGet(playing.uid).Value().format.video);

  const auto added = observer_->Added().size();
  EXPECT_TRUE(list_->SourceAdd(std::nullopt, 0, nullptr, MediaOf(clips_.missing)).Error());
  EXPECT_TRUE(list_->BackgroundSet(MediaOf(clips_.missing), nullptr).Error());
  EXPECT_EQ(list_->SourcesGet().size(), 2u);
  EXPECT_EQ(list_->BackgroundGet()->uid, background.uid);
  EXPECT_EQ(Playing(*background.player), clips_.files[0]);
  EXPECT_EQ(observer_->Added().size(), added);

  // A source without media gets no task from a later start either.
  list_->SourcesStop();
  ASSERT_FALSE(list_->SourcesStart().Error());
  EXPECT_EQ(Playing(*idle.player), "");
  EXPECT_EQ(Playing(*playing.player), clips_.files[1]);
  EXPECT_EQ(Playing(*background.player), clips_.files[0]);
}

TEST_F(MixerSources, StopThenStartResumesEverySourceAtItsSavedPosition) {
  const SourceInfo background = SetBackground(clips_.files[0]);
  const SourceInfo source = Add(std::nullopt, MediaOf(clips_.files[1]));
  EXPECT_EQ(Playing(*source.player), "");  // a stopped list only stores the media
  ASSERT_FALSE(list_->SourcesStart().Error());
  EXPECT_EQ(list_->SourcesStart().Error(), make_error_code(NvError::AlreadyStarted));
  struct Read {
    const SourceInfo& info;
    size_t pictures;
  };
  const Read reads[] = {{background, 8}, {source, 30}};
  for (const Read& read : reads)
    for (size_t i = 0; i < read.pictures; ++i) ASSERT_FALSE(NextPicture(*read.info.player).empty());

  list_->SourcesStop();
  EXPECT_EQ(Playing(*background.player), "");
  EXPECT_EQ(Playing(*source.player), "");
  ASSERT_FALSE(list_->SourcesStart().Error());
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const auto current = reads[k].info.player->PlayerMediaGet().first;
    ASSERT_TRUE(current);
    EXPECT_EQ(current->media.url, clips_.files[k]);
    // The last picture handed out is where each one resumes.
    const size_t last = reads[k].pictures - 1;
    ASSERT_TRUE(current->props.start_pos_sec);
    EXPECT_NEAR(*current->props.start_pos_sec, last / 25.0, 1e-6);
    EXPECT_EQ(NextPicture(*reads[k].info.player), clips_.md5[k][last]);
    EXPECT_EQ(NextPicture(*reads[k].info.player), clips_.md5[k][last + 1]);
  }
}

TEST_F(MixerSources, TheBackgroundGetsTheTargetsVideoPartAndOtherSourcesOnlyItsRateWhileStarted) {
  NvFormat hd = VideoTarget(1280, 720, 50);
  hd.audio.emplace().sample_rate = 48000;
  NvFormat audioOnly;
  audioOnly.audio.emplace().sample_rate = 44100;

  struct Case {
    const char* name;
    const NvFormat& target;
    std::optional<NvVideoFormat> background;  // the video part the background player converts to
    std::optional<nvutils::Rational> rate;     // the rate of the others' rate-only video part
  };
  const Case cases[] = {
      {"with video", hd, hd.video, nvutils::Rational{50, 1}},
      {"audio only", audioOnly, std::nullopt, std::nullopt},
  };
  const SourceInfo background = SetBackground(clips_.files[0]);
  const SourceInfo source = Add(std::nullopt, MediaOf(clips_.files[1]), 0x1);
  const SourceInfo idle = Add(std::nullopt);
  ASSERT_FALSE(list_->SourcesStart().Error());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(list_->ConversionSet(c.target, nullptr).Error());
    const auto converted = ConvertedVideo(*background.player);
    ASSERT_EQ(converted.has_value(), c.background.has_value());
    if (converted) {
      EXPECT_EQ(NvVideoFormat::Compare(&*converted, &*c.background), 0);
    }
    EXPECT_FALSE(background.player->ConversionGet().first->audio);
    for (const SourceInfo* other : {&source, &idle}) {
      const auto rateOnly = ConvertedVideo(*other->player);
      ASSERT_TRUE(rateOnly);
      EXPECT_EQ(rateOnly->frame_rate, c.rate);
      EXPECT_EQ(rateOnly->width, 0);
      EXPECT_TRUE(rateOnly->pixel_format.empty());
      EXPECT_FALSE(other->player->ConversionGet().first->audio);
    }
  }
  // Stopped, the list only stores the target; a source made now takes its share at once.
  list_->SourcesStop();
  ASSERT_FALSE(list_->ConversionSet(hd, nullptr).Error());
  EXPECT_FALSE(ConvertedVideo(*background.player));
  EXPECT_FALSE(ConvertedVideo(*source.player)->frame_rate);
  const auto [stored, props] = list_->ConversionGet();
  EXPECT_EQ(NvFormat::Compare(&stored, &hd), 0);
  EXPECT_FALSE(props);
  const SourceInfo later = Add(std::nullopt);
  ASSERT_TRUE(ConvertedVideo(*later.player));
  EXPECT_EQ(ConvertedVideo(*later.player)->frame_rate, (nvutils::Rational{50, 1}));
}

// The target stays over a stop, so a restarted list converts its background again, and a background
// set while stopped is converted as it is made.
TEST_F(MixerSources, StopKeepsTheConversionTargetForTheNextStart) {
  const NvFormat target = VideoTarget(320, 240, 25);
  const NvVideoFormat& video = *target.video;
  INode::Batch values{{NvKey("threads"), NvValue(1)}};
  const auto props = NodeCreateMap(values);
  ASSERT_FALSE(list_->ConversionSet(target, props).Error());
  const SourceInfo background = SetBackground(clips_.files[0]);
  ASSERT_FALSE(list_->SourcesStart().Error());
  list_->SourcesStop();

  const auto [kept, keptProps] = list_->ConversionGet();
  EXPECT_EQ(NvFormat::Compare(&kept, &target), 0);
  EXPECT_EQ(keptProps, props);
  // Something else set the player's conversion meanwhile; the start gives the target back.
  ASSERT_FALSE(background.player->ConversionSet(NvFormat{}, nullptr).Error());
  ASSERT_FALSE(list_->SourcesStart().Error());
  const auto restarted = ConvertedVideo(*background.player);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(NvVideoFormat::Compare(&*restarted, &video), 0);
  ASSERT_FALSE(NextPicture(*background.player).empty());
  EXPECT_EQ(list_->BackgroundGet()->format.video->width, 320);

  list_->SourcesStop();
  const SourceInfo replaced = SetBackground(clips_.files[1]);
  ASSERT_TRUE(ConvertedVideo(*replaced.player));
  EXPECT_EQ(ConvertedVideo(*replaced.player)->width, 320);
}

// A source made before the target was stored gets its rate conversion when the list starts, so that
// it is not played at the source's own rate in a mixer of another rate.
TEST_F(MixerSources, StartConvertsSourcesMadeBeforeTheTarget) {
  const SourceInfo early = Add(std::nullopt, MediaOf(clips_.files[1]), 0x1);
  const SourceInfo idle = Add(std::nullopt);
  EXPECT_FALSE(ConvertedVideo(*early.player));
  ASSERT_FALSE(list_->ConversionSet(VideoTarget(1280, 720, 50), nullptr).Error());
  ASSERT_FALSE(list_->SourcesStart().Error());
  for (const SourceInfo* source : {&early, &idle}) {
    const auto converted = ConvertedVideo(*source->player);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->frame_rate, (nvutils::Rational{50, 1}));
    EXPECT_EQ(converted->width, 0);
  }
}

TEST_F(MixerSources, OneLiveObserverAtATimeAndThePlayersNotificationsReachIt) {
  struct Step {
    const char* name;
    std::function<std::weak_ptr<Sources::IObserver>()> observer;
    std::error_code error;
  };
  auto other = std::make_shared<Observer>();
  const Step steps[] = {
      {"empty", [] { return std::weak_ptr<Sources::IObserver>(); }, make_error_code(NvError::NullPointer)},
      {"expired", [] { return std::weak_ptr<Sources::IObserver>(std::make_shared<Observer>()); },
       make_error_code(NvError::NullPointer)},
      {"the same again", [this] { return observer_; }, {}},
      {"another while it lives", [other] { return other; }, make_error_code(NvError::AlreadyExists)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(list_->ObserverSet(step.observer()).Error(), step.error);
  }

  INode::Batch values{{NvKey("frames"), NvValue(3)}};
  const auto details = NodeCreateMap(values);
  const auto sender = std::make_shared<ScriptedHandler>(Script{}, "sender");
  auto& sink = dynamic_cast<IMediaNotification&>(*list_);
  sink.OnMediaEvent(sender, MediaEvent::kEOFReached, details);
  const auto notified = observer_->NotifiedGet();
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].source, sender);
  EXPECT_EQ(notified[0].event, MediaEvent::kEOFReached);
  EXPECT_EQ(notified[0].details, details);

  // Once the first is gone another can be set; a reset hands it back and leaves none.
  std::weak_ptr<Observer> gone = observer_;
  observer_.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_FALSE(list_->ObserverSet(other).Error());
  EXPECT_EQ(list_->ObserverReset(), other);
  EXPECT_FALSE(list_->ObserverReset());
  sink.OnMediaEvent(sender, MediaEvent::kEOFReached, details);
  Add(std::nullopt);
  EXPECT_TRUE(other->NotifiedGet().empty());
  EXPECT_TRUE(other->Added().empty());
}

TEST_F(MixerSources, CloseEmptiesTheListWithoutReportingAndLeavesItStarted) {
  ASSERT_FALSE(list_->SourcesStart().Error());
  const SourceInfo background = SetBackground(clips_.files[0]);
  const SourceInfo source = Add(std::nullopt, MediaOf(clips_.files[1]));
  list_->SourcesClose();
  EXPECT_TRUE(list_->SourcesGet().empty());
  EXPECT_FALSE(list_->BackgroundGet());
  EXPECT_EQ(Playing(*background.player), "");
  EXPECT_EQ(Playing(*source.player), "");
  EXPECT_TRUE(observer_->Removed().empty());

  const SourceInfo after = Add(std::nullopt, MediaOf(clips_.files[1]));
  EXPECT_EQ(Playing(*after.player), clips_.files[1]);
  EXPECT_EQ(list_->SourcesStart().Error(), make_error_code(NvError::AlreadyStarted));
  list_->SourcesStop();
  EXPECT_FALSE(list_->SourcesStart().Error());
}

// The mixer's worker reads the list on every round while callers change it and players notify.
TEST_F(MixerSources, RoundsReadTheListWhileOtherThreadsChangeItAndNotify) {
  ASSERT_FALSE(list_->SourcesStart().Error());
  std::atomic<bool> done{false};
  std::atomic<size_t> rounds{0};
  std::thread worker([&] {
    while (!done.load()) {
      for (const SourceInfo& info : list_->SourcesGet()) list_->SourceOutputGet(info.uid);
      if (const auto background = list_->BackgroundGet()) list_->SourceOutputGet(background->uid);
      ++rounds;
    }
  });
  std::thread notifier([&] {
    auto& sink = dynamic_cast<IMediaNotification&>(*list_);
    for (int i = 0; i < 2000 && !done.load(); ++i) sink.OnMediaEvent(nullptr, MediaEvent::kStateChanged, nullptr);
  });
  std::vector<uint64_t> kept;
  for (int i = 0; i < 200; ++i) {
    const uint64_t uid = Add(std::nullopt).uid;
    if (i % 2) {
      kept.push_back(uid);
    } else {
      ASSERT_TRUE(list_->SourceRemove(uid).HasValue());
    }
    if (i % 50 == 0) SetBackground(clips_.files[i % 100 ? 1 : 0]);
  }
  done.store(true);
  worker.join();
  notifier.join();
  EXPECT_GT(rounds.load(), 0u);
  EXPECT_EQ(ListedUids(), kept);
  EXPECT_EQ(observer_->Added().size(), 200u + 4u);
  EXPECT_EQ(observer_->Removed().size(), 100u);
  EXPECT_FALSE(observer_->NotifiedGet().empty());
}

// The players the list makes report to it without owning it: a list dropped without SourcesClose
// goes, and its players with it.
TEST_F(MixerSources, ADroppedListGoesAndClosesThePlayersItMade) {
  ASSERT_FALSE(list_->SourcesStart().Error());
  const std::weak_ptr<IMediaPlayer> player = Add(std::nullopt, MediaOf(clips_.files[0])).player;
  const std::weak_ptr<Sources> list = list_;
  EXPECT_FALSE(player.expired());
  list_.reset();
  EXPECT_TRUE(list.expired());
  EXPECT_TRUE(player.expired());

  // A list that is not shared-owned cannot make a player that reports to it.
  impl::MediaMixerSources unowned(nullptr);
  EXPECT_THROW(unowned.SourceAdd(std::nullopt, 0, nullptr, std::nullopt), std::bad_weak_ptr);
  EXPECT_FALSE(unowned.SourceAdd(std::nullopt, 0, CreateMediaPlayer(nullptr, nullptr, nullptr), std::nullopt).Error());
}

}  // namespace
}  // namespace nvkit::testing

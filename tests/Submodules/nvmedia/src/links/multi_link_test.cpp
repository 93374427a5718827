// The links collection (lookup order, adding rules, removal and its lines, closed links) and the
// multi link over it (fan-out order, skipped and closed links, start and stop, the shared wait
// budget, flush sums).
#include <chrono>

#include "LinkTestKit.h"
#include "src/links/LinksImpl.h"

namespace nvkit::testing {

namespace {

// A link under this key also receives what is sent to a single destination, as the lookups below
// show.
constexpr uint64_t kAll = ILinks::kAllDestinations;

// Comparing plain pointers checks identity and order together. The pointers own nothing, so the
// test's own shared pointers must keep the links alive.
std::vector<const ILink*> Raw(const std::vector<std::shared_ptr<const ILink>>& links) {
  std::vector<const ILink*> raw;
  for (const auto& link : links) raw.push_back(link.get());
  return raw;
}
using R = std::vector<const ILink*>;

// The clone id goes into the properties only when given, so a plain probe never collides under the
// clone rule. Probes that share one order list write their tags into it as they are put to, which
// shows the sequence across links.
std::shared_ptr<ProbeLink> Probe(std::optional<uint64_t> clonedFrom = {}, std::vector<std::string>* order = nullptr,
                                 std::string tag = {}) {
  INode::Batch batch;
  if (clonedFrom) batch.emplace_back(NvKey("cloned_from_uid"), NvValue(*clonedFrom));
  return std::make_shared<ProbeLink>(NodeCreateMap(batch, tag), order, tag);
}

// The multi link also offers the collection it sends to. Links added through this interface are
// the ones its Put, Start, Stop and Flush work on.
std::shared_ptr<ILinks> LinksOf(const std::shared_ptr<ILink>& link) { return QueryPtr<ILinks>(link); }

// CreateMultiLink changes the list of pairs it is given, so even an empty one has to be a named
// variable.
std::shared_ptr<ILink> Multi(DeqProps deq = {}) {
  std::vector<std::pair<uint64_t, std::shared_ptr<ILink>>> none;
  return nvlink::CreateMultiLink({}, deq, none).Value();
}

}  // namespace

TEST(LinksImplTest, LookupOrder) {
  impl::LinksImpl links;
  const auto l1 = Probe(), l2 = Probe(), l3 = Probe();
  ASSERT_TRUE(links.LinkAdd(5, l1, {}).HasValue());
  ASSERT_TRUE(links.LinkAdd(5, l2, {}).HasValue());
  ASSERT_TRUE(links.LinkAdd(kAll, l3, {}).HasValue());
  struct Case {
    std::optional<uint64_t> dest;
    R links;
  };
  // A destination's own links come first in the order they were added, then those under kAll. Key
  // 7 has none of its own and gets just l3. Without a destination the entries follow the keys in
  // rising order.
  for (const Case& c : {Case{5, {l1.get(), l2.get(), l3.get()}}, Case{7, {l3.get()}}, Case{kAll, {l3.get()}},
                        Case{std::nullopt, {l1.get(), l2.get(), l3.get()}}}) {
    EXPECT_EQ(c.links, Raw(links.LinksGet(c.dest))) << c.dest.value_or(0);
  }
  // Counting looks at the one key only: 2 for key 5, although a lookup of 5 gives three links.
  EXPECT_EQ(2u, links.LinksCount(5));
  EXPECT_EQ(0u, links.LinksCount(7));
  EXPECT_EQ(3u, links.LinksCount({}));
}

TEST(LinksImplTest, AddingRules) {
  LogCapture log;
  impl::LinksImpl links;
  const auto l1 = Probe();
  EXPECT_EQ(Code(NvError::NullPointer), links.LinkAdd(5, nullptr, {}).Error());
  EXPECT_EQ(l1->Uid(), links.LinkAdd(5, l1, {}).Value());
  // A link may stand only once under a key but under several keys at a time, which is why key 6
  // takes it next.
  EXPECT_EQ(Code(NvError::AlreadyExists), links.LinkAdd(5, l1, {}).Error());
  EXPECT_TRUE(links.LinkAdd(6, l1, {}).HasValue());
  const auto found = links.LinkFind(l1->Uid(), {});
  EXPECT_EQ(l1, found.link);
  EXPECT_EQ((std::vector<uint64_t>{5, 6}), found.keys);
  // Only the two adds that succeeded write this line; the null link and the duplicate leave none.
  EXPECT_EQ(2u, log.With("Added link:").size());

  // Clone ids: two clones of 42 under one key, under two keys; a clone of a present link.
  const auto a = Probe(42), b = Probe(42);
  EXPECT_TRUE(links.LinkAdd(8, a, {}).HasValue());
  // Clones of one origin exclude each other only within a key, so b is refused under 8 and taken
  // under 9. The origin counts too: a clone of l1 can't join l1 under key 5.
  EXPECT_EQ(Code(NvError::CloneAlreadyExist), links.LinkAdd(8, b, {}).Error());
  EXPECT_TRUE(links.LinkAdd(9, b, {}).HasValue());
  EXPECT_EQ(Code(NvError::CloneAlreadyExist), links.LinkAdd(5, Probe(l1->Uid()), {}).Error());

  // Maxima: 2 takes a second and refuses a third; 0 acts as 1.
  impl::LinksImpl counted;
  EXPECT_TRUE(counted.LinkAdd(1, Probe(), 2).HasValue());
  EXPECT_TRUE(counted.LinkAdd(1, Probe(), 2).HasValue());
  // The maximum is compared with the links already under that key, so the third add finds 2 and
  // fails. Key 3 has its own count, giving 2 + 1 = 3 in total.
  EXPECT_EQ(Code(NvError::MaxCountExceeded), counted.LinkAdd(1, Probe(), 2).Error());
  EXPECT_TRUE(counted.LinkAdd(3, Probe(), 0).HasValue());
  EXPECT_EQ(Code(NvError::MaxCountExceeded), counted.LinkAdd(3, Probe(), 0).Error());
  EXPECT_EQ(3u, counted.LinksCount({}));
}

TEST(LinksImplTest, RemovalAndItsLines) {
  LogCapture log;
  impl::LinksImpl links;
  const auto l1 = Probe({}, nullptr, "one"), l2 = Probe();
  links.LinkAdd(5, l1, {});
  links.LinkAdd(6, l1, {});
  links.LinkAdd(6, l2, {});
  // Given a key, removal touches that entry alone and l1 stays under 5. It is then added to 6
  // again so the next removal has two keys to clear.
  const auto only6 = links.LinkRemove(l1->Uid(), 6);
  EXPECT_EQ((std::vector<uint64_t>{6}), only6.keys);
  links.LinkAdd(6, l1, {});
  const auto removed = links.LinkRemove(l1->Uid(), {});
  EXPECT_EQ(l1, removed.link);
  EXPECT_EQ((std::vector<uint64_t>{5, 6}), removed.keys);
  const auto all = log.With("(dest:all) Removed link:");
  EXPECT_EQ(0u, all.size());  // the address comes first
  const auto lines = log.With(", dest:all) Removed link:");
  ASSERT_EQ(2u, lines.size());
  // The total is what remains after each step. The three entries are l1 under 5 and 6 and l2 under
  // 6, so the lines count 2 and then 1.
  EXPECT_NE(std::string::npos, lines[0].text.find("(total:2) one"));
  EXPECT_NE(std::string::npos, lines[1].text.find("(total:1) one"));
  EXPECT_FALSE(links.LinkRemove(12345, {}).link);

  links.LinkAdd(5, l1, {});
  links.LinkAdd(7, l1, {});
  EXPECT_TRUE(links.LinksRemove({}, true).empty());  // all-except without a key: nothing
  // l1 stands under 5 and 7 and l2 under 6. Both entries of l1 go, each with its own line, but the
  // result names the link once.
  const auto except6 = links.LinksRemove(6, true);
  EXPECT_EQ(1u, except6.size());  // l1 once, from two keys
  EXPECT_EQ(2u, log.With("all excpept:6)  Removed link:").size());
  EXPECT_EQ(1u, links.LinksCount({}));
  links.LinkAdd(5, l2, {});
  // l2 now stands under 5 and 6, so one link comes back while two lines are written.
  EXPECT_EQ(1u, links.LinksRemove({}, false).size());
  EXPECT_EQ(0u, links.LinksCount({}));
  EXPECT_EQ(2u, log.With("dest:all)  Removed link:").size());
}

TEST(LinksImplTest, ClosedLinksLeaveAtTheNextMutableLookup) {
  impl::LinksImpl links;
  const auto closing = Probe(), kept = Probe();
  links.LinkAdd(5, closing, {});
  links.LinkAdd(kAll, closing, {});
  links.LinkAdd(5, kept, {});
  closing->StateForce(LinkState::kExpired);
  // The closed link is there twice, under 5 and under all destinations, and kept makes three.
  EXPECT_EQ(3u, links.LinksGet(5).size());  // the const form keeps it
  // This lookup removes closed links from the collection itself, not just from its answer. Both
  // entries of the closed link go, leaving a count of 1.
  const auto active = links.LinksGetActive(5);
  ASSERT_EQ(1u, active.size());
  EXPECT_EQ(kept, active[0]);
  EXPECT_EQ(1u, links.LinksCount({}));
}

TEST(MultiLinkTest, FanOutOrderAndWhatIsSkipped) {
  std::vector<std::string> order;
  const auto multi = Multi();
  const auto links = LinksOf(multi);
  ASSERT_NE(nullptr, links);
  const auto a = Probe({}, &order, "a"), b = Probe({}, &order, "b"), all = Probe({}, &order, "all");
  const auto stopped = Probe({}, &order, "stopped"), closed = Probe({}, &order, "closed");
  links->LinkAdd(kAll, all, {});
  links->LinkAdd(5, a, {});
  links->LinkAdd(5, b, {});
  links->LinkAdd(5, stopped, {});
  links->LinkAdd(5, closed, {});
  const auto unit = StreamUnit(5);
  // Nothing is passed on before Start, even with links in place.
  EXPECT_EQ(Code(NvError::NotRunning), multi->Put(unit, 5).Error());
  ASSERT_TRUE(multi->Start());
  EXPECT_TRUE(multi->Start());
  stopped->StateForce(LinkState::kStopped);
  closed->StateForce(LinkState::kExpired);
  a->putAnswer = 3;
  b->putError = Code(NvError::BuffersAreFull);
  // One refusal doesn't fail the put: b is full, but a takes the unit and the call succeeds. The
  // stopped link is passed over and stays in the collection, while the closed one is dropped, so
  // five entries become four.
  EXPECT_EQ(3u, multi->Put(unit, 5).Value());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "all"}), order);
  EXPECT_EQ(4u, links->LinksCount({}));  // the closed link left
  // The links get the multi link's own limits.
  EXPECT_EQ(16u, *a->puts[0].over->max_deq_size);

  order.clear();
  // Sending to kAll is no broadcast. It reaches only links stored under that key, whereas a put
  // without a destination goes through every entry.
  EXPECT_TRUE(multi->Put(unit, kAll).HasValue());
  EXPECT_EQ((std::vector<std::string>{"all"}), order);
  order.clear();
  links->LinkAdd(6, a, {});
  EXPECT_TRUE(multi->Put(unit).HasValue());  // every entry: a twice
  EXPECT_EQ((std::vector<std::string>{"a", "b", "a", "all"}), order);

  // Nobody takes it: an error without a code.
  a->putError = b->putError = all->putError = Code(NvError::BuffersAreFull);
  const auto none = multi->Put(unit, 5);
  EXPECT_FALSE(none.HasValue());
  // The error's value is 0, which usually reads as success. Callers must test HasValue and not the
  // code.
  EXPECT_EQ(0, none.Error().value());

  multi->Close(false, true);
  EXPECT_EQ(Code(NvError::NotRunning), multi->Put(unit, 5).Error());
  EXPECT_TRUE(multi->Start());
  // Start answers true even after Close, but the state stays kExpired, so its answer alone doesn't
  // show that the link runs.
  EXPECT_EQ(LinkState::kExpired, multi->StatusGet().state);
}

TEST(MultiLinkTest, StartStopAndAdding) {
  const auto multi = Multi();
  const auto links = LinksOf(multi);
  const auto early = Probe();
  links->LinkAdd(5, early, {});
  multi->Stop(false, true);  // not running: still stops each link, waiting
  EXPECT_EQ((std::vector<std::pair<bool, bool>>{{false, true}}), early->stops);
  ASSERT_TRUE(multi->Start());
  // A link added before the start is only stored. The multi link's own Start is what starts it.
  EXPECT_EQ(1, early->starts);
  const auto late = Probe();
  EXPECT_TRUE(links->LinkAdd(6, late, {}).HasValue());
  EXPECT_EQ(1, late->starts);  // started at once
  const auto refusing = Probe();
  refusing->startAnswer = false;
  // A link that can't start while the multi link is running must not stay behind, so the add fails
  // and the entry is gone again.
  EXPECT_EQ(Code(NvError::StartError), links->LinkAdd(6, refusing, {}).Error());
  EXPECT_FALSE(links->LinkFind(refusing->Uid(), 6).link);
  EXPECT_EQ(late, links->LinkFind(late->Uid(), 5).link);  // any destination given looks everywhere
  early->flushAnswer = 2;
  late->flushAnswer = 3;
  const auto everywhere = Probe();
  everywhere->flushAnswer = 4;
  links->LinkAdd(kAll, everywhere, {});
  EXPECT_EQ(7u, multi->Flush(6));  // under 6 (3) and under all destinations (4), not under 5
  multi->Stop(true, true);
  EXPECT_EQ(LinkState::kStopped, multi->StatusGet().state);
  // Stop goes over the links twice: first passing its first flag without waiting, then with a
  // waiting call. Every link has been told to stop before any is waited for.
  EXPECT_EQ((std::pair<bool, bool>{true, false}), late->stops[late->stops.size() - 2]);
  EXPECT_EQ((std::pair<bool, bool>{false, true}), late->stops.back());
}

TEST(MultiLinkTest, CreationKeepsTheRefusedPairs) {
  const auto one = Probe();
  std::vector<std::pair<uint64_t, std::shared_ptr<ILink>>> pairs = {{5, one}, {5, one}, {6, Probe()}};
  const auto multi = nvlink::CreateMultiLink({}, {}, pairs).Value();
  ASSERT_EQ(1u, pairs.size());
  // Accepted pairs leave the list, and the second {5, one} stays because that link is already
  // under key 5. Creation still succeeds, so the caller has to look at the list to notice a
  // refusal.
  EXPECT_EQ(one, pairs[0].second);
  EXPECT_EQ(2u, LinksOf(multi)->LinksCount({}));
  EXPECT_EQ(Code(NvError::NotSupported), multi->Clone({}, {}, {}).Error());
}

// Real waits: two links with full queues share the put's 100 ms budget.
TEST(MultiLinkTest, RealClockFullLinksShareTheWaitBudget) {
  ManualScheduler scheduler;
  Recorder recorder;
  // The test never runs the manual scheduler, so nothing empties this queue and it stays full for
  // the whole wait. Its own limit of 100 lets the two direct puts below through.
  const auto full = nvlink::CreateActiveLink(recorder.Callback(), {}, Limits(100), {}, scheduler.Get()).Value();
  const auto second = Probe();
  second->putError = Code(NvError::BuffersAreFull);
  const auto multi = Multi(Limits({}, 1, 100, DeqFullAction::kFail));
  LinksOf(multi)->LinkAdd(5, full, {});
  LinksOf(multi)->LinkAdd(5, second, {});
  ASSERT_TRUE(multi->Start());
  const auto unit = StreamUnit(5);
  ASSERT_TRUE(full->Put(unit).HasValue());
  ASSERT_TRUE(full->Put(unit).HasValue());  // two queued, over the multi link's bound of 1
  const auto start = std::chrono::steady_clock::now();
  // The first link uses up the 100 ms waiting for room. The second comes later under the same key
  // and is offered the unit with 0 ms left, not a fresh 100.
  const auto put = multi->Put(unit, 5);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(put.HasValue());
  EXPECT_EQ(0, put.Error().value());
  // The lower bound leaves a millisecond for rounding. The upper one is wide so that a busy
  // machine doesn't fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(99));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  ASSERT_EQ(1u, second->puts.size());
  EXPECT_EQ(0u, *second->puts[0].over->wait_for_free_msec);
  multi->Stop(true, true);
}

}  // namespace nvkit::testing

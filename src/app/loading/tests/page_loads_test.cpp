// Page loading on its own: what is asked, started, stopped, kept and due.

#include <gtest/gtest.h>
#include <sched.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/page_loads.hpp"
#include "base/processors.hpp"
#include "renderer/spreads.hpp"

namespace quillmere {
namespace page_loads_test {

using namespace std::chrono_literals;
using Instant = PageLoads::Instant;
using Pages = std::vector<std::uint64_t>;

const Instant T0 = Instant{} + 1000s;

// Decodes that start are held here, each with its slot, until finished.
struct Workers {
  std::vector<std::function<void()>> held;
  bool fail = false;
  WorkerSpawner spawner() {
    return [this](std::function<void()> work) -> std::expected<void, vlib::VLibError> {
      if (fail) return std::unexpected(vlib::VLibError("spawn", "no threads left"));
      held.push_back(std::move(work));
      return {};
    };
  }
};

DecodeRequest request_for(const PageLoads& loads, std::uint64_t index) {
  DecodeRequest r{EventLoopProxy([](std::unique_ptr<AppEvent>) {}),
                  "p" + std::to_string(index),
                  FileSource{"/nowhere/p" + std::to_string(index)},
                  loads.generation(),
                  index,
                  DecodeTarget::fit(64, 64),
                  false,
                  {},
                  {}};
  return r;
}

void ask(PageLoads& loads, std::uint64_t index, Instant at = T0) {
  if (loads.wants(index, false)) loads.request(request_for(loads, index), at);
}

SharedImage picture() {
  DecodedImage img;
  img.width = img.height = img.full_width = img.full_height = 2;
  img.pixels.resize(16);
  return std::make_shared<const DecodedImage>(std::move(img));
}

// What a page in view asks for as time passes: nothing before the slow
// mark, the loading state from it, the time-out once it is late; the wake
// is the next of those marks still ahead.
TEST(PageLoads, TheClocksOfPagesInViewSayWhatIsDueAndWhenNext) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, Instant>> coming;
    Pages visible;
    Instant now;
    PageLoads::Due due;
  };
  const Case cases[] = {
      {"nothing coming", {}, {0}, T0, {}},
      {"only a page out of view", {{5, T0}}, {0}, T0 + 1h, {}},
      {"just asked", {{0, T0}}, {0}, T0, {true, false, std::nullopt, T0 + SLOW_DECODE, std::nullopt}},
      {"at the slow mark", {{0, T0}}, {0}, T0 + SLOW_DECODE, {true, true, std::nullopt, T0 + DECODE_TIMEOUT, T0}},
      {"late", {{0, T0}}, {0}, T0 + DECODE_TIMEOUT, {true, true, 0u, std::nullopt, T0}},
      {"the oldest of a spread counts", {{1, T0 - 1s}, {2, T0}}, {1, 2}, T0,
       {true, true, std::nullopt, T0 - 1s + DECODE_TIMEOUT, T0 - 1s}},
      {"the first late page in view order", {{1, T0}, {2, T0 - 1s}}, {2, 1}, T0 + DECODE_TIMEOUT,
       {true, true, 2u, std::nullopt, T0 - 1s}},
  };
  for (const Case& c : cases) {
    PageLoads loads;
    for (auto [index, at] : c.coming) ask(loads, index, at);
    EXPECT_EQ(loads.due(c.now, c.visible), c.due) << c.name;
    EXPECT_EQ(loads.slow(c.now, c.visible), c.due.slow) << c.name;
  }
}

// Pages in view may take every slot; pages around them leave one free.
TEST(PageLoads, DecodesStartInBoundedSlotsWithThePagesInViewFirst) {
  Workers workers;
  const WorkerSpawner spawner = workers.spawner();
  {
    const PageLoads machine;
    EXPECT_GE(machine.decode_slots(), MIN_PAGE_DECODES);
    EXPECT_EQ(machine.decode_slots(), std::max(usable_processors(), MIN_PAGE_DECODES))
        << "every core the viewer may run on decodes";
  }
  {
    // Confined to one core (taskset, a cpuset), the slots follow the core,
    // not the machine: more would queue in front of the window's own work.
    std::uint32_t slots = 0;
    std::thread([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(::sched_getcpu(), &one);
      ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
      slots = PageLoads().decode_slots();
    }).join();
    EXPECT_EQ(slots, MIN_PAGE_DECODES);
  }
  {
    const PageLoads machine;
    EXPECT_EQ(machine.cache().budget_bytes(), IMAGE_CACHE_BUDGET);
    EXPECT_EQ(machine.cache().max_pages(), IMAGE_CACHE_PAGES);
  }
  // However the limits are made, never fewer slots than the viewer has.
  const std::pair<std::uint32_t, std::uint32_t> clamps[] = {{0, MIN_PAGE_DECODES},
                                                            {1, MIN_PAGE_DECODES},
                                                            {2, MIN_PAGE_DECODES},
                                                            {MIN_PAGE_DECODES, MIN_PAGE_DECODES},
                                                            {64, 64}};
  for (auto [asked, given] : clamps) {
    EXPECT_EQ(PageLoads(PageLoadLimits().with_decode_slots(asked)).decode_slots(), given) << asked;
    EXPECT_EQ(PageLoadLimits().with_decode_slots(asked).with_cache(1, 1).decode_slots(), given) << asked;
  }
  PageLoads loads(PageLoadLimits().with_decode_slots(3));
  for (std::uint64_t p : {3u, 4u, 0u, 1u, 2u}) ask(loads, p);
  loads.pump(Pages{1}, spawner);
  // 1 first (in view), then neighbours in the order asked while a slot for
  // a page in view stays free.
  EXPECT_EQ(loads.running(), 2u);
  EXPECT_EQ(loads.waiting_pages(), (Pages{4, 0, 2}));
  EXPECT_TRUE(loads.stop_flag(1));
  EXPECT_TRUE(loads.stop_flag(3));
  // The last slot goes only to a page in view.
  loads.pump(Pages{2}, spawner);
  EXPECT_EQ(loads.running(), 3u);
  EXPECT_EQ(loads.waiting_pages(), (Pages{4, 0}));
  loads.pump(Pages{4}, spawner);
  EXPECT_EQ(loads.waiting_pages(), (Pages{4, 0}));
  // A finished decode frees its slot.
  workers.held.erase(workers.held.begin());
  loads.pump(Pages{4}, spawner);
  EXPECT_EQ(loads.waiting_pages(), Pages{0});
  EXPECT_EQ(loads.loading_pages(), (Pages{0, 1, 2, 3, 4}));
  workers.held.clear();
  EXPECT_EQ(loads.running(), 0u);
}

TEST(PageLoads, OnePageIsAskedForOnceAndAThreadThatCannotStartLeavesItToBeAskedAgain) {
  Workers workers;
  const WorkerSpawner spawner = workers.spawner();
  PageLoads loads;
  ask(loads, 0);
  EXPECT_FALSE(loads.wants(0, false));
  EXPECT_FALSE(loads.wants(0, true)) << "forced or not, one decode per page at a time";
  loads.answered(0);
  loads.store(0, picture(), Pages{0});
  EXPECT_FALSE(loads.wants(0, false));
  EXPECT_TRUE(loads.wants(0, true)) << "a kept page may be read again on purpose";

  workers.fail = true;
  ask(loads, 1);
  loads.pump(Pages{1}, spawner);
  EXPECT_FALSE(loads.loading(1));
  EXPECT_FALSE(loads.stop_flag(1));
  EXPECT_TRUE(loads.wants(1, false));
}

// Unwanted pages: one waiting never starts, one running is told to stop;
// either is asked for afresh later.
TEST(PageLoads, PagesNoLongerWantedAreDroppedOrStopped) {
  Workers workers;
  const WorkerSpawner spawner = workers.spawner();
  PageLoads loads(PageLoadLimits().with_decode_slots(3));
  for (std::uint64_t p : {0u, 1u, 2u, 3u}) ask(loads, p);
  loads.pump(Pages{0}, spawner);
  ASSERT_EQ(loads.waiting_pages(), (Pages{2, 3}));
  const DecodeStop stop1 = loads.stop_flag(1);
  loads.ask_refit(2);  // a sharper re-read of the page on screen stays
  loads.drop_unwanted([](std::uint64_t i) { return i != 0; });
  EXPECT_TRUE(stop1->load());
  EXPECT_FALSE(loads.stop_flag(0)->load());
  EXPECT_EQ(loads.waiting_pages(), Pages{2});
  EXPECT_EQ(loads.loading_pages(), (Pages{0, 2}));
  EXPECT_TRUE(loads.wants(1, false));
  EXPECT_TRUE(loads.wants(3, false));
  // Its answer is known once as the re-read's.
  EXPECT_FALSE(loads.take_refit(0));
  EXPECT_TRUE(loads.take_refit(2));
  EXPECT_FALSE(loads.take_refit(2));
}

// An answer is taken only when it belongs to this generation and was not
// stopped; a new generation stops what runs, drops what waits and what is
// kept, and leaves the start-up channel to drop its own answer.
TEST(PageLoads, AnswersAreTakenOnlyFromTheirOwnGeneration) {
  Workers workers;
  const WorkerSpawner spawner = workers.spawner();
  PageLoads loads;
  ask(loads, 0);
  ask(loads, 1);
  loads.pump(Pages{0}, spawner);
  const std::uint64_t g = loads.generation();
  struct Case {
    const char* name;
    std::uint64_t generation;
    bool stopped;
    bool taken;
  };
  const Case cases[] = {
      {"an older generation", g + 1, false, false},
      {"stopped", g, true, false},
      {"this generation", g, false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(loads.take_answer(c.generation, 0, c.stopped), c.taken) << c.name;
  EXPECT_FALSE(loads.stop_flag(0));

  auto [tx, rx] = first_image_channel();
  loads.begin_first_image(std::move(rx), 5, T0);
  loads.store(2, picture(), Pages{});
  ask(loads, 3);
  const DecodeStop stop1 = loads.stop_flag(1);
  loads.new_generation();
  EXPECT_EQ(loads.generation(), g + 1);
  EXPECT_TRUE(stop1->load());
  EXPECT_FALSE(loads.stop_flag(1));
  EXPECT_TRUE(loads.waiting_pages().empty());
  EXPECT_FALSE(loads.loading_any());
  EXPECT_FALSE(loads.cached(2));
  EXPECT_TRUE(loads.first_image_open());
  // Stale requests never start.
  loads.pump(Pages{3}, spawner);
  EXPECT_EQ(workers.held.size(), 2u);
}

TEST(PageLoads, TheStartPageComesOverItsOwnChannelUntilItEnds) {
  PageLoads loads;
  auto [tx, rx] = first_image_channel();
  loads.begin_first_image(std::move(rx), 4, T0);
  EXPECT_TRUE(loads.loading(4));
  ASSERT_TRUE(loads.first_image());
  EXPECT_EQ(loads.first_image()->try_recv().error(), FirstImageRecvError::Empty);
  loads.abandon_first_image(4);
  EXPECT_FALSE(loads.loading(4));
  EXPECT_FALSE(loads.first_image());
  EXPECT_FALSE(tx.send({FirstImageMessage::Preview{}})) << "the worker learns nobody listens";
}

ComposeJob compose_job(const PageLoads& loads, std::uint64_t start, std::vector<AppEvent>* sent = nullptr) {
  EventLoopProxy proxy([sent](std::unique_ptr<AppEvent> e) {
    if (sent) sent->push_back(std::move(*e));
  });
  return ComposeJob{proxy, picture(), picture(), loads.generation(), start, 1.0f, 0.0f, DualMode::DualLtr};
}

// A spread's compose takes a decode slot: behind the decodes of pages in
// view, ahead of the neighbours'; the last slot only when it is in view.
TEST(PageLoads, AComposeTakesADecodeSlotBehindThePagesInView) {
  struct Case {
    const char* name;
    Pages running;        // neighbours' decodes started first
    Pages waiting;        // decodes asked for, then the compose
    std::uint64_t start;  // of the spread composed
    Pages visible;
    bool composes;  // the compose starts now
    Pages still_waiting;
  };
  const Case cases[] = {
      {"a free slot", {}, {}, 2, {0, 1}, true, {}},
      {"ahead, the neighbours' slots full", {6, 7}, {}, 2, {0, 1}, false, {}},
      {"in view, the last slot", {6, 7}, {}, 2, {2, 3}, true, {}},
      {"a page in view first", {6, 7}, {0}, 2, {0, 2}, false, {}},
      {"before the neighbours", {6}, {8}, 2, {0, 1}, true, {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workers workers;
    const WorkerSpawner spawner = workers.spawner();
    PageLoads loads(PageLoadLimits().with_decode_slots(3));
    for (std::uint64_t p : c.running) ask(loads, p);
    loads.pump(Pages{}, spawner);
    ASSERT_EQ(loads.running(), c.running.size());
    for (std::uint64_t p : c.waiting) ask(loads, p);
    loads.compose(compose_job(loads, c.start));
    loads.pump(c.visible, spawner);
    EXPECT_EQ(loads.composing(), c.start) << "waiting or running, it is asked for";
    const std::size_t decodes = c.running.size() + c.waiting.size() - c.still_waiting.size();
    EXPECT_EQ(workers.held.size(), decodes + (c.composes ? 1 : 0));
    EXPECT_EQ(loads.running(), workers.held.size()) << "every started job holds a slot";
    EXPECT_EQ(loads.waiting_pages(), c.still_waiting);
    if (c.composes) continue;
    // Lost neither: it starts when a slot frees.
    workers.held.erase(workers.held.begin());
    loads.pump(c.visible, spawner);
    EXPECT_EQ(workers.held.size(), decodes);
    EXPECT_EQ(loads.composing(), c.start);
    workers.held.clear();
    EXPECT_EQ(loads.running(), 0u);
  }
}

// The compose's answer frees its slot before it is sent; an answer of an
// older generation is not taken, and a new generation drops a compose that
// waits so that it never starts.
TEST(PageLoads, AComposeBelongsToItsGeneration) {
  Workers workers;
  const WorkerSpawner spawner = workers.spawner();
  std::vector<AppEvent> sent;
  PageLoads loads(PageLoadLimits().with_decode_slots(3));
  loads.compose(compose_job(loads, 2, &sent));
  loads.pump(Pages{0, 1}, spawner);
  ASSERT_EQ(workers.held.size(), 1u);
  const std::uint64_t g = loads.generation();
  loads.new_generation();
  EXPECT_FALSE(loads.composing());
  workers.held.front()();
  EXPECT_EQ(loads.running(), 0u);
  ASSERT_EQ(sent.size(), 1u);
  const auto& answer = std::get<AppEvent::SpreadComposed>(sent.front().value);
  EXPECT_EQ(answer.generation, g);
  EXPECT_FALSE(loads.take_composed(answer.generation, answer.index, true));
  EXPECT_TRUE(loads.take_composed(loads.generation(), 2, true)) << "this generation's answer is taken";

  for (std::uint64_t p : {6u, 7u}) ask(loads, p);
  loads.pump(Pages{}, spawner);
  loads.compose(compose_job(loads, 2));
  loads.pump(Pages{0, 1}, spawner);
  ASSERT_EQ(loads.composing(), 2u);
  loads.new_generation();
  workers.held.clear();
  loads.pump(Pages{0, 1}, spawner);
  EXPECT_TRUE(workers.held.empty()) << "the old generation's compose never starts";
  EXPECT_FALSE(loads.composing());
}

// One compose is asked for at a time: a newer ask replaces one not started;
// an older one's answer leaves the newer ask as it is.
TEST(PageLoads, ANewerComposeReplacesOneThatWaits) {
  Workers workers;
  const WorkerSpawner spawner = workers.spawner();
  std::vector<AppEvent> sent;
  PageLoads loads(PageLoadLimits().with_decode_slots(3));  // two for the neighbours
  ask(loads, 7);
  loads.pump(Pages{}, spawner);
  loads.compose(compose_job(loads, 2, &sent));
  loads.pump(Pages{0, 1}, spawner);
  ASSERT_EQ(workers.held.size(), 2u);
  loads.compose(compose_job(loads, 4, &sent));
  loads.compose(compose_job(loads, 6, &sent));
  loads.pump(Pages{0, 1}, spawner);
  EXPECT_EQ(workers.held.size(), 2u);
  EXPECT_EQ(loads.composing(), 6u);
  // The first ends: its answer is taken, the newest ask starts.
  workers.held.back()();
  workers.held.pop_back();
  EXPECT_TRUE(loads.take_composed(loads.generation(), 2, true));
  EXPECT_EQ(loads.composing(), 6u);
  loads.pump(Pages{0, 1}, spawner);
  ASSERT_EQ(workers.held.size(), 2u);
  workers.held.back()();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<AppEvent::SpreadComposed>(sent.back().value).index, 6u);
  EXPECT_TRUE(loads.take_composed(loads.generation(), 6, true));
  EXPECT_FALSE(loads.composing());

  // A spread that composed to nothing is not asked for again in this
  // generation; another is, and so is it in the next generation.
  EXPECT_TRUE(loads.take_composed(loads.generation(), 6, false));
  workers.held.clear();
  loads.compose(compose_job(loads, 6));
  EXPECT_FALSE(loads.composing());
  loads.compose(compose_job(loads, 8));
  EXPECT_EQ(loads.composing(), 8u);
  loads.new_generation();
  loads.compose(compose_job(loads, 6));
  EXPECT_EQ(loads.composing(), 6u);
  loads.new_generation();

  // A compose that cannot start at once is not asked for; one that waited
  // and then cannot start answers with no picture, for whoever waits on it.
  workers.held.clear();
  sent.clear();
  workers.fail = true;
  loads.compose(compose_job(loads, 2, &sent));
  loads.pump(Pages{0, 1}, spawner);
  EXPECT_FALSE(loads.composing());
  EXPECT_TRUE(sent.empty());
  workers.fail = false;
  for (std::uint64_t p : {8u, 9u}) ask(loads, p);
  loads.pump(Pages{}, spawner);
  loads.compose(compose_job(loads, 4, &sent));
  loads.pump(Pages{0, 1}, spawner);
  ASSERT_EQ(loads.composing(), 4u);
  workers.fail = true;
  workers.held.clear();
  loads.pump(Pages{0, 1}, spawner);
  EXPECT_FALSE(loads.composing());
  ASSERT_EQ(sent.size(), 1u);
  const auto& none = std::get<AppEvent::SpreadComposed>(sent.front().value);
  EXPECT_EQ(none.index, 4u);
  EXPECT_FALSE(none.image);
  EXPECT_EQ(loads.running(), 0u);
}

// What is read ahead of a page: forward first, backward only where going
// back is cheap, never past the book.
TEST(PageLoads, PrefetchOrderFollowsTheSpreads) {
  struct Case {
    const char* name;
    bool dual;
    bool cover_alone;
    std::uint64_t index;
    std::uint64_t count;
    bool behind;
    Pages want;
  };
  const Case cases[] = {
      {"single", false, false, 4, 10, true, {5, 6, 3}},
      {"single, not behind", false, false, 4, 10, false, {5, 6}},
      {"single, at the end", false, false, 9, 10, true, {8}},
      {"single, at the start", false, false, 0, 10, true, {1, 2}},
      {"spreads", true, false, 2, 10, true, {4, 5, 0, 1}},
      {"spreads, cover alone", true, true, 1, 10, true, {3, 4, 0}},
      {"spreads, a lone last page", true, false, 6, 9, true, {8, 4, 5}},
      {"one page", false, false, 0, 1, true, {}},
  };
  for (const Case& c : cases) {
    const Spreads spreads{nullptr, c.dual, c.cover_alone};
    EXPECT_EQ(PageLoads::prefetch_order(spreads, c.index, c.count, !c.dual, c.behind), c.want) << c.name;
  }
}

TEST(PageLoads, KeptPagesStayWithinTheirLimitsButThoseInView) {
  PageLoads loads(PageLoadLimits().with_cache(ImageCache::entry_bytes(*picture()) * 2, 8));
  for (std::uint64_t p : {0u, 1u, 2u}) loads.store(p, picture(), Pages{0});
  EXPECT_TRUE(loads.cached(0));
  EXPECT_FALSE(loads.cached(1));
  EXPECT_TRUE(loads.cached(2));
  ASSERT_TRUE(loads.use(2));
  EXPECT_EQ(loads.cache().lru().back(), 2u);
}

}  // namespace page_loads_test
}  // namespace quillmere

// Spreads, page steps at the ends of a book, and the keyboard.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/keys.hpp"
#include <fstream>

#include "fake_window.hpp"
#include "fixtures.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// Builds a blank picture whose full size equals its decoded size, so it stands for a page decoded
// at 100 %. The cast to size_t comes first so that w * h * 4, four bytes a pixel, is not worked
// out in 32 bits.
SharedImage stepping_picture(std::uint32_t w, std::uint32_t h) {
  auto img = std::make_shared<DecodedImage>();
  img->width = img->full_width = w;
  img->height = img->full_height = h;
  img->pixels.assign(std::size_t(w) * h * 4, 0);
  return img;
}

// Each test gets its own App with a five-page book, and replaces it through make_app when it needs
// other settings or another page count. The app is declared last and so destroyed first, while the
// window, the loop and the temporary directory still exist.
class Stepping : public ::testing::Test {
 protected:
  // The config directory and the language are set through free functions, outside any App, so both
  // are in place before the first App is built. Language 0 gives the English toast texts the tests
  // compare literally.
  void SetUp() override {
    override_config_dir_for_tests(dir.path());
    set_current_language(0);
    make_app({});
  }
  // Replaces the app, so modes, probe results and cached pages start afresh, while the window is
  // shared and keeps its size and fullscreen flag. The entries are names alone: no page files are
  // written here.
  void make_app(Settings s, std::uint64_t pages = 5) {
    AppInit init = test_init(std::move(s));
    // The spawner reports success and drops the job. A requested decode therefore stays in the
    // loading state and the size probe never answers, which lets a test set both outcomes by hand.
    init.spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    Book b;
    b.location = dir.path();
    for (std::uint64_t i = 0; i < pages; ++i) b.entries.push_back("p" + std::to_string(i) + ".png");
    app->book = b;
    // The opened path is the folder itself, not a list of its files; EndsOfTheBook swaps in two
    // files to reach the toast for a selection.
    app->opened_paths = {dir.path()};
  }
  // Plays the part of the probe: marks it finished, ties it to the current load generation and
  // fills in the sizes, 200 x 100 for a wide page and 100 x 200 for a tall one. Pages past the end
  // of the list stay without a size. Call it after make_app, which throws these fields away.
  void finish_probe(std::vector<bool> wide) {
    app->size_probe.state = ProbeState::Finished;
    app->size_probe.generation = app->page_loads.generation();
    for (std::size_t i = 0; i < wide.size(); ++i)
      app->page_sizes[i] = wide[i] ? std::make_pair(200u, 100u) : std::make_pair(100u, 200u);
  }
  // The key event carries no modifiers, so they are written to the app first. They stay set until
  // the next press overwrites them.
  void press(std::uint32_t key, std::uint32_t mods = 0, bool repeat = false, std::string text = "") {
    app->modifiers.state = mods;
    app->on_keyboard_input(loop, WindowEvent::Keyboard{key, std::move(text), true, repeat, false}, app->clock.now());
  }
  // Follows step_target from the current page and collects where it lands. It moves app->current
  // without loading anything and leaves it on the last page reached, which SpreadTable builds on.
  // Six steps at most, so an order that wraps round still ends.
  std::vector<std::uint64_t> walk_forward() {
    std::vector<std::uint64_t> seen{app->current};
    for (int i = 0; i < 6; ++i) {
      auto t = app->step_target(false);
      if (!t) break;
      app->current = *t;
      seen.push_back(*t);
    }
    return seen;
  }
  TempDir dir;
  FakeLoop loop;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

TEST_F(Stepping, SpreadTable) {
  app->dual_mode = DualMode::DualLtr;
  // Five pages pair as {0,1}, {2,3}, {4}, and the walk leaves current on 4, the place where
  // page_forward has to stop.
  EXPECT_EQ(walk_forward(), (std::vector<std::uint64_t>{0, 2, 4}));
  // At the end with "stop" the step says so instead.
  app->page_forward(app->clock.now());
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, "This is the last image");
  EXPECT_EQ(app->current, 4u);

  app->current = 0;
  app->cover_alone = true;
  // With the cover alone the spreads are {0}, {1,2}, {3,4}.
  EXPECT_EQ(walk_forward(), (std::vector<std::uint64_t>{0, 1, 3}));
  // Page 2 is the second half of {1,2}, so its spread starts at 1.
  EXPECT_EQ(app->spread_start(2), 1u);
  // The walk ended on 3. One step back goes to 1, the start of the spread before, not to page 2.
  app->page_backward(app->clock.now());
  EXPECT_EQ(app->current, 1u);
  EXPECT_TRUE(app->last_step_backward);
}

TEST_F(Stepping, SmartPairsPutWidePagesAlone) {
  struct Case {
    std::vector<bool> wide;
    bool cover;
    std::vector<std::uint64_t> starts;
  };
  // In the first row page 2 is wide, which gives {0,1}, {2}, {3,4}, {5}. In the second the wide
  // page 3 leaves page 2 without a partner: {0,1}, {2}, {3}. The third has no wide page, but the
  // cover shifts the pairs: {0}, {1,2}, {3,4}, {5}.
  const Case cases[] = {
      {{false, false, true, false, false, false}, false, {0, 2, 3, 5}},
      {{false, false, false, true}, false, {0, 2, 3}},
      {{false, false, false, false, false, false}, true, {0, 1, 3, 5}},
  };
  for (const Case& c : cases) {
    // A new app for each row; otherwise the probe finished for the row before would defeat the
    // check for null below.
    make_app({}, c.wide.size());
    app->dual_mode = DualMode::DualLtr;
    app->smart_pairs = true;
    app->cover_alone = c.cover;
    EXPECT_EQ(app->smart_spread_starts(), nullptr) << "before the probe has finished";
    finish_probe(c.wide);
    auto starts = app->smart_spread_starts();
    ASSERT_TRUE(starts);
    EXPECT_EQ(*starts, c.starts);
  }
  // A page without a size pairs like a tall one; rebuilding snaps current.
  make_app({}, 4);
  app->dual_mode = DualMode::DualLtr;
  app->smart_pairs = true;
  app->current = 1;
  // Three sizes for four pages, and the next line takes away the first, so pages 0 and 3 are
  // unmeasured. Page 2 is wide, hence {0,1}, {2}, {3}.
  finish_probe({false, false, true});
  app->page_sizes.erase(0);
  app->rebuild_spreads();
  ASSERT_TRUE(app->spread_starts);
  EXPECT_EQ(*app->spread_starts, (std::vector<std::uint64_t>{0, 2, 3}));
  // Page 1 was current, inside {0,1}, so it snaps to the start of that spread.
  EXPECT_EQ(app->current, 0u);
}

// Every change of the arrangement after the probe has finished gives the
// spreads a fresh build from the same sizes gives, whether or not the probe
// has anything left to measure (here it never answers: the spawner runs nothing).
TEST_F(Stepping, EveryModeChangeRebuildsTheSpreads) {
  // Pages 3 and 6 are wide. Smart pairs without a cover give {0,1}, {2}, {3}, {4,5}, {6}, {7};
  // plain pairs would put page 3 beside page 2, so losing the sizes shows.
  const std::vector<bool> wide{false, false, false, true, false, false, true, false};
  struct Case {
    const char* name;
    // The four modes before the change; the change then goes through the app's own setters.
    DualMode dual;
    bool cover, smart, strip;
    std::function<void(App&)> change;
  };
  const Case cases[] = {
      {"two pages off and on", DualMode::DualLtr, false, true, false,
       [](App& a) {
         // Setting the mode that is already on turns it off, so the same call twice goes to one
         // page and back to two.
         a.set_dual_mode(DualMode::DualLtr);
         a.set_dual_mode(DualMode::DualLtr);
       }},
      {"strip in, then two pages", DualMode::DualLtr, false, true, false,
       [](App& a) {
         a.set_webtoon(true);
         a.set_dual_mode(DualMode::DualLtr);
       }},
      {"strip to two pages right to left", DualMode::Single, false, true, true,
       [](App& a) { a.set_dual_mode(DualMode::DualRtl); }},
      {"strip out, then two pages", DualMode::Single, false, true, true,
       [](App& a) {
         a.set_webtoon(false);
         a.set_dual_mode(DualMode::DualLtr);
       }},
      {"cover alone on", DualMode::DualLtr, false, true, false, [](App& a) { a.set_cover_alone(true); }},
      {"cover alone off", DualMode::DualRtl, true, true, false, [](App& a) { a.set_cover_alone(false); }},
      {"wide pages alone off and on", DualMode::DualLtr, true, true, false,
       [](App& a) {
         a.set_smart_pairs(false);
         a.set_smart_pairs(true);
       }},
      {"wide pages alone off", DualMode::DualLtr, false, true, false, [](App& a) { a.set_smart_pairs(false); }},
      {"direction", DualMode::DualLtr, false, true, false, [](App& a) { a.set_dual_mode(DualMode::DualRtl); }},
      {"direction back", DualMode::DualRtl, true, true, false, [](App& a) { a.set_dual_mode(DualMode::DualLtr); }},
      {"a fit mode, then two pages", DualMode::DualLtr, false, true, false,
       [](App& a) {
         a.set_fit_mode(FitMode::Width);
         a.set_dual_mode(DualMode::DualLtr);
       }},
  };
  // Builds the reference: a new app with the modes written straight into its fields, bypassing the
  // setters under test. The probe has to be finished before rebuild_spreads, since without it
  // there are no smart starts to build from.
  auto settle = [&](DualMode dual, bool cover, bool smart, bool strip) {
    make_app({}, wide.size());
    app->dual_mode = dual;
    app->cover_alone = cover;
    app->smart_pairs = smart;
    app->webtoon = strip;
    finish_probe(wide);
    app->rebuild_spreads();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settle(c.dual, c.cover, c.smart, c.strip);
    // Page 3 is the telling one: alone under smart pairs, but the second half of {2,3} under plain
    // ones.
    app->current = 3;
    app->webtoon_anchor = 3;  // where the strip stands
    c.change(*app);
    // The outcome is copied out before settle replaces the app. The reference then uses the modes
    // the change ended in, not those it began with.
    const DualMode dual = app->dual_mode;
    const bool cover = app->cover_alone, smart = app->smart_pairs, strip = app->webtoon;
    const std::uint64_t at = app->current;
    std::shared_ptr<const std::vector<std::uint64_t>> changed = app->spread_starts;
    const std::vector<std::uint64_t> shown = app->visible_pages();
    settle(dual, cover, smart, strip);
    // Where page 3 belongs in the reference arrangement: 3 when wide pages stand alone, 2 when
    // plain pairs join it to page 2.
    app->current = app->spread_start(3);
    // Either both apps hold a list of starts or neither does; the contents are compared only when
    // both exist.
    EXPECT_EQ(bool(changed), bool(app->spread_starts));
    if (changed && app->spread_starts) { EXPECT_EQ(*changed, *app->spread_starts); }
    EXPECT_EQ(at, app->current);
    EXPECT_EQ(shown, app->visible_pages());
  }
  // The wide page stands alone after the round trip that used to pair it.
  settle(DualMode::DualLtr, false, true, false);
  app->set_dual_mode(DualMode::DualLtr);
  app->set_dual_mode(DualMode::DualLtr);
  app->current = 3;
  EXPECT_EQ(app->visible_pages(), (std::vector<std::uint64_t>{3}));
}

TEST_F(Stepping, EndsOfTheBook) {
  Settings wrap;
  wrap.end_of_list = EndOfList::Wrap;
  make_app(wrap, 5);
  app->dual_mode = DualMode::DualLtr;
  EXPECT_EQ(app->step_target(true), 4u);  // back from the first spread: the last spread
  app->current = 4;
  EXPECT_EQ(app->step_target(false), 0u);
  // A book of one page has nowhere to wrap to: the target would be the page already shown, so
  // there is none.
  make_app(wrap, 1);
  EXPECT_EQ(app->step_target(true), std::nullopt);
  EXPECT_EQ(app->step_target(false), std::nullopt);

  // next_book with a held key: no switch, the toast alone; a fresh press opens the next folder.
  for (const char* folder : {"shelf/a", "shelf/b", "solo/only"}) {
    std::filesystem::create_directories(dir / folder);
    for (const char* page : {"p0.png", "p1.png"}) std::ofstream(dir / folder / page, std::ios::binary) << tiny_png();
  }
  Settings next;
  next.end_of_list = EndOfList::NextBook;
  make_app(next, 2);
  app->open_paths({dir / "shelf" / "a"});
  // The opening is brought to its end before the book is read; the same call follows the steps
  // below that may switch folders.
  app->settle_book_opening();
  ASSERT_TRUE(app->book);
  // The last of the two pages, so the next step forward meets the end of the book.
  app->current = 1;
  press(KEY_PAGE_DOWN, 0, true);
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, "This is the last image");
  EXPECT_EQ(app->book->location, dir / "shelf" / "a");
  // Cleared so that the check after the fresh press cannot see the toast of the held one.
  app->chrome.drop_toast();
  press(KEY_PAGE_DOWN);
  app->settle_book_opening();
  EXPECT_EQ(app->book->location, dir / "shelf" / "b");
  EXPECT_TRUE(!app->chrome.toast() || app->chrome.toast()->text != "This is the last image");
  // Book steps without siblings name the reason.
  app->open_paths({dir / "solo" / "only"});
  app->settle_book_opening();
  app->step_book(true, app->clock.now());
  app->settle_book_opening();
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_EQ(app->chrome.toast()->text, "This is the last folder");
  app->step_book(false, app->clock.now());
  app->settle_book_opening();
  EXPECT_EQ(app->chrome.toast()->text, "This is the first folder");
  // With files opened instead of a folder, a book step names the selection as the reason, even
  // though the same book is still loaded.
  app->opened_paths = {dir / "solo" / "only" / "p0.png", dir / "solo" / "only" / "p1.png"};
  app->step_book(false, app->clock.now());
  EXPECT_EQ(app->chrome.toast()->text, tr("toast.bookSelection"));
}

TEST_F(Stepping, FramePolicyDecidesWhetherTheCacheGoes) {
  const std::uint64_t keep[] = {0};
  app->page_loads.store(0, stepping_picture(4, 4), keep);
  // The generation tells whether the cached pages were dropped: going between one page and two
  // raises it by one, changing direction does not.
  const std::uint64_t g = app->page_loads.generation();
  app->set_dual_mode(DualMode::DualLtr);
  EXPECT_EQ(app->dual_mode, DualMode::DualLtr);
  EXPECT_EQ(app->page_loads.generation(), g + 1);
  // Stored again, because the change to two pages emptied the cache.
  app->page_loads.store(0, stepping_picture(4, 4), keep);
  // A spread composed left to right, two 4 x 4 pages side by side. Changing direction makes this
  // picture wrong but not the single pages, so it alone must go.
  app->composed_spread = ComposedSpread{0, DualMode::DualLtr, stepping_picture(8, 4)};
  app->set_dual_mode(DualMode::DualRtl);  // still two pages: the cache stays
  EXPECT_EQ(app->page_loads.generation(), g + 1);
  EXPECT_TRUE(app->page_loads.cached(0));
  EXPECT_FALSE(app->composed_spread);
  app->set_dual_mode(DualMode::DualRtl);  // the same mode again: back to one page
  EXPECT_EQ(app->dual_mode, DualMode::Single);
  EXPECT_EQ(app->page_loads.generation(), g + 2);
  EXPECT_FALSE(app->page_loads.cached(0));
  EXPECT_EQ(app->settings.view_mode, ViewMode::Single);
}

TEST_F(Stepping, HeldKeysWaitForThePage) {
  app->current = 1;
  EXPECT_FALSE(app->repeat_held(false));  // a first press always steps
  // The spawner runs nothing, so page 1 stays loading for the checks that follow.
  app->request_decode(1, app->fit_target(), false, app->clock.now());
  ASSERT_TRUE(app->page_loads.loading(1));
  EXPECT_TRUE(app->repeat_held(true));
  // A repeat is swallowed while the current page loads, so a held key cannot run ahead of what is
  // shown; the fresh press below steps all the same.
  press(KEY_PAGE_DOWN, 0, true);
  EXPECT_EQ(app->current, 1u);
  press(KEY_PAGE_DOWN);
  EXPECT_EQ(app->current, 2u);
  app->current = 1;
  // A failed page will not arrive, so waiting for it would leave a held key stuck there.
  app->failed_page = 1;
  EXPECT_FALSE(app->repeat_held(true));
}

TEST_F(Stepping, KeyTable) {
  // Shift+PageDown matches no binding.
  press(KEY_PAGE_DOWN, MOD_SHIFT);
  EXPECT_EQ(app->current, 0u);
  press(KEY_PAGE_DOWN);
  EXPECT_EQ(app->current, 1u);
  // Keypad 1 is the digit 1: fit to window; keypad * is nothing.
  app->view.set_fit_mode(FitMode::Original);
  // Keypad digits have consecutive codes. The view was put at original size first, so that the
  // change to fit is visible.
  press(KEY_NUMPAD_0 + 1);
  EXPECT_EQ(app->view.fit_mode(), FitMode::Window);
  // 2 is what pack_binding gives for a key that takes no binding; the Keys test finds the same for
  // space.
  EXPECT_EQ(pack_binding(KEY_NUMPAD_MULTIPLY, 0), 2u);
  // Super blocks bindings, not the fixed keys.
  press(KEY_PAGE_DOWN, MOD_SUPER);
  EXPECT_EQ(app->current, 1u);
  press(KEY_SPACE, MOD_SUPER);  // nothing to scroll: the page turns
  EXPECT_EQ(app->current, 2u);
  // Escape leaves fullscreen even with esc_quits off; else it quits only when asked to.
  app->settings.esc_quits = false;
  // The flag is set on the fake window itself, where the app finds it and clears it.
  window->fullscreen = true;
  press(KEY_ESCAPE);
  EXPECT_FALSE(window->fullscreen);
  press(KEY_ESCAPE);
  EXPECT_FALSE(app->close_requested);
  app->settings.esc_quits = true;
  press(KEY_ESCAPE);
  EXPECT_TRUE(app->close_requested);
  // Rotation wants an image on screen; End goes to the last spread.
  press(KEY_A + ('R' - 'A'));
  EXPECT_EQ(app->view.rotation(), 0);
  app->image_size = std::make_pair(10.0f, 10.0f);
  press(KEY_A + ('R' - 'A'));
  EXPECT_EQ(app->view.rotation(), 1);
  press(KEY_END);
  EXPECT_EQ(app->current, 4u);
  press(KEY_HOME);
  EXPECT_EQ(app->current, 0u);
  // Tab held flips the panel once.
  app->overlay_cache.emplace();
  press(KEY_TAB);
  press(KEY_TAB, 0, true);
  EXPECT_TRUE(app->info_panel_shown);
  EXPECT_FALSE(app->overlay_cache);
}

TEST_F(Stepping, SpaceAndArrowsScrollATallPageBeforeTurning) {
  window->size = {1000, 800};
  app->image = std::make_shared<const DecodedImage>();
  // At original size the width fits the window exactly and the height exceeds it by 1200, half of
  // that on each side. Hence 600 up and down and nothing sideways.
  app->image_size = std::make_pair(1000.0f, 2000.0f);
  app->view.set_fit_mode(FitMode::Original);  // 600 of room each way
  // From the centred pan of 0 the step would be 720, which the room cuts to 600. A negative pan
  // shows lower parts of the page.
  press(KEY_SPACE);  // 0.9 of the height, clamped to the room
  EXPECT_FLOAT_EQ(app->view.pan().second, -600);
  EXPECT_EQ(app->current, 0u);
  press(KEY_SPACE);  // at the edge: neither scrolls nor turns
  EXPECT_FLOAT_EQ(app->view.pan().second, -600);
  EXPECT_EQ(app->current, 0u);
  press(KEY_HOME, MOD_CTRL);
  EXPECT_FLOAT_EQ(app->view.pan().second, 600);
  press(KEY_END, MOD_CTRL);
  EXPECT_FLOAT_EQ(app->view.pan().second, -600);
  // One arrow step is 90: -600 + 90 = -510.
  press(KEY_ARROW_UP);
  EXPECT_FLOAT_EQ(app->view.pan().second, -510);
  press(KEY_ARROW_RIGHT);  // no room across: the page turns
  EXPECT_EQ(app->current, 1u);
  press(KEY_HOME);  // the first page
  EXPECT_EQ(app->current, 0u);
}

TEST_F(Stepping, StoredBindingsForFixedKeysAreRefused) {
  Settings s;
  // What follows shows each outcome: Ctrl+Home does not rotate and R still does, N does not turn
  // the page and PageDown still does, while Shift+W does fit the width.
  s.keys = {{"rotate", "Ctrl+Home"}, {"next_page", "N"}, {"fit_width", "Shift+W"}};
  make_app(s);
  app->image_size = std::make_pair(10.0f, 10.0f);
  press(KEY_HOME, MOD_CTRL);
  EXPECT_EQ(app->view.rotation(), 0);
  press(KEY_A + ('R' - 'A'));
  EXPECT_EQ(app->view.rotation(), 1);
  press(KEY_A + ('N' - 'A'));
  EXPECT_EQ(app->current, 0u);
  press(KEY_PAGE_DOWN);
  EXPECT_EQ(app->current, 1u);
  press(KEY_A + ('W' - 'A'), MOD_SHIFT);
  EXPECT_EQ(app->view.fit_mode(), FitMode::Width);
}

// "+" zooms however the layout makes it: Shift with the equals key (US), a
// key of its own, or the keypad; Shift with a key that types no "+" does not.
TEST_F(Stepping, ThePlusCharacterZoomsIn) {
  struct Case {
    std::uint32_t key;
    std::uint32_t mods;
    const char* text;
    float factor;
  };
  // 1.25 is one step in, 0.8 one step out (1 / 1.25), and 1 means the key changes nothing.
  const Case cases[] = {{KEY_EQUAL, 0, "=", 1.25f},
                        {KEY_EQUAL, MOD_SHIFT, "+", 1.25f},
                        {KEY_NUMPAD_ADD, 0, "+", 1.25f},
                        {3, 0, "+", 1.25f},  // "]" on a US layout: the plus key of some others
                        {KEY_MINUS, MOD_SHIFT, "_", 1.0f},
                        {KEY_MINUS, 0, "-", 0.8f},
                        {KEY_EQUAL, MOD_CTRL | MOD_SHIFT, "+", 1.0f}};  // Ctrl+"+" is bound to nothing
  window->size = {1000, 800};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app->image = std::make_shared<const DecodedImage>();
    app->image_size = std::make_pair(500.0f, 400.0f);
    // Starts every row from original size, so steps do not add up from row to row and no zoom
    // limit is met.
    app->set_fit_mode(FitMode::Original);
    const float before = app->display_scale();
    // The typed text goes along because the key code alone does not tell: code 3 zooms only since
    // it types "+".
    press(c.key, c.mods, false, c.text);
    EXPECT_FLOAT_EQ(app->display_scale(), before * c.factor);
  }
}

TEST(Keys, X11KeycodesAndPacking) {
  struct Row {
    std::uint32_t x11;
    std::uint32_t key;
  };
  // An X keycode is the Linux key code plus 8: Escape is 1 and arrives as 9, A is 30 and arrives
  // as 38.
  const Row rows[] = {{117, KEY_PAGE_DOWN}, {112, KEY_PAGE_UP}, {65, KEY_SPACE},     {9, KEY_ESCAPE},
                      {38, KEY_A},          {10, KEY_DIGIT_0 + 1}, {87, KEY_NUMPAD_0 + 1}, {86, KEY_NUMPAD_ADD},
                      {104, KEY_NUMPAD_ENTER}, {21, KEY_EQUAL}, {119, KEY_DELETE}, {36, KEY_ENTER}};
  for (const Row& r : rows) EXPECT_EQ(key_from_x11(r.x11), r.key) << r.x11;
  EXPECT_EQ(key_from_x11(133), std::nullopt);  // Super
  EXPECT_EQ(key_from_x11(5000), std::nullopt);
  // Every bindable key has an X keycode.
  for (const KeyName& k : KEY_NAMES) {
    bool found = false;
    // X keycodes fit in one byte, so 0 to 255 covers them all. A keycode without a key gives
    // nullopt, which equals no code.
    for (std::uint32_t x = 0; x < 256 && !found; ++x) found = key_from_x11(x) == k.code;
    EXPECT_TRUE(found) << k.name;
  }
  // The keypad plus packs into the same value as the equals key, so one binding serves both.
  EXPECT_EQ(pack_binding(KEY_NUMPAD_ADD, MOD_CTRL), make_binding(KEY_EQUAL, true));
  EXPECT_EQ(pack_binding(KEY_SPACE, 0), 2u);
  const std::vector<std::pair<std::uint8_t, std::uint32_t>> list = {{3, make_binding(5)}, {9, make_binding(5)}};
  // Two entries hold the same binding and the first wins. 255 means not found, so an entry
  // numbered 255 could not be told from a miss.
  EXPECT_EQ(find_binding(list, make_binding(5)), 3);
  EXPECT_EQ(find_binding(list, make_binding(5, true)), 255);
}

}  // namespace
}  // namespace quillmere

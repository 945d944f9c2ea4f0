// Transitions and keyframe animations driven by a clock of the test's own.
#include "style/animations.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/alloc.hpp"
#include "varnikui/events.hpp"
#include "support/update_fixture.hpp"

namespace varnikui::test {
namespace {

// Drives a page by explicit times in milliseconds: open styles it at 0, toggle changes a class and
// restyles at a given time, and tick moves the running animations on. No real clock is read, so
// each expected value can be worked out from the difference of two times.
struct StyleAnimationTest : StyleUpdateTest {
    // The page, styled at time 0.
    void open(const std::string& body, const std::string& css) {
        doc->event_time = 0;
        page("<html><body>" + body + "</body></html>", css);
    }
    // A class change made by input at `time`, styled at once.
    void toggle(const char* id, const char* klass, bool on, double time) {
        // The time goes in before the class changes and the restyle, because a transition or
        // animation started by that restyle counts from it.
        doc->event_time = time;
        UiNode* n = by_id(id);
        ASSERT_EQ(on ? class_add(n, klass, std::strlen(klass)) : class_remove(n, klass, std::strlen(klass)), UI_OK);
        document_update_styles(doc);
    }
    float opacity(const char* id) { return by_id(id)->style->opacity; }
    // Returns how many transitions and animations are still running, not how many elements: one
    // element with both counts as 2, and 0 means that everything has ended.
    int tick(double now) { return animations_tick(doc, now); }
};

// The curve of the CSS keyword ease, which a transition uses when its sheet names no timing
// function.
float ease(float x) { return cubic_bezier_solve(0.25f, 0.1f, 0.25f, 1, x); }

TEST_F(StyleAnimationTest, OpacityTransitionEasesAndEnds) {
    open("<div id=a>x</div>", "#a { transition: opacity 200ms } #a.off { opacity: 0 }");
    toggle("a", "off", true, 1000);
    // No time has passed since the start, so the transition counts as running and the old value
    // still shows.
    EXPECT_EQ(tick(1000), 1);
    EXPECT_FLOAT_EQ(opacity("a"), 1);
    EXPECT_EQ(tick(1100), 1);
    // The value falls from 1 to 0, so it is 1 minus the eased progress: 100 of 200 ms is 0.5,
    // eased to about 0.802, which leaves about 0.198.
    EXPECT_NEAR(opacity("a"), 1 - ease(0.5f), 1e-6);
    // Pins the solver to a known number, since the line above uses the same solver on both sides
    // and would agree with a wrong curve too.
    EXPECT_NEAR(ease(0.5f), 0.8024f, 0.001f);
    EXPECT_EQ(tick(1200), 0);
    EXPECT_FLOAT_EQ(opacity("a"), 0);
    // Once its last entry ends, the element gives up its state and leaves the document's list, and
    // no further frame is asked for.
    EXPECT_EQ(by_id("a")->animation, nullptr);
    EXPECT_EQ(doc->animated_count, 0u);
    EXPECT_EQ(doc->next_frame_delay, 0);
}

TEST_F(StyleAnimationTest, RetargetStartsFromTheCurrentValueWithTheFirstDuration) {
    open("<div id=a>x</div>",
         "#a { transition: opacity 200ms linear } #a.off { opacity: 0; transition: opacity 1000ms linear }");
    // The duration comes from the style after the change, so this runs for 1000 ms, and 500 ms
    // later opacity is halfway at 0.5.
    toggle("a", "off", true, 1000);
    tick(1500);
    EXPECT_NEAR(opacity("a"), 0.5f, 1e-5);
    // Back to 1: the style now names 200 ms, the entry keeps its 1000 ms.
    toggle("a", "off", false, 1500);
    // The restyle must not jump to either end: the new run starts at the 0.5 on show.
    EXPECT_NEAR(opacity("a"), 0.5f, 1e-5);
    tick(2000);
    // From 0.5 to 1 over 1000 ms, half the time gives 0.75. With the 200 ms of the present style
    // it would already be 1.
    EXPECT_NEAR(opacity("a"), 0.75f, 1e-5);
    EXPECT_EQ(tick(2500), 0);
    EXPECT_FLOAT_EQ(opacity("a"), 1);
}

TEST_F(StyleAnimationTest, ChangesThatDoNotTransition) {
    struct Case {
        const char* what;
        const char* css;
        float before_end;  // time of a tick still before the new value shows, or -1
        float end;  // time the new value shows
    };
    const Case cases[] = {
        {"units differ", "#a { width: 10px; transition: width 1s } #a.on { width: 50% }", -1, 1000},
        {"no duration, no delay", "#a { width: 10px; transition: width 0s } #a.on { width: 30px }", -1, 1000},
        {"no duration, a delay", "#a { width: 10px; transition: width 0s 300ms } #a.on { width: 30px }", 1299, 1300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open("<div id=a>x</div>", c.css);
        // Copied by value, as the style it comes from changes with the class below.
        const CssLength before = by_id("a")->style->width;
        toggle("a", "on", true, 1000);
        // A case with -1 must create no entry at all, so the state is null straight after the
        // restyle. The others must still show the old width at the given time.
        if (c.before_end >= 0) {
            // The delay runs from 1000 to 1300, so at 1299 the entry is alive and the width is
            // unchanged byte for byte.
            EXPECT_EQ(tick(c.before_end), 1);
            EXPECT_EQ(std::memcmp(&by_id("a")->style->width, &before, sizeof before), 0);
        } else {
            EXPECT_EQ(by_id("a")->animation, nullptr);
        }
        // With no duration there is nothing between the old and the new value: the tick that
        // reaches the end of the delay also ends the entry.
        EXPECT_EQ(tick(c.end), 0);
        const CssLength after = by_id("a")->style->width;
        EXPECT_NE(std::memcmp(&after, &before, sizeof before), 0);
        EXPECT_EQ(by_id("a")->animation, nullptr);
    }
}

// transition: all starts an entry for each property that changed, and for
// none of the others.
TEST_F(StyleAnimationTest, TransitionAllStartsOnlyWhatChanged) {
    open("<div id=a>x</div>",
         "#a { transition: all 1s linear; width: 10px; background-color: rgb(255, 0, 0) } #a.on { width: 30px }"
         " #a.two { background-color: rgb(0, 0, 255); transform: scale(2) }");
    toggle("a", "on", true, 1000);
    const UiAnimationState* state = by_id("a")->animation;
    // Only the width differs between the two styles, so the colour gets no entry although "all"
    // covers it.
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->transition_count, 1);
    EXPECT_EQ(state->transitions[0]->property, PROP_WIDTH);
    tick(1500);
    // Halfway from 10px to 30px.
    EXPECT_FLOAT_EQ(by_id("a")->style->width.value, 20);

    toggle("a", "two", true, 1500);
    // The width is still running and keeps the first place; the two new entries follow it. The
    // state is read again after the restyle instead of relying on the earlier pointer.
    state = by_id("a")->animation;
    ASSERT_EQ(state->transition_count, 3);
    EXPECT_EQ(state->transitions[1]->property, PROP_BACKGROUND_COLOR);
    EXPECT_EQ(state->transitions[2]->property, PROP_TRANSFORM);
    // The width ends at 2000 and the two later entries at 2500, so one tick at 2600 finishes all
    // three.
    EXPECT_EQ(tick(2600), 0);
    EXPECT_FLOAT_EQ(by_id("a")->style->width.value, 30);
    EXPECT_EQ(by_id("a")->animation, nullptr);
}

// A stepped animation shows the same value until its next step, so the document can sleep until
// then. Each case starts at 1000 and checks how long that sleep is after one tick.
TEST_F(StyleAnimationTest, StepsWakeOnlyAtTheirSteps) {
    struct Case {
        const char* what;
        const char* css;
        double now;
        float delay;  // the next-frame delay after a tick at `now`
    };
    const char* keyframes =
        "@keyframes two { from { opacity: 0 } to { opacity: 1 } }"
        "@keyframes quarters { 0% { opacity: 0 } 25% { opacity: .2 } 50% { opacity: .5 } 100% { opacity: 1 } }"
        "@keyframes thirds { 0% { opacity: 0 } 30% { opacity: .2 } 100% { opacity: 1 } }";
    // steps(4) over 1000 ms changes at 1250, 1500, 1750 and 2000, so 1100 waits 150 and 1250
    // itself waits a full 250. A delay is slept through whole: 1500 - 1100 = 400. The quarters
    // case wakes at 1750, although its 50% keyframe holds until 2000, because the wait follows an
    // even grid of quarters. A smooth curve, or keyframes at 30% that miss the grid, give 0: no
    // sleep between frames.
    const Case cases[] = {
        {"transition", "#a { transition: opacity 1000ms steps(4) } #a.on { opacity: 0 }", 1100, 150},
        {"transition on a boundary", "#a { transition: opacity 1000ms steps(4) } #a.on { opacity: 0 }", 1250, 250},
        {"transition in its delay", "#a { transition: opacity 1000ms steps(4) 500ms } #a.on { opacity: 0 }", 1100, 400},
        {"smooth transition", "#a { transition: opacity 1000ms linear } #a.on { opacity: 0 }", 1100, 0},
        {"two keyframes", "#a.on { animation: two 1000ms steps(4) infinite }", 1600, 150},
        {"keyframes on quarters", "#a.on { animation: quarters 1000ms steps(1) infinite }", 1600, 150},
        {"keyframes off the grid", "#a.on { animation: thirds 1000ms steps(1) infinite }", 1600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sheet holds all the keyframes in each case, and a case picks one by name or none.
        open("<div id=a>x</div>", std::string(keyframes) + c.css);
        toggle("a", "on", true, 1000);
        EXPECT_EQ(tick(c.now), 1);
        EXPECT_NEAR(doc->next_frame_delay, c.delay, 1e-3);
    }
}

TEST_F(StyleAnimationTest, InfiniteAlternateRunsBackOnOddIterations) {
    open("<div id=a>x</div>",
         "@keyframes fade { from { opacity: 0 } to { opacity: 1 } }"
         "#a.on { animation: fade 1000ms linear infinite alternate }");
    toggle("a", "on", true, 1000);
    // Iterations count from 0 and the odd ones run back. 2250 is a quarter into iteration 1, so 1
    // - 0.25 = 0.75; 3250 is a quarter into iteration 2 and runs forward again; 4900 is 0.9 into
    // iteration 3, which leaves 0.1.
    const struct { double now; float opacity; } samples[] = {{1250, 0.25f}, {2250, 0.75f}, {3250, 0.25f}, {4900, 0.1f}};
    for (const auto& s : samples) {
        EXPECT_EQ(tick(s.now), 1);
        EXPECT_NEAR(opacity("a"), s.opacity, 1e-4) << s.now;
    }
}

TEST_F(StyleAnimationTest, FiniteAnimationRestoresOrKeepsItsLastKeyframe) {
    struct Case {
        const char* fill;
        float after;
    };
    // Two alternate iterations end where they began.
    for (const Case& c : {Case{"", 0.5f}, Case{"forwards", 0.9f}, Case{"alternate forwards", 0}}) {
        SCOPED_TRACE(c.fill);
        open("<div id=a>x</div>",
             std::string("@keyframes fade { from { opacity: 0 } to { opacity: 0.9 } }"
                         "#a { opacity: 0.5 } #a.on { animation: fade 1000ms linear 2 ") +
                 c.fill + " }");
        toggle("a", "on", true, 1000);
        tick(2500);
        // The middle of the second iteration is 0.45 in both directions, so one number holds for
        // all three cases.
        EXPECT_NEAR(opacity("a"), 0.45f, 1e-4);
        // Two iterations of 1000 ms from 1000 end exactly here, and an animation at its end no
        // longer counts as running.
        EXPECT_EQ(tick(3000), 0);
        EXPECT_NEAR(opacity("a"), c.after, 1e-6);
        // The finished record stays until the animation list changes, and a
        // restyle keeps what it shows.
        ASSERT_NE(by_id("a")->animation, nullptr);
        // Forces a new style with no change to the sheet or the classes. If the finished record
        // were dropped here, a forwards fill would fall back to 0.5, or the animation would start
        // again.
        node_invalidate(by_id("a"), UI_DIRTY_RESTYLE);
        document_update_styles(doc);
        EXPECT_NEAR(opacity("a"), c.after, 1e-6);
        // Without the class the animation list is empty, which is the change that lets go of the
        // record and of the filled value.
        toggle("a", "on", false, 3100);
        EXPECT_EQ(by_id("a")->animation, nullptr);
        EXPECT_FLOAT_EQ(opacity("a"), 0.5f);
    }
}

TEST_F(StyleAnimationTest, UnchangedAnimationKeepsItsStartAcrossRestyles) {
    open("<div id=a>x</div>",
         "@keyframes fade { from { opacity: 0 } to { opacity: 1 } }"
         "#a.on { animation: fade 1000ms linear infinite } #a.red { color: red }"
         "#a.slow { animation: fade 2000ms linear infinite }");
    toggle("a", "on", true, 1000);
    tick(1200);
    // Only the colour differs and the animation list stays equal, so the start stays at 1000 and
    // 300 of 1000 ms gives 0.3.
    toggle("a", "red", true, 1300);
    EXPECT_NEAR(opacity("a"), 0.3f, 1e-4);  // evaluated at the restyle's time
    tick(1400);
    EXPECT_NEAR(opacity("a"), 0.4f, 1e-4);
    toggle("a", "slow", true, 1400);
    EXPECT_NEAR(opacity("a"), 0, 1e-6);  // another duration starts over
    // Counted from the new start at 1400: 500 of 2000 ms is 0.25.
    tick(1900);
    EXPECT_NEAR(opacity("a"), 0.25f, 1e-4);
}

TEST_F(StyleAnimationTest, NinthAnimationIsIgnored) {
    std::string css;
    for (int i = 1; i <= 9; ++i)
        css += "@keyframes k" + std::to_string(i) + " { to { opacity: 0." + std::to_string(i) + " } }";
    open("<div id=a>x</div>", css);
    UiNode* a = by_id("a");
    // Zeroed first, so each field not set below has a definite value.
    AnimationSpec specs[9] = {};
    for (int i = 0; i < 9; ++i) {
        const std::string name = "k" + std::to_string(i + 1);
        specs[i].name = atom_intern(&doc->atoms, name.data(), name.size());
        specs[i].duration = 1000;
        specs[i].iterations = 1;
    }
    // The parser refuses nine, so the list is given directly.
    ComputedStyle style = *a->style;
    style.animations = specs;
    style.animation_count = 9;
    // Called as a restyle would call it, with the old and the new style, but without going through
    // the parser.
    animate_style_change(doc, a, a->style, &style);
    ASSERT_NE(a->animation, nullptr);
    ASSERT_EQ(a->animation->animation_count, 8);
    // The first eight are kept in the order of the list; the ninth is the one left out.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a->animation->animations[i]->name, specs[i].name);
    // Freed while the local specs and style still exist, so the node keeps nothing made from them
    // past this test.
    node_free_animations(a);
}

// A tick must ask for as little work as the property allows. Opacity and transform need only a
// repaint, a width also a new layout, and the inherited colour and font size also a restyle, so
// that descendants take the new value.
TEST_F(StyleAnimationTest, EachPropertyMarksWhatItChanges) {
    struct Case {
        const char* property;
        const char* from;
        const char* to;
        uint8_t marks;
    };
    const Case cases[] = {
        {"width", "10px", "30px", UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT},
        {"color", "red", "blue", UI_DIRTY_RESTYLE | UI_DIRTY_REPAINT},
        {"font-size", "10px", "20px", UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT},
        {"opacity", "1", "0", UI_DIRTY_REPAINT},
        {"transform", "none", "rotate(90deg)", UI_DIRTY_REPAINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        const std::string p = c.property;
        // For width this gives "#a { transition: width 1s linear; width: 10px } #a.on { width:
        // 30px }".
        open("<div id=a>x</div>", "#a { transition: " + p + " 1s linear; " + p + ": " + c.from + " } #a.on { " + p +
                                      ": " + c.to + " }");
        toggle("a", "on", true, 1000);
        // The class change has left marks of its own; they are cleared so that only those of the
        // tick are read.
        clear_dirty();
        tick(1500);
        // The mask drops any other bits the node may carry.
        EXPECT_EQ(by_id("a")->dirty & (UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT), c.marks);
        // The document's flag is raised for a restyle as well as for a relayout, so the colour
        // case sets it too; a repaint alone does not.
        EXPECT_EQ(doc->needs_layout != 0, (c.marks & ~UI_DIRTY_REPAINT) != 0);
    }
}

TEST_F(StyleAnimationTest, AnimatedColourInheritsAndAHiddenElementLosesItsAnimations) {
    open("<div id=p><span id=a>x</span></div>",
         "#a { color: rgb(0, 0, 0); transition: color 1s linear } #a.on { color: rgb(200, 0, 0) }"
         ".gone { display: none }");
    toggle("a", "on", true, 1000);
    tick(1500);
    document_update_styles(doc);  // the restyle the tick asked for
    // Half of 200 is 100, or 0x64, in the red channel.
    EXPECT_EQ(by_id("a")->style->color, 0xFF640000u);
    // The text inside has no animation of its own; it gets the colour through the restyle, which
    // is why that must run before this check.
    EXPECT_EQ(by_id("a")->first_child->style->color, 0xFF640000u);
    // The parent is hidden, not the animated element itself, so the state must be dropped for
    // descendants too, and the list must not keep a node that is no longer shown.
    toggle("p", "gone", true, 1600);
    EXPECT_EQ(by_id("a")->animation, nullptr);
    EXPECT_EQ(doc->animated_count, 0u);
    EXPECT_EQ(tick(1700), 0);
}

TEST_F(StyleAnimationTest, ColoursMixPremultiplied) {
    // Channels are weighted by their alpha before mixing, so the transparent red adds nothing and
    // the result is pure blue at half alpha. Mixing the plain channels would give a purple.
    EXPECT_EQ(lerp_colour_premultiplied(0x00FF0000, 0xFF0000FF, 0.5f), 0x800000FFu);
    // At alpha 0 there is no colour left to divide back out, so the channels come out as 0 instead
    // of the red of the end value.
    EXPECT_EQ(lerp_colour_premultiplied(0xFF0000FF, 0x00FF0000, 1), 0x00000000u);
    // With both ends opaque the weights are equal and each channel is a plain mean: 0x10 and 0x30
    // give 0x20.
    EXPECT_EQ(lerp_colour_premultiplied(0xFF102030, 0xFF304050, 0.5f), 0xFF203040u);
}

TEST_F(StyleAnimationTest, KeyframesSetFontSizeAndEmLengths) {
    open("<div id=a>x</div>",
         "@keyframes grow { from { font-size: 10px; width: 1em } to { font-size: 20px; width: 1em } }"
         "#a.on { animation: grow 1000ms linear }");
    toggle("a", "on", true, 1000);
    tick(1500);
    // Halfway from 10px to 20px. The width of 1em is 15 as well, so the em must follow the font
    // size that the keyframes set, not the one the element has outside the animation.
    EXPECT_FLOAT_EQ(by_id("a")->style->font_size, 15);
    EXPECT_FLOAT_EQ(by_id("a")->style->width.value, 15);
}

// Transform lists live in the entries while they run and in the style arena
// once they end; lists longer than four functions keep every function.
TEST_F(StyleAnimationTest, TransformListsStayValidAndWhole) {
    const char* six = "translate(10px, 20px) rotate(30deg) scale(2) translate(5px, 5px) rotate(10deg) scale(1.5)";
    open("<div id=a>x</div>", std::string("#a { transition: transform 1s linear, margin 1s linear, padding 1s linear }"
                                          "#a.on { transform: ") +
                                  six + " } #a.more { margin: 8px; padding: 4px }");
    toggle("a", "on", true, 1000);
    tick(1500);
    // The old value is "none", so each function runs from its neutral value and the list has its
    // full length from the start.
    ASSERT_EQ(by_id("a")->style->transform_count, 6);
    // The second function is the rotation, halfway from 0 to 30 degrees.
    EXPECT_FLOAT_EQ(by_id("a")->style->transforms[1].first.number, 15);
    // Eight more entries grow the transition array while the style shows the
    // first entry's list.
    toggle("a", "more", true, 1500);
    // One entry for the transform, four for the margin sides and four for the padding sides.
    ASSERT_EQ(by_id("a")->animation->transition_count, 9);
    tick(1750);
    // The scale runs from 1 to 2, and after 750 of 1000 ms it is 1.75. A list left behind when the
    // array grew would show here.
    EXPECT_FLOAT_EQ(by_id("a")->style->transforms[2].first.number, 1.75f);
    // The transform ends at 2000 while the margin and padding run on to 2500, so its entry goes
    // but the element's state stays.
    tick(2000);
    const ComputedStyle* s = by_id("a")->style;
    ASSERT_EQ(s->transform_count, 6);
    // The entry that held the running list has ended, so the style must point at a copy that
    // outlives it.
    EXPECT_TRUE(in_current_arena(s->transforms));
    EXPECT_FLOAT_EQ(s->transforms[5].first.number, 1.5f);
    EXPECT_EQ(tick(2500), 0);
    EXPECT_EQ(by_id("a")->animation, nullptr);
    EXPECT_FLOAT_EQ(by_id("a")->style->margin[0].value, 8);
}

TEST_F(StyleAnimationTest, ElementRemovedByAListenerLeavesTheList) {
    open("<div id=a>x</div><div id=b>y</div>",
         "@keyframes spin { to { transform: rotate(90deg) } }"
         "div { transition: opacity 1s } .on { opacity: 0; animation: spin 1s infinite }");
    toggle("a", "on", true, 1000);
    toggle("b", "on", true, 1000);
    tick(1200);
    // Two elements with two entries each: the list holds elements, so each is in it once.
    ASSERT_EQ(doc->animated_count, 2u);
    // The listener removes its own element while the event is still being dispatched. The 5 is the
    // length of "click".
    ASSERT_EQ(on(by_id("a"), "click", 5, [](UiEvent* e, void*) { node_remove(e->current); }, nullptr), UI_OK);
    UiNode* b = by_id("b");
    dispatch_mouse_event(UI_EVENT_CLICK, by_id("a"), 0, 0, UI_BUTTON_LEFT, 0);
    EXPECT_EQ(doc->animated_count, 1u);
    // The remaining element takes the first slot, and its stored index must agree with that slot,
    // because the index is how a node names its own place in the list.
    EXPECT_EQ(doc->animated[0], b);
    EXPECT_EQ(b->animation->list_index, 0u);
    // Its transition runs until 2000 and its animation has no end, so both are still counted.
    EXPECT_EQ(tick(1400), 2);  // b's transition and animation
}

TEST_F(StyleAnimationTest, ThousandsOfAnimationsStartWithFewAllocationsAndReuseThem) {
    std::string css, names, body;
    for (int i = 1; i <= 8; ++i) {
        // The keyframes name different properties: the colour only at 50%, the transform only at
        // both ends.
        css += "@keyframes k" + std::to_string(i) +
               " { 0% { opacity: 0; transform: translateX(0) } 50% { opacity: 0.5; color: red }"
               " 100% { opacity: 1; transform: translateX(10px) } } ";
        // Animation k1 lasts 1 s and k8 lasts 8 s, so all eight are still running at the tick 500
        // ms after the start.
        names += std::string(i > 1 ? ", " : "") + "k" + std::to_string(i) + " " + std::to_string(i) + "s";
    }
    for (int i = 0; i < 1350; ++i) body += "<div class=m>x</div>";
    open("<div id=r>" + body + "</div>", css + ".on .m { animation: " + names + " }");
    uint64_t before = alloc_call_count();
    // One class on the container matches all 1350 children in one restyle, which starts 1350 * 8 =
    // 10,800 animations.
    toggle("r", "on", true, 1000);
    // The difference of two counts, so what the page itself needed when it was opened is left out.
    const uint64_t first_start = alloc_call_count() - before;
    ASSERT_EQ(doc->animated_count, 1350u);
    for (uint32_t i = 0; i < doc->animated_count; ++i) ASSERT_EQ(doc->animated[i]->animation->animation_count, 8);
    // Styles, the animated list and the pool's chunks: nothing per animation
    // (one block each would be 10,800 and more).
    EXPECT_LT(first_start, 150u);
    tick(1500);
    // Stopping them all empties the list and hands the blocks back before the second start is
    // measured.
    toggle("r", "on", false, 2000);
    EXPECT_EQ(doc->animated_count, 0u);
    // Starting them again takes the blocks the first ones left.
    const uint64_t pool_chunks_before = alloc_call_count();
    toggle("r", "on", true, 3000);
    const uint64_t second_start = alloc_call_count() - pool_chunks_before;
    EXPECT_EQ(doc->animated_count, 1350u);
    // The second start may need as many calls as the first, since styles are made again, but not
    // more, as it would if the blocks were not reused.
    EXPECT_LE(second_start, first_start);
    // Removing the elements while they run gives everything back (the
    // sanitizer build sees a leak or a stale block).
    node_remove(by_id("r"));
    // A tick after the removal must not reach a removed element through the list.
    tick(3500);
    EXPECT_EQ(doc->animated_count, 0u);
}

}  // namespace
}  // namespace varnikui::test

// The settings page laid out with the fonts that draw it, in every language
// and at both scales: no text of a side-bar item, button, select or note
// leaves its box, and a select's text stops before its chevron.

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "../../../platform/tests/qt_app.hpp"
#include "app/settings_page.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/hit_test.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "style/computed_style.hpp"
#include "css/keywords.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "varnikui/view.hpp"
#include "window/host_window.hpp"
#include "window/view.hpp"

namespace quillmere {
namespace {

using varnikui::UiNode;
using varnikui::UiRect;

// The chevron is drawn 10 px in from the border with 4 px arms and a 1.6 px
// pen: its near edge is 14.8 px from the border.
constexpr float FIT_CHEVRON = 14.8f;
// Tolerance in CSS px on each side: against a box that ends at 100, text ending at 100.4 passes
// and text ending at 100.6 is a misfit.
constexpr float FIT_SLACK = 0.5f;

UiRect fit_rect(const UiNode* node) {
  UiRect r{};
  varnikui::node_absolute_rect(&r, node);
  return r;
}

// The engine's function takes a non-const node, hence the cast. A null result becomes an empty
// string.
std::string fit_text(const UiNode* node) {
  std::size_t length = 0;
  const char* text = varnikui::get_text_content(const_cast<UiNode*>(node), &length);
  return text ? std::string(text, length) : std::string();
}

// The walk starts at the node itself, so a node counts as within itself. It gives false once the
// parents run out.
bool fit_within(const UiNode* node, const UiNode* ancestor) {
  for (; node; node = node->parent)
    if (node == ancestor) return true;
  return false;
}

// Elements without a box or style are filtered out here, and the loops in check rely on that when
// they read box and style with no test of their own.
bool fit_shown(const UiNode* node) {
  return node->box && node->style && node->box->width > 0 && node->style->visibility != varnikui::KW_HIDDEN;
}

// The content box in absolute CSS px.
UiRect fit_content(const UiNode* element) {
  // Edges are indexed 0 top, 1 right, 2 bottom, 3 left. With x 10, width 100 and a 1 px border
  // plus 8 px padding on both sides, the content starts at 19 and is 82 wide. The element must
  // have a box.
  const UiRect r = fit_rect(element);
  const varnikui::LayoutBox* b = element->box;
  const float left = b->border[3] + b->padding[3], right = b->border[1] + b->padding[1];
  const float top = b->border[0] + b->padding[0], bottom = b->border[2] + b->padding[2];
  return UiRect{r.x + left, r.y + top, r.width - left - right, r.height - top - bottom};
}

bool fit_inside(const UiRect& inner, const UiRect& outer) {
  return inner.x >= outer.x - FIT_SLACK && inner.y >= outer.y - FIT_SLACK &&
         inner.x + inner.width <= outer.x + outer.width + FIT_SLACK &&
         inner.y + inner.height <= outer.y + outer.height + FIT_SLACK;
}

std::string fit_describe(const UiRect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + " x " +
         std::to_string(r.height) + ")";
}

// Walks depth first, so the texts come in document order. It appends without clearing the list,
// and leaves out text nodes that have no laid-out fragments.
void fit_text_nodes(const UiNode* node, std::vector<const UiNode*>& out) {
  for (const UiNode* c = node->first_child; c; c = c->next_sibling) {
    if (c->kind == varnikui::NODE_TEXT && c->box && c->box->fragment_count) out.push_back(c);
    fit_text_nodes(c, out);
  }
}

class SettingsFit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before fonts can be used to measure text.
    test::qt_app();
    testing_support::use_private_home(dir_);
    override_config_dir_for_tests(dir_.path());
  }
  void TearDown() override { set_current_language(language_index("en")); }

  // Every misfit of the page as laid out now.
  void check(varnikui::DocumentHandle& page, const std::string& where) {
    // Rectangles and fragments are read straight from the boxes below, so the layout has to be
    // brought up to date after show_pane.
    varnikui::document_ensure_layout(page.document());
    const UiNode* sidebar = page.query_selector_all(".sidebar").at(0).node;
    const UiRect side = fit_content(sidebar);
    for (varnikui::ElementRef e : page.query_selector_all("button")) {
      if (!fit_shown(e.node)) continue;
      const UiRect box = fit_content(e.node);
      const std::string name = where + " button \"" + fit_text(e.node) + "\"";
      std::vector<const UiNode*> texts;
      fit_text_nodes(e.node, texts);
      for (const UiNode* t : texts)
        if (!fit_inside(fit_rect(t), box))
          misfits_.push_back(name + ": text " + fit_describe(fit_rect(t)) + " outside " + fit_describe(box));
      // A button can hold its own text and still be too wide for the side bar, so its outer
      // rectangle is checked as well.
      if (fit_within(e.node, sidebar) && !fit_inside(fit_rect(e.node), side))
        misfits_.push_back(name + " " + fit_describe(fit_rect(e.node)) + " outside the side bar " +
                           fit_describe(side));
    }
    for (varnikui::ElementRef e : page.query_selector_all(".note")) {
      if (!fit_shown(e.node)) continue;
      const UiRect box = fit_content(e.node);
      std::vector<const UiNode*> texts;
      fit_text_nodes(e.node, texts);
      for (const UiNode* t : texts)
        for (std::uint32_t i = 0; i < t->box->fragment_count; ++i) {
          // Notes wrap, so each fragment is checked by itself. Its position is relative to the
          // text node's box and is moved to page coordinates before the comparison.
          const varnikui::TextFragment& f = t->box->fragments[i];
          const UiRect r = fit_rect(t);
          const UiRect piece{r.x + f.x, r.y + f.y, f.width, f.height};
          if (!fit_inside(piece, box))
            misfits_.push_back(where + " note: text " + fit_describe(piece) + " outside " + fit_describe(box));
        }
    }
    for (varnikui::ElementRef e : page.query_selector_all("select")) {
      if (!fit_shown(e.node)) continue;
      const varnikui::LayoutBox* b = e.node->box;
      const UiRect r = fit_rect(e.node);
      // In a right-to-left page the chevron is on the left and the start padding on the right, so
      // the two limits swap their insets.
      const bool rtl = e.node->style->direction == varnikui::KW_RTL;
      // Between the start padding and the chevron.
      const float lo = rtl ? r.x + b->border[3] + FIT_CHEVRON : r.x + b->border[3] + b->padding[3];
      // For a select at x 100, 200 wide, with 1 px borders and 8 px padding, the text may run from
      // 109 to 284.2 left to right, and from 115.8 to 291 right to left.
      const float hi = rtl ? r.x + r.width - b->border[1] - b->padding[1] : r.x + r.width - b->border[1] - FIT_CHEVRON;
      const std::string name = where + " select #" + e.get_attribute("id").value_or("?");
      // The label's fragments belong to the select's own box, not to a child text node, so their x
      // is added to the select's.
      for (std::uint32_t i = 0; i < b->fragment_count; ++i) {
        const varnikui::TextFragment& f = b->fragments[i];
        if (r.x + f.x < lo - FIT_SLACK || r.x + f.x + f.width > hi + FIT_SLACK)
          misfits_.push_back(name + ": text from " + std::to_string(r.x + f.x) + " to " +
                             std::to_string(r.x + f.x + f.width) + " outside " + std::to_string(lo) + ".." +
                             std::to_string(hi));
      }
      // The whole text of the chosen option is its title.
      UiNode* chosen = varnikui::selected_option(e.node);
      // A missing title is a mismatch too, because an empty optional never equals a string.
      if (chosen && e.get_attribute("title") != fit_text(chosen))
        misfits_.push_back(name + ": title \"" + e.get_attribute("title").value_or("") + "\" is not \"" +
                           fit_text(chosen) + "\"");
    }
  }

  testing_support::TempDir dir_;
  // Misfits are collected instead of asserted on the spot, so one run covers every language, scale
  // and pane before it fails.
  std::vector<std::string> misfits_;
};

TEST_F(SettingsFit, TextsStayInsideTheirBoxesInEveryLanguageAtBothScales) {
  for (std::size_t language = 0; language < LANGUAGE_CODES.size(); ++language) {
    set_current_language(language);
    for (float scale : {1.0f, 2.0f}) {
      // A new page for each language and scale, built after the language is set, so no text or
      // layout carries over.
      auto page = varnikui::DocumentHandle::create();
      ASSERT_TRUE(page);
      Settings settings;
      // The longest entry of each select is chosen, where it matters most.
      settings.view_mode = ViewMode::DualRtl;
      settings.end_of_list = EndOfList::NextBook;
      // The proxy drops the events it is given, so the page works without an App behind it.
      SettingsWindow window(EventLoopProxy([](std::unique_ptr<AppEvent>) {}), settings);
      // The lines a failed save shows, with a deep path: one long word.
      const std::filesystem::path deep = "/home/someone/dotfiles/quillmere-configuration-kept-in-git/.config/quillmere/"
                                         "Quillmere.toml";
      // Both failures are set before the window moves into the shared cell and the page is built
      // from it.
      window.not_saved = SaveFailure{SaveFailure::Kind::System, EACCES, deep};
      window.associations.failure = SaveFailure{SaveFailure::Kind::System, EACCES, deep}.text();
      auto state = std::make_shared<BorrowCell<SettingsWindow>>(std::move(window));
      build_settings_page(**page, state);
      varnikui::UiView* view = (*page)->view();
      // The pixel size grows with the scale, so the page keeps the same size in CSS px at 1x and
      // 2x and its boxes have the same room.
      ASSERT_EQ(varnikui::view_attach_offscreen(view, int(SETTINGS_WIDTH * scale), int(SETTINGS_HEIGHT * scale), scale),
                varnikui::UI_OK);
      varnikui::view_update_viewport(view);
      const std::string lang(LANGUAGE_CODES[language]);
      for (const auto& [pane, title] : SETTINGS_PANES) {
        // Controls that are not shown are skipped by check, so each pane has to be brought up in
        // turn.
        show_pane(**page, pane);
        check(**page, lang + " @" + std::to_string(int(scale)) + "x " + std::string(pane));
      }
    }
  }
  std::string all;
  // Prints at most 40 lines, while the failure message still gives the full count.
  for (std::size_t i = 0; i < misfits_.size() && i < 40; ++i) all += misfits_[i] + "\n";
  EXPECT_TRUE(misfits_.empty()) << misfits_.size() << " misfits, the first:\n" << all;
}

// The file types are left-to-right text in a right-to-left page: the pieces
// of ".jpg", left to right on screen, read ".jpg", not "jpg.".
TEST_F(SettingsFit, FileTypesReadLeftToRightInRightToLeftLanguages) {
  set_current_language(language_index("ar"));
  auto page = varnikui::DocumentHandle::create();
  ASSERT_TRUE(page);
  auto state = std::make_shared<BorrowCell<SettingsWindow>>(
      SettingsWindow(EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings{}));
  build_settings_page(**page, state);
  varnikui::UiView* view = (*page)->view();
  ASSERT_EQ(varnikui::view_attach_offscreen(view, int(SETTINGS_WIDTH), int(SETTINGS_HEIGHT), 1.0f), varnikui::UI_OK);
  varnikui::view_update_viewport(view);
  show_pane(**page, "assoc");
  varnikui::document_ensure_layout((*page)->document());
  const auto names = (*page)->query_selector_all("#ext-grid .name");
  // Keeps the loop below from passing because the selector found nothing.
  ASSERT_GT(names.size(), 5u);
  for (varnikui::ElementRef name : names) {
    std::vector<const UiNode*> texts;
    fit_text_nodes(name.node, texts);
    // With exactly one text node, all the pieces index into the same string.
    ASSERT_EQ(texts.size(), 1u) << fit_text(name.node);
    const UiNode* text = texts[0];
    // Sorts a copy, which leaves the engine's own fragment array in its order.
    std::vector<varnikui::TextFragment> pieces(text->box->fragments, text->box->fragments + text->box->fragment_count);
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    std::uint32_t length = 0;
    const char* shown = varnikui::node_display_text(text, &length);
    std::string seen;
    // Joins the pieces in screen order, taking each from the display text by its offset. If "jpg"
    // were drawn at x 10 and "." at x 40, this would give "jpg." and the comparison would fail.
    for (const varnikui::TextFragment& f : pieces) seen.append(shown + f.offset, f.length);
    EXPECT_EQ(seen, fit_text(name.node));
    EXPECT_EQ(seen.front(), '.');
  }
}

}  // namespace
}  // namespace quillmere

#pragma once

// A settings page over a state whose configuration and associations live
// in the test's own folder; the events the page posts are counted.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/file_assoc.hpp"
#include "app/settings_page.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "varnikui/events.hpp"
#include "varnikui/view.hpp"

namespace quillmere::testing_support {

class SettingsPageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_home(dir_);
    override_config_dir_for_tests(dir_.path());
    override_exe_for_tests(std::string("/opt/Quillmere/quillmere"));
    set_current_language(language_index("en"));
  }
  void TearDown() override {
    wait_for_association_caches();  // before the folder goes
    override_exe_for_tests(std::nullopt);
    set_current_language(language_index("en"));
  }

  void open(Settings settings = {}) {
    auto created = varnikui::DocumentHandle::create();
    ASSERT_TRUE(created);
    page_ = std::move(*created);
    SettingsWindow w(EventLoopProxy([this](std::unique_ptr<AppEvent>) { ++posted_; }), std::move(settings));
    w.associations.registered = registered_extension_set();
    w.associations.blocked = blocked_extension_set();
    state_ = std::make_shared<BorrowCell<SettingsWindow>>(std::move(w));
    build_settings_page(*page_, state_);
  }

  varnikui::UiNode* by_id(std::string_view id) {
    return varnikui::get_element_by_id(page_->document(), id.data(), id.size());
  }
  std::vector<varnikui::ElementRef> all(std::string_view selector) { return page_->query_selector_all(selector); }
  varnikui::UiNode* one(std::string_view selector) {
    auto found = all(selector);
    return found.empty() ? nullptr : found.front().node;
  }
  void click(varnikui::UiNode* target) { varnikui::dispatch_mouse_event(varnikui::UI_EVENT_CLICK, target, 5, 5, 0, 0); }

  const SettingsWindow& state() { return *state_->borrow(); }
  Settings on_disk() { return Settings::load_from(dir_ / "Quillmere.toml").first; }

  TempDir dir_;
  std::unique_ptr<varnikui::DocumentHandle> page_;
  SharedSettingsWindow state_;
  int posted_ = 0;
};

}  // namespace quillmere::testing_support

// The settings page: the template expanded with controls, texts and
// notices, loaded into the view with the style sheets, then filled from the
// state and given its listeners.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "app/log.hpp"
#include "app/settings_page.hpp"
#include "base/replace.hpp"
#include "settings/page_internal.hpp"
#include "overlay-ui/font_families.hpp"
#include "platform/appearance.hpp"
#include "varnikui/view.hpp"
#include "window/host_renderer.hpp"
#include "window/host_window.hpp"
#include "window/view.hpp"

namespace quillmere {

namespace {

#include "settings_assets.inc"

log::Logger settings_log() { return log::get("Quillmere::settings"); }

// Set by fail_next_settings_load_for_tests and taken back by the next build_settings_page, so one
// request spoils one load and later builds are unaffected.
bool fail_next_load = false;

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Turns each on/off marker into a checkbox whose data-bool holds the marker's trimmed, escaped
// name. A marker without its end stops the work and leaves the rest of the page as it is.
void expand_onoff_markers(std::string& page) {
  constexpr std::string_view open = "<!--@onoff ";
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
    const std::size_t close = page.find("-->", at + open.size());
    if (close == std::string::npos) return;
    const std::string name(trim(std::string_view(page).substr(at + open.size(), close - at - open.size())));
    const std::string input = "<input type=\"checkbox\" data-bool=\"" + html_escape(name) + "\">";
    // The three added to `close` take the end of the marker along. Moving `at` by the input's
    // length then resumes the search behind the new checkbox, so inserted text is not scanned.
    page.replace(at, close + 3 - at, input);
    at += input.size();
  }
}

// The option's value is its position in the table, not the number of the enumerator, so whoever
// reads it back must index the same table. Labels stay as keys in double braces for
// expand_text_keys to translate later: the second row of VIEW_MODE_OPTIONS becomes value 1 with
// the key mode.dualLtr.
template <class E, std::size_t N>
std::string enumeration_options(const std::array<SelectOption<E>, N>& table) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i)
    out += "<option value=\"" + std::to_string(i) + "\">{{" + std::string(table[i].label_key) + "}}</option>";
  return out;
}

// Value 0 stands for the system language, so every name sits one above its index: English, at
// index 0, gets value 1. The names are escaped but not translated.
std::string language_options() {
  std::string out = "<option value=\"0\">{{lang.system}}</option>";
  for (std::size_t i = 0; i < LANGUAGE_NAMES.size(); ++i)
    out += "<option value=\"" + std::to_string(i + 1) + "\">" + html_escape(LANGUAGE_NAMES[i]) + "</option>";
  return out;
}

void expand_option_markers(std::string& page) {
  const std::pair<std::string_view, std::string> lists[] = {
      {"language", language_options()},
      {"start_fit", enumeration_options(START_FIT_OPTIONS)},
      {"view_mode", enumeration_options(VIEW_MODE_OPTIONS)},
      {"end_of_list", enumeration_options(END_OF_LIST_OPTIONS)},
  };
  for (const auto& [id, options] : lists) replace_all(page, "<!--@options " + std::string(id) + "-->", options);
}

// The same for every page: made once, in one pass (replacing in place moved
// the rest of the 39 KB text once per tab).
const std::string& notices_text() {
  static const std::string text = [] {
    std::string_view raw = OPEN_SOURCE_NOTICES;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (raw.starts_with(bom)) raw.remove_prefix(bom.size());
    const std::string escaped = html_escape(raw);
    std::string out;
    out.reserve(escaped.size() + escaped.size() / 8);
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      const char c = escaped[i];
      // Only the CR of a CRLF pair is dropped, its LF follows in the next round; a lone CR is
      // kept.
      if (c == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') continue;
      if (c == '\t')
        out += "    ";
      else
        out += c;
    }
    return out;
  }();
  return text;
}

// 8-bit RGBA PNG of the program icon; empty when there is none.
// Made once: the icon is drawn from its source, which takes a while.
QByteArray icon_png() {
  // An empty result is kept as well: once drawing or encoding has failed, later calls return the
  // empty array without another try.
  static const QByteArray made = [] {
    const std::optional<RgbaBitmap> icon = exe_icon_rgba(128);
    if (!icon || icon->width == 0 || icon->height == 0) return QByteArray();
    // Four bytes for each pixel: 128 by 128 needs 65536. A shorter buffer is refused because
    // QImage would read past its end.
    const std::size_t needed = std::size_t(icon->width) * icon->height * 4;
    if (icon->pixels.size() < needed) return QByteArray();
    // QImage borrows these pixels instead of copying them, so `icon` must outlive `image`. The
    // explicit stride says that rows follow each other without padding.
    const QImage image(icon->pixels.data(), int(icon->width), int(icon->height), int(icon->width * 4),
                       QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return QByteArray();
    return bytes;
  }();
  return made;
}

// Builds a CSS list of quoted names in the order given for the current language. Double quotes
// inside a name are dropped, since one would end the CSS string early.
std::string font_family_list() {
  std::string out;
  for (const std::string& family : ui_font_families(LANGUAGE_CODES[current_language()])) {
    std::string name;
    for (char c : family)
      if (c != '"') name += c;
    if (!out.empty()) out += ", ";
    out += "\"" + name + "\"";
  }
  return out;
}

}  // namespace

const std::string_view SETTINGS_TEMPLATE(SETTINGS_TEMPLATE_TEXT, sizeof SETTINGS_TEMPLATE_TEXT - 1);
const std::string_view BASE_CSS(BASE_CSS_TEXT, sizeof BASE_CSS_TEXT - 1);
const std::string_view SETTINGS_CSS(SETTINGS_CSS_TEXT, sizeof SETTINGS_CSS_TEXT - 1);
const std::string_view OPEN_SOURCE_NOTICES(OPEN_SOURCE_NOTICES_TEXT, sizeof OPEN_SOURCE_NOTICES_TEXT - 1);

// The first text is matched against data-cat and data-pane in show_pane, the second is the text
// key of the pane's title. A name changed here must change in the template too.
const std::array<std::pair<std::string_view, std::string_view>, 5> SETTINGS_PANES = {{
    {"general", "nav.general"},
    {"view", "nav.view"},
    {"assoc", "nav.assoc"},
    {"shortcut", "nav.shortcut"},
    {"about", "nav.about"},
}};

// The order matters: language_options numbers the names by position, so moving one changes what
// its option value means.
const std::array<std::string_view, LANGUAGE_COUNT> LANGUAGE_NAMES = {
    "English",   "Deutsch",          "日本語",          "Français", "한국어", "简体中文", "繁體中文", "Nederlands",
    "Svenska",   "Dansk",            "Norsk",           "Español",  "Italiano", "Português (Brasil)",
    "Português (Portugal)", "العربية", "Polski", "Türkçe", "Bahasa Indonesia", "Tiếng Việt", "हिन्दी", "Русский"};

const std::array<SelectOption<EndOfList>, 3> END_OF_LIST_OPTIONS = {{
    {EndOfList::Wrap, "end.wrap"},
    {EndOfList::Stop, "end.stop"},
    {EndOfList::NextBook, "end.nextBook"},
}};
const std::array<SelectOption<StartFit>, 4> START_FIT_OPTIONS = {{
    {StartFit::Window, "menu.fitWindow"},
    {StartFit::Original, "menu.fitOriginal"},
    {StartFit::Width, "menu.fitWidth"},
    {StartFit::Height, "menu.fitHeight"},
}};
const std::array<SelectOption<ViewMode>, 4> VIEW_MODE_OPTIONS = {{
    {ViewMode::Single, "mode.single"},
    {ViewMode::DualLtr, "mode.dualLtr"},
    {ViewMode::DualRtl, "mode.dualRtl"},
    {ViewMode::Webtoon, "mode.webtoon"},
}};

std::string version_text() {
#if defined(__x86_64__)
  constexpr std::string_view arch = "x64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "arm64";
#elif defined(__i386__)
  constexpr std::string_view arch = "x86";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return std::string(APP_VERSION) + " (" + std::string(arch) + ")";
}

std::string_view homepage_host() { return QUILLMERE_HOMEPAGE_HOST; }

std::string homepage_url() {
  return "https://" + std::string(homepage_host()) + "/quillmere?ver=" + std::string(APP_VERSION);
}

// What is inserted is not scanned again.
std::string expand_text_keys(std::string_view page) {
  // Copies the page piece by piece: the text before a key, then its translated and escaped value,
  // then on from behind the closing braces. An opening pair without a closing one ends the loop,
  // and the rest is copied unchanged.
  std::string out;
  out.reserve(page.size() + page.size() / 4);
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = page.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(page.substr(pos, open - pos));
    out += html_escape(tr(page.substr(open + 2, close - open - 2)));
    pos = close + 2;
  }
  out.append(page.substr(pos));
  return out;
}

void fail_next_settings_load_for_tests() { fail_next_load = true; }

// Controls and rows go in first because they bring text keys of their own, which expand_text_keys
// must still find.
std::string settings_page_html() {
  std::string text(SETTINGS_TEMPLATE);
  expand_onoff_markers(text);
  expand_option_markers(text);
  replace_all(text, "<!--@assoc-->", association_section_html());
  replace_all(text, "<!--@version-->", version_text());
  replace_all(text, "<!--@homepage-->", html_escape(homepage_host()));
  replace_all(text, "<!--@shortcut-rows-->", shortcut_rows_html());
  // The notices go in after the keys, so they are never searched for any.
  std::string html = expand_text_keys(text);
  replace_all(html, "<!--@notices-->", notices_text());
  return html;
}

// The :root rule comes last so that it wins over an earlier declaration of the same variable with
// equal weight.
std::string settings_page_css() {
  std::string css(BASE_CSS);
  css += "\n";
  css += SETTINGS_CSS;
  css += "\n:root { --font-family: " + font_family_list() + ", sans-serif; }\n";
  return css;
}

void install_engine_texts() {
  varnikui::set_text_lookup([](const char* key, std::size_t length, std::size_t* out) -> const char* {
    // Texts of the table stay valid for the whole process.
    const std::string_view text = tr(std::string_view(key, length));
    *out = text.size();
    return text.data();
  });
}

// Order matters: the text lookup is installed before the page loads, the controls must exist
// before they are filled, and the listeners come last. A failed HTML or CSS load is logged and the
// remaining steps still run.
void build_settings_page(varnikui::DocumentHandle& page, const SharedSettingsWindow& state) {
  install_engine_texts();
  // The icon goes in first, so the first frame has it.
  const QByteArray png = icon_png();
  if (!png.isEmpty())
    (void)varnikui::image_set(page.document(), "app-icon.png", 12, png.constData(), std::size_t(png.size()));
  const std::string html = settings_page_html();
  const bool refuse = std::exchange(fail_next_load, false);
  // To fail on request, the engine gets a null pointer with length 1 in place of the page; a
  // refusal then takes the same path as any other load error.
  if (varnikui::UiStatus s = varnikui::load_html(page.view(), refuse ? nullptr : html.data(), refuse ? 1 : html.size());
      s != varnikui::UI_OK)
    settings_log().warn("설정 창 HTML: " + varnikui::UiError::from_status(s).message);
  const std::string css = settings_page_css();
  if (varnikui::UiStatus s = varnikui::load_css(page.view(), css.data(), css.size()); s != varnikui::UI_OK)
    settings_log().warn("설정 창 CSS: " + varnikui::UiError::from_status(s).message);
  // One light palette, whatever the desktop uses.
  varnikui::set_media_flags(page.document(), 0, 0);
  if (auto root = page.root()) {
    (void)root->set_attribute("data-theme", "light");
    (void)root->set_attribute("dir", is_rtl_language(LANGUAGE_CODES[current_language()]) ? "rtl" : "ltr");
  }
  {
    // The shared borrow ends with this block, before the listeners, which borrow the state
    // themselves, are put in place.
    auto shared = state->borrow();
    refresh_settings_page(page, *shared);
  }
  register_page_listeners(page, state);
}

// Builds and draws a throwaway page off screen, with default settings and a proxy that drops its
// events. The notices and the icon, made once per process, are then ready when the real page is
// built. A failure just ends the warming early.
void warm_settings_page(float scale) {
  auto page = varnikui::DocumentHandle::create();
  if (!page) return;
  auto state = std::make_shared<BorrowCell<SettingsWindow>>(
      SettingsWindow(EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings{}));
  build_settings_page(**page, state);
  varnikui::UiView* view = (*page)->view();
  if (varnikui::view_attach_offscreen(view, int(SETTINGS_WIDTH * scale), int(SETTINGS_HEIGHT * scale), scale) !=
      varnikui::UI_OK)
    return;
  // Drawn as well: the glyphs the window shows are made on the way.
  (void)varnikui::host_window_use_renderer(view->host_window);
  varnikui::view_frame(view);
}

// Keeps three places in step: the marked item in the list, the title and the visible pane. A name
// that matches nothing clears the marks and hides the panes, while the title keeps its former
// text.
void show_pane(varnikui::DocumentHandle& page, std::string_view name) {
  using namespace varnikui;
  UiDocument* doc = page.document();
  if (UiNode* cats = get_element_by_id(doc, "cats", 4)) {
    for (UiNode* item = first_child(cats); item; item = next_sibling(item)) {
      // Text nodes between the items refuse class changes; nothing to skip.
      const std::optional<std::string> cat = ElementRef{&page, item}.get_attribute("data-cat");
      if (cat && *cat == name)
        class_add(item, "on", 2);
      else
        class_remove(item, "on", 2);
    }
  }
  for (const auto& [pane, title_key] : SETTINGS_PANES) {
    if (pane != name) continue;
    if (UiNode* title = get_element_by_id(doc, "pane-title", 10)) {
      const std::string_view text = tr(title_key);
      set_text_content(title, text.data(), text.size());
    }
  }
  for (ElementRef p : page.query_selector_all(".pane")) {
    const std::optional<std::string> id = p.get_attribute("data-pane");
    if (id && *id == name)
      class_remove(p.node, "hidden", 6);
    else
      class_add(p.node, "hidden", 6);
  }
}

}  // namespace quillmere

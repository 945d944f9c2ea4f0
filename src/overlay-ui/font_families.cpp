/*
 * Builds the ordered list of font families to try for an interface language. ui_font_families
 * starts with the language's own list, adds the desktop's message font, then goes through the
 * lists of TAIL_CODES, so that text in another script still finds a font. append_new drops repeats
 * on the way, which leaves each family at its earliest place.
 */
#include "overlay-ui/font_families.hpp"

#include <algorithm>
#include <array>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace std::string_view_literals;

// The Windows names come first; the Linux families after them are what
// actually resolves here (fontconfig does not alias the Windows names).
constexpr std::array JA = {"Yu Gothic UI"sv, "Meiryo"sv, "MS Gothic"sv, "Noto Sans CJK JP"sv};
// Serves Vietnamese and Turkish as well as Arabic.
constexpr std::array AR = {"Segoe UI"sv, "Tahoma"sv, "Noto Sans"sv, "DejaVu Sans"sv};
constexpr std::array HI = {"Nirmala UI"sv, "Mangal"sv, "Noto Sans Devanagari"sv};
constexpr std::array ZH_HANS = {"Microsoft YaHei"sv, "SimSun"sv, "Noto Sans CJK SC"sv};
constexpr std::array ZH_HANT = {"Microsoft JhengHei"sv, "PMingLiU"sv, "Noto Sans CJK TC"sv};
constexpr std::array OTHER = {"Malgun Gothic"sv, "Segoe UI"sv, "Arial"sv,
                              "Noto Sans CJK KR"sv, "Noto Sans"sv, "DejaVu Sans"sv};

// "ko" has no list of its own in language_font_list and stands for OTHER.
constexpr std::array TAIL_CODES = {"ko"sv, "ja"sv, "zh-Hans"sv, "zh-Hant"sv, "ar"sv, "hi"sv};

// Compares exactly, so "segoe ui" is added even after "Segoe UI".
void append_new(std::vector<std::string>& list, std::string_view family) {
  if (std::find(list.begin(), list.end(), family) == list.end()) list.emplace_back(family);
}

std::optional<std::string> desktop_message_font() {
  // The cast gives null both without an application and with one that is not a GUI application.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
  // The raw family is the alias "Sans Serif"; QFontInfo gives the real one.
  return QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family().toStdString();
}

}  // namespace

// The span refers to constant arrays of static duration, so it stays valid after the call.
std::span<const std::string_view> language_font_list(std::string_view code) {
  if (code == "ja") return JA;
  if (code == "ar" || code == "vi" || code == "tr") return AR;
  if (code == "hi") return HI;
  if (code == "zh-Hans") return ZH_HANS;
  if (code == "zh-Hant") return ZH_HANT;
  return OTHER;
}

std::vector<std::string> ui_font_families(std::string_view code, const std::optional<std::string>& message_font) {
  std::vector<std::string> list;
  for (std::string_view f : language_font_list(code)) append_new(list, f);
  if (message_font && !message_font->empty()) append_new(list, *message_font);
  for (std::string_view tail : TAIL_CODES) {
    for (std::string_view f : language_font_list(tail)) append_new(list, f);
  }
  return list;
}

std::vector<std::string> ui_font_families(std::string_view code) {
  return ui_font_families(code, desktop_message_font());
}

// Goes through language_index instead of comparing code itself, so a tag like "ar-EG" can count as
// Arabic.
bool is_rtl_language(std::string_view code) { return LANGUAGE_CODES[language_index(code)] == "ar"; }

}  // namespace quillmere

#pragma once

// Once per run the maker's service is asked whether a newer version exists;
// the answer may show the notice strip and a download prompt. Everything
// runs on a worker thread of its own, which never touches App.

#include <array>
#include <string>
#include <string_view>

#include <QPointer>
#include <QWindow>

#include "app/event_proxy.hpp"
#include "vlib/init.hpp"

namespace quillmere {

// The texts of the check in one language, keyed by a normalised code.
struct UpdateTextRow {
  std::string_view code;
  std::string_view bar;             // the notice strip
  std::string_view heading;         // the prompt's first paragraph
  std::string_view recommendation;  // the prompt's text, before the question
  std::string_view question;
};

extern const std::array<UpdateTextRow, 23> UPDATE_TEXTS;

// The row for any language tag or locale name; en when there is none.
const UpdateTextRow& update_texts(std::string_view language_tag);

// "https://<the build's update host>/api/init.php".
std::string update_endpoint();

// An http(s) address with nothing around it and no control character or
// space inside: the only kind of download address handed to the desktop.
bool is_plain_web_address(std::string_view address);

// True when the address's host is under "invalid", which never resolves
// (the build's default until the owner sets the real host).
bool is_reserved_url(std::string_view url);

// The language the check reports: "--lang", QUILLMERE_LANG, the
// configuration file read anew, else the system locale.
std::string update_language_tag();

// QUILLMERE_UPDATE_VERSION when not blank, else the program's version;
// followed by ".0".
std::string update_version();

// The request the check sends to url.
vlib::InitConfig update_init_config(std::string url);

// The thread body: asks url, shows what the reply asks for and posts Exit
// when the user accepts the download. Failures are only logged.
void update_check_thread(QPointer<QWindow> owner, EventLoopProxy proxy, std::string url);

}  // namespace quillmere

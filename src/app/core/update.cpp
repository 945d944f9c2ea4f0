/*
 * Asks a server for news and updates and takes the user through the reply. update_check_thread is
 * the main path: it builds one request config, fetches and parses the reply, shows a strip for a
 * notice, then a prompt for an update, and after a Yes tries to open the address and sends Exit.
 * The language sent to the server also picks the row of texts, while the prompt's title and
 * buttons follow the interface language. Failures end as log lines and are not returned to the
 * caller. The address helpers decide which hosts are not asked and which addresses may reach the
 * desktop.
 */
#include "app/update.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include "app/config.hpp"
#include "app/language.hpp"
#include "app/log.hpp"
#include "app/toolkit_language.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "platform/shell.hpp"
#include "text-table/text_table.hpp"
#include "vlib/dialog.hpp"
#include "vlib/language_tag.hpp"

namespace quillmere {

// One row for every code the language-tag normaliser returns, th included.
const std::array<UpdateTextRow, 23> UPDATE_TEXTS = {{
    {"en", "Update available", "This program has been updated.", "It is recommended to download and execute new for stable use.", "Do you want to download it?"},
    {"de", "Update möglich", "Dieses Programm ist aktualisiert worden.", "Es wird empfohlen, es herunterzuladen und neu auszuführen, um es stabil zu verwenden.", "Möchten Sie es herunterladen?"},
    {"ja", "アップデート可", "このプログラムがアップデートされました。", "安定的に使用するために新しくダウンロード·実行することをお勧めします。", "ダウンロードしますか。"},
    {"fr", "Maj dispo", "Ce programme a été mis à jour.", "Il est recommandé de télécharger et d'exécuter la nouvelle version pour une utilisation stable.", "Voulez-vous le télécharger?"},
    {"ko", "업데이트 가능", "업데이트 정보가 있습니다.", "안정적으로 사용하기 위해 업데이트를 하시길 권장합니다.", "다운로드 받으시겠습니까?"},
    {"zh-Hans", "可更新", "该程序已更新。", "建议下载并执行新程序以稳定使用。", "您要下载吗？"},
    {"zh-Hant", "可更新", "此程式已更新。", "建議下載並執行新程式以穩定使用。", "您要下載嗎？"},
    {"nl", "Update beschikbaar", "Dit programma is bijgewerkt.", "Het wordt aanbevolen de nieuwe versie te downloaden en uit te voeren voor stabiel gebruik.", "Wilt u deze downloaden?"},
    {"sv", "Uppdatering finns", "Det här programmet har uppdaterats.", "Vi rekommenderar att du laddar ned och kör den nya versionen för stabil användning.", "Vill du ladda ned den?"},
    {"da", "Opdatering tilgængelig", "Dette program er blevet opdateret.", "Det anbefales at downloade og køre den nye version for stabil brug.", "Vil du downloade den?"},
    {"nb", "Oppdatering tilgjengelig", "Dette programmet er oppdatert.", "Det anbefales å laste ned og kjøre den nye versjonen for stabil bruk.", "Vil du laste den ned?"},
    {"es", "Actualización disponible", "Este programa ha sido actualizado.", "Se recomienda descargar y ejecutar la nueva versión para un uso estable.", "¿Desea descargarla?"},
    {"it", "Aggiornabile", "È disponibile una nuova versione del programma.", "Ti suggeriamo di scaricare ed aggiornare il programma.", "Vuoi scaricare la nuova versione del programma?"},
    {"pt-BR", "Atualização disponível", "Este programa foi atualizado.", "Recomenda-se baixar e executar a nova versão para um uso estável.", "Deseja baixá-la?"},
    {"pt-PT", "Atualização disponível", "Este programa foi atualizado.", "Recomenda-se transferir e executar a nova versão para uma utilização estável.", "Deseja transferi-la?"},
    {"ar", "تحديث متاح", "تم تحديث هذا البرنامج.", "يُنصح بتنزيل النسخة الجديدة وتشغيلها لضمان الاستخدام المستقر.", "هل تريد تنزيلها؟"},
    {"pl", "Dostępna aktualizacja", "Ten program został zaktualizowany.", "Zaleca się pobranie i uruchomienie nowej wersji, aby zapewnić stabilne działanie.", "Czy chcesz ją pobrać?"},
    {"tr", "Güncelleme var", "Bu program güncellendi.", "Kararlı kullanım için yeni sürümü indirip çalıştırmanız önerilir.", "İndirmek ister misiniz?"},
    {"id", "Pembaruan tersedia", "Program ini telah diperbarui.", "Disarankan untuk mengunduh dan menjalankan versi baru agar penggunaan tetap stabil.", "Apakah Anda ingin mengunduhnya?"},
    {"vi", "Có bản cập nhật", "Chương trình này đã được cập nhật.", "Bạn nên tải xuống và chạy phiên bản mới để sử dụng ổn định.", "Bạn có muốn tải xuống không?"},
    {"hi", "अपडेट उपलब्ध", "यह प्रोग्राम अपडेट हो गया है।", "स्थिर उपयोग के लिए नया संस्करण डाउनलोड करके चलाने की अनुशंसा की जाती है।", "क्या आप इसे डाउनलोड करना चाहते हैं?"},
    {"ru", "Обновление", "Данная программа была обновлена.", "Рекомендуется скачать и выполнить новое для стабильного использования.", "Вы хотите загрузить ее?"},
    {"th", "มีอัปเดต", "โปรแกรมนี้ได้รับการอัปเดตแล้ว", "ขอแนะนำให้ดาวน์โหลดและเรียกใช้เวอร์ชันใหม่เพื่อการใช้งานที่เสถียร", "คุณต้องการดาวน์โหลดหรือไม่?"},
}};

namespace {

using namespace std::chrono_literals;

log::Logger logger() { return log::get("Quillmere::update"); }

// The user agent stays the one the service has always seen.
constexpr std::string_view USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

// The host of an http(s) address, without a trailing dot.
std::string_view url_host(std::string_view url) {
  // Returns a view into the caller's text, so it is valid only as long as that text is.
  url = vlib::trim_unicode_space(url);
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // An address in brackets has colons of its own, so it is left whole, along with any port behind
  // it.
  if (!url.starts_with('[')) url = url.substr(0, url.find(':'));
  while (url.ends_with('.')) url.remove_suffix(1);
  return url;
}

// Combines the server's reply with the row of texts. The row follows the language of the check,
// while tr() gives the title in the interface language, so one box may show two languages.
vlib::MessageOptions prompt_options(QWindow* owner, const UpdateTextRow& texts, const vlib::InitReply& reply) {
  vlib::MessageOptions o;
  o.owner = owner;
  o.title = std::string(tr("app.name"));
  o.heading = std::string(texts.heading);
  o.text = std::string(texts.recommendation) + "\n\n" + std::string(texts.question);
  // The text is optional, and a hold without one leaves the box without a checkbox.
  if (reply.style == vlib::NoticeStyle::Hold) o.checkbox = reply.text;
  // Both parts are dereferenced below, so a note that lacks either gets no link.
  if (reply.style == vlib::NoticeStyle::Note && reply.text && reply.url)
    o.link = vlib::MessageLink{*reply.text, *reply.url};
  o.ok_only = false;
  // Yes stays the default button.
  o.default_second = false;
  // Like the title, the buttons follow the interface; the table has them
  // where the toolkit has no translation.
  if (!toolkit_speaks(LANGUAGE_CODES[current_language()])) {
    o.yes_text = std::string(tr("dialog.yes"));
    o.no_text = std::string(tr("dialog.no"));
  }
  o.set_foreground = false;
  o.topmost = reply.stay_on_top;
  o.icon = vlib::MessageIcon::Warning;
  return o;
}

}  // namespace

bool is_plain_web_address(std::string_view address) {
  // Trimming serves as a test here: if the size changes, there was space around the address.
  // Callers that want to accept such an address have to trim it first.
  if (!vlib::is_http_url(address) || vlib::trim_unicode_space(address).size() != address.size()) return false;
  // Control characters and spaces have no place in an address; a browser
  // or the desktop's opener would read them as something else.
  for (std::size_t at = 0; at < address.size();) {
    // Moves at past the character it reads, which is why the loop has no step of its own.
    const char32_t c = next_code_point(address, at);
    // The first range covers the ASCII controls and the space, the second DEL, the C1 controls and
    // the no-break space. 0x2028 to 0x202F holds the line separators and direction marks, so
    // U+202E is refused. Bytes that are not UTF-8 arrive as the replacement character and are
    // refused with it.
    if (c < 0x21 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
        (c >= 0x2028 && c <= 0x202F) || c == 0x205F || c == 0x3000 || c == 0xFEFF || c == REPLACEMENT_CHARACTER)
      return false;
  }
  return true;
}

bool is_reserved_url(std::string_view url) {
  constexpr std::string_view TLD = "invalid";
  const std::string_view host = url_host(url);
  // The size is compared first, because the subtraction would wrap around for a shorter host.
  if (host.size() < TLD.size() || !equal_ascii_nocase(host.substr(host.size() - TLD.size()), TLD)) return false;
  // The name must be the whole host or follow a dot. In "x.invalid", 9 characters long, index 9 -
  // 7 - 1 = 1 is the dot; in "notinvalid", 10 long, index 2 is a "t", so it does not count.
  return host.size() == TLD.size() || host[host.size() - TLD.size() - 1] == '.';
}

// An empty or unknown tag gets the first row, so English has to stay at the top of the table. The
// reference points into a static table and stays valid after the call.
const UpdateTextRow& update_texts(std::string_view language_tag) {
  const std::string_view code = vlib::normalize_language_tag(language_tag);
  for (const UpdateTextRow& row : UPDATE_TEXTS)
    if (row.code == code) return row;
  return UPDATE_TEXTS[0];
}

// QUILLMERE_UPDATE_HOST is the build's cache setting of that name.
std::string update_endpoint() { return fmt::format("https://{}/api/init.php", QUILLMERE_UPDATE_HOST); }

// The command line option wins over QUILLMERE_LANG, and resolve_language_setting then brings in
// the configuration. A variable that is set but empty goes in as an empty string, not as nullopt,
// and so ends at the system locale.
std::string update_language_tag() {
  std::optional<std::string> tag = language_override();
  if (!tag) {
    // A value that is not valid UTF-8 is treated as if the variable were unset.
    if (const char* v = std::getenv("QUILLMERE_LANG"); v && is_valid_utf8(v)) tag = std::string(v);
  }
  tag = resolve_language_setting(tag);
  if (!tag || tag->empty() || *tag == "system") return system_locale_name();
  return *tag;
}

std::string update_version() {
  std::string version(APP_VERSION);
  if (const char* v = std::getenv("QUILLMERE_UPDATE_VERSION"); v && !vlib::is_blank(v)) version = v;
  return version + ".0";
}

// Reads the environment and the language settings on each call, so a later check picks up changes
// made since the last one.
vlib::InitConfig update_init_config(std::string url) {
  vlib::InitConfig config;
  config.url = std::move(url);
  config.version = update_version();
  config.language = update_language_tag();
  config.user_agent = std::string(USER_AGENT);
  config.union_id = std::nullopt;
  config.connect_timeout = 5s;
  config.io_timeout = 10s;
  config.total_timeout = 30s;
  config.debug = false;
  return config;
}

// Blocks on the network and on the dialog, so it must not run on the UI thread. The owner may be
// destroyed meanwhile; the QPointer then turns null, the strip is skipped and the dialog gets no
// owner.
void update_check_thread(QPointer<QWindow> owner, EventLoopProxy proxy, std::string url) {
  const vlib::InitConfig config = update_init_config(std::move(url));
  const UpdateTextRow& texts = update_texts(config.language);

  // The build's default host: asked of nobody, and no install id is stored.
  if (is_reserved_url(config.url)) {
    // Built as a network error so that the log line has the same form as one for a failed
    // connection.
    const vlib::VLibError e("network",
                            fmt::format("업데이트 서버에 연결하지 못했습니다: 예약된 이름입니다: {}", url_host(config.url)));
    logger().info("업데이트 확인: " + e.display());
    return;
  }
  // Only a placeholder: both branches below overwrite it.
  std::expected<vlib::InitReply, vlib::VLibError> reply = std::unexpected(vlib::VLibError());
  if (auto body = vlib::fetch_init(config)) reply = vlib::parse_init_reply(*body);
  else reply = std::unexpected(std::move(body.error()));
  if (!reply) {
    // Escaped so that control characters in the error text cannot break the log line.
    logger().info("업데이트 확인: " + log::escaped(reply.error().display()));
    return;
  }
  // Does not end the check; whether anything is shown depends on notify and update below.
  if (reply->error) logger().warn("업데이트 서버 응답: " + log::quoted(*reply->error));

  // A strip that cannot be shown is only logged, and the update prompt still follows.
  if (reply->notify && owner) {
    if (auto shown = vlib::show_update_bar(owner, std::string(texts.bar), *reply->notify); !shown)
      logger().warn("알림 바: " + log::escaped(shown.error().display()));
  }
  if (!reply->update) return;

  auto answer = vlib::show_message(prompt_options(owner.data(), texts, *reply));
  if (!answer) {
    logger().warn("업데이트 다이얼로그: " + answer.error().display());
    return;
  }
  // Comes before the answer is looked at, so a tick counts with No as well. The result is dropped,
  // so a failed request does not hold up the download.
  if (answer->checked) (void)vlib::fetch_init(config, "hold");
  if (!answer->accepted) return;

  // The address comes from the server: only a web page is handed to the
  // desktop, which would open or run a local file as well.
  const std::string address(vlib::trim_unicode_space(*reply->update));
  // Neither failing branch returns: after a Yes the viewer is told to exit even if no page was
  // opened.
  if (!is_plain_web_address(address)) {
    logger().warn("주소를 열지 못했습니다: " + log::quoted(address));
  } else if (auto opened = vlib::open_url_as_user(address); !opened) {
    logger().warn("주소를 열지 못했습니다: " + log::escaped(opened.error().display()));
  }
  (void)proxy.send(AppEvent{AppEvent::Exit{}});
}

}  // namespace quillmere

#include "app/file_assoc.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <QMimeDatabase>
#include <QString>

#include "app/formats.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/replace.hpp"
#include "base/user_dirs.hpp"
#include "base/utf8.hpp"
#include "file_assoc_xdg.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

const std::array<AssocIcon, 24> ASSOC_ICONS = {{
    {"bmp", 40000}, {"cbr", 40001}, {"cbz", 40002}, {"cr2", 40003}, {"dds", 40004}, {"gif", 40005},
    {"hdp", 40006}, {"hv3", 40007}, {"jp2", 40008}, {"jpg", 40009}, {"jxr", 40010}, {"nef", 40011},
    {"nrw", 40012}, {"orf", 40013}, {"pcx", 40014}, {"pdf", 40015}, {"pef", 40016}, {"png", 40017},
    {"psd", 40018}, {"rw2", 40019}, {"sr2", 40020}, {"tga", 40021}, {"tif", 40022}, {"webp", 40023},
}};

const std::array<AssocAlias, 3> ASSOC_ALIASES = {{{"jpeg", "jpg"}, {"jfif", "jpg"}, {"tiff", "tif"}}};

namespace {

namespace reg = registry;

log::Logger logger() { return log::get("Quillmere::file_assoc"); }

std::mutex exe_override_mutex;
std::optional<std::string> exe_override;

std::string progid_of(std::string_view ext) { return std::string(PROGID_PREFIX) + std::string(ext); }
std::string ext_key_of(std::string_view ext) { return "Software\\Classes\\." + std::string(ext); }
std::string file_exts_of(std::string_view ext) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\." + std::string(ext);
}
std::string progid_key_of(std::string_view ext) { return "Software\\Classes\\" + progid_of(ext); }

// The system's words; without a home, the page's own.
std::string error_text(const AssocError& e) {
  return e.code == NO_USER_DIR ? std::string(tr("settings.noHome")) : e.message;
}

// The shell's per-user choice lives on the desktop's side: the only key
// of the three that can hold a value is "{file_exts}\UserChoice", and its
// "ProgId" is the program a per-desktop mimeapps.list names.
std::optional<std::string> user_choice_ext(std::string_view key_path) {
  constexpr std::string_view prefix = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.";
  constexpr std::string_view suffix = "\\UserChoice";
  if (!key_path.starts_with(prefix) || !key_path.ends_with(suffix)) return std::nullopt;
  const auto ext = key_path.substr(prefix.size(), key_path.size() - prefix.size() - suffix.size());
  if (ext.empty() || ext.find('\\') != std::string_view::npos) return std::nullopt;
  return std::string(ext);
}

std::optional<std::string> read_user_choice(std::string_view key_path) {
  const auto ext = user_choice_ext(key_path);
  if (!ext) return std::nullopt;
  const auto id = xdg::desktop_choice(mime_type_for_extension(*ext));
  if (!id) return std::nullopt;
  if (*id == xdg::DESKTOP_ID) return progid_of(*ext);
  return id;
}

void delete_user_choice_tree(std::string_view key_path) {
  if (const auto ext = user_choice_ext(key_path)) xdg::remove_desktop_choice(mime_type_for_extension(*ext));
}

// A named value's text; none when the key or the value is missing.
std::optional<std::string> read_value(std::string_view path, std::string_view name) {
  auto value = reg::get_string(path, name);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::string> read_default_value(std::string_view path) { return read_value(path, ""); }

AssocResult<void> create_and_set(std::string_view path, std::string_view name, std::string_view data) {
  if (auto r = reg::create_key(path); !r) return r;
  return reg::set_string(path, name, data);
}

// Every extension the desktop side may have to hear about.
std::vector<std::string> known_extensions() {
  std::vector<std::string> exts;
  for (const auto& row : FORMATS)
    if (std::find(exts.begin(), exts.end(), row.extension) == exts.end()) exts.emplace_back(row.extension);
  for (auto& e : read_registered_extensions())
    if (std::find(exts.begin(), exts.end(), e) == exts.end()) exts.push_back(std::move(e));
  return exts;
}

bool open_with_lists_us(std::string_view ext) {
  return read_value(ext_key_of(ext) + "\\OpenWithProgids", progid_of(ext)).has_value();
}

// The .desktop entry (while the application key exists) and our own MIME
// types for extensions the desktop has no type for.
void sync_desktop_entry() {
  const auto app_key = application_key_path();
  const auto name = app_key ? read_value(*app_key, "FriendlyAppName") : std::nullopt;
  if (!name) {
    xdg::remove_desktop_entry();
    return;
  }
  std::vector<std::string> types;
  std::vector<xdg::OwnMimeType> own;
  // Registration lists the extension before it writes OpenWithProgids, and
  // removal unlists it last, so the registered list holds every candidate;
  // with nothing registered a start-up reads the registry once.
  for (const auto& ext : read_registered_extensions()) {
    if (!open_with_lists_us(ext)) continue;
    const auto type = mime_type_for_extension(ext);
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    if (type == "application/x-quillmere-" + ext) own.push_back({ext, association_label(ext)});
  }
  xdg::write_mime_package(own);
  const auto exe = current_exe_string();
  if (!exe) return;
  xdg::write_desktop_entry(*name, *exe, types);
}

// mimeapps.list for one type: ours first while any extension of the type
// points at us; otherwise our entry goes, and the program the type was
// given back to is put first again.
void sync_default(const std::string& type, xdg::DefaultsEdit& edit) {
  bool ours = false;
  std::optional<std::string> restored;
  for (const auto& ext : known_extensions()) {
    if (mime_type_for_extension(ext) != type) continue;
    const auto value = read_default_value(ext_key_of(ext));
    if (!value || value->empty()) continue;
    if (*value == progid_of(ext)) ours = true;
    else if (!restored && value->ends_with(".desktop") && *value != xdg::DESKTOP_ID) restored = *value;
  }
  if (ours) {
    edit.put_first(type, xdg::DESKTOP_ID);
  } else if (edit.remove(type, xdg::DESKTOP_ID) && restored) {
    edit.put_first(type, *restored);
  }
}

// What the open batch of this thread still has to bring in step on the
// desktop's side once the registry holds its changes.
struct PendingAssoc {
  registry::Batch registry;
  bool entry = false;              // the desktop entry and our MIME package
  std::vector<std::string> types;  // the types whose mimeapps.list default may move
  bool notify = false;             // the caches are to be rebuilt
};
thread_local PendingAssoc* pending = nullptr;

void desktop_entry_changed() {
  if (pending) pending->entry = true;
  else sync_desktop_entry();
}

void default_changed(std::string_view ext) {
  std::string type = mime_type_for_extension(ext);
  if (!pending) {
    xdg::DefaultsEdit edit;
    sync_default(type, edit);
    (void)edit.save();  // a failure is logged where it happens
    return;
  }
  if (std::find(pending->types.begin(), pending->types.end(), type) == pending->types.end())
    pending->types.push_back(std::move(type));
}

// The result of an operation, or the batch's failure to store it.
AssocResult<void> finished(AssociationBatch& batch, AssocResult<void> result) {
  auto stored = batch.finish();
  if (result && !stored) return stored;
  return result;
}

// Before the previous handler is recorded: what the desktop applies to
// the type now is the real previous handler.
void import_current_default(std::string_view ext) {
  const auto current = xdg::current_default(mime_type_for_extension(ext));
  if (!current || *current == xdg::DESKTOP_ID) return;
  create_and_set(ext_key_of(ext), "", *current);
}

AssocResult<void> register_application_key_only() {
  auto path = application_key_path();
  if (!path) return std::unexpected(path.error());
  return create_and_set(*path, "FriendlyAppName", tr("app.name"));
}

void remove_application_key_only() {
  auto path = application_key_path();
  if (!path) return;
  (void)reg::delete_value(*path, "FriendlyAppName");
  delete_key_if_empty(*path);
}

// "ProgId" of a user-choice key; the empty text counts as missing.
std::optional<std::string> user_choice_progid(std::string_view key_path) {
  if (auto v = read_user_choice(key_path)) return v;
  return read_value(key_path, "ProgId");
}

}  // namespace

AssociationBatch::AssociationBatch() {
  if (pending) return;
  outermost_ = true;
  pending = new PendingAssoc;
}

AssociationBatch::~AssociationBatch() {
  if (!outermost_ || finished_) return;
  if (auto stored = finish(); !stored) logger().warn("파일 연결을 저장하지 못했습니다: " + error_text(stored.error()));
}

AssocResult<void> AssociationBatch::finish() {
  if (!outermost_ || finished_) return {};
  finished_ = true;
  AssocResult<void> stored;
  // The user's list is written aside before the registry: a list that
  // cannot be replaced (one the user made read-only) keeps the registry as
  // it was too, so nothing shows as done that the desktop would not do.
  std::optional<xdg::DefaultsEdit> edit;
  if (!pending->types.empty()) {
    edit.emplace();
    for (const auto& type : pending->types) sync_default(type, *edit);
    if (auto staged = edit->stage(); !staged) {
      stored = std::unexpected(AssocError{staged.error().code, staged.error().text()});
      pending->registry.discard();
      edit.reset();
    }
  }
  if (stored) {
    stored = pending->registry.commit();
    // After a failed write the batch holds the file's state again, and the
    // desktop's files follow that.
    if (!stored && edit) {
      edit.emplace();
      for (const auto& type : pending->types) sync_default(type, *edit);
    }
  }
  if (pending->entry) sync_desktop_entry();
  if (edit)
    if (auto saved = edit->save(); !saved && stored)
      stored = std::unexpected(AssocError{saved.error().code, saved.error().text()});
  const bool notify = pending->notify;
  delete pending;
  pending = nullptr;
  if (notify) xdg::request_cache_rebuild();
  return stored;
}

AssocResult<std::string> current_exe_string() {
  {
    std::lock_guard lock(exe_override_mutex);
    if (exe_override) return *exe_override;
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(AssocError{ec.value(), std::strerror(ec.value())});
  return lossy_utf8(exe.string());
}

void override_exe_for_tests(std::optional<std::string> exe) {
  std::lock_guard lock(exe_override_mutex);
  exe_override = std::move(exe);
}

std::string association_label(std::string_view ext) {
  if (const FormatRow* row = format_for_extension(ext))
    return replace_all_copy(tr(row->label_key), "{name}", row->display_name);
  const std::string upper = QString::fromUtf8(ext.data(), static_cast<qsizetype>(ext.size())).toUpper().toStdString();
  return replace_all_copy(tr("assoc.file"), "{ext}", upper);
}

std::string default_icon_value(std::string_view exe, std::string_view ext) {
  while (ext.starts_with('.')) ext.remove_prefix(1);
  std::string key = QString::fromUtf8(ext.data(), static_cast<qsizetype>(ext.size())).toLower().toStdString();
  for (const auto& alias : ASSOC_ALIASES)
    if (key == alias.ext) key = alias.target;
  std::uint16_t id = 1;
  for (const auto& icon : ASSOC_ICONS)
    if (key == icon.ext) id = icon.id;
  return std::string(exe) + ",-" + std::to_string(id);
}

std::vector<std::string> read_registered_extensions() {
  auto names = reg::enum_values(FILE_ASSOC_KEY);
  if (!names) return {};
  return *names;
}

AssocResult<void> register_extension(std::string_view ext) {
  AssociationBatch batch;
  auto result = [&]() -> AssocResult<void> {
    auto exe = current_exe_string();
    if (!exe) return std::unexpected(exe.error());
    const auto progid = progid_of(ext);
    const auto progid_key = progid_key_of(ext);
    if (auto r = create_and_set(progid_key, "", association_label(ext)); !r) return r;
    if (auto r = create_and_set(progid_key + "\\DefaultIcon", "", default_icon_value(*exe, ext)); !r) return r;
    if (auto r = create_and_set(progid_key + "\\shell\\open\\command", "", "\"" + *exe + "\" \"%1\""); !r) return r;
    import_current_default(ext);
    const auto current = read_default_value(ext_key_of(ext)).value_or("");
    if (current != progid) {
      if (auto r = create_and_set(FILE_ASSOC_KEY, ext, current); !r) return r;
    }
    if (auto r = create_and_set(ext_key_of(ext), "", progid); !r) return r;
    if (auto r = register_application_key_only(); !r) return r;
    return create_and_set(ext_key_of(ext) + "\\OpenWithProgids", progid, "");
  }();
  desktop_entry_changed();
  default_changed(ext);
  return finished(batch, std::move(result));
}

AssocResult<void> unregister_extension(std::string_view ext) {
  AssociationBatch batch;
  auto result = [&]() -> AssocResult<void> {
    const auto progid = progid_of(ext);
    const auto file_exts = file_exts_of(ext);
    if (user_choice_names_us(progid, file_exts + "\\UserChoiceLatest\\ProgId") ||
        user_choice_names_us(progid, file_exts + "\\UserChoiceLatest"))
      (void)reg::delete_tree(file_exts + "\\UserChoiceLatest");
    if (user_choice_names_us(progid, file_exts + "\\UserChoice")) {
      delete_user_choice_tree(file_exts + "\\UserChoice");
      (void)reg::delete_tree(file_exts + "\\UserChoice");
    }
    const auto previous = read_value(FILE_ASSOC_KEY, ext);
    const auto ext_key = ext_key_of(ext);
    if (reg::open_key(ext_key)) {
      const auto current = read_default_value(ext_key).value_or("");
      if (current == progid) {
        if (previous && !previous->empty()) {
          if (auto r = reg::set_string(ext_key, "", *previous); !r) return r;
        } else {
          (void)reg::delete_value(ext_key, "");
        }
      }
      (void)reg::delete_value(ext_key + "\\OpenWithProgids", progid);
    }
    delete_key_if_empty(ext_key + "\\OpenWithProgids");
    delete_key_if_empty(ext_key);
    (void)reg::delete_tree(progid_key_of(ext));
    (void)reg::delete_value(FILE_ASSOC_KEY, ext);
    if (read_registered_extensions().empty()) remove_application_key_only();
    return {};
  }();
  desktop_entry_changed();
  default_changed(ext);
  return finished(batch, std::move(result));
}

AssocResult<void> unregister_all_extensions() {
  AssociationBatch batch;
  const auto exts = read_registered_extensions();
  AssocResult<void> result;
  for (const auto& ext : exts) {
    if (auto r = unregister_extension(ext); !r) {
      logger().warn("파일 연결 해제 실패: " + error_text(r.error()), {{"ext", ext}});
      result = std::move(r);
    }
  }
  remove_application_key();
  delete_key_if_empty(FILE_ASSOC_KEY);
  delete_key_if_empty("Software\\Quillmere");
  if (!exts.empty()) notify_associations_changed();
  if (auto stored = batch.finish(); !stored) {
    logger().warn("파일 연결 해제 실패: " + error_text(stored.error()));
    return stored;
  }
  logger().info("파일 연결을 모두 해제했습니다", {{"count", exts.size()}});
  return result;
}

AssocResult<void> register_application_key() {
  AssociationBatch batch;
  auto r = register_application_key_only();
  desktop_entry_changed();
  return finished(batch, std::move(r));
}

void remove_application_key() {
  AssociationBatch batch;
  remove_application_key_only();
  desktop_entry_changed();
}

AssocResult<std::string> application_key_path() {
  auto exe = current_exe_string();
  if (!exe) return std::unexpected(exe.error());
  const auto slash = exe->find_last_of('/');
  const std::string name = slash == std::string::npos ? *exe : exe->substr(slash + 1);
  return "Software\\Classes\\Applications\\" + name;
}

void delete_key_if_empty(std::string_view path) {
  auto values = reg::enum_values(path);
  if (!values || !values->empty()) return;
  auto sub = reg::first_subkey(path);
  if (!sub || sub->has_value()) return;
  (void)reg::delete_key(path);
}

bool user_choice_names_us(std::string_view progid, std::string_view key_path) {
  if (auto v = read_user_choice(key_path)) return equal_ascii_nocase(*v, progid);
  const auto value = read_value(key_path, "ProgId");
  return value && equal_ascii_nocase(*value, progid);
}

bool user_choice_is_other(std::string_view ext) {
  const auto progid = progid_of(ext);
  const auto file_exts = file_exts_of(ext);
  for (const auto& path : {file_exts + "\\UserChoiceLatest\\ProgId", file_exts + "\\UserChoiceLatest",
                           file_exts + "\\UserChoice"}) {
    const auto value = user_choice_progid(path);
    if (!value || value->empty()) continue;
    return !equal_ascii_nocase(*value, progid);
  }
  return false;
}

std::optional<std::string> next_stale_extension(std::vector<std::string>::const_iterator& it,
                                                std::vector<std::string>::const_iterator end,
                                                std::string_view exe) {
  const auto app_key = application_key_path();
  const std::string app_name(tr("app.name"));
  while (it != end) {
    const std::string& ext = *it++;
    const auto progid_key = progid_key_of(ext);
    const bool fresh =
        read_default_value(progid_key + "\\shell\\open\\command") == std::string("\"").append(exe) + "\" \"%1\"" &&
        read_default_value(progid_key + "\\DefaultIcon") == default_icon_value(exe, ext) &&
        read_default_value(progid_key) == association_label(ext) && app_key &&
        read_value(*app_key, "FriendlyAppName") == app_name;
    if (!fresh) return ext;
  }
  return std::nullopt;
}

void refresh_stale_associations() {
  AssociationBatch batch;
  if (auto r = register_application_key(); !r)
    logger().warn("앱 이름을 등록하지 못했습니다: " + error_text(r.error()));
  const auto exts = read_registered_extensions();
  if (exts.empty()) return;
  const auto exe = current_exe_string();
  if (!exe) return;
  std::vector<std::string> stale;
  auto it = exts.cbegin();
  while (auto ext = next_stale_extension(it, exts.cend(), *exe)) stale.push_back(std::move(*ext));
  if (stale.empty()) return;
  for (const auto& ext : stale) {
    if (auto r = register_extension(ext); !r)
      logger().warn("파일 연결 갱신 실패: " + error_text(r.error()), {{"ext", ext}});
  }
  logger().info("파일 연결을 지금 exe 경로·언어로 갱신했습니다",
                {{"count", stale.size()}, {"lang", LANGUAGE_CODES[current_language()]}});
  notify_associations_changed();
}

void apply_association_changes(AssociationState& state, const std::vector<std::string>& exts, bool on) {
  AssociationBatch batch;
  std::optional<std::string> failed;
  for (const auto& ext : exts) {
    auto r = on ? register_extension(ext) : unregister_extension(ext);
    if (!r) {
      logger().warn("파일 연결 변경 실패: " + error_text(r.error()), {{"ext", ext}, {"on", on}});
      failed = error_text(r.error());
      continue;
    }
    if (on) {
      state.registered.insert(ext);
      if (user_choice_is_other(ext)) state.blocked.insert(ext);
      else state.blocked.erase(ext);
    } else {
      state.registered.erase(ext);
      state.blocked.erase(ext);
    }
    notify_associations_changed();
  }
  state.failure = std::move(failed);
  if (auto stored = batch.finish(); !stored) {
    std::string all;
    for (const auto& ext : exts) all += (all.empty() ? "" : " ") + ext;
    logger().warn("파일 연결 변경 실패: " + error_text(stored.error()), {{"ext", all}, {"on", on}});
    state.failure = error_text(stored.error());
    // Nothing of it was stored: the page shows what the registry holds.
    state.registered.clear();
    state.blocked.clear();
    for (const auto& ext : read_registered_extensions()) {
      state.registered.insert(ext);
      if (user_choice_is_other(ext)) state.blocked.insert(ext);
    }
  }
}

void open_default_apps() { xdg::open_default_apps(); }

void notify_associations_changed() {
  if (pending) pending->notify = true;
  else xdg::request_cache_rebuild();
}

void wait_for_association_caches() { xdg::wait_for_cache_rebuild(); }

std::string mime_type_for_extension(std::string_view ext) {
  // The system's database does not change under a running program; every
  // change of associations asks it about every known extension.
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> known;
  std::lock_guard lock(mutex);
  if (const auto it = known.find(ext); it != known.end()) return it->second;
  static const QMimeDatabase db;
  const auto types = db.mimeTypesForFileName(QStringLiteral("x.") + QString::fromUtf8(ext.data(), static_cast<qsizetype>(ext.size())));
  std::string type = types.isEmpty() ? "application/x-quillmere-" + std::string(ext) : types.front().name().toStdString();
  known.emplace(std::string(ext), type);
  return type;
}

}  // namespace quillmere

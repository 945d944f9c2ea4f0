/*
 * Lists the programs the desktop offers for a MIME type, each with its id, a display name and an
 * icon name or path. The first request opens GIO and fills a table of function pointers, which
 * later requests share. Two GIO lists then pass through one filter into the same vector,
 * recommended programs first, so the order of those two calls decides the order of the result. If
 * GIO cannot be loaded, the list is empty and a warning is logged.
 */
#include "assoc_picker_apps.hpp"

#include <algorithm>
#include <expected>
#include <string>
#include <type_traits>

#include <dlfcn.h>

#include <gio/gio.h>

#include "base/log.hpp"
#include "vlib/except.hpp"

namespace quillmere {
namespace {

// GIO, with libmount and SELinux behind it, is opened when the chooser first
// lists programs: linked, its relocations cost every start-up.
struct Gio {
  decltype(&::g_app_info_get_id) g_app_info_get_id = nullptr;
  decltype(&::g_app_info_get_display_name) g_app_info_get_display_name = nullptr;
  decltype(&::g_app_info_get_icon) g_app_info_get_icon = nullptr;
  decltype(&::g_themed_icon_get_type) g_themed_icon_get_type = nullptr;
  decltype(&::g_themed_icon_get_names) g_themed_icon_get_names = nullptr;
  decltype(&::g_file_icon_get_type) g_file_icon_get_type = nullptr;
  decltype(&::g_file_icon_get_file) g_file_icon_get_file = nullptr;
  decltype(&::g_file_get_path) g_file_get_path = nullptr;
  decltype(&::g_app_info_get_recommended_for_type) g_app_info_get_recommended_for_type = nullptr;
  decltype(&::g_app_info_get_all_for_type) g_app_info_get_all_for_type = nullptr;
};

std::expected<const Gio*, std::string> gio() {
  // A local static runs its initialiser once, even with several threads calling. A failure is kept
  // too, so a library that did not load is not tried again in this run.
  static const std::expected<const Gio*, std::string> loaded = []() -> std::expected<const Gio*, std::string> {
    constexpr const char* NAME = "libgio-2.0.so.0";
    void* lib = vlib::tracked_dlopen(NAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      // dlerror may return null, and a std::string must not be built from a null pointer.
      const char* why = ::dlerror();
      return std::unexpected(std::string(NAME) + ": " + (why ? why : "dlopen failed"));
    }
    // Static, because the pointer returned below outlives the lambda.
    static Gio api;
    std::string missing;
    // The cast takes its type from the field being filled. Only the first missing name is kept for
    // the message, though the remaining lookups still run.
    auto load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      if (!fn && missing.empty()) missing = name;
    };
    load(api.g_app_info_get_id, "g_app_info_get_id");
    load(api.g_app_info_get_display_name, "g_app_info_get_display_name");
    load(api.g_app_info_get_icon, "g_app_info_get_icon");
    load(api.g_themed_icon_get_type, "g_themed_icon_get_type");
    load(api.g_themed_icon_get_names, "g_themed_icon_get_names");
    load(api.g_file_icon_get_type, "g_file_icon_get_type");
    load(api.g_file_icon_get_file, "g_file_icon_get_file");
    load(api.g_file_get_path, "g_file_get_path");
    load(api.g_app_info_get_recommended_for_type, "g_app_info_get_recommended_for_type");
    load(api.g_app_info_get_all_for_type, "g_app_info_get_all_for_type");
    // One missing function rejects the whole table, which lets append_apps call through it without
    // null checks.
    if (!missing.empty()) return std::unexpected(std::string(NAME) + ": " + missing + " is missing");
    return &api;
  }();
  return loaded;
}

// Takes over the list: both the nodes and the references they hold are released at the end, so the
// caller must not use it afterwards.
void append_apps(const Gio& gio, GList* list, std::vector<OfferedApp>& out) {
  for (GList* at = list; at; at = at->next) {
    auto* info = static_cast<GAppInfo*>(at->data);
    const char* id = gio.g_app_info_get_id(info);
    if (!id || !*id) continue;
    // The first entry with an id wins. Recommended A, B followed by all B, C, A gives A, B, C.
    if (std::any_of(out.begin(), out.end(), [&](const OfferedApp& a) { return a.id == id; })) continue;
    OfferedApp app;
    app.id = id;
    const char* name = gio.g_app_info_get_display_name(info);
    app.name = name && *name ? name : id;
    if (GIcon* icon = gio.g_app_info_get_icon(info)) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(icon, gio.g_themed_icon_get_type())) {
        if (const gchar* const* names = gio.g_themed_icon_get_names(reinterpret_cast<GThemedIcon*>(icon));
            names && names[0])
          app.icon_name = names[0];
      } else if (G_TYPE_CHECK_INSTANCE_TYPE(icon, gio.g_file_icon_get_type())) {
        // The path is a fresh allocation to be freed here, and null when the file has no local
        // path.
        if (char* path = gio.g_file_get_path(gio.g_file_icon_get_file(reinterpret_cast<GFileIcon*>(icon)))) {
          app.icon_path = path;
          g_free(path);
        }
      }
    }
    out.push_back(std::move(app));
  }
  g_list_free_full(list, g_object_unref);
}

}  // namespace

std::vector<OfferedApp> applications_for_type(const std::string& mime_type) {
  std::vector<OfferedApp> apps;
  auto loaded = gio();
  if (!loaded) {
    log::get("Quillmere::file_assoc").warn("GIO 를 불러오지 못했습니다: " + loaded.error());
    return apps;
  }
  // On this platform a content type is a MIME type.
  append_apps(**loaded, (*loaded)->g_app_info_get_recommended_for_type(mime_type.c_str()), apps);
  append_apps(**loaded, (*loaded)->g_app_info_get_all_for_type(mime_type.c_str()), apps);
  return apps;
}

}  // namespace quillmere

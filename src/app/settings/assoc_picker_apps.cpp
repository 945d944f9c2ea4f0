/*
 * Asks GIO which programs can open a MIME type and turns its answer into plain OfferedApp values.
 * GIO is loaded on the first request; if that fails, a warning is logged and the list is empty,
 * which makes run_open_with_picker return false. Two GIO lists go through append_apps into one
 * vector, so their order of appending is the order the user sees.
 */
#include "assoc_picker_apps.hpp"

#include <algorithm>
#include <expected>
#include <string>

#include <gio/gio.h>

#include "base/log.hpp"
#include "base/lazy_library.hpp"

namespace quillmere {
namespace {

// GIO, with libmount and SELinux behind it, is opened when the chooser first
// lists programs: linked, its relocations cost every start-up. Its handle
// also finds GObject's calls, which nothing else here needs.
#define GIO_CALLS(X)                                                                 \
  X(g_app_info_get_id) X(g_app_info_get_display_name) X(g_app_info_get_icon)         \
  X(g_themed_icon_get_type) X(g_themed_icon_get_names) X(g_file_icon_get_type)       \
  X(g_file_icon_get_file) X(g_file_get_path) X(g_app_info_get_recommended_for_type)  \
  X(g_app_info_get_all_for_type) X(g_object_unref) X(g_type_check_instance_is_a)
struct Gio {
  QM_LIBRARY_CALLS(GIO_CALLS)
};
constinit const LazyLibrary<Gio> gio{soname::LIBGIO};

// Takes ownership of `list` and of the references it holds; everything kept in `out` is copied
// into strings first.
void append_apps(const Gio& gio, GList* list, std::vector<OfferedApp>& out) {
  for (GList* at = list; at; at = at->next) {
    auto* info = static_cast<GAppInfo*>(at->data);
    const char* id = gio.g_app_info_get_id(info);
    if (!id || !*id) continue;
    // The full list repeats the recommended programs. The first occurrence wins, so those keep
    // their place at the top.
    if (std::any_of(out.begin(), out.end(), [&](const OfferedApp& a) { return a.id == id; })) continue;
    OfferedApp app;
    app.id = id;
    const char* name = gio.g_app_info_get_display_name(info);
    app.name = name && *name ? name : id;
    if (GIcon* icon = gio.g_app_info_get_icon(info)) {
      auto* instance = reinterpret_cast<GTypeInstance*>(icon);
      if (gio.g_type_check_instance_is_a(instance, gio.g_themed_icon_get_type())) {
        // The names run from the most preferred to fallbacks; only the first is kept.
        if (const gchar* const* names = gio.g_themed_icon_get_names(reinterpret_cast<GThemedIcon*>(icon));
            names && names[0])
          app.icon_name = names[0];
      } else if (gio.g_type_check_instance_is_a(instance, gio.g_file_icon_get_type())) {
        // The path is null for a file that has no local one, and the icon is then left empty. A
        // path that is returned belongs to the caller.
        if (char* path = gio.g_file_get_path(gio.g_file_icon_get_file(reinterpret_cast<GFileIcon*>(icon)))) {
          app.icon_path = path;
          g_free(path);
        }
      }
    }
    out.push_back(std::move(app));
  }
  g_list_free_full(list, gio.g_object_unref);
}

}  // namespace

std::vector<OfferedApp> applications_for_type(const std::string& mime_type) {
  std::vector<OfferedApp> apps;
  const auto& loaded = gio.get();
  if (!loaded) {
    log::get("Quillmere::file_assoc").warn("GIO 를 불러오지 못했습니다: " + loaded.error());
    return apps;
  }
  // On this platform a content type is a MIME type.
  append_apps(**loaded, (*loaded)->g_app_info_get_recommended_for_type(mime_type.c_str()), apps);
  // Must come second: appended first, it would leave the recommended programs wherever this list
  // happens to put them.
  append_apps(**loaded, (*loaded)->g_app_info_get_all_for_type(mime_type.c_str()), apps);
  return apps;
}

}  // namespace quillmere

#include "assoc_picker_apps.hpp"

#include <algorithm>

#include <gio/gio.h>

namespace quillmere {
namespace {

void append_apps(GList* list, std::vector<OfferedApp>& out) {
  for (GList* at = list; at; at = at->next) {
    auto* info = static_cast<GAppInfo*>(at->data);
    const char* id = g_app_info_get_id(info);
    if (!id || !*id) continue;
    if (std::any_of(out.begin(), out.end(), [&](const OfferedApp& a) { return a.id == id; })) continue;
    OfferedApp app;
    app.id = id;
    const char* name = g_app_info_get_display_name(info);
    app.name = name && *name ? name : id;
    if (GIcon* icon = g_app_info_get_icon(info)) {
      if (G_IS_THEMED_ICON(icon)) {
        if (const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon)); names && names[0])
          app.icon_name = names[0];
      } else if (G_IS_FILE_ICON(icon)) {
        if (char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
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
  // On this platform a content type is a MIME type.
  append_apps(g_app_info_get_recommended_for_type(mime_type.c_str()), apps);
  append_apps(g_app_info_get_all_for_type(mime_type.c_str()), apps);
  return apps;
}

}  // namespace quillmere

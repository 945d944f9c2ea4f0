/* A library that opens a plug-in itself, as codec and driver libraries do,
   and calls into it. */

#include <dlfcn.h>

int plugin_host_run(const char* path) {
  void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!plugin) return -1;
  int (*entry)(void) = (int (*)(void))dlsym(plugin, "plugin_entry");
  if (!entry) return -2;
  return entry() + 1;
}

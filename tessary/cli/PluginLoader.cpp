#include "PluginLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

std::string DefaultPluginPath() {
  char exe[PATH_MAX];
  std::string folder = ::realpath("/proc/self/exe", exe) ? std::string(exe) : std::string();
  folder = folder.substr(0, folder.find_last_of('/') + 1);
  return folder + "../lib/libTsy2VRML.so";
}

LoadedPlugin LoadPlugin(const std::string& path) {
  LoadedPlugin plugin;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    plugin.error = "plug-in not found: " + path;
    return plugin;
  }
  plugin.module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!plugin.module) {
    const char* why = ::dlerror();
    plugin.error = "cannot load the plug-in " + path + ": " + (why ? why : "unknown reason");
    return plugin;
  }
  auto entry = reinterpret_cast<GetTessaryModelExporterInterfaceFunction>(
      ::dlsym(plugin.module, kTessaryExporterEntryName));
  if (!entry) {
    plugin.error = path + " is not an exporter plug-in: it has no " +
                   std::string(kTessaryExporterEntryName) + " function";
    return plugin;
  }
  plugin.exporter = entry();
  if (!plugin.exporter) plugin.error = "the plug-in " + path + " gave no exporter";
  return plugin;
}

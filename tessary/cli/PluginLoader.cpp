/*
 * Locates the plug-in beside the executable and opens it in steps: file check, dlopen, entry
 * lookup, entry call. The first step that fails leaves a translated message in error and ends the
 * load.
 */
#include "PluginLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tessary/text/Translate.h"

std::string DefaultPluginPath() {
  char exe[PATH_MAX];
  // If realpath fails, folder stays empty and the result is the relative path
  // "../lib/libTsy2VRML.so".
  std::string folder = ::realpath("/proc/self/exe", exe) ? std::string(exe) : std::string();
  folder = folder.substr(0, folder.find_last_of('/') + 1);
  return folder + "../lib/libTsy2VRML.so";
}

LoadedPlugin LoadPlugin(const std::string& path) {
  LoadedPlugin plugin;
  struct stat st {};
  // The file is checked first, so a missing one gets its own message rather than the loader's
  // text.
  if (::stat(path.c_str(), &st) != 0) {
    plugin.error = Tr("plug-in not found: %s", path);
    return plugin;
  }
  // RTLD_NOW resolves every symbol here, so an unresolved one fails the load rather than a later
  // call.
  plugin.module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!plugin.module) {
    const char* why = ::dlerror();
    plugin.error = Tr("cannot load the plug-in %s: %s", path, why ? why : _("unknown reason"));
    return plugin;
  }
  auto entry = reinterpret_cast<GetTessaryModelExporterInterfaceFunction>(
      ::dlsym(plugin.module, kTessaryExporterEntryName));
  if (!entry) {
    plugin.error = Tr("%s is not an exporter plug-in: it has no %s function", path, kTessaryExporterEntryName);
    return plugin;
  }
  plugin.exporter = entry();
  if (!plugin.exporter) plugin.error = Tr("the plug-in %s gave no exporter", path);
  return plugin;
}

// The localized resource library and the start-up and shutdown of
// localisation.
#pragma once

#include "support/UString.h"

namespace tsy::i18n {

// Holds the localized resource library while it is loaded.
class ResourceLoader {
public:
  ResourceLoader() = default;
  ResourceLoader(const ResourceLoader&) = delete;
  ResourceLoader& operator=(const ResourceLoader&) = delete;
  virtual ~ResourceLoader() { Unload(); }

  // Loads the library at `path` (nothing for an empty path) and, when that
  // worked, makes it the resource module of the plug-in's dialogs.
  void Load(const ostra_ustring& path);
  // Frees the library if one is loaded.
  void Unload();

  void* GetModule() const { return module; }

private:
  void* module = nullptr;
};

// The resource module the dialogs take their templates from, or null for the
// plug-in's own templates.
void* GetResourceModule();

// File name of the resource library: the application name with "Rc" and the
// platform's library suffix.
inline constexpr const char16_t* kResourceLibraryName = u"Tsy2VRMLRc.so";
// The string table's file name.
inline constexpr const char16_t* kStringTableName = u"vrml_exporter.strings";

// Library start-up: resolves the language, loads the resource library and the
// string table. Shutdown: unloads the library and deletes the settings.
void StartupLocalization(ResourceLoader& loader);
void ShutdownLocalization(ResourceLoader& loader);

}  // namespace tsy::i18n

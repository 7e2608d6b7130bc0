/*
 * Keeps the loaded resource library both in its ResourceLoader and in a file-wide pointer that
 * GetResourceModule reports. Start-up resolves the settings first, so the language is known before
 * the library and string table are searched for.
 */
#include "i18n/ResourceLoader.h"

#include "i18n/Locale.h"
#include "i18n/Platform.h"
#include "i18n/StringTable.h"

namespace tsy::i18n {
namespace {
void* resourceModule = nullptr;
}  // namespace

void ResourceLoader::Load(const ostra_ustring& path) {
  if (path.empty()) return;
  void* loaded = platform::LoadModule(path);
  if (!loaded) return;
  // The old library is freed only after the new one has loaded, so a failed load leaves the
  // previous library in place.
  Unload();
  module = loaded;
  resourceModule = module;
}

void ResourceLoader::Unload() {
  if (!module) return;
  if (resourceModule == module) resourceModule = nullptr;
  platform::FreeModule(module);
  module = nullptr;
}

void* GetResourceModule() { return resourceModule; }

void StartupLocalization(ResourceLoader& loader) {
  GetLocaleSettings();
  loader.Load(FindResourceFile(kResourceLibraryName));
  const ostra_ustring table = FindResourceFile(kStringTableName);
  if (!table.empty()) LoadStringTable(table, GetStringTable());
}

void ShutdownLocalization(ResourceLoader& loader) {
  loader.Unload();
  DeleteLocaleSettings();
}

}  // namespace tsy::i18n

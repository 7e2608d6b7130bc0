// The library's one export and its start-up and shutdown.
#include "TessaryExporterInterface.h"
#include "i18n/ResourceLoader.h"
#include "i18n/StringTable.h"
#include "plugin/VrmlExporterPlugin.h"

#define TSY_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace {

// Prepares the localized texts when the library is loaded and releases them
// when it is unloaded. A failure leaves the English texts: loading the library
// must not fail because of its translations.
class CTsy2VRMLApp {
public:
  CTsy2VRMLApp() {
    try {
      tsy::i18n::StartupLocalization(loader);
    } catch (...) {
      tsy::i18n::GetStringTable().clear();
    }
  }
  ~CTsy2VRMLApp() { tsy::i18n::ShutdownLocalization(loader); }
  CTsy2VRMLApp(const CTsy2VRMLApp&) = delete;
  CTsy2VRMLApp& operator=(const CTsy2VRMLApp&) = delete;

private:
  tsy::i18n::ResourceLoader loader;
};

CTsy2VRMLApp theApp;

}  // namespace

// The exporter object, created on the first call and kept for the life of the
// process (it is deliberately never deleted: the host may hold the pointer
// until the very end).
extern "C" TSY_PLUGIN_EXPORT TessaryModelExporterInterface* GetTessaryModelExporterInterface() {
  static CVrmlExporterPluginWin* instance = new CVrmlExporterPluginWin();
  return instance;
}

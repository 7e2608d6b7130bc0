// The host's string lookup, exported from the executable for plug-ins that
// have no translation of their own. This host ships no translations, so every
// text stays as the plug-in wrote it.
#include "TessaryExporterInterface.h"

extern "C" __attribute__((visibility("default"))) bool TSMainStringTableLookUp(
    const ostra_ustring& /*key*/, ostra_ustring& /*result*/) {
  return false;
}

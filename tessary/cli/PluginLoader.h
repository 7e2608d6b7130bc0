// Loading an exporter plug-in the way the host does: dlopen, then its one
// exported function.
#pragma once

#include <string>

#include "TessaryExporterInterface.h"

struct LoadedPlugin {
  void* module = nullptr;
  TessaryModelExporterInterface* exporter = nullptr;
  std::string error;  // why loading failed, for the user
};

// The plug-in of this installation: <folder of the executable>/../lib/libTsy2VRML.so.
std::string DefaultPluginPath();

// Loads the library at `path` and asks it for its exporter. The library stays
// loaded for the rest of the process, as the exporter it hands out does.
LoadedPlugin LoadPlugin(const std::string& path);

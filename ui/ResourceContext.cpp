/*
 * Keeps one process-wide current resource module. Each switch replaces it and its destructor
 * restores it, so nested switches unwind in reverse. Template lookup asks that module first.
 */
#include "ui/ResourceContext.h"

#include <dlfcn.h>

#include "i18n/ResourceLoader.h"
#include "ui/Templates.h"

namespace tsy::ui {
namespace {
void* currentModule = nullptr;
}  // namespace

void* GetCurrentResourceModule() { return currentModule; }

CResourceContextSwitch::CResourceContextSwitch()
    : CResourceContextSwitch(i18n::GetResourceModule()) {}

CResourceContextSwitch::CResourceContextSwitch(void* module) : previous(currentModule) {
  currentModule = module;
}

CResourceContextSwitch::~CResourceContextSwitch() { currentModule = previous; }

const DialogTemplate* FindDialogTemplate(int id) {
  if (currentModule) {
    const auto lookup =
        reinterpret_cast<TemplateLookupFunction>(dlsym(currentModule, kTemplateLookupSymbol));
    if (lookup) {
      if (const DialogTemplate* found = lookup(id)) return found;
    }
  }
  return FindOwnDialogTemplate(id);
}

}  // namespace tsy::ui

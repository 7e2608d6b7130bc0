// Where dialog templates come from: the resource module of the current
// context, which is this plug-in's localized resource library when one is
// loaded, else the plug-in's own templates.
//
// A resource library provides templates by exporting
//   extern "C" const tsy::ui::DialogTemplate* TsyGetDialogTemplate(int id);
// which answers null for a template it does not hold.
#pragma once

#include "ui/DialogTemplate.h"

namespace tsy::ui {

inline constexpr const char* kTemplateLookupSymbol = "TsyGetDialogTemplate";
using TemplateLookupFunction = const DialogTemplate* (*)(int id);

// The resource module of the current context; null means the plug-in's own
// templates.
void* GetCurrentResourceModule();

// Makes `module` the current resource module for the lifetime of the object
// and restores the previous one afterwards, also when an exception leaves the
// scope. The default is this plug-in's module: its loaded resource library,
// or null when none is loaded.
class CResourceContextSwitch {
public:
  CResourceContextSwitch();
  explicit CResourceContextSwitch(void* module);
  CResourceContextSwitch(const CResourceContextSwitch&) = delete;
  CResourceContextSwitch& operator=(const CResourceContextSwitch&) = delete;
  ~CResourceContextSwitch();

private:
  void* previous;
};

// The template with `id`: from the current resource module when that module
// provides it, else the plug-in's own; null when neither has it.
const DialogTemplate* FindDialogTemplate(int id);

}  // namespace tsy::ui

/*
 * Implements the live controls built from a dialog template, the modal life of CDialog and the
 * choice of dialog framework. DoModal builds a CDialogControls on its own stack and points
 * `controls` at it, runs OnInitDialog (which loads members through DoDataExchange and DDX_Check),
 * then hands the dialog to the framework. The framework sends button presses to OnCommand.
 * OnCommand reaches EndDialog, which sets the `ended` and `result` fields that DoModal returns.
 */
#include "ui/Dialog.h"

#include "i18n/StringTable.h"
#include "ui/ResourceContext.h"
#include "ui/TerminalFramework.h"

namespace tsy::ui {

CDialogControls::CDialogControls(const DialogTemplate& dialogTemplate)
    : dialogTemplate(&dialogTemplate),
      caption(i18n::Localize(dialogTemplate.caption ? dialogTemplate.caption : "")) {
  items.reserve(dialogTemplate.controlCount);
  for (const ControlTemplate& control : dialogTemplate.Controls()) {
    ControlState state{&control, {}};
    // A null or empty template text leaves the control's text empty.
    if (control.text && *control.text) state.text = i18n::Localize(control.text);
    items.push_back(std::move(state));
  }
}

ControlState* CDialogControls::Find(int id) {
  if (id == kIdNone) return nullptr;
  for (ControlState& item : items) {
    // With duplicate ids, the first control in tab order wins.
    if (item.source->id == id) return &item;
  }
  return nullptr;
}

const ControlState* CDialogControls::Find(int id) const {
  return const_cast<CDialogControls*>(this)->Find(id);
}

int CDialogControls::GetCheck(int id) const {
  const ControlState* item = Find(id);
  return item ? item->check : 0;
}

void CDialogControls::SetCheck(int id, int state) {
  if (ControlState* item = Find(id)) item->check = state;
}

void CDialogControls::SetText(int id, const ostra_ustring& text) {
  if (ControlState* item = Find(id)) {
    item->text = text;
    item->scrollTop = 0;
  }
}

int CDialog::DoModal() {
  const DialogTemplate* dialogTemplate = FindDialogTemplate(templateId);
  if (!dialogTemplate) return -1;

  CDialogControls live(*dialogTemplate);
  // Clears `controls` on every return path, so UpdateData and GetControls never reach `live` after
  // it is destroyed.
  struct Attach {
    CDialog& dialog;
    ~Attach() { dialog.controls = nullptr; }
  } attach{*this};
  controls = &live;
  // The reset keeps a second DoModal from returning the previous run's result.
  ended = false;
  result = -1;

  OnInitDialog();
  // If OnInitDialog already called EndDialog, the modal loop is skipped.
  if (ended) return result;
  if (!GetDialogFramework().RunModalLoop(*this)) return -1;
  // A framework that returns true without ending the dialog gives -1.
  return ended ? result : -1;
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialog::OnCommand(int id) {
  if (id == kIdOk) {
    OnOK();
  } else if (id == kIdCancel) {
    OnCancel();
  }
}

void CDialog::OnOK() {
  if (UpdateData(true)) EndDialog(kIdOk);
}

void CDialog::OnCancel() { EndDialog(kIdCancel); }

void CDialog::EndDialog(int value) {
  ended = true;
  result = value;
}

bool CDialog::UpdateData(bool saveAndValidate) {
  if (!controls) return false;
  CDataExchange dx(*controls, saveAndValidate);
  DoDataExchange(dx);
  return true;
}

void CDialog::DoDataExchange(CDataExchange&) {}

void DDX_Check(CDataExchange& dx, int id, BOOL& value) {
  ControlState* item = dx.controls.Find(id);
  if (!item) return;
  if (dx.saveAndValidate) {
    // Saving copies the stored int as is; loading stores only 0 or 1 (a value of 5 checks the
    // box).
    value = item->check;
  } else {
    item->check = value != 0 ? 1 : 0;
  }
}

namespace {
IDialogFramework* replacement = nullptr;
}  // namespace

IDialogFramework& GetDialogFramework() {
  return replacement ? *replacement : GetTerminalFramework();
}

IDialogFramework* SetDialogFramework(IDialogFramework* framework) {
  IDialogFramework* previous = replacement;
  replacement = framework;
  return previous;
}

}  // namespace tsy::ui

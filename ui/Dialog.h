// Modal dialogs built from templates: the live controls, the dialog base class
// with its data exchange, and the framework that lets the user work with a
// dialog (the terminal, or a double in tests).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/UString.h"
#include "ui/DialogTemplate.h"

namespace tsy::ui {

// A 32-bit yes/no value bound to a check box: 1 checked, 0 clear.
using BOOL = std::int32_t;

// The state of one live control.
struct ControlState {
  const ControlTemplate* source;
  ostra_ustring text;  // the translated text, or an edit box's content
  int check = 0;       // check boxes: 1 checked, 0 clear
  int scrollTop = 0;   // edit boxes: index of the first line shown
};

// The live controls of one dialog, in the template's tab order.
class CDialogControls {
public:
  // Builds the controls of `dialogTemplate` (which must outlive this), with
  // caption and texts translated by Localize and every check box clear.
  explicit CDialogControls(const DialogTemplate& dialogTemplate);

  const DialogTemplate& GetTemplate() const { return *dialogTemplate; }
  const ostra_ustring& GetCaption() const { return caption; }
  std::span<ControlState> Items() { return items; }
  std::span<const ControlState> Items() const { return items; }

  // The first control with `id`; null for kIdNone or an id not in the dialog.
  ControlState* Find(int id);
  const ControlState* Find(int id) const;

  // 0 for a missing control.
  int GetCheck(int id) const;
  // Does nothing for a missing control.
  void SetCheck(int id, int state);
  void SetText(int id, const ostra_ustring& text);

private:
  const DialogTemplate* dialogTemplate;
  ostra_ustring caption;
  std::vector<ControlState> items;
};

class CDataExchange;

// Base of every dialog. A dialog exists as an object before and after it is
// shown; its controls exist only while DoModal runs.
class CDialog {
public:
  explicit CDialog(int templateId) : templateId(templateId) {}
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;
  virtual ~CDialog() = default;

  int GetTemplateId() const { return templateId; }

  // Looks the template up in the current resource context, builds the
  // controls, calls OnInitDialog and hands the dialog to the dialog framework
  // until EndDialog is called. Returns the value given to EndDialog, or -1
  // when there is no template or the framework cannot show the dialog.
  int DoModal();

  // Called once the controls exist; the default moves the members into the
  // controls (UpdateData(false)) and returns true.
  virtual bool OnInitDialog();
  // A button was pressed: kIdOk calls OnOK, kIdCancel OnCancel, any other id
  // does nothing.
  virtual void OnCommand(int id);
  // Moves the controls into the members and ends with kIdOk.
  virtual void OnOK();
  // Ends with kIdCancel without touching the members.
  virtual void OnCancel();

  // Marks the dialog as ended with `result`; the framework closes it.
  void EndDialog(int result);
  bool IsEnded() const { return ended; }
  int GetResult() const { return result; }

  // Runs DoDataExchange: from the controls into the members when
  // `saveAndValidate`, the other way otherwise. False while not shown.
  bool UpdateData(bool saveAndValidate);

  // The live controls while DoModal runs, null otherwise.
  CDialogControls* GetControls() { return controls; }
  const CDialogControls* GetControls() const { return controls; }

protected:
  // Binds members to controls (DDX_Check and friends); the default binds none.
  virtual void DoDataExchange(CDataExchange& dx);

private:
  int templateId;
  CDialogControls* controls = nullptr;
  bool ended = false;
  int result = -1;
};

class CDataExchange {
public:
  CDataExchange(CDialogControls& controls, bool saveAndValidate)
      : controls(controls), saveAndValidate(saveAndValidate) {}
  CDialogControls& controls;
  const bool saveAndValidate;
};

// Check box `id` <-> `value` (checked = 1, clear = 0). Saving reads the box;
// loading checks it when `value` is not 0. A missing control leaves both as
// they are.
void DDX_Check(CDataExchange& dx, int id, BOOL& value);

// What shows dialogs to the user.
class IDialogFramework {
public:
  virtual ~IDialogFramework() = default;
  // Lets the user work with `dialog`, whose controls are built and
  // initialized, until `dialog.IsEnded()`: pressed buttons go to
  // `dialog.OnCommand`. Returns false when the dialog could not be shown at
  // all (the dialog is then not ended).
  virtual bool RunModalLoop(CDialog& dialog) = 0;
};

// The framework DoModal uses: the one set by SetDialogFramework, else the
// terminal (TerminalFramework.h).
IDialogFramework& GetDialogFramework();
// Replaces the framework (null restores the terminal); returns the previous
// replacement or null.
IDialogFramework* SetDialogFramework(IDialogFramework* framework);

}  // namespace tsy::ui

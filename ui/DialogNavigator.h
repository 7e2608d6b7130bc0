// What the keys do in a running dialog, apart from any drawing: focus moves,
// check boxes toggle, buttons are pressed and the text box scrolls.
#pragma once

#include "ui/Dialog.h"

namespace tsy::ui {

enum class DialogKey {
  kTab,
  kBackTab,
  kUp,
  kDown,
  kLeft,
  kRight,
  kSpace,
  kEnter,
  kEscape,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
};

// How many lines the scrolling text box holds and how many it shows.
struct ScrollExtent {
  int lines = 0;
  int visible = 0;
};

// Keeps `state.scrollTop` between 0 and the last top that still fills the box.
void ClampScroll(ControlState& state, ScrollExtent extent);

// Focus and keys of one running dialog.
//
// Check boxes and push buttons take the focus, in tab order; it starts on the
// first check box, or on the first button in a dialog without check boxes.
// Tab, Right and (in a dialog without a text box) Down move it forward;
// Shift-Tab, Left and Up move it backward; both wrap around. Space toggles the
// focused check box or presses the focused button. Enter presses the focused
// button, or the default button when the focus is elsewhere. Esc presses
// Cancel (also in a dialog without a Cancel button). In a dialog with a text
// box, Up, Down, PageUp, PageDown, Home and End scroll it.
class CDialogNavigator {
public:
  // `dialog` must be running (its controls exist) for as long as this lives.
  explicit CDialogNavigator(CDialog& dialog);

  // Index of the focused control in the dialog's controls, -1 when no
  // control can take the focus.
  int GetFocus() const { return focus; }
  // Index of the button Enter presses now, -1 when there is none.
  int GetDefaultButton() const;
  // Index of the text box the scroll keys move, -1 when there is none.
  int GetScrollTarget() const { return scrollTarget; }

  // `extent` describes the scroll target as it is drawn now.
  void HandleKey(DialogKey key, ScrollExtent extent = {});

private:
  void MoveFocus(int step);
  void Scroll(int delta, ScrollExtent extent);
  void Press(int index);

  CDialog& dialog;
  CDialogControls& controls;
  int focus = -1;
  int scrollTarget = -1;
};

}  // namespace tsy::ui

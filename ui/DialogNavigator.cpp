/*
 * Turns dialog keys into changes of a running dialog's control states. The navigator fixes a focus
 * index and a scroll-target index at construction. HandleKey then moves the focus, toggles a check
 * box, scrolls the text box, or passes a button's id to the dialog's OnCommand.
 */
#include "ui/DialogNavigator.h"

#include <algorithm>
#include <climits>

namespace tsy::ui {
namespace {

bool IsButton(ControlKind kind) {
  return kind == ControlKind::kPushButton || kind == ControlKind::kDefaultPushButton;
}

bool TakesFocus(ControlKind kind) { return IsButton(kind) || kind == ControlKind::kAutoCheckBox; }

}  // namespace

void ClampScroll(ControlState& state, ScrollExtent extent) {
  // The last top leaves a full box of visible lines below it, and a visible count of 0 counts as
  // 1. Example: 30 lines with 10 visible gives 20; 5 lines with 10 visible gives 0, so short text
  // never scrolls.
  const int last = std::max(0, extent.lines - std::max(extent.visible, 1));
  state.scrollTop = std::clamp(state.scrollTop, 0, last);
}

CDialogNavigator::CDialogNavigator(CDialog& dialog)
    : dialog(dialog), controls(*dialog.GetControls()) {
  const auto items = controls.Items();
  int firstCheckBox = -1;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const ControlKind kind = items[i].source->kind;
    if (focus < 0 && TakesFocus(kind)) focus = i;
    if (firstCheckBox < 0 && kind == ControlKind::kAutoCheckBox) firstCheckBox = i;
    // Only the first text box is a scroll target.
    if (scrollTarget < 0 && kind == ControlKind::kEdit) scrollTarget = i;
  }
  // A check box wins over an earlier button, so with OK and Cancel listed first the focus still
  // starts on the first check box.
  if (firstCheckBox >= 0) focus = firstCheckBox;
}

int CDialogNavigator::GetDefaultButton() const {
  const auto items = controls.Items();
  // A focused button is what Enter presses, even one that is not the default.
  if (focus >= 0 && IsButton(items[focus].source->kind)) return focus;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    if (items[i].source->kind == ControlKind::kDefaultPushButton) return i;
  }
  return -1;
}

void CDialogNavigator::HandleKey(DialogKey key, ScrollExtent extent) {
  const bool scrolls = scrollTarget >= 0;
  switch (key) {
    case DialogKey::kTab:
    case DialogKey::kRight: MoveFocus(1); break;
    case DialogKey::kBackTab:
    case DialogKey::kLeft: MoveFocus(-1); break;
    case DialogKey::kDown: scrolls ? Scroll(1, extent) : MoveFocus(1); break;
    case DialogKey::kUp: scrolls ? Scroll(-1, extent) : MoveFocus(-1); break;
    case DialogKey::kPageDown:
      if (scrolls) Scroll(std::max(extent.visible - 1, 1), extent);
      break;
    case DialogKey::kPageUp:
      if (scrolls) Scroll(-std::max(extent.visible - 1, 1), extent);
      break;
    case DialogKey::kHome:
      // Any large step works here, since ClampScroll pins the result to 0 or the last top.
      if (scrolls) Scroll(INT_MIN / 2, extent);
      break;
    case DialogKey::kEnd:
      if (scrolls) Scroll(INT_MAX / 2, extent);
      break;
    case DialogKey::kSpace:
      if (focus >= 0) {
        ControlState& item = controls.Items()[focus];
        if (item.source->kind == ControlKind::kAutoCheckBox) {
          item.check = item.check ? 0 : 1;
        } else {
          Press(focus);
        }
      }
      break;
    case DialogKey::kEnter:
      if (const int button = GetDefaultButton(); button >= 0) Press(button);
      break;
    case DialogKey::kEscape: dialog.OnCommand(kIdCancel); break;
  }
}

void CDialogNavigator::MoveFocus(int step) {
  if (focus < 0) return;
  const auto items = controls.Items();
  const int count = static_cast<int>(items.size());
  int next = focus;
  do {
    // Adding count before the modulo keeps a backward step from going negative. The loop ends
    // because the current focus itself takes the focus, so at worst it comes back round to it.
    next = (next + step + count) % count;
  } while (!TakesFocus(items[next].source->kind));
  focus = next;
}

void CDialogNavigator::Scroll(int delta, ScrollExtent extent) {
  ControlState& item = controls.Items()[scrollTarget];
  item.scrollTop = static_cast<int>(
      std::clamp<long long>(static_cast<long long>(item.scrollTop) + delta, INT_MIN, INT_MAX));
  ClampScroll(item, extent);
}

void CDialogNavigator::Press(int index) { dialog.OnCommand(controls.Items()[index].source->id); }

}  // namespace tsy::ui

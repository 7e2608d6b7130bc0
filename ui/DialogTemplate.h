// Dialog templates: a dialog's caption, size, font and controls, laid out in
// dialog units. A template is plain data; the dialog framework builds the live
// controls from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tsy::ui {

// Results of a modal dialog and the ids of the standard buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
// Id of a control that is never addressed (group boxes, labels).
inline constexpr int kIdNone = -1;

enum class ControlKind : std::uint32_t {
  kPushButton,
  kDefaultPushButton,  // the button Enter presses
  kAutoCheckBox,       // toggles itself when pressed
  kGroupBox,           // a titled frame around other controls
  kEdit,               // a text box
};

// Dialog style bits.
inline constexpr std::uint32_t kDialogModalFrame = 0x1;
inline constexpr std::uint32_t kDialogCaption = 0x2;
inline constexpr std::uint32_t kDialogSystemMenu = 0x4;

// Control style bits (edit boxes).
inline constexpr std::uint32_t kControlMultiLine = 0x1;
inline constexpr std::uint32_t kControlReadOnly = 0x2;
inline constexpr std::uint32_t kControlBorder = 0x4;
inline constexpr std::uint32_t kControlVScroll = 0x8;

// One control. Position and size are in dialog units; `text` is the English
// text (UTF-8), translated when the dialog is built.
struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;
  int x, y, cx, cy;
  std::uint32_t style;
};

// One dialog. `controls` lists the controls in tab order. The layout is part
// of the interface with resource libraries (see ResourceContext.h), so it
// stays a plain aggregate.
struct DialogTemplate {
  int id;
  const char* caption;
  int cx, cy;
  std::uint32_t style;
  const char* fontName;
  int fontPointSize;
  const ControlTemplate* controls;
  std::size_t controlCount;

  std::span<const ControlTemplate> Controls() const { return {controls, controlCount}; }
};

}  // namespace tsy::ui

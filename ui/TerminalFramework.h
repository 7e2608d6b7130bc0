// The dialog framework of the terminal.
//
// When standard input and standard output are both terminals, a dialog is
// drawn in the middle of the screen (its template laid out by LayoutDialog)
// and worked with the keys of CDialogNavigator; Ctrl-C counts as Esc, and a
// terminal that goes away ends the dialog as Cancel. The terminal is left as
// it was found. Every character takes one cell (two for wide East Asian
// ones), so the template's font plays no part; a terminal smaller than the
// dialog squeezes it (LayoutDialog).
//
// Without a terminal (or when the terminal cannot be set up) a dialog is not
// shown: the text of every text box is printed plainly to standard output
// and the dialog ends as Cancel.
#pragma once

#include <string>

#include "ui/Dialog.h"

namespace tsy::ui {

IDialogFramework& GetTerminalFramework();

// What a dialog without a terminal prints: the plain text (PlainText) of
// each text box, each ending in a line feed.
std::string PlainDialogText(const CDialogControls& controls);

}  // namespace tsy::ui

// Whether this process can show a full-screen dialog.
#pragma once

// True when standard input and output are a terminal whose type (TERM) is
// known and can place the cursor; false for "dumb", an unknown type, or a
// pipe or file.
bool TerminalCanShowDialogs();

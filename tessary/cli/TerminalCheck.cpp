/*
 * Asks the terminfo entry for TERM whether the terminal can place the cursor, then frees what
 * setupterm loaded.
 */
#include "TerminalCheck.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

bool TerminalCanShowDialogs() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return false;
  int error = 0;
  if (::setupterm(nullptr, STDOUT_FILENO, &error) != OK) return false;
  const char* moveCursor = ::tigetstr(const_cast<char*>("cup"));
  // tigetstr gives null when the capability is absent and -1 when it is not a string.
  const bool can = moveCursor != nullptr && moveCursor != reinterpret_cast<const char*>(-1);
  ::del_curterm(cur_term);
  return can;
}

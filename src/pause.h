#ifndef FIBONACCI_PAUSE_H
#define FIBONACCI_PAUSE_H

// Holds the program open until the person at the console has pressed a key,
// so that a console window opened just for this program stays readable.
//
// On Windows this is the command processor's own PAUSE. Elsewhere, when
// standard input is a terminal, it shows a short text there and waits for one
// key; the terminal is always left in the settings it had, and a termination
// signal during the wait still ends the program as that signal would. When
// standard input is not a terminal nobody is there to press a key, so it
// returns at once.
void wait_for_keypress();

#endif

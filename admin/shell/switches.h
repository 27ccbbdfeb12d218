#pragma once
// Command-line switches of the administrator: set once by start-up, read afterwards.

extern unsigned char diagnostic_mode;        // "/d"
extern unsigned char dump_texts_mode;        // "/o": write every text into the text table at exit
extern unsigned char missing_texts_allowed;  // "/e": start without the text table file

// 1 at start; the Configuration dialog clears it for good when it shows a unit without
// audio and alarm output, and the Monitor Settings dialog then hides its Advanced tab.
extern unsigned char show_advanced_tab;

// Reads the switches among the arguments after the program name, in order: "/d", "/o" and
// "/e" (whole, case-sensitive texts) set their flags, others are ignored. True when
// "/remove" is met; the arguments after it are not looked at.
bool read_switches(int argc, const char* const* argv);

#pragma once
// Command-line switches of the administrator: set once by start-up, read afterwards.

extern unsigned char diagnostic_mode;        // "/d"
extern unsigned char dump_texts_mode;        // "/o": write every text into the text table at exit
extern unsigned char missing_texts_allowed;  // "/e": start without the text table file

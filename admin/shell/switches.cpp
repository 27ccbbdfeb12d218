#include "switches.h"

unsigned char diagnostic_mode = 0;
unsigned char dump_texts_mode = 0;
unsigned char missing_texts_allowed = 0;

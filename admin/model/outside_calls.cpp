#include "outside_calls.h"

// Holds one table, built on first use and kept for the program's life.
OutsideCalls& outside_calls()
{
    static OutsideCalls calls;
    return calls;
}

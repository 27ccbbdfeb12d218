#pragma once
// The program's way out: whatever ends the run (a normal end, an early return, an error
// that reaches the entry), the job engine is shut down before the static data goes.

#include <functional>

class TDsList;

// The exit code after an error that reached the entry.
constexpr int kExitOnError = 2;

// Runs `body` and returns its exit code; an exception that leaves it is shown in an error
// box and gives kExitOnError. Either way `list` is shut down and its records detached.
int run_and_shut_down(const std::function<int()>& body, TDsList& list);

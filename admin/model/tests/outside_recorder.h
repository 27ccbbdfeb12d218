#pragma once
// Records what the program does through outside_calls() instead of doing it: one text line
// per call, addresses dotted and MACs in hexadecimal, for example
//   "ShellExecute open http://10.77.1.3 show=1"
//   "DoSetIpNetEntry 10.77.1.3 02:77:00:00:01:03 10.77.0.1"
// Every recorded call answers as if it had worked.
#include <outside_calls.h>

#include <string>
#include <vector>

class OutsideRecorder {
public:
    OutsideRecorder();   // puts the recorders in
    ~OutsideRecorder();  // puts the real calls back
    OutsideRecorder(const OutsideRecorder&) = delete;
    OutsideRecorder& operator=(const OutsideRecorder&) = delete;
    std::vector<std::string> calls() const;
};

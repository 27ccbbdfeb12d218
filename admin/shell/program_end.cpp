#include "program_end.h"

#include <ds_list.h>

#include <ui.h>

#include <exception>
#include <string>

namespace {

// A quit request left from the message loop would close the box at once, so it is taken
// off the queue first.
void show_fatal(const std::string& text)
{
    MSG m;
    while (PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    ShowMessageBox(text, Application->Title, MB_ICONERROR | MB_OK);
}

}  // namespace

int run_and_shut_down(const std::function<int()>& body, TDsList& list)
{
    int code = kExitOnError;
    try {
        code = body();
    } catch (const std::exception& e) {
        show_fatal(e.what());
    } catch (...) {
        show_fatal("Unknown error.");
    }
    // Idempotent: after a normal close the main window has done it already.
    list.Shutdown();
    list.DetachAll();
    return code;
}

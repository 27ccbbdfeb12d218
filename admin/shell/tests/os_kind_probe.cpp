// Exits with the Windows family that detect_os_kind records.
#include "shared_helpers.h"

int main()
{
    if (!detect_os_kind()) return 100;
    return get_os_kind();
}

/*
 * Picks the store form by Windows family. The Windows 9x write takes the old table so it can apply
 * only the differences, while the NT write ignores the old table.
 */
#include "com_store.h"

#include "com_store_9x.h"

#include <shared_helpers.h>

int read_com_mappings(_SVRCOMINFO* table, int capacity, TDsList* marks)
{
    if (get_os_kind() == OS_WIN9X) return read_servers_9x(table, capacity, marks);
    return read_servers_nt(table, capacity, marks);
}

int write_com_mappings(const _SVRCOMINFO* new_table, int new_count, const _SVRCOMINFO* old_table, int old_count)
{
    if (get_os_kind() == OS_WIN9X) return write_servers_9x(new_table, new_count, old_table, old_count);
    return write_servers_nt(new_table, new_count);
}

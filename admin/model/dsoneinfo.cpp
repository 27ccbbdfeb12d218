/*
 * Gives a unit record locked access to its identity, so that threads always read and write a whole
 * DSINFO. It also copies one record's data into another.
 */
#include "dsoneinfo.h"

#include <cstring>

DSINFO _DSONEINFO::get_identity()
{
    lock.Enter();
    const DSINFO d = identity;
    lock.Leave();
    return d;
}

void _DSONEINFO::set_identity(const DSINFO& d)
{
    lock.Enter();
    identity = d;
    lock.Leave();
}

uint32_t _DSONEINFO::ip() { return get_identity().contact_ip; }

void _DSONEINFO::copy_data_from(_DSONEINFO& other)
{
    // Copying a record onto itself does nothing.
    if (&other == this) return;
    flags.store(other.flags.load());
    last_result.store(other.last_result.load());
    std::memcpy(password, other.password, sizeof password);
    const DSINFO id = other.get_identity();
    set_identity(id);
    slot = other.slot;
    // The reads of a running worker write the source's areas under its lock.
    other.lock.Enter();
    cfg = other.cfg;
    const DsMonitorAreas m = other.mon;
    other.lock.Leave();
    // The destination's lock is taken only after the source's lock is released, so the two locks
    // are never held together.
    lock.Enter();
    mon = m;
    lock.Leave();
    online.store(other.online.load());
    port_count = other.port_count;
    upgrade_timeout = other.upgrade_timeout;
    file_upgrade_timeout = other.file_upgrade_timeout;
}

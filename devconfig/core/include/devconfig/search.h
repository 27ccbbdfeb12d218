// The device search: broadcast to all local networks, or directed to one address.
#pragma once

#include <devconfig/search_codec.h>
#include <quorlink.h>

#include <cstdint>

namespace devconfig {

// Runs one search under the search lock. target 0 or 0xFFFFFFFF broadcasts.
// Returns the number of units found (0 or more), or a private error code.
int run_search(uint32_t target, search_callback callback, DSINFO* found, int capacity);

// Which search the library makes (set once, before any search).
void set_search_variant(SearchVariant variant);

}  // namespace devconfig

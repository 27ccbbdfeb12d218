/*
 * Maps internal results to the public DSC_ codes: values of 1 and up pass through as success or
 * counts, each listed failure gets its own code, and any other value becomes DSC_ERR_FAIL.
 */
#include <devconfig/result.h>

#include <quorlink.h>

namespace devconfig {

int map_result(int r) {
  if (r >= 1) return r;  // success, or a count
  switch (r) {
    case kTimeout: return DSC_ERR_TIMEOUT;
    case kSocketError: return DSC_ERR_SOCKET;
    case kCancelled: return DSC_ERR_CANCELLED;
    case kSessionStatus251: return DSC_ERR_BADARG;
    case kSessionStatus254: return DSC_ERR_STATUS254;
    case kSessionStatus252or255: return DSC_ERR_REFUSED;
    case kNoSlot: return DSC_ERR_TABLE_FULL;
    case kGen2Status6: return DSC_ERR_GEN2_STATUS6;
    default: return DSC_ERR_FAIL;
  }
}

}  // namespace devconfig

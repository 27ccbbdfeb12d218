/* The exported connection block. THOVAK32_CHECK_VALUE comes from the build
   (the THOVAK32_CHECK_VALUE cache variable): it must be the value generated
   together with Thovak16's block. */
#include "thovak32.h"

#ifndef THOVAK32_CHECK_VALUE
#error "THOVAK32_CHECK_VALUE must be given by the build"
#endif

ThunkData32 thk_ThunkData32 = {
  {'L', 'S', '0', '1'},
  THOVAK32_CHECK_VALUE,
  {'L', 'B', '0', '1'},
  0,
};

/* Thovak32, the 32-bit half of the "thk" flat thunk: the connection block, the
   entry routine, and our declarations of the platform's two thunk services. */
#ifndef THOVAK32_H
#define THOVAK32_H

#include <stdint.h>
#include <stddef.h>
#include <windows.h>

#include "thunk_block.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The connection block. The generator of the two halves writes the same check
   value into the partner's block; ThunkConnect32 refuses to connect when they
   differ, and on success stores in `routines` where the table of the partner's
   routines (16:16 addresses, one per thunked routine) lies. The block must stay
   writable for that. */
typedef struct ThunkData32 {
  char tag[4];       /* "LS01" */
  uint32_t check;
  char block_tag[4]; /* "LB01" */
  uint32_t routines;
} ThunkData32;

#ifdef __cplusplus
static_assert(offsetof(ThunkData32, routines) == THK_ROUTINES_OFFSET, "stub offset");
#else
_Static_assert(offsetof(ThunkData32, routines) == THK_ROUTINES_OFFSET, "stub offset");
#endif

extern ThunkData32 thk_ThunkData32;

/* Windows 9x KERNEL32 services (no SDK header of this toolchain declares them). */
BOOL WINAPI ThunkConnect32(void *block32, LPCSTR block16_name, LPCSTR dll16_name,
                           LPCSTR dll32_name, HINSTANCE instance, DWORD reason);

BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);

#ifdef __cplusplus
}
#endif

#endif

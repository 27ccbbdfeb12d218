/* Offsets into thk_ThunkData32 that the FreshPort stub (freshport.S) uses.
   Plain defines, so that the assembler can read them; thovak32.h checks
   them against the C layout of the block. */
#ifndef THOVAK32_THUNK_BLOCK_H
#define THOVAK32_THUNK_BLOCK_H

/* Where ThunkConnect32 leaves the address of the partner's routine table. */
#define THK_ROUTINES_OFFSET 12

/* FreshPort is the partner's routine 0. */
#define THK_FRESHPORT_INDEX 0

#endif

/* FreshPort: calls the partner's routine 0 through QT_Thunk and returns its
   32-bit result. QT_Thunk takes the 16:16 address of the target in EDX and
   needs the caller's EBP frame with 64 bytes below EBP, which it uses while it
   switches to the 16-bit stack; the 16-bit routine's arguments would be pushed
   below that area (this one takes none). The routine returns its long in DX:AX. */
#include "thunk_block.h"

        .intel_syntax noprefix
        .text
        .globl  _FreshPort
        .def    _FreshPort; .scl 2; .type 32; .endef
_FreshPort:
        push    ebp
        mov     ebp, esp
        push    ecx
        sub     esp, 60
        mov     eax, dword ptr [_thk_ThunkData32 + THK_ROUTINES_OFFSET]
        mov     edx, dword ptr [eax + 4 * THK_FRESHPORT_INDEX]
        call    dword ptr [__imp__QT_Thunk]
        movzx   eax, ax
        shl     edx, 16
        or      eax, edx
        leave
        ret

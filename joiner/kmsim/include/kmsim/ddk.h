/*
 * The kernel headers (mingw-w64 DDK: ntddk.h, ntddser.h) as the driver's sources see them.
 *
 * Included first in every translation unit of the driver's test build and of the kernel
 * layer (the kmsim target adds it with -include), so the sources keep their plain
 * #include <ntddk.h>. It does two things:
 *
 * 1. Lets the headers compile as C++: the DDK's own InterlockedBitTestAndSet/Reset clash
 *    with the compiler's intrinsics, and a Vista-only structure is referred to under a
 *    name the headers never define for older targets.
 * 2. In the user-mode build (KMSIM_USER_MODE), replaces the few inline routines that use
 *    privileged instructions or the kernel's shared data page (IRQL through CR8, the
 *    current thread through GS, the system time and tick count) by routines of the layer.
 */
#ifndef KMSIM_DDK_H
#define KMSIM_DDK_H

#ifndef NTDDI_WINVISTA
#define NTDDI_WINVISTA 0x06000000
#endif

/* The DDK defines these two itself; keep the compiler's intrinsics of the same names out. */
#ifndef __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#endif
#ifndef __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#endif

#ifdef KMSIM_USER_MODE
#define KeGetCurrentIrql kmsim_ddk_KeGetCurrentIrql
#define KeLowerIrql kmsim_ddk_KeLowerIrql
#define KfRaiseIrql kmsim_ddk_KfRaiseIrql
#define KeRaiseIrqlToDpcLevel kmsim_ddk_KeRaiseIrqlToDpcLevel
#define KeRaiseIrqlToSynchLevel kmsim_ddk_KeRaiseIrqlToSynchLevel
#define KeGetCurrentThread kmsim_ddk_KeGetCurrentThread
#define _PSGETCURRENTTHREAD_
#endif

#ifdef __cplusplus
extern "C" {
#endif
#include <ntddk.h>
#include <ntddser.h>
#ifdef __cplusplus
}
#endif


#ifdef KMSIM_USER_MODE
#undef KeGetCurrentIrql
#undef KeLowerIrql
#undef KfRaiseIrql
#undef KeRaiseIrqlToDpcLevel
#undef KeRaiseIrqlToSynchLevel
#undef KeGetCurrentThread
#undef KeQueryInterruptTime
#undef KeQuerySystemTime
#undef KeQueryTickCount

#ifdef __cplusplus
extern "C" {
#endif
KIRQL NTAPI KeGetCurrentIrql(VOID);
VOID NTAPI KeLowerIrql(KIRQL NewIrql);
KIRQL NTAPI KfRaiseIrql(KIRQL NewIrql);
KIRQL NTAPI KeRaiseIrqlToDpcLevel(VOID);
KIRQL NTAPI KeRaiseIrqlToSynchLevel(VOID);
PKTHREAD NTAPI KeGetCurrentThread(VOID);
PETHREAD NTAPI PsGetCurrentThread(VOID);
ULONGLONG NTAPI KeQueryInterruptTime(VOID);
VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
VOID NTAPI KeQueryTickCount(PLARGE_INTEGER TickCount);
#ifdef __cplusplus
}
#endif
#endif /* KMSIM_USER_MODE */

#endif /* KMSIM_DDK_H */

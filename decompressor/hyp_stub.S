/* The HYP stub: keeps HYP mode reachable while the decompressor works in
 * supervisor mode. Its one service, HVC function 0, sets HVBAR. */
#include "arm/asm.h"

    .syntax unified
    .arm
    .arch armv7-a
    .arch_extension virt

    .section .text.hyp_stub, "ax", %progbits

/* install_hyp_stub: returns at once unless in HYP mode (only ARMv4
 * instructions run then). In HYP mode: HVBAR = hyp_stub_vector_table,
 * hypervisor traps and HYP's MMU off, ID registers passed through.
 * Overwrites r4, r7 and the flags; no stack, no memory. */
func install_hyp_stub
    mrs     r4, cpsr
    and     r4, r4, #PSR_MODE_MASK
    teq     r4, #PSR_MODE_HYP
    movne   pc, lr
    adr     r4, hyp_stub_vector_table
    stcopr  r4, HVBAR
    mov     r4, #0
    stcopr  r4, HCR
    stcopr  r4, HCPTR
    stcopr  r4, HSTR
    stcopr  r4, HSCTLR
    ldcopr  r4, HDCR
    and     r4, r4, #0x1f               @ keep HPMN only
    stcopr  r4, HDCR
    ldcopr  r4, SCTLR
    orr     r4, r4, #SCTLR_CP15BEN
    bic     r4, r4, #0x180              @ ITD, SED
    bic     r4, r4, #0x180000           @ WXN, UWXN
    stcopr  r4, SCTLR
    ldcopr  r4, MIDR
    stcopr  r4, VPIDR
    ldcopr  r4, MPIDR
    stcopr  r4, VMPIDR
    ldcopr  r7, ID_PFR1
    tst     r7, #0xf0000000             @ GIC system-register interface?
    moveq   pc, lr
    ldcopr  r4, ICC_HSRE
    orr     r4, r4, #0x9                @ SRE, Enable
    stcopr  r4, ICC_HSRE
    isb
    ldcopr  r4, ICC_HSRE
    tst     r4, #1
    moveq   pc, lr
    mov     r4, #0
    stcopr  r4, ICH_HCR
    mov     pc, lr
endfunc install_hyp_stub

/* It runs after cache_disable, so it lies with the common tail, inside the
 * range that the EFI-stub entry cleans. */
    .section .text.fixup.hyp, "ax", %progbits

/* hyp_set_vector_base: r0 = new HVBAR (32-byte aligned). Issues HVC 0
 * with r0 = 0 (function) and r1 = the address. Returns r0 = 0; overwrites
 * r1. When HVBAR already holds hyp_kernel_entry_vectors and the caller is
 * in HYP mode, the HVC enters the kernel instead and does not return. */
func hyp_set_vector_base
    mov     r1, r0
    mov     r0, #0
    hvc     #0
    mov     pc, lr
endfunc hyp_set_vector_base

    .section .text.hyp_stub, "ax", %progbits
    .p2align 5
    .global hyp_stub_vector_table
hyp_stub_vector_table:
    b       .                           @ not used
    b       .                           @ undefined instruction
    b       .                           @ HVC in HYP mode
    b       .                           @ prefetch abort
    b       .                           @ data abort
    b       hyp_stub_trap               @ HYP trap: HVC from a PL1 mode
    b       .                           @ IRQ
    b       .                           @ FIQ

/* hyp_stub_trap: r0 = function, r1 = argument. Function 0 sets HVBAR to
 * r1 and returns 0; any other returns hyp_stub_bad_call. Only r0 changes. */
func hyp_stub_trap
    cmp     r0, #0
    stcopr_cond eq, r1, HVBAR
    ldrne   r0, .Lhyp_stub_bad_call
    eret
.Lhyp_stub_bad_call:
    .word   0x0badca11
endfunc hyp_stub_trap

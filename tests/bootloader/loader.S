/*
 * The boot tests' own boot loader.  QEMU starts it with -kernel (raw binary
 * at RAM base + 0x10000, in SVC or HYP mode).  It carries a parameter block
 * (struct loader_params in loader.h, filled by pack-loader), an optional
 * device tree and the image to boot.  It moves itself out of the way when a
 * destination overlaps it, copies the image and the tree where the case
 * wants them, sets r0-r3 and the entry mode (any privileged mode, HYP or user), can
 * answer the Angel request for supervisor mode from user mode, and branches
 * to the image.
 *
 * Runs on ARMv4 as well; v7 instructions are reached only in HYP mode or
 * when the parameters ask for the vector base register.
 */
    .arch armv4
    .arm
    .syntax unified

#include "tests/kernel/psr.h"

/* Offsets in struct launch_record (loader.h). */
#define LAUNCH_ENTRY    16
#define LAUNCH_SET      20
#define LAUNCH_CLEAR    24
#define LAUNCH_VECTOR   28

#define VECTOR_LOW      1
#define VECTOR_VBAR     2

    .section .text.entry, "ax"
    .global _start
/*
 * In:  r0-r2 as QEMU set them, SVC or HYP mode, MMU off.
 * Keeps the loader's base in r4 and the entry r1, r2 and CPSR in r5-r7
 * across the C++ calls, which follow the procedure-call standard.
 */
_start:
    sub     r4, pc, #8
    b       1f
    .balign 0x40
    /* 0x40: struct loader_params, written by pack-loader. */
    .global loader_params_block
loader_params_block:
    .word   0x52444c51              @ "QLDR"
    .space  0x100 - 4

1:  mov     r5, r1
    mov     r6, r2
    mrs     r7, cpsr
    ldr     r0, stack_top_offset
    add     sp, r4, r0
    mov     r0, r4
    bl      loader_move_self        @ r0 = base of the copy to run from
    cmp     r0, r4
    beq     restart
    mov     r4, r0
    ldr     r0, restart_offset
    add     pc, r4, r0              @ continue in the moved copy

restart:
    ldr     r0, stack_top_offset
    add     sp, r4, r0
    sub     sp, sp, #32             @ struct launch_record
    mov     r0, r4
    mov     r1, r5
    mov     r2, r6
    mov     r3, r7
    mov     r8, sp                  @ r8 = launch record
    str     r8, [sp, #-8]!
    bl      loader_place            @ (base, r1, r2, cpsr, launch*)
    add     sp, sp, #8

    /* Leave HYP mode unless the case enters the image in HYP mode. */
    mrs     r0, cpsr
    and     r1, r0, #MODE_MASK
    cmp     r1, #MODE_HYP
    bne     2f
    ldr     r1, [r8, #LAUNCH_SET]
    and     r1, r1, #MODE_MASK
    cmp     r1, #MODE_HYP
    beq     2f
    .arch   armv7-a
    .arch_extension virt
    bic     r0, r0, #MODE_MASK
    orr     r0, r0, #(MODE_SVC | 0xc0)
    msr     spsr_cxsf, r0
    adr     r1, 2f
    msr     elr_hyp, r1
    eret
    .arch   armv4
2:  mov     sp, r8                  @ a stack for this mode, below the record
    /* Angel vector for user-mode entries. */
    ldr     r1, [r8, #LAUNCH_VECTOR]
    cmp     r1, #VECTOR_LOW
    bne     3f
    mov     r2, #0
    ldr     r3, low_vector_insn
    str     r3, [r2, #8]            @ SVC slot: ldr pc, [pc, #0x18]
    adr     r3, angel_svc
    str     r3, [r2, #0x28]
    mcr     p15, 0, r2, c7, c5, 0   @ invalidate the instruction cache
    b       4f
3:  cmp     r1, #VECTOR_VBAR
    bne     4f
    adr     r3, angel_vectors
    mcr     p15, 0, r3, c12, c0, 0  @ VBAR
4:
    /* Entry mode: the current CPSR with the case's bits cleared and set.
       The branch goes through r4, which no mode banks: in FIQ mode r8-r12
       are the mode's own. */
    ldr     r1, [r8, #LAUNCH_CLEAR]
    ldr     r2, [r8, #LAUNCH_SET]
    ldr     r4, [r8, #LAUNCH_ENTRY]
    mrs     r11, cpsr
    bic     r11, r11, r1
    orr     r11, r11, r2
    ldmia   r8, {r0-r3}
    msr     cpsr_cx, r11
    mov     pc, r4

stack_top_offset:
    .word   __stack_top - _start
restart_offset:
    .word   restart - _start
low_vector_insn:
    ldr     pc, [pc, #0x18]

/*
 * Angel: `svc 0x123456` with r0 = 0x17 from user mode returns to the
 * instruction after the call in supervisor mode, with every register of the
 * caller (r0-r12, its sp and lr, the flags and masks) as it was.  Any other
 * supervisor call stops the emulator with a message.
 * Uses the words below as scratch (no stack).
 */
angel_svc:
    str     r0, angel_saved
    str     r1, angel_saved + 4
    ldr     r0, [lr, #-4]
    bic     r0, r0, #0xff000000
    ldr     r1, angel_number
    cmp     r0, r1
    ldreq   r0, angel_saved
    cmpeq   r0, #0x17
    bne     angel_unexpected
    str     lr, angel_return
    adr     r0, angel_user_sp
    stmia   r0, {sp, lr}^           @ the caller's banked sp and lr
    nop
    mrs     r0, spsr
    bic     r0, r0, #MODE_MASK
    orr     r0, r0, #MODE_SVC
    msr     cpsr_cxsf, r0
    ldr     sp, angel_user_sp
    ldr     lr, angel_user_lr
    ldr     r0, angel_saved
    ldr     r1, angel_saved + 4
    ldr     pc, angel_return
angel_unexpected:
    bl      loader_unexpected_svc
5:  b       5b

angel_number:
    .word   0x123456
angel_saved:
    .word   0, 0
angel_return:
    .word   0
angel_user_sp:
    .word   0
angel_user_lr:
    .word   0

    /* Vector table for VBAR: every slot but the supervisor call stops. */
    .balign 32
angel_vectors:
    b       angel_vectors
    b       angel_vectors + 4
    b       angel_svc
    b       angel_vectors + 12
    b       angel_vectors + 16
    b       angel_vectors + 20
    b       angel_vectors + 24
    b       angel_vectors + 28

    .section .loader_stack, "aw", %progbits
    .balign 8
    .space  2048
__stack_top:

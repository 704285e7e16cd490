/*
 * Entry of the test kernel.  The boot image (or QEMU, or a boot loader) jumps
 * to the first byte in ARM state.  This code records the entry state before
 * anything can disturb it, checks the kernel's own bytes against the seal the
 * build wrote at its end, and hands the record to kernel_report, which prints
 * it through semihosting and ends the emulator.
 *
 * ARMv4 instructions only (the kernel must run on sa1100); the HYP register
 * is read with a v7 instruction only when the processor is in HYP mode.  No
 * MMU is assumed and no address is absolute: the kernel runs wherever it is
 * placed.
 */
#include "tests/kernel/psr.h"

    .arch armv4
    .arm
    .syntax unified

    .section .text.entry, "ax"
    .global _start
/*
 * In:  r0-r2 as the caller left them, any mode, MMU off.
 * Out: does not return.  Uses every register, sp and lr among them before
 *      it sets up its own stack inside the kernel's memory, after the seal
 *      has been checked.
 */
_start:
    sub     r12, pc, #8             @ r12 = running address of _start
    mov     r4, r0
    mov     r5, r1
    mov     r6, r2
    mrs     r7, cpsr
    b       record_state
    .word   0, 0, 0
    /* 0x24: the words a boot loader reads to accept a raw image in place. */
    .word   0x016f2818              @ magic
    .word   0                       @ start: runs wherever it is placed
    .word   __kernel_size           @ end: the file's length

record_state:
    /* A kernel entered in user mode asks the debug monitor for supervisor
       mode before touching system registers. */
    and     r0, r7, #MODE_MASK
    cmp     r0, #MODE_USR
    bne     1f
    mov     r0, #0x17
    svc     0x123456
1:  /* The physical count of the generic timer, first, where the CPU has
       one (the CPUID scheme, MIDR[19:16] = 0xf, and ID_PFR1[19:16] not 0):
       under QEMU's -icount shift=0 it tells how many instructions ran
       since reset, 16 a tick. Held in lr (low word) and sp (high word)
       until the stack is set up; all ones, a count no counter reaches,
       when there is none. */
    mvn     lr, #0
    mvn     sp, #0
    mrc     p15, 0, r0, c0, c0, 0   @ MIDR
    and     r0, r0, #0x000f0000
    cmp     r0, #0x000f0000
    mrceq   p15, 0, r0, c0, c1, 1   @ ID_PFR1
    movne   r0, #0
    tst     r0, #0x000f0000
    beq     5f
    .arch   armv7-a
    mrrc    p15, 0, lr, sp, c14     @ CNTPCT
    .arch   armv4
5:  mrc     p15, 0, r8, c1, c0, 0   @ SCTLR
    mov     r9, #0                  @ HSCTLR, read only in HYP mode
    mov     r10, #0                 @ 1 when entered in HYP mode
    and     r0, r7, #MODE_MASK
    cmp     r0, #MODE_HYP
    bne     2f
    .arch   armv7-a
    .arch_extension virt
    mrc     p15, 4, r9, c1, c0, 0   @ HSCTLR
    .arch   armv4
    mov     r10, #1
2:
    /* Seal: two running sums over every word before the last eight bytes;
       the second sums the first after each word, so order matters. */
    ldr     r1, [r12, #0x2c]
    add     r1, r12, r1
    sub     r1, r1, #8
    mov     r0, r12
    mov     r2, #0
    mov     r3, #0
3:  ldr     r11, [r0], #4
    add     r2, r2, r11
    add     r3, r3, r2
    cmp     r0, r1
    blo     3b
    ldr     r11, [r1]
    cmp     r11, r2
    ldreq   r11, [r1, #4]
    cmpeq   r11, r3
    moveq   r11, #1
    movne   r11, #0

    /* The record is laid out as struct entry_record in report.cpp. */
    mov     r1, lr                  @ CNTPCT, low word
    mov     r2, sp                  @ and high word
    ldr     r0, stack_top_offset
    add     sp, r12, r0
    sub     sp, sp, #44
    stmia   sp, {r4-r12}
    str     r1, [sp, #36]
    str     r2, [sp, #40]
    mov     r0, sp
    bl      kernel_report
4:  b       4b

stack_top_offset:
    .word   __stack_top - _start

    /* Inside the file, so that it lies in memory the kernel owns wherever it runs. */
    .section .kernel_stack, "aw", %progbits
    .balign 8
    .space  4096
    .global __stack_top
__stack_top:

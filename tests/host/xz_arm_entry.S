// Entry of the decoder's ARM test program, started by QEMU from its ELF
// header with the MMU and caches off.
    .arm
    .section .text.entry, "ax"
    .global _start
// _start: no arguments. Points sp at the top of xz_arm_stack, calls
// xz_arm_main and ends QEMU through semihosting with its result (r0) as the
// exit status. Does not return.
_start:
    ldr     sp, =xz_arm_stack_top
    bl      xz_arm_main
    ldr     r1, =exit_block
    str     r0, [r1, #4]
    mov     r0, #0x20                   // SYS_EXIT_EXTENDED
    svc     0x123456
1:  b       1b

// xz_arm_write0: r0 = zero-terminated string. Prints it through
// semihosting (SYS_WRITE0). Clobbers r0, r1; no stack.
    .global xz_arm_write0
xz_arm_write0:
    mov     r1, r0
    mov     r0, #0x04
    svc     0x123456
    mov     pc, lr

    .data
exit_block:
    .word   0x20026                     // ADP_Stopped_ApplicationExit
    .word   0

    .bss
    .balign 8
    .space  16384
xz_arm_stack_top:

/* Cache and MMU control chosen by CPU: the three entry points, the
 * dispatcher, the CPU table, the identity page directory and the
 * per-architecture routines.
 *
 * Register contract with the head (no routine here uses the stack):
 *   r4  image_addr, bit 0 = caches_off_flag     preserved by all three
 *   r5, r7, r8, sp                              preserved by all three
 *   r6  relocation distance                     preserved by disable/clean
 *   r10, r11                                    preserved by disable only
 *   r0-r3, r9, r12, flags                       overwritten by all three
 *   lr  overwritten by cache_enable (it still returns to its caller)
 *
 * Code that runs on every CPU uses only ARMv4 instructions; ISB/DSB
 * instructions appear only in routines that run on ARMv7 rows. */
#include "arm/asm.h"

    .syntax unified
    .arm
    .arch armv7-a

/* ------------------------------------------------------------------ */
/* Cache-on entry point and routines (before the cleaned stretch).     */
    .section .text.cache_on, "ax", %progbits

/* cache_enable: r4 = image_addr with caches_off_flag clear. */
func cache_enable
    mov     r3, #8                      @ on slot of the table row
    b       call_cpu_cache_method
endfunc cache_enable

/* mpu_v4_cache_on: protection unit with separate caches: region 7 covers
 * 4 GiB, cacheable, bufferable, full access. Uses r0. */
func mpu_v4_cache_on
    mov     r0, #0x3f
    stcopr  r0, MPU_REGION7_D
    stcopr  r0, MPU_REGION7_I
    mov     r0, #0x80
    stcopr  r0, MPU_DCACHEABLE
    stcopr  r0, MPU_ICACHEABLE
    stcopr  r0, MPU_BUFFERABLE
    mov     r0, #0xc000
    stcopr  r0, MPU_IACCESS
    stcopr  r0, MPU_DACCESS
    mov     r0, #0
    stcopr  r0, CP15DSB
    stcopr  r0, ICIALLU
    stcopr  r0, INV_DCACHE
    ldcopr  r0, SCTLR
    orr     r0, r0, #0x1000
    orr     r0, r0, #0x002d
    stcopr  r0, SCTLR
    mov     r0, #0
    stcopr  r0, ICIALLU
    stcopr  r0, INV_DCACHE
    mov     pc, lr
endfunc mpu_v4_cache_on

/* mpu_v3_cache_on: protection unit with one unified cache. Uses r0. */
func mpu_v3_cache_on
    mov     r0, #0x3f
    stcopr  r0, MPU_REGION7_D
    mov     r0, #0x80
    stcopr  r0, MPU_DCACHEABLE
    stcopr  r0, MPU_BUFFERABLE
    mov     r0, #0xc000
    stcopr  r0, MPU_DACCESS
    mov     r0, #0
    stcopr  r0, INV_UNIFIED
    ldcopr  r0, SCTLR
    orr     r0, r0, #0xd
    stcopr  r0, SCTLR
    mov     r0, #0
    stcopr  r0, INV_UNIFIED
    mov     pc, lr
endfunc mpu_v3_cache_on

/* mmu_v6_cache_on: alignment checking off, unaligned access model on,
 * then the ARMv4 sequence. */
func mmu_v6_cache_on
    ldcopr  r0, SCTLR
    bic     r0, r0, #SCTLR_A
    orr     r0, r0, #SCTLR_U
    stcopr  r0, SCTLR
    /* falls through */
endfunc mmu_v6_cache_on

/* mmu_v4_cache_on: identity map with write-back sections, then MMU,
 * caches and write buffer on. Overwrites r0-r3, r6, r9, r10, r12, lr. */
func mmu_v4_cache_on
    mov     r12, lr
    mov     r6, #0x1e                   @ C, B and bit 4 inside the window
    bl      build_identity_section_table
    mov     r0, #0
    stcopr  r0, CP15DSB
    stcopr  r0, TLBIALL
    ldcopr  r0, SCTLR
    orr     r0, r0, #0x5000             @ I, RR
    orr     r0, r0, #0x0030             @ bits 4, 5
    bl      enable_mmu_common
    mov     r0, #0
    stcopr  r0, TLBIALL
    mov     pc, r12
endfunc mmu_v4_cache_on

/* id66_cache_on: identity map, caches invalidated, then MMU on. */
func id66_cache_on
    mov     r12, lr
    mov     r6, #0x1e
    bl      build_identity_section_table
    mov     r0, #0
    stcopr  r0, INV_BOTH
    stcopr  r0, CP15DSB
    stcopr  r0, TLBIALL
    ldcopr  r0, SCTLR
    orr     r0, r0, #SCTLR_I
    bl      enable_mmu_common
    mov     r0, #0
    stcopr  r0, TLBIALL
    mov     pc, r12
endfunc id66_cache_on

/* mmu_v7_cache_on: caches on; with a virtual memory system also the
 * identity map (normal write-back memory inside the window, executable)
 * and the MMU. r11 keeps the VMSA field across the table build. */
func mmu_v7_cache_on
    mov     r12, lr
    ldcopr  r0, SCTLR
    tst     r0, #SCTLR_CP15BEN
    bne     1f
    orr     r0, r0, #SCTLR_CP15BEN
    stcopr  r0, SCTLR
    isb
1:  ldcopr  r11, ID_MMFR0
    ands    r11, r11, #0xf              @ VMSA support
    movne   r6, #0x0e
    blne    build_identity_section_table
    mov     r0, #0
    stcopr  r0, CP15DSB
    cmp     r11, #0
    stcopr_cond ne, r0, TLBIALL
    ldcopr  r0, SCTLR
    bic     r0, r0, #SCTLR_TRE
    bic     r0, r0, #SCTLR_A
    orr     r0, r0, #0x00400000         @ U
    orr     r0, r0, #0x00005000         @ I, RR
    orr     r0, r0, #0x0000003c         @ C, W, bits 4 and 5
    cmp     r11, #0
    beq     2f
    orr     r0, r0, #SCTLR_M
    stcopr  r3, TTBR0
    mvn     r1, #2                      @ domain 0 client, 1-15 manager
    stcopr  r1, DACR
    ldcopr  r1, TTBCR
    bic     r1, r1, #0x80000000         @ EAE: short descriptors
    bic     r1, r1, #0x17               @ PD0 and N: TTBR0 translates all
    stcopr  r1, TTBCR
2:  mov     r1, #0
    stcopr  r1, CP15ISB
    stcopr  r0, SCTLR
    ldcopr  r0, SCTLR
    stcopr  r1, CP15ISB
    mov     pc, r12
endfunc mmu_v7_cache_on

/* mark_sections: gives sections r0 to r1 (inclusive) of the table at r3
 * the inside flags r6. Overwrites r0, r2 and the flags. */
.macro mark_sections
9:  orr     r2, r6, #0xc00
    orr     r2, r2, r0, lsl #20
    str     r2, [r3, r0, lsl #2]
    add     r0, r0, #1
    cmp     r0, r1
    bls     9b
.endm

/* build_identity_section_table: r4 = image_addr, r6 = inside flags F.
 * Writes page_directory, returns its address in r3. Reads only r4 and r6;
 * overwrites r0-r3, r9, r10.
 * Sections of the cacheable window [W, W + 256 MiB) get F, every other
 * section is uncached and execute-never. Made like the window too, so
 * that the whole decode runs cached wherever the image and the kernel lie:
 * - the kernel's region, from page_directory to the kernel's end and on
 *   over the copy of the image that a relocation puts above it;
 * - the running image from the head to the end of boot_heap (its code,
 *   payload, data, BSS, stack and heap), and at least the section after
 *   this routine's.
 * A range that would run past 4 GiB ends with the last section. */
func build_identity_section_table
    sub     r3, r4, #0x4000
    mov     r3, r3, lsr #14
    mov     r3, r3, lsl #14             @ page_directory, 16 KiB aligned
    mov     r9, r3, lsr #18
    mov     r9, r9, lsl #18             @ W: 256 KiB aligned
    add     r10, r9, #0x10000000        @ window end, modulo 2^32
    mov     r1, #0                      @ section base, i << 20
    mov     r2, r3
1:  cmp     r1, r9
    cmphs   r10, r1                     @ HI: W <= base < end
    orr     r0, r1, #0xc00              @ AP = read/write at every level
    orrls   r0, r0, #0x12               @ outside: uncached, XN, section
    orrhi   r0, r0, r6                  @ inside: caller's flags
    str     r0, [r2], #4
    adds    r1, r1, #0x100000
    bne     1b
    /* The kernel's region. */
    mov     r10, lr
    bl      read_kernel_size            @ r0 = kernel size; overwrites r1, r2
    mov     lr, r10
    ldr     r9, .Lheap_end_distance
.Lheap_end_anchor:
    add     r9, pc, r9                  @ running end of boot_heap
    ldr     r2, .Lrestart_distance
.Lrestart_anchor:
    add     r2, pc, r2                  @ running head_restart
    /* A relocation's copy starts at most 0x900 + 0xff above the kernel's
     * end and reaches from head_restart (less up to 31 bytes) to the end
     * of boot_heap. */
    sub     r1, r9, r2
    add     r1, r1, #0xa20
    adds    r1, r1, r0
    addscc  r1, r1, r4
    subcc   r1, r1, #1                  @ last byte
    mvncs   r1, #0                      @ past 4 GiB: the last byte there is
    mov     r0, r3, lsr #20
    mov     r1, r1, lsr #20
    mark_sections
    /* The running image. */
    ldr     r0, .Lhead_distance
.Lhead_anchor:
    add     r0, pc, r0                  @ running address of head_entry
    sub     r1, r9, #1                  @ last byte of boot_heap
    cmp     r1, r0
    mvnlo   r1, #0                      @ past 4 GiB
    mov     r0, r0, lsr #20             @ first code section
    mov     r1, r1, lsr #20
    adr     r2, build_identity_section_table
    mov     r2, r2, lsr #20
    add     r2, r2, #1                  @ the section after this routine's
    cmp     r2, #0x1000                 @ (none past the last one)
    cmplo   r1, r2
    movlo   r1, r2
    mark_sections
    mov     pc, lr
.Lhead_distance:
    .word   head_entry - (.Lhead_anchor + 8)
.Lheap_end_distance:
    .word   __heap_end - (.Lheap_end_anchor + 8)
.Lrestart_distance:
    .word   head_restart - (.Lrestart_anchor + 8)
endfunc build_identity_section_table

/* enable_mmu_common: r0 = prepared SCTLR value, r3 = page_directory.
 * Sets M, C and W, loads TTBR0 and DACR (all domains manager) and writes
 * SCTLR from a 32-byte-aligned group of three instructions, returning
 * through a value that depends on the read-back. Overwrites r0, r1. */
func enable_mmu_common, 5
    orr     r0, r0, #0x0d
    stcopr  r3, TTBR0
    mvn     r1, #0
    stcopr  r1, DACR
    b       1f
    .balign 32
1:  stcopr  r0, SCTLR
    ldcopr  r0, SCTLR
    sub     pc, lr, r0, lsr #32
endfunc enable_mmu_common

/* ------------------------------------------------------------------ */
/* The stretch that the EFI-stub entry cleans to memory as one range:  */
/* dispatcher, CPU table, cache-off and clean entry points and routines */
/* (the kernel-entry code of head.S follows it directly; the range     */
/* starts below it, where the common tail turns the caches off).       */
    .section .text.stretch.1, "ax", %progbits

/* call_cpu_cache_method: r3 = slot offset (8 on, 12 off, 16 clean),
 * lr = return address into the entry point's caller. Leaves MIDR in r9,
 * the matched row in r12, id XOR MIDR in r1 and the mask in r2. */
func call_cpu_cache_method
    ldcopr  r9, MIDR
    adr     r12, cpu_cache_method_table
1:  ldr     r1, [r12, #0]
    ldr     r2, [r12, #4]
    eor     r1, r1, r9
    tst     r1, r2
    addne   r12, r12, #20
    bne     1b
    add     pc, r12, r3                 @ execute the row's method word
endfunc call_cpu_cache_method

/* A method word is a branch to a routine or a plain return. */
.macro method name
    .ifc \name, return
        mov     pc, lr
    .else
        b       \name
    .endif
.endm
.macro cpu_row id, mask, on, off, clean
    .word   \id, \mask
    method  \on
    method  \off
    method  \clean
.endm

    .p2align 2
    .global cpu_cache_method_table
    .type cpu_cache_method_table, %object
cpu_cache_method_table:
    cpu_row 0x41000000, 0xff00f000, return, return, return
    cpu_row 0x41007000, 0xfff8fe00, return, return, return
    cpu_row 0x41807200, 0xffffff00, mmu_v4_cache_on, mmu_v4_cache_off, return
    cpu_row 0x41007400, 0xff00ff00, mpu_v3_cache_on, mpu_v3_cache_off, mpu_v3_cache_clean
    cpu_row 0x41009400, 0xff00ff00, mpu_v4_cache_on, mpu_v4_cache_off, mpu_v4_cache_clean
    cpu_row 0x41069260, 0xff0ffff0, mmu_v4_cache_on, mmu_v4_cache_off, mmu_v5tej_cache_clean
    cpu_row 0x00007000, 0x0000f000, return, return, return
    cpu_row 0x4401a100, 0xffffffe0, mmu_v4_cache_on, mmu_v4_cache_off, mmu_v4_cache_clean
    cpu_row 0x6901b110, 0xfffffff0, mmu_v4_cache_on, mmu_v4_cache_off, mmu_v4_cache_clean
    cpu_row 0x56056900, 0xffffff00, mmu_v4_cache_on, mmu_v4_cache_off, mmu_v4_cache_clean
    cpu_row 0x56158000, 0xfffff000, mmu_v4_cache_on, mmu_v4_cache_off, mmu_v5tej_cache_clean
    cpu_row 0x56050000, 0xff0f0000, mmu_v4_cache_on, mmu_v4_cache_off, mmu_v5tej_cache_clean
    cpu_row 0x66015261, 0xff01fff1, id66_cache_on, mmu_v4_cache_off, id66_cache_clean
    cpu_row 0x00020000, 0x000f0000, mmu_v4_cache_on, mmu_v4_cache_off, mmu_v4_cache_clean
    cpu_row 0x00050000, 0x000f0000, mmu_v4_cache_on, mmu_v4_cache_off, mmu_v4_cache_clean
    cpu_row 0x00060000, 0x000f0000, mmu_v4_cache_on, mmu_v4_cache_off, mmu_v5tej_cache_clean
    cpu_row 0x0007b000, 0x000ff000, mmu_v6_cache_on, mmu_v4_cache_off, mmu_v6_cache_clean
    cpu_row 0x000f0000, 0x000f0000, mmu_v7_cache_on, mmu_v7_cache_off, mmu_v7_cache_clean
    cpu_row 0x00000000, 0x00000000, return, return, return
    .size cpu_cache_method_table, . - cpu_cache_method_table

/* cache_disable: no arguments. */
func cache_disable
    mov     r3, #12                     @ off slot
    b       call_cpu_cache_method
endfunc cache_disable

/* The off routines turn the MMU or protection unit and the data cache
 * off and leave the instruction cache's enable bit alone. They use r0. */
func mpu_v4_cache_off
    ldcopr  r0, SCTLR
    bic     r0, r0, #0xd
    stcopr  r0, SCTLR
    mov     r0, #0
    stcopr  r0, CP15DSB
    stcopr  r0, INV_DCACHE
    stcopr  r0, ICIALLU
    mov     pc, lr
endfunc mpu_v4_cache_off

func mpu_v3_cache_off
    ldcopr  r0, SCTLR
    bic     r0, r0, #0xd
    stcopr  r0, SCTLR
    mov     r0, #0
    stcopr  r0, INV_UNIFIED
    mov     pc, lr
endfunc mpu_v3_cache_off

func mmu_v4_cache_off
    ldcopr  r0, SCTLR
    bic     r0, r0, #0xd                @ M, C, W
    stcopr  r0, SCTLR
    mov     r0, #0
    stcopr  r0, INV_BOTH
    stcopr  r0, TLBIALL
    mov     pc, lr
endfunc mmu_v4_cache_off

func mmu_v7_cache_off
    ldcopr  r0, SCTLR
    bic     r0, r0, #(SCTLR_M | SCTLR_C)
    stcopr  r0, SCTLR
    mov     r0, #0
    stcopr  r0, TLBIALL
    stcopr  r0, BPIALL
    stcopr  r0, CP15DSB
    stcopr  r0, CP15ISB
    mov     pc, lr
endfunc mmu_v7_cache_off

/* cache_clean_range: r0 = start, r1 = end (exclusive). The clean methods
 * take the end from r11, since the dispatcher overwrites r1. */
func cache_clean_range
    mov     r11, r1
    mov     r3, #16                     @ clean slot
    b       call_cpu_cache_method
endfunc cache_clean_range

/* The clean routines below: start in r0, end in r11, caches_off_flag in
 * r4 bit 0. They may use r0-r3, r9-r12; r9 holds the MIDR. */

/* Protection unit with separate caches: clean and invalidate by index,
 * 8 segments of 64 entries. */
func mpu_v4_cache_clean
    tst     r4, #1
    movne   pc, lr
    mov     r1, #(7 << 5)               @ segment
1:  mov     r0, #(63 << 26)             @ index
2:  orr     r3, r1, r0
    stcopr  r3, CLEAN_INV_DINDEX
    subs    r0, r0, #(1 << 26)
    bhs     2b
    subs    r1, r1, #(1 << 5)
    bhs     1b
    mov     r0, #0
    stcopr  r0, ICIALLU
    stcopr  r0, CP15DSB
    mov     pc, lr
endfunc mpu_v4_cache_clean

func mpu_v3_cache_clean
    tst     r4, #1
    movne   pc, lr
    mov     r0, #0
    stcopr  r0, INV_UNIFIED
    mov     pc, lr
endfunc mpu_v3_cache_clean

func id66_cache_clean
    tst     r4, #1
    movne   pc, lr
    mov     r0, #0
    stcopr  r0, CLEAN_INV_DCACHE
    stcopr  r0, ICIALLU
    stcopr  r0, CP15DSB
    mov     pc, lr
endfunc id66_cache_clean

/* ARMv6: with the flag set only the instruction cache and write buffer. */
func mmu_v6_cache_clean
    mov     r1, #0
    tst     r4, #1
    stcopr_cond eq, r1, CLEAN_INV_DCACHE
    stcopr  r1, ICIALLU
    stcopr_cond eq, r1, CLEAN_INV_UNIFIED
    stcopr  r1, CP15DSB
    mov     pc, lr
endfunc mmu_v6_cache_clean

/* ARMv5TEJ: test, clean and invalidate until the data cache is clean. */
func mmu_v5tej_cache_clean
    tst     r4, #1
    movne   pc, lr
1:  mrc     p15, 0, APSR_nzcv, c7, c14, 3
    bne     1b
    mov     r0, #0
    stcopr  r0, ICIALLU
    stcopr  r0, CP15DSB
    mov     pc, lr
endfunc mmu_v5tej_cache_clean

/* ARMv4: clean by eviction, reading twice the data-cache size of the
 * image's own code, one word per line. */
func mmu_v4_cache_clean
    tst     r4, #1
    movne   pc, lr
    ldcopr  r3, CTR
    teq     r3, r9                      @ no cache type register?
    moveq   r1, #0x10000
    moveq   r2, #32
    beq     2f
    mov     r0, r3, lsr #18
    and     r0, r0, #7                  @ size field
    mov     r1, #1024
    mov     r1, r1, lsl r0
    tst     r3, #(1 << 14)              @ multiplier: 1.5 times
    addne   r1, r1, r1, lsr #1
    mov     r0, r3, lsr #12
    and     r0, r0, #3                  @ line-length field
    mov     r2, #8
    mov     r2, r2, lsl r0
2:  adr     r0, mmu_v4_cache_clean
    bic     r0, r0, #0x3f
    add     r1, r0, r1
3:  ldr     r3, [r0], r2
    cmp     r0, r1
    blo     3b
    mov     r0, #0
    stcopr  r0, ICIALLU
    stcopr  r0, INV_DCACHE
    stcopr  r0, CP15DSB
    mov     pc, lr
endfunc mmu_v4_cache_clean

/* ARMv7: by line over [r0, r11), or the whole data cache where the
 * processor offers it; the instruction cache is invalidated always. */
func mmu_v7_cache_clean
    ldcopr  r10, SCTLR
    tst     r10, #SCTLR_CP15BEN
    bne     1f
    orr     r10, r10, #SCTLR_CP15BEN
    stcopr  r10, SCTLR
    isb
1:  tst     r4, #1
    bne     5f
    ldcopr  r10, ID_MMFR1
    tst     r10, #0xf0000               @ L1 Harvard whole-cache operations
    beq     2f
    mov     r10, #0
    stcopr  r10, CLEAN_INV_DCACHE
    b       5f
2:  ldcopr  r3, CTR
    mov     r3, r3, lsr #16
    and     r3, r3, #0xf                @ DminLine
    mov     r2, #4
    mov     r2, r2, lsl r3              @ line length in bytes
    sub     r3, r2, #1
    bic     r0, r0, r3                  @ first line
    sub     r1, r11, #1
    bic     r1, r1, r3                  @ last line
    cmp     r0, r1
    bhi     5f                          @ empty range at a line boundary
3:  stcopr  r0, DCCIMVAC
    cmp     r0, r1
    add     r0, r0, r2
    blo     3b
5:  mov     r10, #0
    stcopr  r10, CP15DSB
    stcopr  r10, ICIALLU
    stcopr  r10, CP15DSB
    stcopr  r10, CP15ISB
    mov     pc, lr
endfunc mmu_v7_cache_clean

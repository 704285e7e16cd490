/* The boot head: entry from a boot loader, placement of the kernel,
 * self-relocation, the common tail (fix-up, unpacking, kernel entry) and
 * the entry used by the EFI stub.
 *
 * The head keeps its state in registers:
 *   r4  image_addr, bit 0 = caches_off_flag
 *   r5  kernel size (from head_restart on)
 *   r7  machine_type (boot loader's r1)
 *   r8  dtb_addr (boot loader's r2)
 *   sp  top of boot_stack where the image runs
 *   SPSR of the current mode: boot_mode
 * Until head_entry has switched to supervisor mode, the boot status and
 * the boot loader's r2 wait in r6 and r5: a boot loader may enter in FIQ
 * mode, which banks r8-r12, so nothing may live there across the switch.
 * It finds its data from the program counter and link-time distances, so it
 * runs wherever it was placed, before the global offset table is fixed up. */
#include "arm/asm.h"

    .syntax unified
    .arm
    .arch armv7-a
    .arch_extension virt

/* ------------------------------------------------------------------ */
    .section .text.head, "ax", %progbits

/* head_entry: reached from boot_entry in ARM state, any mode, r1 = machine
 * type, r2 = ATAG list or DTB. Never returns. */
func head_entry
    mrs     r6, cpsr                    @ boot status
    bl      install_hyp_stub            @ overwrites r4, r7
    mov     r7, r1                      @ machine_type
    mov     r5, r2                      @ dtb_addr, until the switch
    tst     r6, #3                      @ user mode?
    moveq   r0, #0x17                   @ Angel: continue in supervisor mode
    svceq   0x123456
    mrs     r0, cpsr
    bic     r0, r0, #PSR_MODE_MASK
    orr     r0, r0, #(PSR_I | PSR_F | PSR_MODE_SVC)
    mrs     r1, cpsr
    and     r1, r1, #PSR_MODE_MASK
    teq     r1, #PSR_MODE_HYP
    bne     1f
    orr     r0, r0, #PSR_A              @ from HYP also mask aborts
    msr     spsr_cxsf, r0               @ SPSR_hyp
    adr     r1, 2f
    msr     ELR_hyp, r1
    eret
1:  msr     cpsr_c, r0                  @ mode, I, F, T only
2:  msr     spsr_cxsf, r6               @ boot_mode
    mov     r8, r5                      @ dtb_addr
    mov     r0, pc
    and     r0, r0, #0xf8000000         @ candidate_ram_start
    adr     r1, stack_and_data_offsets
    ldr     sp, [r1]
    add     sp, sp, r1                  @ top of boot_stack

    /* kernel_base = validate_ram_start(candidate, dtb_addr). Its libfdt
     * calls reach __stack_chk_guard through the global offset table, so
     * the table holds running addresses for the call and link addresses
     * again afterwards: the tail's fix-up still adjusts each word once. */
    mov     r5, r0
    bl      image_load_offset
    mov     r6, r0
    bl      got_add
    mov     r0, r5
    mov     r1, r8
    bl      validate_ram_start
    mov     r5, r0
    rsb     r0, r6, #0
    bl      got_add
    add     r4, r5, #0x8000             @ image_addr = kernel_base + 0x8000

    /* Early cache decision: leave the caches off while page_directory
     * (below image_addr) could lie on the running image, its BSS, stack
     * or heap: P < image_addr < end of BSS + 1 MiB + 16 KiB - 8. */
    ldr     r0, early_cache_headroom
    b       4f
3:  cmp     r1, r4                      @ P < image_addr ?
    cmplo   r4, r0                      @ image_addr < bound ?
    orrlo   r4, r4, #1                  @ yes: caches_off_flag
    blhs    cache_enable
    b       head_restart
4:  mov     r1, pc                      @ P = head_restart - 8
    add     r0, r0, r1
    b       3b
early_cache_headroom:
    .word   __bss_end - head_restart + 0x104000
endfunc head_entry

/* head_restart: runs once, or again in the moved copy after a relocation.
 * In: r4, r7, r8, SPSR as above. */
func head_restart
    adr     r0, stack_and_data_offsets
    ldr     r1, [r0]
    add     sp, r1, r0                  @ top of boot_stack
    ldr     r10, [r0, #4]
    add     r10, r10, r0                @ end of the data section's file part
    bl      read_kernel_size
    mov     r5, r0
    add     r0, sp, #0x14000            @ end of boot_heap + 16 KiB
    cmp     r4, r0
    bhs     fixup_and_unpack            @ kernel wholly above the image
    add     r0, r4, r5
    ldr     r1, .Lfixup_distance
.Lfixup_anchor:
    add     r1, pc, r1                  @ running fixup_and_unpack
    cmp     r0, r1
    bls     fixup_and_unpack            @ kernel ends below the code to run
    /* falls into relocate_self */
endfunc head_restart

/* relocate_self: moves [S, end of the data file part) to D above the
 * kernel's end, from the top down in 32-byte blocks, cleans the copy and
 * restarts there. S = head_restart rounded down to 32, D 256-aligned. */
func relocate_self
    add     r9, r4, r5
    add     r9, r9, #0x900
    bic     r9, r9, #0xff               @ D
    adr     r11, head_restart
    bic     r11, r11, #31               @ S
    mrs     r0, spsr
    and     r0, r0, #PSR_MODE_MASK
    teq     r0, #PSR_MODE_HYP
    bne     1f
    ldr     r0, .Lhyp_vectors_distance
.Lhyp_vectors_anchor:
    add     r0, pc, r0                  @ running hyp_stub_vector_table
    sub     r0, r0, r11
    add     r0, r0, r9                  @ its address in the copy
    bl      hyp_set_vector_base
1:  sub     r10, r10, r11
    add     r10, r10, #31
    bic     r10, r10, #31               @ L
    add     r0, r11, r10                @ source end
    add     r1, r9, r10                 @ destination end
2:  ldmdb   r0!, {r2, r3, r5, r6, r9, r10, r12, lr}
    stmdb   r1!, {r2, r3, r5, r6, r9, r10, r12, lr}
    cmp     r0, r11
    bhi     2b
    sub     r6, r1, r0                  @ distance D - S
    mov     r0, r1
    add     r1, sp, r6                  @ top of the moved stack
    bl      cache_clean_range
    adr     r0, head_restart
    add     pc, r0, r6
endfunc relocate_self


    .p2align 2
stack_and_data_offsets:
    .word   __stack_top - stack_and_data_offsets
    .word   __data_file_end - stack_and_data_offsets
.Lfixup_distance:
    .word   fixup_and_unpack - (.Lfixup_anchor + 8)
.Lhyp_vectors_distance:
    .word   hyp_stub_vector_table - (.Lhyp_vectors_anchor + 8)

/* ------------------------------------------------------------------ */
/* The common tail. It lies right before the cleaned stretch, so that   */
/* everything that runs after a relocation copy in the old place (the   */
/* clean path) lies less than 0x800 bytes above it, below the copy.     */
/* The EFI-stub entry cleans from the tail's part after cache_disable   */
/* on, over the helpers below it, hyp_set_vector_base and the stretch.  */
    .section .text.fixup, "ax", %progbits

/* fixup_and_unpack: r4 = image_addr with caches_off_flag, r7, r8, sp as
 * above, boot_mode in the SPSR. Never returns. */
func fixup_and_unpack
    adr     r0, layout_words
    ldmia   r0, {r1, r9, r10}           @ link: layout_words, BSS start, end
    subs    r0, r0, r1                  @ load offset
    addne   r9, r9, r0
    addne   r10, r10, r0
    blne    got_add
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
1:  stmia   r9!, {r0, r1, r2, r3}       @ clear BSS, 16 bytes a step
    cmp     r9, r10
    blo     1b
    tst     r4, #1
    bicne   r4, r4, #1
    blne    cache_enable
    /* The kernel size is read before unpacking: when the kernel ends
     * below this code it may overwrite the head below it. */
    bl      read_kernel_size
    mov     r5, r0
    mov     r0, r4
    mov     r1, sp
    add     r2, sp, #0x10000
    bl      unpack_kernel               @ boot_heap = [stack top, +64 KiB)
    mov     r0, r4
    add     r1, r4, r5
    bl      cache_clean_range
    bl      cache_disable
    /* From here on the MMU may be off while the caches still hold what the
     * firmware left: everything run or read from here is inside the range
     * that enter_from_efi_stub cleans first. */
    .global efi_cleaned_start
efi_cleaned_start:
    mrs     r0, spsr
    and     r0, r0, #PSR_MODE_MASK
    teq     r0, #PSR_MODE_HYP
    bne     jump_to_kernel
    ldr     r0, .Lkernel_vectors_distance
.Lkernel_vectors_anchor:
    add     r0, pc, r0
    bl      hyp_set_vector_base
    hvc     #0
2:  b       2b
endfunc fixup_and_unpack

/* read_kernel_size: returns payload_size_word in r0, read byte by byte
 * (it need not be word aligned). Overwrites r1, r2. */
func read_kernel_size
    adr     r1, payload_size_offset
    ldr     r0, [r1]
    add     r1, r1, r0
    ldrb    r0, [r1]
    ldrb    r2, [r1, #1]
    orr     r0, r0, r2, lsl #8
    ldrb    r2, [r1, #2]
    orr     r0, r0, r2, lsl #16
    ldrb    r2, [r1, #3]
    orr     r0, r0, r2, lsl #24
    mov     pc, lr
endfunc read_kernel_size

/* image_load_offset: returns in r0 the running address minus the link
 * address. Overwrites r1. */
func image_load_offset
    adr     r0, layout_words
    ldr     r1, [r0]
    sub     r0, r0, r1
    mov     pc, lr
endfunc image_load_offset

/* got_add: adds r0 to every word of global_offset_table where it lies in
 * the running image. Overwrites r1-r3, r12 and the flags. */
func got_add
    adr     r12, layout_words
    ldr     r1, [r12]
    sub     r1, r12, r1                 @ load offset
    ldr     r2, [r12, #12]
    ldr     r3, [r12, #16]
    add     r2, r2, r1
    add     r3, r3, r1
1:  cmp     r2, r3
    ldrlo   r1, [r2]
    addlo   r1, r1, r0
    strlo   r1, [r2], #4
    blo     1b
    mov     pc, lr
endfunc got_add

    .p2align 2
    .global layout_words
layout_words:
    .word   layout_words
    .word   __bss_start
    .word   __bss_end
    .word   __got_start
    .word   __got_end
.Lkernel_vectors_distance:
    .word   hyp_kernel_entry_vectors - (.Lkernel_vectors_anchor + 8)
payload_size_offset:
    .word   payload_size_word - payload_size_offset

/* ------------------------------------------------------------------ */
/* Kernel entry and the EFI-stub entry: the end of the cleaned stretch. */
    .section .text.stretch.2, "ax", %progbits

/* HYP vectors in force at kernel entry in HYP mode. */
    .p2align 5
    .global hyp_kernel_entry_vectors
hyp_kernel_entry_vectors:
    b       .                           @ not used
    b       .                           @ undefined instruction
    b       hyp_reentry_mmu_off         @ HVC executed in HYP mode
    b       .                           @ prefetch abort
    b       .                           @ data abort
    b       jump_to_kernel              @ HYP trap: HVC from supervisor mode
    b       .                           @ IRQ
    b       .                           @ FIQ

/* jump_to_kernel: r4 = image_addr, r7 = machine_type, r8 = dtb_addr.
 * Enters the kernel with the boot registers; works in SVC and HYP mode. */
func jump_to_kernel
    mov     r0, #0
    mov     r1, r7
    mov     r2, r8
    mov     pc, r4
endfunc jump_to_kernel

/* hyp_reentry_mmu_off: HYP mode; HYP MMU and data cache off, then the
 * kernel. */
func hyp_reentry_mmu_off
    ldcopr  r0, HSCTLR
    bic     r0, r0, #(HSCTLR_M | HSCTLR_C)
    stcopr  r0, HSCTLR
    isb
    b       jump_to_kernel
endfunc hyp_reentry_mmu_off

/* enter_from_efi_stub: r0 = image_addr, r1 = dtb_addr, r2 = dtb_size;
 * processor as the firmware left it after the exit of boot services (HYP
 * with the HYP MMU on or off, or any other mode with the MMU on or off).
 * Never returns. */
func enter_from_efi_stub
    mov     r4, r0
    mov     r8, r1
    mov     r5, r2
    ldr     r0, .Lstretch_distance
.Lstretch_anchor:
    add     r0, pc, r0                  @ running efi_cleaned_start
    adr     r1, efi_stack_distance      @ just past the last instruction
    bl      cache_clean_range
    mrs     r0, cpsr
    msr     spsr_cxsf, r0               @ boot_mode
    and     r1, r0, #PSR_MODE_MASK
    teq     r1, #PSR_MODE_HYP
    bne     3f
    ldcopr  r0, HSCTLR
    tst     r0, #HSCTLR_M
    beq     1f
    /* HYP with the HYP MMU on: stay under the firmware's mapping. */
    bic     r0, r0, #HSCTLR_TE
    stcopr  r0, HSCTLR
    adr     r0, hyp_kernel_entry_vectors
    stcopr  r0, HVBAR
    isb
    b       4f
    /* HYP with the HYP MMU off: install the stub, drop to SVC. */
1:  mov     r9, r4
    bl      install_hyp_stub            @ overwrites r4, r7
    mrs     r0, cpsr
    bic     r0, r0, #PSR_MODE_MASK
    orr     r0, r0, #(PSR_I | PSR_F | PSR_MODE_SVC)
    orr     r0, r0, #PSR_A
    msr     spsr_cxsf, r0
    adr     r1, 2f
    msr     ELR_hyp, r1
    eret
2:  mov     r0, #PSR_MODE_HYP
    msr     spsr_cxsf, r0               @ boot_mode: HYP
    orr     r4, r9, #1                  @ caches_off_flag
    b       4f
    /* Any other mode: mode and masks stay; MMU off means caches off. */
3:  ldcopr  r0, SCTLR
    tst     r0, #SCTLR_M
    orreq   r4, r4, #1
4:  mov     r0, r8
    add     r1, r8, r5
    bl      cache_clean_range           @ the whole tree
    ldr     r0, efi_stack_distance
    adr     r1, efi_stack_distance
    add     sp, r0, r1                  @ top of boot_stack
    mvn     r7, #0                      @ machine_type: all ones
    b       fixup_and_unpack
.Lstretch_distance:
    .word   efi_cleaned_start - (.Lstretch_anchor + 8)
endfunc enter_from_efi_stub
efi_stack_distance:
    .word   __stack_top - efi_stack_distance

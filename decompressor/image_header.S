/* The first 0x1000 bytes of the file: boot_entry (whose first bytes are the
 * DOS "MZ" signature), boot_image_header for boot loaders, and the PE32
 * header by which UEFI firmware loads the same file. The values that follow
 * from the sizes of code, data and payload come from the link script. */
#include "arm/asm.h"

    .syntax unified
    .arm

    .section .boot_entry, "ax", %progbits
    .global boot_entry
    .type boot_entry, %function
boot_entry:
    .word   0xe2255a4d                  @ eor r5, r5, #0x4d000: "MZ"
    .word   0xe2255a4d                  @ the same again: r5 unchanged
    .rept 6
    mov     r0, r0
    .endr
    b       head_entry                  @ offset 0x1000
    .size boot_entry, . - boot_entry

    .global boot_image_header
boot_image_header:                      @ 0x24
    .word   0x016f2818                  @ magic
    .word   0                           @ load address: anywhere
    .word   __file_end                  @ end of the file's contents
    .word   0x04030201                  @ little-endian
    .word   0x45454545
    .word   boot_image_table
    .word   pe_header                   @ 0x3c: e_lfanew

pe_header:                              @ 0x40
    .ascii  "PE\0\0"
    .hword  0x01c2                      @ EFI_IMAGE_MACHINE_ARMTHUMB_MIXED
    .hword  2                           @ sections
    .word   0, 0, 0                     @ time stamp, symbol table, symbols
    .hword  optional_header_end - optional_header
    .hword  0x0306                      @ executable, 32-bit, stripped
optional_header:                        @ 0x58
    .hword  0x010b                      @ PE32
    .byte   0x02, 0x14                  @ linker version
    .word   __code_section_size         @ SizeOfCode
    .word   __data_section_vsize        @ SizeOfInitializedData
    .word   0                           @ SizeOfUninitializedData
    .word   uefi_image_entry            @ AddressOfEntryPoint (ARM state)
    .word   __code_section_start        @ BaseOfCode
    .word   __data_section_start        @ BaseOfData
    .word   0                           @ ImageBase
    .word   0x1000                      @ SectionAlignment
    .word   0x200                       @ FileAlignment
    .hword  0, 0                        @ operating-system version
    .hword  3, 0                        @ image version
    .hword  0, 0                        @ subsystem version
    .word   0
    .word   __image_size                @ SizeOfImage
    .word   __code_section_start        @ SizeOfHeaders
    .word   0                           @ CheckSum
    .hword  10                          @ IMAGE_SUBSYSTEM_EFI_APPLICATION
    .hword  0
    .word   0, 0, 0, 0                  @ stack and heap reserve and commit
    .word   0                           @ LoaderFlags
    .word   6                           @ NumberOfRvaAndSizes
    .fill   12, 4, 0                    @ six empty data directories
optional_header_end:

section_table:                          @ 0xe8
    .ascii  ".text\0\0\0"
    .word   __code_section_size         @ VirtualSize
    .word   __code_section_start        @ VirtualAddress
    .word   __code_section_size         @ SizeOfRawData
    .word   __code_section_start        @ PointerToRawData
    .word   0, 0
    .hword  0, 0
    .word   0x60000020                  @ code, execute, read
    .ascii  ".data\0\0\0"
    .word   __data_section_vsize
    .word   __data_section_start
    .word   __data_file_size
    .word   __data_section_start
    .word   0, 0
    .hword  0, 0
    .word   0xc0000040                  @ initialised data, read, write
    .word   0xe320f000, 0xe320f000      @ 0x138: nop, nop

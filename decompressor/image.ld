/* Link script of the boot image. The image is linked at 0 and every
 * section's address equals its file offset, so a file offset is also the
 * link address of what lies there, under both loaders. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_entry)

SECTIONS {
    /* boot_entry, boot_image_header, PE header, zero fill to 0x1000. */
    .boot_entry 0 : {
        KEEP(*(.boot_entry))
        . = 0x1000;
    } = 0

    /* The code section: code, boot_image_table, read-only data, payload,
     * payload_size_word, zero fill to the next 4 KiB. */
    .text 0x1000 : {
        __code_section_start = .;
        KEEP(*(.text.head))             /* head_entry first */
        KEEP(*(.text.cache_on))
        KEEP(*(.text.fixup))
        KEEP(*(.text.fixup.hyp))        /* hyp_set_vector_base, run after cache_disable */
        KEEP(*(.text.stretch.1))        /* the stretch cleaned from the EFI entry */
        KEEP(*(.text.stretch.2))
        KEEP(*(.text.hyp_stub))
        *(.text .text.*)
        . = ALIGN(4);
        __code_end = .;
        boot_image_table = .;
        LONG(6)
        BYTE(0x4d) BYTE(0x51) BYTE(0x54) BYTE(0x42)   /* "MQTB" */
        LONG(payload_size_word)
        LONG(0x39014)
        LONG(0x8000)                    /* kernel_text_offset */
        LONG(0x10000)                   /* boot_heap size */
        LONG(0)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        KEEP(*(.payload))
        . = ALIGN(0x1000);
        __code_section_end = .;
    } = 0

    /* The data section: global_offset_table first, then the EFI stub's
     * initialised globals, brought up to the file alignment. */
    .data __code_section_end : {
        __data_section_start = .;
        __got_start = .;
        *(.got)
        __got_end = .;
        *(.got.plt)
        *(.data .data.*)
        . = ALIGN(0x200);
        __data_file_end = .;
    } = 0
    __file_end = __data_file_end;

    /* Beyond the file: BSS, boot_stack (4 KiB) and boot_heap (64 KiB). */
    .bss __data_file_end (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        __bss_end = .;
    }
    __stack_top = __bss_end + 0x1000;
    __heap_end = __stack_top + 0x10000;

    __code_section_size = __code_section_end - __code_section_start;
    __data_file_size = __data_file_end - __data_section_start;
    /* The data section's memory reaches past BSS and the stack to the end
     * of boot_heap, so that under UEFI the firmware allocates (and zeroes)
     * the heap as part of the image: nothing else may own that memory when
     * the decompressor takes it after the exit of boot services. */
    __data_section_vsize = ALIGN(__heap_end, 0x200) - __data_section_start;
    __image_size = __data_section_start + __data_section_vsize;

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*)
        *(.init_array*) *(.fini_array*) *(.ctors*) *(.dtors*)
        *(.eh_frame*) *(.rel.dyn) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash)
    }
}

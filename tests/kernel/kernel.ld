/* The test kernel: linked at 0 and position-independent; one flat file. */
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*)
        *(.bss .bss.* COMMON)
        *(.got .got.plt)
        . = ALIGN(8);
        KEEP(*(.kernel_stack))
        . = ALIGN(16);
        KEEP(*(.kernel_body))
        . = ALIGN(4);
        KEEP(*(.kernel_seal))
    }
    __kernel_end = .;
    __kernel_size = __kernel_end - _start;
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.note*) }
}

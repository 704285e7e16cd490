/* The tests' boot loader: linked at 0 and position-independent; the packer
   appends the tree and the image to this flat file. */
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
        KEEP(*(.loader_stack))
        . = ALIGN(16);
    }
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.note*) }
}

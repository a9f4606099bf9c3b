/* User programs in the H8/3664's flash: the exception vectors from 0x0000 (26 vectors of two
   bytes in normal mode, to 0x0033), the code right after them. */
OUTPUT_FORMAT("coff-h8300")
OUTPUT_ARCH(h8300hn)
ENTRY(Start)

MEMORY
{
    vectors (r)  : ORIGIN = 0x0000, LENGTH = 0x0034
    rom     (rx) : ORIGIN = 0x0034, LENGTH = 0x8000 - 0x0034
}

SECTIONS
{
    /* Section names are at most 8 characters in COFF. */
    .vects : { KEEP(*(.vects)) } > vectors
    .text    : { *(.text) *(.rodata) } > rom
    /DISCARD/ : { *(.data) *(.bss) }
}

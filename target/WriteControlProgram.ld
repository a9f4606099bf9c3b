/* The write-control program's image: the boot ROM stores the 480 downloaded bytes from the
   start of on-chip RAM (0xF780) and starts the CPU at its first byte. */
OUTPUT_FORMAT("coff-h8300")
OUTPUT_ARCH(h8300hn)
ENTRY(Start)

MEMORY
{
    image (rwx) : ORIGIN = 0xF780, LENGTH = 480
}

SECTIONS
{
    .text 0xF780 :
    {
        *(.text)
        CodeEnd = .;
        /* The unused end of the image is 0xFF, the value of erased flash. */
        FILL(0xFF);
        . = 480;
    } > image
    /DISCARD/ : { *(.data) *(.bss) }
}

/* The frame's data land right after the code; the code must not reach into them. */
ASSERT(CodeEnd <= 0xF95A, "code overlaps ProgramDataArea")

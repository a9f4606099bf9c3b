/* Linked where the boot ROM stores a downloaded program (on-chip RAM from 0xF780) and padded
   to the 480 bytes the boot protocol announces. */
OUTPUT_FORMAT("coff-h8300")
OUTPUT_ARCH(h8300hn)
ENTRY(Start)
SECTIONS
{
    .text 0xF780 :
    {
        *(.text)
        FILL(0xFF);
        . = 480;
    }
    /DISCARD/ : { *(.data) *(.bss) }
}

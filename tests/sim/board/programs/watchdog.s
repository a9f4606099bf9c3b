; Starts the watchdog (13 counts of phi/8192 to overflow) and never stops it.
        .h8300hn
        .section .text
        .global _start
_start:
        mov.b   #0x6A, r0l
        mov.b   r0l, @0xFFC0:8
        mov.b   #0xF3, r0l
        mov.b   r0l, @0xFFC1:8
        mov.b   #0x9A, r0l
        mov.b   r0l, @0xFFC0:8
        mov.b   #0xA6, r0l
        mov.b   r0l, @0xFFC0:8
Spin:
        mov.b   @0xF900:16, r0l
        bra     Spin

; User mode from reset: what the reset left in CCR, the stack pointer and RAM, then the word
; a BSR pushes. Results from 0xF800.
        .h8300hn
        .section .vects
        .word   Start
        .section .text
        .global Start
Start:
        stc     ccr, r0l
        mov.b   r0l, @0xF800:16 ; CCR after reset
        mov.w   r7, @0xF802:16  ; SP before the program sets it
        mov.w   @0xF900:16, r1
        mov.w   r1, @0xF804:16  ; RAM no one wrote
        mov.w   #0xFF80, r7
        bsr     Sub
Back:
        mov.w   #Back, r0
        mov.w   r0, @0xF80A:16  ; the address BSR should have pushed
Done:
        bra     Done
Sub:
        mov.w   @er7, r2
        mov.w   r2, @0xF806:16  ; the pushed return address
        mov.w   r7, @0xF808:16  ; SP inside the subroutine
        rts

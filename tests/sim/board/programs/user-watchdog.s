; The watchdog's overflow in user mode: the program records TCSRWD as the reset left it and
; counts its starts in RAM, then lets the watchdog run out (phi/64, 256 counts) in a loop.
        .h8300hn
TCSRWD  = 0xFFC0
TMWD    = 0xFFC2
        .section .vects
        .word   Start
        .section .text
        .global Start
Start:
        mov.b   @TCSRWD:8, r0l
        mov.b   r0l, @0xF800:16 ; TCSRWD after this reset
        mov.b   @0xF801:16, r0l
        inc.b   r0l
        mov.b   r0l, @0xF801:16 ; one more start
        mov.b   #0x08, r0l
        mov.b   r0l, @TMWD:8    ; CKS3 = 1, CKS2-0 = 000: phi/64
        mov.b   #0x9A, r0l
        mov.b   r0l, @TCSRWD:8  ; TCSRWE = 1 (B4WI = 0)
        mov.b   #0xA6, r0l
        mov.b   r0l, @TCSRWD:8  ; WDON = 1 (B2WI = 0)
Loop:
        bra     Loop

; Interrupt priority and masking: Timer A (vector 19) and Timer V (vector 22) both request
; while CCR.I = 1; the log shows M (the mask held them), then the order they are taken in
; once I is cleared. Each handler ends its source. The log is at 0xF800.
        .h8300hn
TMA     = 0xFFA6
IENR1   = 0xFFF4
IRR1    = 0xFFF6
TCRV0   = 0xFFA0
TCSRV   = 0xFFA1
TCORA   = 0xFFA2
        .section .vects
        .word   Start
        .org    19 * 2
        .word   TimerA
        .org    22 * 2
        .word   TimerV
        .section .text
        .global Start
Start:
        mov.w   #0xFF80, r7
        mov.w   #0xF800, r5
        mov.b   #0x07, r0l
        mov.b   r0l, @TMA:8     ; phi/8: an overflow every 2048 states
        mov.b   #0x40, r0l
        mov.b   r0l, @IENR1:8   ; IENTA
        mov.b   #10, r0l
        mov.b   r0l, @TCORA:8
        mov.b   #0x49, r0l
        mov.b   r0l, @TCRV0:8   ; CMIEA, clear on match A, phi/4
        mov.w   #2000, r1       ; 12000 states with both requests standing
1:      dec.w   #1, r1
        bne     1b
        mov.b   #'M', r0l
        mov.b   r0l, @er5
        adds    #1, er5
        andc    #0x7F, ccr
        nop
        nop
Done:
        bra     Done
TimerA:
        mov.b   #'A', r0l
        mov.b   r0l, @er5
        adds    #1, er5
        bclr    #6, @IRR1:8     ; IRRTA
        bclr    #6, @IENR1:8    ; IENTA: once is enough
        rte
TimerV:
        mov.b   #'V', r0l
        mov.b   r0l, @er5
        adds    #1, er5
        bclr    #6, @TCSRV:8    ; CMFA, read as 1 by the bclr
        bclr    #6, @TCRV0:8    ; CMIEA
        rte

; Programs the 128 bytes at Data into the flash at 0x1000 with 30 us pulses (200 us from pass
; 7) under watchdog guard, verifying byte by byte after each, for at most 10 passes; then sends 'D' (verified)
; or 'F' on SCI3 as the boot ROM left it, and stops. With WRONG_RTS defined, a subroutine
; returns between the 128-byte transfer and the pulse, which the manual forbids.
        .h8300hn
        .section .text
        .global _start
FLMCR1 = 0xFF90
FENR = 0xFF9B
TCSRWD = 0xFFC0
TCWD = 0xFFC1
SSR3 = 0xFFAC
TDR3 = 0xFFAB
UNIT = 0x1000
Reprogram = 0xFA00

        .macro  delay n
        mov.w   #\n, r0
77:     dec.w   #1, r0
        bne     77b
        .endm

_start:
        mov.w   #0xFF80, r7
        bset    #7, @FENR:8
        bset    #6, @FLMCR1:8           ; SWE
        delay   3
        mov.w   #Data, r4
        mov.w   #Reprogram, r5
        mov.b   #128, r2l
1:      mov.b   @er4+, r1l
        mov.b   r1l, @er5
        adds    #1, er5
        dec.b   r2l
        bne     1b
        mov.b   #10, r3h                ; passes left
Pass:
        mov.w   #Reprogram, r4
        mov.w   #UNIT, r5
        mov.b   #128, r2l
2:      mov.b   @er4+, r1l
        mov.b   r1l, @er5
        adds    #1, er5
        dec.b   r2l
        bne     2b
.ifdef WRONG_RTS
        bsr     Nothing:16
.endif
        mov.b   #0x6A, r1l
        mov.b   r1l, @TCSRWD:8
        mov.b   #0xF3, r1l
        mov.b   r1l, @TCWD:8
        mov.b   #0x9A, r1l
        mov.b   r1l, @TCSRWD:8
        mov.b   #0xA6, r1l
        mov.b   r1l, @TCSRWD:8
        bset    #4, @FLMCR1:8           ; PSU
        delay   134
        mov.w   #80, r0                 ; 30 us in passes 1 to 6 (r3h 10 to 5) ...
        cmp.b   #4, r3h
        bhi     6f
        mov.w   #534, r0                ; ... 200 us from pass 7
6:      bset    #0, @FLMCR1:8           ; P
7:      dec.w   #1, r0
        bne     7b
        bclr    #0, @FLMCR1:8
        delay   14
        bclr    #4, @FLMCR1:8
        delay   14
        mov.b   #0x9A, r1l
        mov.b   r1l, @TCSRWD:8
        mov.b   #0xA2, r1l
        mov.b   r1l, @TCSRWD:8
        bset    #2, @FLMCR1:8           ; PV
        delay   11
        sub.b   r3l, r3l                ; failed
        mov.w   #UNIT, r5
        mov.w   #Data, r4
        mov.w   #Reprogram, r6
        mov.b   #128, r2l
3:      mov.b   #0xFF, r1l
        mov.b   r1l, @er5               ; dummy write
        delay   6
        mov.b   @er5, r1l               ; verify data
        adds    #1, er5
        mov.b   @er4+, r1h              ; block data
        cmp.b   r1l, r1h
        beq     4f
        mov.b   #1, r3l
4:      not.b   r1l
        or.b    r1h, r1l                ; reprogram: D OR NOT V
        mov.b   r1l, @er6
        adds    #1, er6
        dec.b   r2l
        bne     3b:16
        bclr    #2, @FLMCR1:8
        delay   6
        mov.b   r3l, r3l
        beq     Done
        dec.b   r3h
        bne     Pass:16
Done:
        bclr    #6, @FLMCR1:8
        mov.b   #0x44, r1l
        mov.b   r3l, r3l
        beq     5f
        mov.b   #0x46, r1l
5:      btst    #7, @SSR3:8
        beq     5b
        mov.b   r1l, @TDR3:8
Stop:
        bra     Stop
Nothing:
        rts

        .align  2
Data:
        .byte   0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFE, 0x55, 0xAA, 0x0F, 0xF0, 0x3C, 0xC3
        .fill   112, 1, 0x5A

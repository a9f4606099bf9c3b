; Blinks the LED on P80 at 1 Hz (500 ms on, 500 ms off) from Timer V's compare-match
; interrupt, with the CPU asleep between interrupts. Timer V counts phi/128 and clears on
; compare match A at 124: one interrupt every 125 x 128 states, 1 ms at 16 MHz; every 500th
; interrupt toggles the pin. 16 MHz system clock.

        .h8300hn

TCRV0   = 0xFFA0        ; timer control register V0
TCSRV   = 0xFFA1        ; timer control/status register V
TCORA   = 0xFFA2        ; time constant register A
TCRV1   = 0xFFA5        ; timer control register V1
PDR8    = 0xFFDB        ; port data register 8
PCR8    = 0xFFEB        ; port control register 8 (write-only: 1 = output)
CMFA    = 6             ; TCSRV: compare match flag A
TICKS   = 500           ; interrupts between two toggles

        .section .vects
        .word   Start           ; reset vector
        .org    22 * 2
        .word   TimerV          ; vector 22: Timer V

        .section .text
        .global Start
Start:
        mov.w   #0xFF80, r7     ; stack at the end of on-chip RAM
        mov.b   #0x01, r0l
        mov.b   r0l, @PCR8:8    ; P80 output, driving 0
        mov.w   #TICKS, r6
        mov.b   #124, r0l
        mov.b   r0l, @TCORA:8   ; compare match A every 125 counts
        mov.b   #0x01, r0l
        mov.b   r0l, @TCRV1:8   ; ICKS0 = 1: with CKS2-0 = 011 the clock is phi/128
        mov.b   #0x4B, r0l
        mov.b   r0l, @TCRV0:8   ; CMIEA, clear on compare match A, CKS2-0 = 011: counting starts
        andc    #0x7F, ccr      ; interrupts on
Idle:
        sleep                   ; until the next interrupt
        bra     Idle

TimerV:
        bclr    #CMFA, @TCSRV:8 ; read as 1, written 0: the request ends
        dec.w   #1, r6
        bne     1f
        mov.w   #TICKS, r6
        bnot    #0, @PDR8:8     ; toggle P80
1:      rte

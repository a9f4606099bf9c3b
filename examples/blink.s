; Blinks an LED on port 8, pin P80, of the H8/3664 at 2 Hz (250 ms on, 250 ms off).
; The LED is driven from P80 through a resistor; the pin sinks or sources it, either way it
; toggles. 16 MHz system clock.

        .h8300hn

PDR8    = 0xFFDB        ; port data register 8
PCR8    = 0xFFEB        ; port control register 8 (write-only: 1 = output)
HALF_PERIOD = 666667    ; 250 ms / 6 states per loop iteration at 16 MHz

        .section .vects
        .word   Start           ; reset vector

        .section .text
        .global Start
Start:
        mov.w   #0xFF80, r7     ; stack at the end of on-chip RAM
        mov.b   #0x01, r0l
        mov.b   r0l, @PCR8:8    ; P80 output; PCR8 reads back nothing, so it is set once
        sub.b   r1l, r1l
Toggle:
        xor.b   #0x01, r1l
        mov.b   r1l, @PDR8:8
        mov.l   #HALF_PERIOD, er0
1:      dec.l   #1, er0         ; 2 states
        bne     1b              ; 4 states
        bra     Toggle

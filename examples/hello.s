; Writes one line of text to SCI3 at 9600 bit/s, 8N1, then idles.
; 16 MHz system clock.

        .h8300hn

SMR3    = 0xFFA8
BRR3    = 0xFFA9
SCR3    = 0xFFAA
TDR3    = 0xFFAB
SSR3    = 0xFFAC
PMR1    = 0xFFE0        ; port mode register 1: bit 1 makes P22 the TXD pin
TDRE    = 7
TEND    = 2
BRR_9600 = 51           ; 16 MHz / (32 x 52) = 9615 bit/s, +0.16 %
ONE_BIT = 278           ; 104 us in 6-state loop iterations

        .section .vects
        .word   Start           ; reset vector

        .section .text
        .global Start
Start:
        mov.w   #0xFF80, r7
        sub.b   r0l, r0l
        mov.b   r0l, @SCR3:8    ; TE and RE off while the format and rate change
        mov.b   r0l, @SMR3:8    ; asynchronous, 8 data bits, no parity, 1 stop bit, clock phi
        mov.b   #BRR_9600, r0l
        mov.b   r0l, @BRR3:8
        mov.w   #ONE_BIT, r0    ; one bit time after setting BRR before enabling
1:      dec.w   #1, r0
        bne     1b
        bset    #1, @PMR1:8     ; without it P22 stays a general port pin and TXD is not output
        mov.b   #0x20, r0l      ; TE
        mov.b   r0l, @SCR3:8
        mov.w   #Message, r1
Next:
        mov.b   @er1+, r0l
        beq     Done
2:      btst    #TDRE, @SSR3:8
        beq     2b
        mov.b   r0l, @TDR3:8    ; writing TDR3 clears TDRE
        bra     Next
Done:
        btst    #TEND, @SSR3:8  ; the last stop bit has left the pin
        beq     Done
Idle:
        bra     Idle

        .section .rodata
Message:
        .asciz  "Hello from the H8/3664\r\n"

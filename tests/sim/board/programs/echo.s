; Echo program for the board tests: SCI3 at 38400 bit/s (BRR3 = 12), every byte received is
; sent back. After a line error the error flags (SSR3 AND 0x38) are sent instead. 'F' is
; answered 'F' and ends in a loop (a failure); 0xFF ends in a loop without an answer.
        .h8300hn
        .section .text
        .global _start
SMR3 = 0xFFA8
BRR3 = 0xFFA9
SCR3 = 0xFFAA
TDR3 = 0xFFAB
SSR3 = 0xFFAC
RDR3 = 0xFFAD
_start:
        mov.w   #0xFF80, r7
        sub.b   r0l, r0l
        mov.b   r0l, @SCR3:8
        mov.b   r0l, @SMR3:8
        mov.b   #12, r0l
        mov.b   r0l, @BRR3:8
        mov.w   #80, r1
1:      dec.w   #1, r1
        bne     1b
        mov.b   #0x30, r0l
        mov.b   r0l, @SCR3:8
Poll:
        mov.b   @SSR3:8, r0l
        mov.b   r0l, r0h
        and.b   #0x38, r0h
        bne     Error
        btst    #6, r0l
        beq     Poll
        mov.b   @RDR3:8, r1l
        bclr    #6, r0l
        mov.b   r0l, @SSR3:8
        cmp.b   #0xFF, r1l
        beq     Stop
        cmp.b   #0x46, r1l
        beq     Fail
        bsr     Put
        bra     Poll
Error:
        and.b   #0xC7, r0l
        mov.b   r0l, @SSR3:8
        mov.b   r0h, r1l
        bsr     Put
        bra     Poll
Fail:
        bsr     Put
Stop:
        bra     Stop
Put:
        btst    #7, @SSR3:8
        beq     Put
        mov.b   r1l, @TDR3:8
        rts

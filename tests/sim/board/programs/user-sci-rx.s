; SCI3's receive interrupt: 9600 bit/s 8N1 with RIE and RE, the CPU asleep; the handler
; stores each byte from RDR3 at 0xF800 on.
        .h8300hn
SMR3    = 0xFFA8
BRR3    = 0xFFA9
SCR3    = 0xFFAA
SSR3    = 0xFFAC
RDR3    = 0xFFAD
        .section .vects
        .word   Start
        .org    23 * 2
        .word   Sci3
        .section .text
        .global Start
Start:
        mov.w   #0xFF80, r7
        mov.w   #0xF800, r5
        sub.b   r0l, r0l
        mov.b   r0l, @SCR3:8
        mov.b   r0l, @SMR3:8
        mov.b   #51, r0l
        mov.b   r0l, @BRR3:8    ; 9615 bit/s
        mov.w   #278, r0        ; one bit time before enabling
1:      dec.w   #1, r0
        bne     1b
        mov.b   #0x50, r0l
        mov.b   r0l, @SCR3:8    ; RIE, RE
        andc    #0x7F, ccr
Idle:
        sleep
        bra     Idle
Sci3:
        mov.b   @SSR3:8, r0h
        mov.b   @RDR3:8, r0l    ; reading RDR3 clears RDRF
        mov.b   r0l, @er5
        adds    #1, er5
        rte

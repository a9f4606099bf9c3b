; A busy program for the simulator benchmark: the count-down loop the write-control program
; waits with (dec.w 2 states + bne 4 states = 6 states an iteration), forever.
        .h8300hn
        .text
        .global Start
Start:
        mov.w   #0, r0
Loop:
        dec.w   #1, r0
        bne     Loop
        bra     Loop

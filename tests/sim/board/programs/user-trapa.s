; TRAPA #2 and RTE: the handler's CCR, the stacked CCR and PC, the stack pointer in the
; handler, and the CCR after RTE. Results from 0xF800.
        .h8300hn
        .section .vects
        .word   Start
        .org    10 * 2
        .word   Trap2           ; TRAPA #2: vector 10
        .section .text
        .global Start
Start:
        mov.w   #0xFF80, r7
        ldc     #0x01, ccr      ; I = 0, C = 1, the rest 0
        trapa   #2
After:
        stc     ccr, r0l
        mov.b   r0l, @0xF801:16 ; CCR after RTE
        mov.w   #After, r0
        mov.w   r0, @0xF80C:16  ; the return address TRAPA should have stacked
Done:
        bra     Done
Trap2:
        stc     ccr, r0l
        mov.b   r0l, @0xF800:16 ; CCR in the handler
        mov.w   @er7, r1
        mov.w   r1, @0xF802:16  ; stacked CCR (upper byte)
        mov.w   @(2, er7), r1
        mov.w   r1, @0xF804:16  ; stacked PC
        mov.w   r7, @0xF806:16  ; SP in the handler
        rte

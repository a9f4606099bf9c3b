; Write-control program for the H8/3664, downloaded by the host into on-chip RAM in boot mode.
; It takes over SCI3 at 38400 bit/s, waits for 'S', then programs and verifies each 128-byte
; frame the host sends and answers 'D' (written) or 'F' (failed, then silence).
;
; Runs from on-chip RAM at 16 MHz with interrupts unused. Every wait is a count-down loop of
; 6 states per iteration (dec.w 2 + bne 4 from on-chip RAM, 375 ns), counts rounded up.
;
; The H8/3664 runs its H8/300H CPU in normal mode: 16-bit addresses, 2-byte return addresses.

        .h8300hn

; ---- internal I/O registers (H8/3664 hardware manual names) ----
FLMCR1  = 0xFF90        ; flash memory control register 1
FENR    = 0xFF9B        ; flash memory enable register
SMR3    = 0xFFA8        ; SCI3 serial mode register
BRR3    = 0xFFA9        ; SCI3 bit rate register
SCR3    = 0xFFAA        ; SCI3 serial control register
TDR3    = 0xFFAB        ; SCI3 transmit data register
SSR3    = 0xFFAC        ; SCI3 serial status register
RDR3    = 0xFFAD        ; SCI3 receive data register
TCSRWD  = 0xFFC0        ; watchdog timer control/status register
TCWD    = 0xFFC1        ; watchdog timer counter

; FLMCR1 bits
SWE     = 6
PSU     = 4
PV      = 2
P       = 0
; FENR bit
FLSHE   = 7
; SSR3 bits
TDRE    = 7
RDRF    = 6
LINE_ERRORS = 0x38      ; OER | FER | PER

; ---- RAM table ----
ProgramDataArea    = 0xF95A  ; the frame's 128 data bytes, as received
ReprogramDataArea  = 0xFA5A  ; what the current pass writes to flash
AdditionalDataArea = 0xFADA  ; what the additional programming of the pass writes (right after)
BlockDataPointer   = 0xFB5A  ; 32-bit address of the block data
BlockAddress       = 0xFB5E  ; 32-bit flash address of the block
StackTop           = 0xFF80  ; the stack grows down from the end of on-chip RAM

; ---- DelayLoop counts: nominal wait x 16 MHz / 6 states, rounded up ----
WAIT_1US   = 3          ; after setting SWE
WAIT_2US   = 6          ; after each dummy write; after clearing PV
WAIT_4US   = 11         ; after setting PV
WAIT_5US   = 14         ; after clearing P; after clearing PSU
PULSE_10US = 27         ; additional-programming pulse
PULSE_30US = 80         ; start-up wait; programming pulse of passes 1 to 6
WAIT_50US  = 134        ; after setting PSU
PULSE_200US = 534       ; programming pulse of passes 7 and later

ADDITIONAL_PASSES = 6   ; passes with the 30 us pulse and additional programming
PASS_LIMIT = 1000       ; the pass count reaching this ends the block as failed

; The same wait as DelayLoop, written in line. The chip's manual (Rev. 5.00 on) forbids RTS
; from the write of the 128 bytes until P is cleared and from a dummy write until its verify
; read: the flash fails to program there. Every wait inside those windows is this macro.
        .macro  DelayInline reg
1:      dec.w   #1, \reg
        bne     1b
        .endm

        .section .text
        .global Start
Start:
        mov.w   #StackTop, r7
        ; Transmitter and receiver off while the frame format and bit rate change.
        sub.b   r0l, r0l
        mov.b   r0l, @SCR3:8
        mov.b   r0l, @SMR3:8            ; asynchronous, 8N1, clock phi
        ; The immediate of this move is the image's bit-rate byte: a host that runs the write
        ; phase at another rate patches it before the download (BRR = 16 MHz / (32 x rate) - 1).
BitRateMove:
        mov.b   #12, r0l                ; 16 MHz / (32 x 13) = 38462 bit/s, +0.16 %
        .global BitRateByte
BitRateByte = BitRateMove + 1
        mov.b   r0l, @BRR3:8
        ; The manual asks for one bit time after setting BRR before TE/RE are set.
        mov.w   #PULSE_30US, r0
        bsr     DelayLoop:16
        mov.b   #0x30, r0l              ; TE and RE, no interrupts, internal clock
        mov.b   r0l, @SCR3:8

        bsr     SciGetByte
        cmp.b   #0x53, r0l              ; 'S'; a byte with a line error never matches
        bne     Stopped
        bset    #FLSHE, @FENR:8         ; flash control registers accessible from now on

Ready:
        mov.b   #0x44, r0l              ; 'D'
        bsr     SciPutByte
        sub.w   r3, r3                  ; line-error flags of this frame
        bsr     SciGetByte
        cmp.b   #0xFF, r0l              ; end of the transfer in place of a frame
        beq     Stopped
        mov.b   r0l, r4h
        bsr     SciGetByte
        mov.b   r0l, r4l                ; r4 = block address
        mov.w   #ProgramDataArea, r5
        mov.b   #128, r2l
ReceiveData:
        bsr     SciGetByte
        mov.b   r0l, @er5
        adds    #1, er5
        dec.b   r2l
        bne     ReceiveData

        ; A frame with a line error would program bytes the host never sent, and a block
        ; address off a 128-byte boundary or beyond 0x7F80 lies outside the flash's programming
        ; units: neither is programmed, both are answered 'F'.
        mov.w   r4, r0
        and.w   #0x807F, r0
        or.w    r3, r0
        bne     Fail

        sub.l   er5, er5                ; addresses are kept with their upper 16 bits zero
        mov.w   #ProgramDataArea, r5
        extu.l  er4
        bsr     ProgramBlock
        mov.b   r2l, r2l
        beq     Ready
Fail:
        mov.b   #0x46, r0l              ; 'F'
        bsr     SciPutByte              ; the SCI finishes sending it on its own
Stopped:
        bra     Stopped                 ; nothing more is read or sent until reset

; ---- SciPutByte: r0l to the line; returns as soon as TDR3 has taken it ----
SciPutByte:
        btst    #TDRE, @SSR3:8
        beq     SciPutByte
        mov.b   r0l, @TDR3:8            ; writing TDR3 clears TDRE
        rts

; ---- SciGetByte: the next received byte in r0l ----
; After a line error the error flags (SSR3 AND 0x38) stand in for the byte and are ORed into
; r3l. The flags are cleared so that reception goes on: SCI3 receives nothing while one is set.
; Every write to SSR3 writes back what was read with only the cleared flags 0: a flag clears
; when 0 is written after it was read as 1, so the others keep their state.
SciGetByte:
        mov.b   @SSR3:8, r0l
        mov.b   r0l, r0h
        and.b   #LINE_ERRORS, r0h
        bne     LineError
        btst    #RDRF, r0l
        beq     SciGetByte
        bclr    #RDRF, r0l
        mov.b   @RDR3:8, r0h
        mov.b   r0l, @SSR3:8
        mov.b   r0h, r0l
        rts
LineError:
        and.b   #~LINE_ERRORS, r0l
        mov.b   r0l, @SSR3:8
        or.b    r0h, r3l
        mov.b   r0h, r0l
        rts

; ---- ProgramBlock: program and verify the 128 bytes at er5 into flash at er4 ----
; Result in r2l: 0 programmed and verified, 1 failed. PassCount in e2, VerifyFailed in r2l.
ProgramBlock:
        bset    #SWE, @FLMCR1:8
        mov.w   #WAIT_1US, r0
        bsr     DelayLoop:16
        mov.l   er5, @BlockDataPointer:16
        mov.l   er4, @BlockAddress:16
        mov.w   #ReprogramDataArea, r6
        mov.b   #128, r4l
        eepmov.b                        ; block move: reprogram data = block data
        mov.w   #1, e2

ProgramPass:
        sub.b   r2l, r2l
        mov.w   #ReprogramDataArea, r5
        mov.w   #PULSE_30US, r0
        cmp.w   #ADDITIONAL_PASSES, e2
        bls     1f
        mov.w   #PULSE_200US, r0
1:      bsr     WriteBlock:16

        bset    #PV, @FLMCR1:8
        mov.w   #WAIT_4US, r0
        bsr     DelayLoop:16
        mov.l   @BlockAddress:16, er4
        mov.l   @BlockDataPointer:16, er5
        mov.w   #ReprogramDataArea, r6
        mov.b   #32, r2h                ; 32-bit groups
VerifyGroup:
        mov.b   #0xFF, r0l
        mov.b   r0l, @er4               ; dummy write to the group's first byte
        mov.w   #WAIT_2US, r0
        DelayInline r0
        mov.l   @er4+, er0              ; V: the verify data
        mov.l   @er5+, er1              ; D: the block data
        cmp.l   er0, er1
        beq     2f
        mov.b   #1, r2l
2:      cmp.w   #ADDITIONAL_PASSES, e2
        bhi     3f
        mov.l   @er6, er3               ; additional data = reprogram data as written OR V
        or.l    er0, er3
        mov.l   er3, @(AdditionalDataArea - ReprogramDataArea, er6)
3:      not.l   er0                     ; reprogram data = D OR NOT V
        or.l    er1, er0
        mov.l   er0, @er6
        adds    #4, er6
        dec.b   r2h
        bne     VerifyGroup

        bclr    #PV, @FLMCR1:8
        mov.w   #WAIT_2US, r0
        bsr     DelayLoop

        ; Additional programming in every pass 1 to 6, also when the pass verified.
        cmp.w   #ADDITIONAL_PASSES, e2
        bhi     4f
        mov.w   #AdditionalDataArea, r5
        mov.w   #PULSE_10US, r0
        bsr     WriteBlock:16
4:      mov.b   r2l, r2l
        beq     BlockDone
        inc.w   #1, e2
        cmp.w   #PASS_LIMIT, e2
        bne     ProgramPass:16
BlockDone:
        bclr    #SWE, @FLMCR1:8
        rts

; ---- DelayLoop: busy wait of r0 iterations (r0 != 0) ----
; Only called where no RTS window is open.
DelayLoop:
        DelayInline r0
        rts

; ---- WriteBlock: the 128 bytes at er5 to the flash at BlockAddress, then WritePulse(r0) ----
; No return between the last byte written and P cleared: it falls through into the pulse.
WriteBlock:
        mov.l   @BlockAddress:16, er6
        mov.b   #128, r4l
        eepmov.b                        ; 128 byte writes in ascending order

; ---- WritePulse: one programming pulse of r0 DelayLoop iterations under watchdog guard ----
; The watchdog resets the chip if P stays set: 13 counts of phi/8192, 6.656 ms. TCSRWD bits
; only change when their write-inhibit bit is written 0 in the same byte.
WritePulse:
        mov.b   #0x6A, r4l              ; B6WI = 0, TCWE = 1: TCWD may be written
        mov.b   r4l, @TCSRWD:8
        mov.b   #0xF3, r4l
        mov.b   r4l, @TCWD:8
        mov.b   #0x9A, r4l              ; B4WI = 0, TCSRWE = 1
        mov.b   r4l, @TCSRWD:8
        mov.b   #0xA6, r4l              ; B2WI = 0, WDON = 1: the watchdog counts
        mov.b   r4l, @TCSRWD:8
        bset    #PSU, @FLMCR1:8
        mov.w   #WAIT_50US, r4
        DelayInline r4
        bset    #P, @FLMCR1:8
        DelayInline r0
        bclr    #P, @FLMCR1:8
        ; P is clear: subroutine waits are safe again.
        mov.w   #WAIT_5US, r0
        bsr     DelayLoop
        bclr    #PSU, @FLMCR1:8
        mov.w   #WAIT_5US, r0
        bsr     DelayLoop
        mov.b   #0x9A, r4l
        mov.b   r4l, @TCSRWD:8
        mov.b   #0xA2, r4l              ; B2WI = 0, WDON = 0: the watchdog stops
        mov.b   r4l, @TCSRWD:8
        rts

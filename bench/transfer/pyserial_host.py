#!/usr/bin/env python3
"""A plain host of the same protocol on pyserial, for the transfer benchmark.

    pyserial_host.py DEVICE PROGRAM.bin IMAGE.bin WRITE_BPS

The script anyone would write first: one Serial object, write a byte, read its answer.
Every block of the 32 KB image is sent. Exit status 0 when every block was answered 'D'.
"""
import sys

import serial

BLOCK = 128
BIT_RATE_OFFSET = 11  # the write-control program's bit-rate byte (BRR)


def expect(port, want):
    got = port.read(1)
    if got != bytes([want]):
        sys.exit(f'pyserial host: expected {want:02X}, got {got.hex() or "nothing"}')


def main():
    device, program_path, image_path, rate = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    program = bytearray(open(program_path, 'rb').read())
    image = open(image_path, 'rb').read()
    program[BIT_RATE_OFFSET] = 500000 // rate - 1  # 16 MHz / (32 x rate) - 1

    port = serial.Serial(device, 19200, timeout=0.01)
    while True:  # sync: 0x00 every 10 ms until the boot ROM answers
        port.write(b'\0')
        got = port.read(1)
        if got:
            break
    if got != b'\0':
        sys.exit('pyserial host: sync answered with ' + got.hex())
    port.timeout = 5
    for b in (0x55, 0x01, 0xE0):
        port.write(bytes([b]))
        expect(port, 0xAA if b == 0x55 else b)
    for b in program:
        port.write(bytes([b]))
        expect(port, b)
    expect(port, 0xAA)  # erased
    port.close()

    port = serial.Serial(device, rate, timeout=5)
    port.write(b'S')
    expect(port, ord('D'))
    for at in range(0, len(image), BLOCK):
        port.write(bytes([at >> 8, at & 0xFF]) + image[at:at + BLOCK])
        expect(port, ord('D'))
    port.write(b'\xff')
    port.close()


if __name__ == '__main__':
    main()

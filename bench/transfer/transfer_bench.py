#!/usr/bin/env python3
"""A full 32 KB image through h8prog-cli and h8sim --realtime, in one run.

Prints the wall time of the transfer against its line-time limit: every byte on the wire at
its phase's bit rate (8N1, ten bits a byte), plus the time the board spent before each of its
answers (the boot ROM's erase, the write-control program's programming), both taken from the
board's trace. Also the host's turnaround after each answer of the board: from the end of the
board's byte to the start of the host's next byte, median and 99th percentile.
"""
import argparse
import os
import select
import termios
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PHI = 16_000_000  # trace time unit: states at 16 MHz
BOOT_BPS, WRITE_BPS = 19200, 38400
BITS_PER_BYTE = 10  # start bit, 8 data bits, stop bit


def full_image_mot(path):
    """32 KB of bytes that are never 0xFF (so no block is blank), as S1 records."""
    data = bytes((i * 29 + (i >> 8) * 7 + 3) % 255 for i in range(0x8000))
    with open(path, 'w', encoding='ascii') as f:
        for at in range(0, 0x8000, 32):
            chunk = data[at:at + 32]
            body = bytes([len(chunk) + 3, at >> 8, at & 0xFF]) + chunk
            f.write('S1' + body.hex().upper() + '%02X' % (~sum(body) & 0xFF) + '\r\n')
        f.write('S9030000FC\r\n')
    return data


def first_line(proc, bound):
    ready, _, _ = select.select([proc.stdout], [], [], bound)
    if not ready:
        raise SystemExit('h8sim printed no device path')
    return proc.stdout.readline().decode().strip()


def read_trace(path):
    events = []
    with open(path, encoding='ascii', errors='replace') as f:
        for line in f:
            words = line.split()
            if len(words) >= 2 and words[0].isdigit():
                events.append((int(words[0]), words[1], words[2:]))
    return events


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def analyse(events):
    """Splits the line's bytes by phase and measures the board's and the host's share."""
    # The write phase begins with the host's start byte 'S' to the started program; every
    # byte before it (the board's erase result included) runs at the boot rate.
    booted = False
    line = []  # (end in seconds, 'rx' host byte | 'tx' board byte, byte, bit rate)
    phase_bps = BOOT_BPS
    for states, kind, fields in events:
        if kind == 'boot':
            booted = True
        if kind not in ('rx', 'tx') or not fields:
            continue
        byte = int(fields[0], 16)
        if booted and kind == 'rx' and byte == 0x53 and phase_bps == BOOT_BPS:
            phase_bps = WRITE_BPS
        line.append((states / PHI, kind, byte, phase_bps))

    byte_time = lambda bps: BITS_PER_BYTE / bps
    wire = sum(byte_time(bps) for _, _, _, bps in line)
    gaps = []  # (bit rate, time from the end of the host's request to the board's answer)
    host_turnaround = []
    last_rx_end = None
    last_tx_end = None
    for end, kind, byte, bps in line:
        start = end - byte_time(bps)
        if kind == 'tx':
            if last_rx_end is not None:
                gaps.append((bps, max(0.0, start - last_rx_end)))
            last_tx_end = end
            last_rx_end = None  # one answer per request
        else:
            if last_tx_end is not None:
                host_turnaround.append((bps, start - last_tx_end))
                last_tx_end = None
            last_rx_end = end
    boot = [g for bps, g in gaps if bps == BOOT_BPS]
    board = {
        # The boot ROM's last answer, its erase result, comes after the erase.
        'erase': boot[-1] if boot else 0.0,
        'other': sum(boot[:-1]),
        'programming': sum(g for bps, g in gaps if bps == WRITE_BPS),
    }
    return line, wire, board, host_turnaround


def floor_run(sim_path, work, program):
    """The same board and line answered by the quickest host this script can be: the boot
    phase only (sync, 0x55, size, program bytes with their echoes), each byte sent as soon as
    the previous answer is read. Its turnaround is what the simulator and the pseudo-terminal
    add on their own, the floor under any host's figure."""
    trace, link = os.path.join(work, 'floor.trace'), os.path.join(work, 'floor.com1')
    sim = subprocess.Popen([sim_path, '--realtime', '--trace', trace, '--link', link],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    try:
        first_line(sim, 30)
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        attrs = termios.tcgetattr(fd)
        attrs[0] = attrs[1] = attrs[3] = 0  # raw: no input, output or local processing
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[4] = attrs[5] = termios.B19200
        attrs[6][termios.VMIN], attrs[6][termios.VTIME] = 1, 0
        termios.tcsetattr(fd, termios.TCSANOW, attrs)

        def answer(bound=5.0):
            ready, _, _ = select.select([fd], [], [], bound)
            return os.read(fd, 1)[0] if ready else None

        while True:  # sync: 0x00 until the boot ROM answers
            os.write(fd, b'\0')
            if answer(0.01) is not None:
                break
        for b in [0x55, 0x01, 0xE0] + list(program):
            os.write(fd, bytes([b]))
            if answer() is None:
                raise SystemExit('floor run: the board stopped answering')
        os.close(fd)
    finally:
        sim.terminate()
        sim.wait(timeout=10)
    _, _, _, turn = analyse(read_trace(trace))
    return [t for _, t in turn[1:]]  # after the sync answer, which a tick-driven host waits for


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--sim', required=True)
    ap.add_argument('--cli', required=True)
    ap.add_argument('--program', help='the 480-byte write-control program, for the floor run')
    ap.add_argument('--keep', action='store_true', help='keep the work directory')
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix='h8bench.')
    try:
        mot = os.path.join(work, 'full.mot')
        image = full_image_mot(mot)
        trace, dump, link = (os.path.join(work, n) for n in ('trace', 'flash.bin', 'com1'))
        sim = subprocess.Popen([args.sim, '--realtime', '--once', '--trace', trace,
                                '--dump', dump, '--link', link],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        try:
            first_line(sim, 30)
            env = dict(os.environ, COM1=link, QT_QPA_PLATFORM='offscreen')
            t0 = time.monotonic()
            cli = subprocess.run([args.cli, '--timeout', '10', mot], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
            wall = time.monotonic() - t0
            if cli.returncode == 0:
                sim.wait(timeout=30)  # --once: the board ends after the end byte
        finally:
            if sim.poll() is None:
                sim.terminate()
                sim.wait(timeout=10)
        if cli.returncode != 0:
            sys.exit(f'h8prog-cli ended with status {cli.returncode}: {cli.stderr.decode()}')
        with open(dump, 'rb') as f:
            if f.read() != image:
                sys.exit('the flash does not hold the image')

        line, wire, board, turn = analyse(read_trace(trace))
        limit = wire + sum(board.values())
        span = line[-1][0] - (line[0][0] - BITS_PER_BYTE / BOOT_BPS)
        print('full 32 KB image, h8prog-cli against h8sim --realtime')
        print(f'  bytes on the line        {len(line)} '
              f'({sum(k == "rx" for _, k, _, _ in line)} from the host)')
        print(f'  wire time                {wire * 1e3:10.1f} ms')
        print(f'  board: erase             {board["erase"] * 1e3:10.1f} ms')
        print(f'  board: programming       {board["programming"] * 1e3:10.1f} ms')
        print(f'  board: other answers     {board["other"] * 1e3:10.1f} ms')
        print(f'  line-time limit          {limit * 1e3:10.1f} ms')
        print(f'  first to last byte       {span * 1e3:10.1f} ms  '
              f'({(span / limit - 1) * 100:+.2f} % over the limit)')
        print(f'  wall time (h8prog-cli)   {wall * 1e3:10.1f} ms  '
              f'({(wall / limit - 1) * 100:+.2f} % over the limit)')
        def turnaround(label, values):
            print(f'  {label:<25}median {statistics.median(values) * 1e6:.0f} us, '
                  f'p99 {percentile(values, 99) * 1e6:.0f} us, max {max(values) * 1e6:.0f} us, '
                  f'total {sum(values) * 1e3:.1f} ms over {len(values)} answers')
        turnaround('host turnaround', [t for _, t in turn])
        turnaround('  boot phase (19200)', [t for bps, t in turn if bps == BOOT_BPS])
        turnaround('  write phase (38400)', [t for bps, t in turn if bps == WRITE_BPS])
        if args.program:
            with open(args.program, 'rb') as f:
                floor = floor_run(args.sim, work, f.read())
            turnaround('floor (line + simulator)', floor)
        if args.keep:
            print(f'  work directory           {work}')
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()

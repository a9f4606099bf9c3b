#!/usr/bin/env python3
"""A full 32 KB image through h8sim --realtime, by three hosts, at two write-phase rates.

The hosts: ours (h8prog-cli), the floor host (bench_floor_host: blocking read and write, no
threads) and a plain pyserial host (pyserial_host.py), each on a fresh h8sim, at 38400 and at
250000 bit/s in the write phase. For each run: the wall time of the host and the span from the
first to the last byte on the line, both against the line-time limit (every byte on the wire
at its phase's bit rate, ten bits a byte, plus the time the board spent before each of its
answers: the boot ROM's erase, the write-control program's programming, all from the board's
trace); the host's turnaround after each answer of the board (end of the board's byte to the
start of the host's next), median and 99th percentile by phase; the CPU time of the host and
of the simulator. Also the simulator's CPU while nobody talks to it.

Several runs (--runs N) interleave the hosts, in an order that turns with each run, so that a
change in the machine's load falls on all of them alike. Over the runs each figure is given as
its median with the range [lowest-highest], and the hosts are compared within each run:
ours against pyserial (span) and ours against the floor host (turnaround medians).
"""
import argparse
import os
import resource
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PHI = 16_000_000  # trace time unit: states at 16 MHz
BOOT_BPS = 19200
BITS_PER_BYTE = 10  # start bit, 8 data bits, stop bit
HERE = os.path.dirname(os.path.abspath(__file__))


def full_image(work):
    """32 KB of bytes that are never 0xFF (so no block is blank), as S1 records and raw."""
    data = bytes((i * 29 + (i >> 8) * 7 + 3) % 255 for i in range(0x8000))
    mot, raw = os.path.join(work, 'full.mot'), os.path.join(work, 'full.bin')
    with open(mot, 'w', encoding='ascii') as f:
        for at in range(0, 0x8000, 32):
            chunk = data[at:at + 32]
            body = bytes([len(chunk) + 3, at >> 8, at & 0xFF]) + chunk
            f.write('S1' + body.hex().upper() + '%02X' % (~sum(body) & 0xFF) + '\r\n')
        f.write('S9030000FC\r\n')
    with open(raw, 'wb') as f:
        f.write(data)
    return data, mot, raw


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


def analyse(events, write_bps):
    """The line's bytes by phase, the limit, and the host's turnaround after each answer."""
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
            phase_bps = write_bps
        line.append((states / PHI, kind, byte, phase_bps))

    byte_time = lambda bps: BITS_PER_BYTE / bps
    wire = sum(byte_time(bps) for _, _, _, bps in line)
    board = 0.0  # time from the end of a host's request to the board's answer
    turn = {BOOT_BPS: [], write_bps: []}
    last_rx_end = last_tx_end = None
    for end, kind, byte, bps in line:
        start = end - byte_time(bps)
        if kind == 'tx':
            if last_rx_end is not None:
                board += max(0.0, start - last_rx_end)
            last_tx_end, last_rx_end = end, None  # one answer per request
        else:
            if last_tx_end is not None:
                turn[bps].append(start - last_tx_end)
                last_tx_end = None
            last_rx_end = end
    # The first turnaround follows the boot ROM's sync answer, which a host driven by a
    # 10 ms tick takes up only at its next tick: left out for every host alike.
    turn[BOOT_BPS] = turn[BOOT_BPS][1:]
    span = line[-1][0] - (line[0][0] - byte_time(BOOT_BPS)) if line else 0.0
    return {'limit': wire + board, 'span': span, 'turn': turn, 'bytes': len(line)}


class Children:
    """CPU time of the children this process has waited for, taken one child at a time."""

    def __init__(self):
        self.mark = self._now()

    @staticmethod
    def _now():
        r = resource.getrusage(resource.RUSAGE_CHILDREN)
        return r.ru_utime + r.ru_stime

    def take(self):
        now = self._now()
        used, self.mark = now - self.mark, now
        return used


def start_sim(sim_path, work, name):
    trace, dump, link = (os.path.join(work, f'{name}.{n}') for n in ('trace', 'flash', 'com1'))
    sim = subprocess.Popen([sim_path, '--realtime', '--once', '--trace', trace, '--dump', dump,
                            '--link', link], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    first_line(sim, 30)
    return sim, trace, dump, link


def stop(proc, bound):
    try:
        proc.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        proc.terminate()
        proc.wait(timeout=10)


def run_one(args, work, host, rate, image, mot, raw, cpu):
    name = f'{host}-{rate}'
    sim, trace, dump, link = start_sim(args.sim, work, name)
    cpu.take()
    if host in args.clis:
        cmd = [args.clis[host], '--timeout', '10'] + (['--write-rate', str(rate)] if rate != 38400 else []) + [mot]
    elif host == 'floor':
        cmd = [args.floor, link, args.program, raw, str(rate)]
    else:
        cmd = [args.python, os.path.join(HERE, 'pyserial_host.py'), link, args.program, raw, str(rate)]
    env = dict(os.environ, COM1=link, QT_QPA_PLATFORM='offscreen')
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, err = proc.communicate(timeout=300)
    wall = time.monotonic() - t0
    host_cpu = cpu.take()
    stop(sim, 30 if proc.returncode == 0 else 0)  # --once: the board ends after the end byte
    sim_cpu = cpu.take()
    if proc.returncode != 0:
        return {'error': f'status {proc.returncode}: {err.decode(errors="replace").strip()[-300:]}'}
    with open(dump, 'rb') as f:
        if f.read() != image:
            return {'error': 'the flash does not hold the image'}
    r = analyse(read_trace(trace), rate)
    r.update(wall=wall, host_cpu=host_cpu, sim_cpu=sim_cpu)
    return r


def idle_sim_cpu(args, work, cpu, seconds=2.0):
    sim, _, _, _ = start_sim(args.sim, work, 'idle')
    cpu.take()
    time.sleep(seconds)
    sim.terminate()
    sim.wait(timeout=10)
    return cpu.take() / seconds


def us(v):
    return f'{v * 1e6:5.0f}'


def print_run(results, rates):
    print(f'{"host":<9}{"rate":>7} {"limit ms":>9} {"span/lim":>9} {"wall/lim":>9} '
          f'{"boot med":>9} {"p99":>5} {"write med":>10} {"p99":>5} {"host CPU":>9} {"sim CPU":>8}')
    for (host, rate), r in results.items():
        if 'error' in r:
            print(f'{host:<9}{rate:>7}  failed: {r["error"]}')
            continue
        boot, write = r['turn'][BOOT_BPS], r['turn'][rate]
        print(f'{host:<9}{rate:>7} {r["limit"] * 1e3:9.1f} {r["span"] / r["limit"]:9.4f} '
              f'{r["wall"] / r["limit"]:9.4f} {us(statistics.median(boot)):>9} '
              f'{us(percentile(boot, 99)):>5} {us(statistics.median(write)):>10} '
              f'{us(percentile(write, 99)):>5} {r["host_cpu"] / r["wall"] * 100:8.1f}% '
              f'{r["sim_cpu"] / r["wall"] * 100:7.1f}%')


def spread(values, fmt):
    """The median of the runs' values with their range: 1.0123 [1.0101-1.0150]."""
    if not values:
        return '-'
    return f'{fmt(statistics.median(values))} [{fmt(min(values))}-{fmt(max(values))}]'


def per_run_figures(r, rate):
    boot, write = r['turn'][BOOT_BPS], r['turn'][rate]
    return {'span': r['span'] / r['limit'], 'boot_med': statistics.median(boot) * 1e6,
            'boot_p99': percentile(boot, 99) * 1e6, 'write_med': statistics.median(write) * 1e6,
            'write_p99': percentile(write, 99) * 1e6, 'cpu': r['host_cpu']}


def print_spread(every, rates, hosts, clis, runs):
    """Each figure over the runs: median [lowest-highest]; then the hosts within each run."""
    print(f'over {runs} runs: median [lowest-highest] of the figures of each run; turnaround in us, '
          'host CPU in s per transfer')
    print(f'{"host":<10}{"rate":>7}  {"span/limit":<24} {"boot med":<16} {"boot p99":<20} '
          f'{"write med":<16} {"write p99":<20} {"host CPU s":<18}')
    figures = {}
    for rate in rates:
        for host in hosts:
            ok = [per_run_figures(r, rate) for r in every.get((host, rate), []) if 'error' not in r]
            figures[(host, rate)] = ok
            if not ok:
                print(f'{host:<10}{rate:>7}  no run succeeded')
                continue
            col = lambda k, f: spread([x[k] for x in ok], f)
            us_ = lambda v: f'{v:.0f}'
            print(f'{host:<10}{rate:>7}  {col("span", lambda v: f"{v:.4f}"):<24} {col("boot_med", us_):<16} '
                  f'{col("boot_p99", us_):<20} {col("write_med", us_):<16} {col("write_p99", us_):<20} '
                  f'{col("cpu", lambda v: f"{v:.3f}"):<18}')
    print('within each run, median [lowest-highest] over the runs:')
    for rate, cli in ((rate, cli) for rate in rates for cli in clis):
        mine = every.get((cli, rate), [])
        for other, what in (('pyserial', f'span {cli} / pyserial'), ('floor', f'turnaround {cli} - floor')):
            theirs = every.get((other, rate), [])
            pairs = [(a, b) for a, b in zip(mine, theirs) if 'error' not in a and 'error' not in b]
            if not pairs:
                continue
            if other == 'pyserial':
                ratios = [a['span'] / b['span'] for a, b in pairs]
                print(f'  {rate:>7}  {what}: {spread(ratios, lambda v: f"{v:.4f}")}')
            else:
                fa = [(per_run_figures(a, rate), per_run_figures(b, rate)) for a, b in pairs]
                boot = [x['boot_med'] - y['boot_med'] for x, y in fa]
                write = [x['write_med'] - y['write_med'] for x, y in fa]
                print(f'  {rate:>7}  {what}: boot {spread(boot, lambda v: f"{v:+.0f}")} us, '
                      f'write {spread(write, lambda v: f"{v:+.0f}")} us')


def find_python_with_serial():
    for candidate in (sys.executable, '/usr/bin/python3'):
        if candidate and subprocess.run([candidate, '-c', 'import serial'],
                                        capture_output=True).returncode == 0:
            return candidate
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--sim', required=True)
    ap.add_argument('--cli', required=True)
    ap.add_argument('--floor', required=True, help='bench_floor_host')
    ap.add_argument('--program', required=True, help='the 480-byte write-control program')
    ap.add_argument('--rates', default='38400,250000')
    ap.add_argument('--hosts', default='ours,floor,pyserial')
    ap.add_argument('--also', action='append', default=[], metavar='NAME=PATH',
                    help='another h8prog-cli build as a host of its own (for instance an earlier '
                         'commit), run in the same rounds')
    ap.add_argument('--runs', type=int, default=1)
    ap.add_argument('--keep', action='store_true', help='keep the work directory')
    args = ap.parse_args()
    rates = [int(r) for r in args.rates.split(',')]
    hosts = args.hosts.split(',')
    args.clis = {'ours': args.cli}
    for extra in args.also:
        name, _, path = extra.partition('=')
        if not name or not path or name in ('ours', 'floor', 'pyserial'):
            raise SystemExit(f'--also {extra}: NAME=PATH with a name of its own')
        args.clis[name] = path
        hosts.append(name)
    args.python = find_python_with_serial()
    if 'pyserial' in hosts and not args.python:
        print('pyserial host left out: no python3 here imports serial (Debian: python3-serial)')
        hosts.remove('pyserial')
    cli_rates = {name: '--write-rate' in subprocess.run([path, '--help'], capture_output=True,
                                                        text=True).stdout
                 for name, path in args.clis.items()}

    work = tempfile.mkdtemp(prefix='h8bench.')
    cpu = Children()
    try:
        image, mot, raw = full_image(work)
        print('full 32 KB image against h8sim --realtime; turnaround in us (boot phase at '
              '19200, write phase at the rate); CPU as a share of the host\'s wall time')
        print(f'h8sim idle: {idle_sim_cpu(args, work, cpu) * 100:.2f} % of a core')
        every = {}
        for run in range(args.runs):
            results = {}
            # The order turns with each run, so that no host always follows the same one.
            turn = run % len(hosts)
            order = hosts[turn:] + hosts[:turn]
            for rate in rates:
                for host in order:
                    if host in args.clis and rate != 38400 and not cli_rates[host]:
                        results[(host, rate)] = {'error': f'{host}: h8prog-cli has no --write-rate'}
                        continue
                    results[(host, rate)] = run_one(args, work, host, rate, image, mot, raw, cpu)
            results = {(h, r): results[(h, r)] for r in rates for h in hosts if (h, r) in results}
            print(f'run {run + 1}')
            print_run(results, rates)
            for key, r in results.items():
                every.setdefault(key, []).append(r)
        if args.runs > 1:
            print(f'median over {args.runs} runs')
            summary = {}
            for key, rs in every.items():
                ok = [r for r in rs if 'error' not in r]
                if not ok:
                    summary[key] = rs[0]
                    continue
                med = lambda f: statistics.median(f(r) for r in ok)
                summary[key] = {
                    'limit': med(lambda r: r['limit']), 'span': med(lambda r: r['span']),
                    'wall': med(lambda r: r['wall']), 'host_cpu': med(lambda r: r['host_cpu']),
                    'sim_cpu': med(lambda r: r['sim_cpu']),
                    # the turnarounds of all runs together
                    'turn': {bps: [t for r in ok for t in r['turn'][bps]] for bps in ok[0]['turn']},
                }
            print_run(summary, rates)
            print_spread(every, rates, hosts, list(args.clis), args.runs)
        if args.keep:
            print(f'work directory {work}')
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()

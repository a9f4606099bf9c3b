/* The floor host of the transfer benchmark: the same protocol as h8prog-cli, written as
 * plainly as a host can be. Blocking read and write, one byte or one frame at a time, no
 * threads, no event loop: what is left of each turnaround is the line's and the simulator's.
 *
 *   bench_floor_host DEVICE PROGRAM.bin IMAGE.bin WRITE_BPS
 *
 * PROGRAM.bin: the 480-byte write-control program (its bit-rate byte is set here for
 * WRITE_BPS); IMAGE.bin: the 32 KB to write, every block sent. Exit status 0 when the board
 * answered every block with 'D', 1 otherwise. Linux only (termios2 for rates without a
 * B-constant). */
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

enum { kProgramSize = 480, kBitRateOffset = 11, kImageSize = 0x8000, kBlock = 128 };

static const char* device;

static int fail(const char* what) {
    fprintf(stderr, "floor host: %s\n", what);
    exit(1);
}

/* Raw 8N1 at `bps`; a B-constant where one exists (the simulator reads those through plain
 * termios), BOTHER otherwise. */
static int open_at(unsigned bps) {
    int fd = open(device, O_RDWR | O_NOCTTY);
    if (fd < 0) fail("cannot open the device");
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) fail("TCGETS2");
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t code = bps == 19200 ? B19200 : bps == 38400 ? B38400 : bps == 500000 ? B500000 : BOTHER;
    t.c_cflag |= code | (code << IBSHIFT);
    t.c_ispeed = t.c_ospeed = bps;
    if (ioctl(fd, TCSETS2, &t) != 0) fail("TCSETS2");
    return fd;
}

static void put(int fd, const unsigned char* bytes, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail("write");
        bytes += w;
        n -= (size_t)w;
    }
}

/* One byte, or -1 when none came within `ms`. */
static int get(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    unsigned char b;
    return read(fd, &b, 1) == 1 ? b : -1;
}

static void expect(int fd, int want) {
    int got = get(fd, 5000);
    if (got != want) {
        fprintf(stderr, "floor host: expected %02X, got %d\n", want, got);
        exit(1);
    }
}

static void load(const char* path, unsigned char* into, size_t n) {
    FILE* f = fopen(path, "rb");
    if (!f || fread(into, 1, n, f) != n) fail(path);
    fclose(f);
}

int main(int argc, char** argv) {
    if (argc != 5) fail("usage: bench_floor_host DEVICE PROGRAM.bin IMAGE.bin WRITE_BPS");
    device = argv[1];
    static unsigned char program[kProgramSize], image[kImageSize];
    load(argv[2], program, sizeof program);
    load(argv[3], image, sizeof image);
    unsigned rate = (unsigned)strtoul(argv[4], NULL, 10);
    /* BRR = 16 MHz / (32 x rate) - 1; the benchmark passes rates the chip makes. */
    program[kBitRateOffset] = (unsigned char)(500000u / rate - 1);

    int fd = open_at(19200);
    unsigned char b = 0x00;
    for (;;) { /* sync: 0x00 every 10 ms until the boot ROM answers */
        put(fd, &b, 1);
        int got = get(fd, 10);
        if (got == 0x00) break;
        if (got >= 0) fail("sync answered with another byte");
    }
    b = 0x55;
    put(fd, &b, 1);
    expect(fd, 0xAA);
    b = 0x01;
    put(fd, &b, 1);
    expect(fd, 0x01);
    b = 0xE0;
    put(fd, &b, 1);
    expect(fd, 0xE0);
    for (int i = 0; i < kProgramSize; ++i) {
        put(fd, &program[i], 1);
        expect(fd, program[i]);
    }
    expect(fd, 0xAA); /* erased */
    close(fd);

    fd = open_at(rate);
    b = 'S';
    put(fd, &b, 1);
    expect(fd, 'D');
    unsigned char frame[2 + kBlock];
    for (unsigned at = 0; at < kImageSize; at += kBlock) {
        frame[0] = (unsigned char)(at >> 8);
        frame[1] = (unsigned char)at;
        memcpy(frame + 2, image + at, kBlock);
        put(fd, frame, sizeof frame);
        expect(fd, 'D');
    }
    b = 0xFF;
    put(fd, &b, 1);
    close(fd);
    return 0;
}

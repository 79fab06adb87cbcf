/* The floor: the least a program can do for the device's stream. It opens the
 * line given as its argument, runs the setup handshake, reads what arrives,
 * walks the two-byte records and, for each fourth-channel record, makes the
 * one XTest move that the driver makes for it, flushed at once. It reads
 * whole frames (VMIN 8), in the paced run too. No toolkit,
 * no event loop, no settings: the benchmark's baseline for the driver's own
 * cost per frame.
 *
 *   floor /dev/pts/N     (DISPLAY names the X server)
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

static void fail(const char* what)
{
    perror(what);
    exit(1);
}

static void writeByte(int fd, uint8_t byte)
{
    while (write(fd, &byte, 1) != 1)
        if (errno != EINTR)
            fail("write");
}

/* One byte, blocking; the program ends when the line hangs up. */
static uint8_t readByte(int fd)
{
    uint8_t byte;
    for (;;) {
        const ssize_t n = read(fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n == 0 || errno != EINTR)
            exit(0);
    }
}

/* The designed defaults: loop delay 26 (sent as 52 - 26), eye delay 125. */
static void handshake(int fd)
{
    writeByte(fd, 0xFF);
    while (readByte(fd) != 0x0F) {
    }
    (void)readByte(fd); /* the version */
    writeByte(fd, 0x00);
    writeByte(fd, 52 - 26);
    writeByte(fd, 125);
    while (readByte(fd) != 0xF0) {
    }
}

/* The driver's arithmetic in plain doubles: the share of channels 2 and 4 (X)
 * and 1 and 2 (Y) in the total, on the 0..65535 scale, then onto the screen's
 * pixels. The default calibration window changes nothing. */
static int toPixel(int32_t share, int32_t total, int extent)
{
    int64_t v = 32767;
    if (total > 100)
        v = (int64_t)((double)share / (double)total * 65535.0 + 0.5);
    return (int)((2 * v * (extent - 1) + 65535) / (2 * 65535));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: floor LINE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail(argv[1]);
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        fail("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        fail("tcsetattr");

    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
        fail("XOpenDisplay");
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);

    handshake(fd);
    /* Whole frames from here on, as the line brings them: one wake-up per
     * eight bytes, not one per byte that happens to be there. */
    tio.c_cc[VMIN] = 8;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        fail("tcsetattr");

    int32_t sensor[4] = {0, 0, 0, 0};
    uint8_t buffer[101];
    size_t carried = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer + carried, sizeof buffer - 1 - carried);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        const size_t size = carried + (size_t)n;
        size_t at = 0;
        while (size - at >= 2) {
            const uint8_t tag = buffer[at];
            const int channel = tag >> 4;
            if (channel < 1 || channel > 4 || (tag & 0x0C) != 0) {
                ++at; /* not a sensor tag: step over it */
                continue;
            }
            sensor[channel - 1] = (tag & 0x03) * 256 + buffer[at + 1];
            at += 2;
            if (channel == 4) {
                const int32_t total = sensor[0] + sensor[1] + sensor[2] + sensor[3];
                XTestFakeMotionEvent(display, screen, toPixel(sensor[1] + sensor[3], total, width),
                                     toPixel(sensor[0] + sensor[1], total, height), CurrentTime);
                XFlush(display);
            }
        }
        carried = size - at;
        if (carried == 1)
            buffer[0] = buffer[at];
    }
    XCloseDisplay(display);
    return 0;
}

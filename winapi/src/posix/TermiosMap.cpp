#include "TermiosMap.h"

namespace winapi::detail {
namespace {

struct Rate {
    DWORD bps;
    speed_t code;
};
// The rates termios names. Others (14400, 56000, 128000, 256000) would need the
// the driver's own divisor interface and are refused with ERROR_INVALID_PARAMETER.
constexpr Rate kRates[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

} // namespace

DWORD DcbToTermios(const DCB& dcb, termios& t, DWORD& customRate) {
    const Rate* rate = nullptr;
    for (const Rate& r : kRates)
        if (r.bps == dcb.BaudRate) rate = &r;
    customRate = rate == nullptr ? dcb.BaudRate : 0;
    if (dcb.BaudRate == 0) return ERROR_INVALID_PARAMETER;
    tcflag_t size;
    switch (dcb.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return ERROR_INVALID_PARAMETER; // UARTs have no 4-bit frames
    }
    if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return ERROR_INVALID_PARAMETER;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= size | CLOCAL | CREAD;
    switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    // Mark and space parity are "stick" parity: CMSPAR, with PARODD choosing mark.
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // termios has one "two stop bits" flag; a UART gives 1.5 stop bits with it when the
    // frame has 5 data bits, which is the only case in which Windows allows 1.5.
    if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    // Linux has one flag for both directions of the RTS/CTS handshake.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // Reads never block in the kernel: the layer waits in poll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (rate != nullptr) {
        cfsetispeed(&t, rate->code);
        cfsetospeed(&t, rate->code);
    }
    return ERROR_SUCCESS;
}

void TermiosToDcb(const termios& t, DCB& dcb) {
    speed_t code = cfgetospeed(&t);
    dcb.BaudRate = 0;
    for (const Rate& r : kRates)
        if (r.code == code) dcb.BaudRate = r.bps;
    switch (t.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
        dcb.Parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
        dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
        dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    if (!(t.c_cflag & CSTOPB)) dcb.StopBits = ONESTOPBIT;
    else dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    bool rtscts = (t.c_cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = rtscts;
    if (rtscts) dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = (t.c_iflag & IXON) != 0;
    dcb.fInX = (t.c_iflag & IXOFF) != 0;
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

} // namespace winapi::detail

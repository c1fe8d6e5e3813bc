// Terminal settings shared by the two descriptor drivers: the framing and the error marks.
#include "transport/ttymode.h"

// Turns termios settings into plain numbers and strips PARMRK marks from device input. The query
// keeps no state. The decoding keeps its place within a mark in the caller's decoder, so
// successive reads of one device need the same decoder, and raw bytes left unused must be passed
// in again.
void TtyQuery(const termios& t, long* rate, char* parity, int* dataBits, int* stopBits) {
    static const struct {
        speed_t Code;
        long Rate;
    } rates[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                 {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
                 {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    speed_t s = cfgetospeed(&t);
    *rate = 0;
    // A speed code missing from the table leaves the rate at 0.
    for (const auto& r : rates)
        if (r.Code == s) *rate = r.Rate;
    *parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    switch (t.c_cflag & CSIZE) {
        case CS5:
            *dataBits = 5;
            break;
        case CS6:
            *dataBits = 6;
            break;
        case CS7:
            *dataBits = 7;
            break;
        default:
            *dataBits = 8;
            break;
    }
    *stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
}

size_t TtyUnmark(TtyMarkDecoder& d, const uint8_t* raw, size_t n, uint8_t* out, size_t outRoom,
                 size_t* outCount, bool* lineError) {
    size_t used = 0, written = 0;
    *lineError = false;
    // Mark bytes can be used up with nothing written, so a count of 0 is no end of input.
    while (used < n && written < outRoom) {
        uint8_t b = raw[used++];
        if (d.Seen == 0) {
            if (b == 0377)
                d.Seen = 1;
            else
                out[written++] = b;
        } else if (d.Seen == 1) {
            if (b == 0377) {
                out[written++] = b;
                d.Seen = 0;
            } else if (b == 0) {
                d.Seen = 2;
            } else {
                // Not a mark after all (PARMRK switched on by someone else): keep both bytes.
                out[written++] = 0377;
                d.Seen = 0;
                // Handing the byte back keeps each pass to one written byte, which the room check
                // relies on: 0377 'A' with room for one writes 0377 and leaves 'A' for the next
                // call.
                used--;
            }
        } else {
            out[written++] = b;
            d.Seen = 0;
            *lineError = true;
            break;
        }
    }
    *outCount = written;
    return used;
}

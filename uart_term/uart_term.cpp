// The serial console on UART 0: polled, untranslated output and the operator's
// line input with its own echo.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/CC3220SF_LAUNCHXL.h"
#include "uart_term/uart_term.h"
#include "uart_term/utf8.h"
#include "kernel.h"

// Report starts here and doubles as needed: a text of 600 bytes takes buffers of 256, 512 and then
// 1024.
#define REPORT_FIRST_SIZE 256
#define CHAR_BACKSPACE 0x08
#define CHAR_BELL 0x07
#define CHAR_DELETE 0x7F

// Set by InitTerm, which must run before anything else here reads or writes.
UART_Handle uartHandle = NULL;

UART_Handle InitTerm(void) {
    UART_Params uartParams;
    UART_init();
    UART_Params_init(&uartParams);
    uartParams.readReturnMode = UART_RETURN_FULL;
    // Binary mode leaves line ends as they are, so texts carry both \n and \r themselves.
    uartParams.readDataMode = UART_DATA_BINARY;
    uartParams.writeDataMode = UART_DATA_BINARY;
    // GetCmd echoes what is typed; the driver's echo would double it.
    uartParams.readEcho = UART_ECHO_OFF;
    uartParams.baudRate = 115200;
    uartHandle = UART_open(CC3220SF_LAUNCHXL_UART0, &uartParams);
    // Console input is polled: the interrupt-driven receiver would only
    // keep the chip out of deep sleep.
    UART_control(uartHandle, UART_CMD_RXDISABLE, NULL);
    return uartHandle;
}

// Returns the length of the formatted text, or -1 when memory runs out.
int Report(const char* pcFormat, ...) {
    int iRet = 0;
    size_t size = REPORT_FIRST_SIZE;
    char* pcBuff = (char*)malloc(size);
    if (pcBuff == NULL) return -1;
    for (;;) {
        va_list list;
        // Started afresh on each pass, because vsnprintf uses the list up.
        va_start(list, pcFormat);
        iRet = vsnprintf(pcBuff, size, pcFormat, list);
        va_end(list);
        // vsnprintf returns the length the text needs without its terminator, so a length equal to
        // size does not fit either.
        if (iRet >= 0 && (size_t)iRet < size) break;
        char* pcTemp = (char*)realloc(pcBuff, size * 2);
        // A failed realloc leaves the old block valid, so the part that fitted is still printed
        // and freed below, while the result is -1.
        if (pcTemp == NULL) {
            Message("Could not reallocate memory\n\r");
            iRet = -1;
            break;
        }
        pcBuff = pcTemp;
        size *= 2;
    }
    // A formatting error may leave the buffer unterminated.
    pcBuff[size - 1] = '\0';
    Message(pcBuff);
    free(pcBuff);
    return iRet;
}

void Message(const char* str) { UART_writePolling(uartHandle, str, strlen(str)); }

namespace {

bool in(unsigned char byte, unsigned char lo, unsigned char hi) { return byte >= lo && byte <= hi; }

// The first terminal control at or after `from` in the `len` bytes of
// `text`, `len` when there is none; *n gets its bytes.
size_t next_control(const unsigned char* text, size_t len, size_t from, size_t* n) {
    for (size_t at = from; at < len;) {
        const unsigned char byte = text[at];
        // A nonzero length skips the single-byte tests below, so they rely on 0 for a lone control
        // byte. Whole sequences must be stepped over: C3 80 is a letter, yet its second byte alone
        // would look like a control.
        const size_t seq = utf8_sequence(text + at, len - at);
        *n = seq != 0 ? seq : 1;
        // U+0080 to U+009F are controls written as two bytes, C2 80 to C2 9F, and are reported
        // with *n at 2.
        if (seq == 2 && byte == 0xC2 && text[at + 1] <= 0x9F) return at;
        if (seq != 0) {
            at += seq;
            continue;
        }
        const bool c0 = byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
        if (c0 || byte == CHAR_DELETE || in(byte, 0x80, 0x9F)) return at;
        at++;
    }
    return len;
}

// A control's one or two bytes as \xNN text, in one piece.
void write_shown(const unsigned char* at, size_t n) {
    static const char HEX[] = "0123456789ABCDEF";
    // Room for two bytes at four characters each, so n must not exceed 2. There is no terminator;
    // the length is passed instead.
    char shown[8];
    for (size_t i = 0; i < n; i++) {
        const char one[4] = {'\\', 'x', HEX[at[i] >> 4], HEX[at[i] & 0x0F]};
        memcpy(shown + 4 * i, one, sizeof(one));
    }
    UART_writePolling(uartHandle, shown, 4 * n);
}

}  // namespace

// A negative iLen means up to the terminator; otherwise at most iLen bytes are read, and fewer if
// a terminator comes first.
void ReportEscaped(const char* pcLabel, const char* pcText, int iLen, const char* pcEnd) {
    const unsigned char* text = (const unsigned char*)pcText;
    const size_t len = iLen < 0 ? strlen(pcText) : strnlen(pcText, (size_t)iLen);
    size_t n = 0;
    size_t at = next_control(text, len, 0, &n);
    if (at == len) {
        Report("%s%.*s%s", pcLabel, (int)len, pcText, pcEnd);
        return;
    }
    Message(pcLabel);
    size_t plain = 0;
    // plain marks the start of what is not yet written. For "ab", 1B, "cd" it writes "ab", then
    // \x1B, sets plain to 3, finds no more controls, and the line after the loop writes "cd".
    while (at < len) {
        UART_writePolling(uartHandle, text + plain, at - plain);
        write_shown(text + at, n);
        plain = at + n;
        at = next_control(text, len, plain, &n);
    }
    UART_writePolling(uartHandle, text + plain, len - plain);
    Message(pcEnd);
}

void putch(char ch) { UART_writePolling(uartHandle, &ch, 1); }

// Blocks until a line end and returns the length without it. With uiBufLen 4, "abc" returns 3;
// after a fourth character the next byte is read and dropped, and -1 comes back with the buffer
// unterminated.
int GetCmd(char* pcBuffer, unsigned int uiBufLen) {
    char cChar;
    int iLen = 0;
    UART_readPolling(uartHandle, &cChar, 1);
    for (;;) {
        if (uiBufLen <= (unsigned int)iLen) return -1;
        if (cChar == '\r' || cChar == '\n') {
            putch(cChar);
            pcBuffer[iLen] = '\0';
            return iLen;
        }
        if (cChar == CHAR_BACKSPACE) {
            putch(CHAR_BACKSPACE);
            putch(' ');
            // The two writes above step back and blank the character, leaving the cursor where it
            // was, so one more step back is needed. On an empty line there is nothing to remove
            // and the bell sounds.
            if (iLen > 0) {
                putch(CHAR_BACKSPACE);
                iLen--;
            } else {
                putch(CHAR_BELL);
            }
        } else {
            putch(cChar);
            pcBuffer[iLen++] = cChar;
        }
        UART_readPolling(uartHandle, &cChar, 1);
    }
}

// Works in place and removes spaces only, not tabs. "  ab  " is cut after the b, then "ab" and its
// terminator move to the front, and 2 is returned.
int TrimSpace(char* pcInput) {
    size_t size = strlen(pcInput);
    if (size == 0) return 0;
    char* endStr = pcInput + size - 1;
    while (endStr > pcInput && *endStr == ' ') endStr--;
    // The scan stops at the first character, so a space here means the text was all spaces and
    // becomes empty.
    if (*endStr == ' ') {
        *endStr = '\0';
    } else {
        endStr[1] = '\0';
    }
    char* strData = pcInput;
    while (*strData == ' ') strData++;
    size = strlen(strData);
    // The ranges may overlap, which memmove allows.
    memmove(pcInput, strData, size + 1);
    return (int)size;
}

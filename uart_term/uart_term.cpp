// The serial console on UART 0: polled, untranslated output and the operator's
// line input with its own echo.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/CC3220SF_LAUNCHXL.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

#define REPORT_FIRST_SIZE 256
#define CHAR_BACKSPACE 0x08
#define CHAR_BELL 0x07
#define CHAR_DELETE 0x7F

UART_Handle uartHandle = NULL;

UART_Handle InitTerm(void) {
    UART_Params uartParams;
    UART_init();
    UART_Params_init(&uartParams);
    uartParams.readReturnMode = UART_RETURN_FULL;
    uartParams.readDataMode = UART_DATA_BINARY;
    uartParams.writeDataMode = UART_DATA_BINARY;
    uartParams.readEcho = UART_ECHO_OFF;
    uartParams.baudRate = 115200;
    uartHandle = UART_open(CC3220SF_LAUNCHXL_UART0, &uartParams);
    // Console input is polled: the interrupt-driven receiver would only
    // keep the chip out of deep sleep.
    UART_control(uartHandle, UART_CMD_RXDISABLE, NULL);
    return uartHandle;
}

int Report(const char* pcFormat, ...) {
    int iRet = 0;
    size_t size = REPORT_FIRST_SIZE;
    char* pcBuff = (char*)malloc(size);
    if (pcBuff == NULL) return -1;
    for (;;) {
        va_list list;
        va_start(list, pcFormat);
        iRet = vsnprintf(pcBuff, size, pcFormat, list);
        va_end(list);
        if (iRet >= 0 && (size_t)iRet < size) break;
        char* pcTemp = (char*)realloc(pcBuff, size * 2);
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

// Bytes of the terminal control at `at`, 0 when none starts there.
size_t control_at(const unsigned char* at) {
    if (at[0] == 0xC2 && at[1] >= 0x80 && at[1] <= 0x9F) return 2;
    bool c0 = at[0] < 0x20 && at[0] != '\0' && at[0] != '\t' && at[0] != '\n' && at[0] != '\r';
    return c0 || at[0] == CHAR_DELETE ? 1 : 0;
}

}  // namespace

void ReportEscaped(const char* pcLabel, const char* pcText) {
    static const char HEX[] = "0123456789ABCDEF";
    const unsigned char* at = (const unsigned char*)pcText;
    while (*at != '\0' && control_at(at) == 0) at++;
    if (*at == '\0') {
        Report("%s%s\n\r", pcLabel, pcText);
        return;
    }
    Message(pcLabel);
    const unsigned char* plain = (const unsigned char*)pcText;
    while (*at != '\0') {
        size_t n = control_at(at);
        if (n == 0) {
            at++;
            continue;
        }
        UART_writePolling(uartHandle, plain, (size_t)(at - plain));
        for (; n > 0; n--, at++) {
            char shown[4] = {'\\', 'x', HEX[*at >> 4], HEX[*at & 0x0F]};
            UART_writePolling(uartHandle, shown, sizeof(shown));
        }
        plain = at;
    }
    Message((const char*)plain);
    Message("\n\r");
}

void putch(char ch) { UART_writePolling(uartHandle, &ch, 1); }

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

int TrimSpace(char* pcInput) {
    size_t size = strlen(pcInput);
    if (size == 0) return 0;
    char* endStr = pcInput + size - 1;
    while (endStr > pcInput && *endStr == ' ') endStr--;
    if (*endStr == ' ') {
        *endStr = '\0';
    } else {
        endStr[1] = '\0';
    }
    char* strData = pcInput;
    while (*strData == ' ') strData++;
    size = strlen(strData);
    memmove(pcInput, strData, size + 1);
    return (int)size;
}

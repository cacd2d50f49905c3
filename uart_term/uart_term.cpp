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

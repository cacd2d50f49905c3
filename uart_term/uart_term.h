// The serial console: every diagnostic line, and the operator's one input.
#pragma once

#include <cstdint>

#include "drivers/UART.h"

extern UART_Handle uartHandle;

UART_Handle InitTerm(void);
int Report(const char* pcFormat, ...) __attribute__((format(printf, 1, 2)));
void Message(const char* str);
// ReportEscaped's length for a text that runs to its terminator.
#define TEXT_WHOLE (-1)
// Report("%s%.*s%s", pcLabel, iLen, pcText, pcEnd) for a text from outside
// the node, with every byte of it that a terminal would act on shown as \xNN
// text (uppercase hex): the C0 controls but tab, line feed and carriage
// return; DEL; both bytes of a C1 control in UTF-8 (0xC2, then 0x80 to
// 0x9F); a byte 0x80 to 0x9F outside a well-formed UTF-8 sequence, which an
// 8-bit terminal takes as C1. Every other byte goes out as it is. A line with
// such bytes goes out in pieces and takes no heap.
void ReportEscaped(const char* pcLabel, const char* pcText, int iLen, const char* pcEnd);
void putch(char ch);
int GetCmd(char* pcBuffer, unsigned int uiBufLen);
int TrimSpace(char* pcInput);

// The serial console: every diagnostic line, and the operator's one input.
#pragma once

#include <cstdint>

#include "drivers/UART.h"

extern UART_Handle uartHandle;

UART_Handle InitTerm(void);
int Report(const char* pcFormat, ...) __attribute__((format(printf, 1, 2)));
void Message(const char* str);
void putch(char ch);
int GetCmd(char* pcBuffer, unsigned int uiBufLen);
int TrimSpace(char* pcInput);

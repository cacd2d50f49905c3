// UART driver: the board's serial ports, polled reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct UART_Object* UART_Handle;

typedef enum { UART_MODE_BLOCKING, UART_MODE_CALLBACK } UART_Mode;
typedef enum { UART_RETURN_PARTIAL, UART_RETURN_NEWLINE, UART_RETURN_FULL } UART_ReturnMode;
typedef enum { UART_DATA_BINARY, UART_DATA_TEXT } UART_DataMode;
typedef enum { UART_ECHO_OFF, UART_ECHO_ON } UART_Echo;
typedef enum { UART_LEN_5, UART_LEN_6, UART_LEN_7, UART_LEN_8 } UART_LEN;
typedef enum { UART_STOP_ONE, UART_STOP_TWO } UART_STOP;
typedef enum { UART_PAR_NONE, UART_PAR_EVEN, UART_PAR_ODD } UART_PAR;
typedef void (*UART_Callback)(UART_Handle handle, void* buf, size_t count);

#define UART_WAIT_FOREVER (~0u)
#define UART_CMD_RXDISABLE 4

typedef struct {
    UART_Mode readMode;
    UART_Mode writeMode;
    uint32_t readTimeout;
    uint32_t writeTimeout;
    UART_Callback readCallback;
    UART_Callback writeCallback;
    UART_ReturnMode readReturnMode;
    UART_DataMode readDataMode;
    UART_DataMode writeDataMode;
    UART_Echo readEcho;
    uint32_t baudRate;
    UART_LEN dataLength;
    UART_STOP stopBits;
    UART_PAR parityType;
} UART_Params;

// A port of the board's UART table (board/).
typedef struct {
    uint32_t baseAddr;
    int intNum;
    uint32_t intPriority;
    uint32_t flowControl;
    uint32_t ringBufSize;
    uint16_t rxPin;  // pin code | mode << 8
    uint16_t txPin;
} UART_HWAttrs;

typedef struct {
    const UART_HWAttrs* hwAttrs;
} UART_Config;

extern const UART_Config UART_config[];
extern const uint_least8_t UART_count;

void UART_init(void);
void UART_Params_init(UART_Params* params);
UART_Handle UART_open(uint_least8_t index, UART_Params* params);
int_fast16_t UART_control(UART_Handle handle, uint_fast16_t cmd, void* arg);
int_fast32_t UART_writePolling(UART_Handle handle, const void* buf, size_t size);
int_fast32_t UART_readPolling(UART_Handle handle, void* buf, size_t size);

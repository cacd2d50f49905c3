// UART driver: the board's serial ports, polled reads and writes. Port 0
// is the console. On this host port 0 is the process's standard input and
// output, bytes unchanged both ways; when standard input is a terminal it is
// put in raw mode without echo for the life of the program.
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

// The board's table (board/), read by the driver; UART_count entries.
extern const UART_Config UART_config[];
extern const uint_least8_t UART_count;

// Prepares the driver. MUST be called before UART_open.
void UART_init(void);

// Fills `params` with the defaults: blocking, text mode, echo on, 115200
// baud, 8N1, no time-outs.
void UART_Params_init(UART_Params* params);

// Opens port `index` of UART_config.
//   params: the settings, or NULL for the defaults.
//   returns the port's handle, or NULL when the port cannot be opened with
//           these settings. This host has port 0 alone and passes bytes
//           unchanged: it needs binary reads and writes with echo off.
// Never blocks. Threads only.
UART_Handle UART_open(uint_least8_t index, UART_Params* params);

// A control command on the port; `arg` as the command needs it.
//   returns 0 for UART_CMD_RXDISABLE (receive interrupts off; polled reads
//           still work), -1 for a NULL handle or a command this port lacks.
// Never blocks.
int_fast16_t UART_control(UART_Handle handle, uint_fast16_t cmd, void* arg);

// Writes the `size` bytes of `buf`, all of them, in order.
//   returns `size`, or -1 for a NULL handle.
// Blocks until they are sent: at 115200 baud on the board (on this host only
// under --hw-timing, otherwise until the host has taken them). Any context:
// it MUST NOT allocate, and the bytes of one call MUST stay together when
// several contexts write at once.
int_fast32_t UART_writePolling(UART_Handle handle, const void* buf, size_t size);

// Reads exactly `size` bytes into `buf`.
//   returns `size`, or -1 for a NULL handle.
// Blocks until they have arrived, for ever if they never do (on this host:
// after the end of standard input the call waits, quietly). Threads only.
int_fast32_t UART_readPolling(UART_Handle handle, void* buf, size_t size);

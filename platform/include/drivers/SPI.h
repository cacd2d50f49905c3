// SPI driver: blocking master transfers on the ports of the board's SPI
// table. Threads only; this port offers no callback mode.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct SPI_Object* SPI_Handle;

typedef enum { SPI_MODE_BLOCKING, SPI_MODE_CALLBACK } SPI_TransferMode;
typedef enum { SPI_MASTER, SPI_SLAVE } SPI_Mode;
typedef enum { SPI_POL0_PHA0, SPI_POL0_PHA1, SPI_POL1_PHA0, SPI_POL1_PHA1 } SPI_FrameFormat;

#define SPI_WAIT_FOREVER (~0u)

typedef struct {
    size_t count;  // frames
    void* txBuf;   // `count` frames to send, or NULL for the port's filler frame
    void* rxBuf;   // room for `count` received frames, or NULL
    void* arg;
} SPI_Transaction;

typedef void (*SPI_CallbackFxn)(SPI_Handle handle, SPI_Transaction* transaction);

typedef struct {
    SPI_TransferMode transferMode;  // MUST be SPI_MODE_BLOCKING
    uint32_t transferTimeout;
    SPI_CallbackFxn transferCallbackFxn;  // not called: blocking mode only
    SPI_Mode mode;                  // MUST be SPI_MASTER
    uint32_t bitRate;               // bits per second, above 0
    uint32_t dataSize;              // bits per frame, 4 to 32
    SPI_FrameFormat frameFormat;
    void* custom;
} SPI_Params;

#define SPI_PIN_NONE 0xFFFFu

// A port of the board's SPI table (board/). Pins: pin code | mode << 8.
typedef struct {
    uint32_t baseAddr;
    int intNum;
    uint32_t intPriority;
    uint32_t csControl;   // 0 hardware, 1 software
    uint32_t csPolarity;  // 0 active high
    uint32_t pinMode;     // 4-pin
    uint32_t turboMode;
    uint32_t rxChannelIndex;
    uint32_t txChannelIndex;
    uint32_t minDmaTransferSize;
    uint32_t defaultTxBufValue;
    uint16_t clkPin;
    uint16_t misoPin;
    uint16_t mosiPin;
    uint16_t csPin;
} SPI_HWAttrs;

typedef struct {
    const SPI_HWAttrs* hwAttrs;
} SPI_Config;

// The board's table (board/), read by the driver; SPI_count entries.
extern const SPI_Config SPI_config[];
extern const uint_least8_t SPI_count;

// Prepares the driver. MUST be called once before any other SPI call.
void SPI_init(void);

// Fills `params` with the defaults: blocking, master, 1 MHz, 8-bit frames,
// clock mode 0, no time-out.
void SPI_Params_init(SPI_Params* params);

// Opens port `index` of SPI_config.
//   params: the settings, or NULL for the defaults.
//   returns the port's handle, or NULL when `index` is not in the table, the
//           port is already open, or a setting is not supported (callback
//           mode, slave mode, a frame outside 4-32 bits, a bit rate of 0).
// Never blocks.
SPI_Handle SPI_open(uint_least8_t index, SPI_Params* params);

// Sends transaction->count frames in order (each frame's low dataSize bits,
// from 1-, 2- or 4-byte elements of txBuf by the frame size) and fills rxBuf
// with what came back (nothing drives MISO on this board: zeros).
//   returns true when every frame went out; false for a NULL argument or a
//           closed port (nothing sent).
// Blocks until the last frame is on the wire: count * dataSize / bitRate
// (on this host only under --hw-timing). Threads only.
bool SPI_transfer(SPI_Handle handle, SPI_Transaction* transaction);

// Closes the port; a NULL handle is ignored. MUST NOT race a transfer on
// the same port. Never blocks.
void SPI_close(SPI_Handle handle);

// SPI driver: blocking master transfers on the ports of the board's SPI table.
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
    void* txBuf;
    void* rxBuf;
    void* arg;
} SPI_Transaction;

typedef void (*SPI_CallbackFxn)(SPI_Handle handle, SPI_Transaction* transaction);

typedef struct {
    SPI_TransferMode transferMode;
    uint32_t transferTimeout;
    SPI_CallbackFxn transferCallbackFxn;
    SPI_Mode mode;
    uint32_t bitRate;
    uint32_t dataSize;  // bits per frame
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

extern const SPI_Config SPI_config[];
extern const uint_least8_t SPI_count;

void SPI_init(void);
void SPI_Params_init(SPI_Params* params);
SPI_Handle SPI_open(uint_least8_t index, SPI_Params* params);
bool SPI_transfer(SPI_Handle handle, SPI_Transaction* transaction);
void SPI_close(SPI_Handle handle);

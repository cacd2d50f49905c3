// GPIO driver: pins of the board's GPIO table, output levels, button interrupts.
#pragma once

#include <cstdint>

typedef uint32_t GPIO_PinConfig;
typedef void (*GPIO_CallbackFxn)(uint_least8_t index);

// Fields of a pin configuration word.
#define GPIO_CFG_PIN_MASK 0x000000FFu
#define GPIO_CFG_PORT_MASK 0x0000FF00u
#define GPIO_CFG_INPUT 0x00010000u
#define GPIO_CFG_OUT_HIGH 0x00080000u
#define GPIO_CFG_STR_6MA 0x00200000u
#define GPIO_CFG_INT_SHIFT 24
#define GPIO_CFG_INT_MASK 0x07000000u
#define GPIO_CFG_INT_RISING 0x02000000u
#define GPIO_CFG_INT_FALLING 0x01000000u

typedef struct {
    GPIO_PinConfig* pinConfigs;
    GPIO_CallbackFxn* callbacks;
    uint32_t numberOfPinConfigs;
    uint32_t numberOfCallbacks;
    uint32_t intPriority;
} GPIO_Config;

// The board's table (board/).
extern const GPIO_Config GPIO_config;

void GPIO_init(void);
void GPIO_setCallback(uint_least8_t index, GPIO_CallbackFxn callback);
void GPIO_enableInt(uint_least8_t index);
void GPIO_disableInt(uint_least8_t index);
void GPIO_clearInt(uint_least8_t index);
void GPIO_write(uint_least8_t index, unsigned int value);
void GPIO_toggle(uint_least8_t index);
unsigned int GPIO_read(uint_least8_t index);

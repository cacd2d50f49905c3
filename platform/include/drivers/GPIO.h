// GPIO driver: the pins of the board's GPIO table, output levels and the
// push-button interrupts.
//
// Contexts. GPIO_write, GPIO_toggle, GPIO_read and the interrupt controls
// never block and MAY be called from any context, a callback's included.
// A pin's callback runs in interrupt context (on this host: the one GPIO
// interrupt thread), one callback at a time; it MUST NOT block, allocate or
// print, and MAY post to a queue without waiting.
//
// Interrupts. An edge on an input pin whose entry names an interrupt type
// latches that pin's interrupt. A latched interrupt is delivered, once, while
// the pin's interrupt is enabled and its callback slot holds a callback; one
// latched while disabled stays pending until cleared or until enabling
// delivers it. On this host SIGUSR1 and SIGUSR2 press SW2 (index 0) and SW3
// (index 1).
#pragma once

#include <cstdint>

typedef uint32_t GPIO_PinConfig;
// Called with the index of the pin whose interrupt fired.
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
    GPIO_PinConfig* pinConfigs;   // the driver keeps each output's level in bit 19
    GPIO_CallbackFxn* callbacks;  // one slot per interrupt pin, from index 0
    uint32_t numberOfPinConfigs;
    uint32_t numberOfCallbacks;
    uint32_t intPriority;
} GPIO_Config;

// The board's table (board/); writable, as the driver records levels in it.
extern const GPIO_Config GPIO_config;

// Prepares the driver: every interrupt disabled and cleared; levels and
// callbacks as the table holds them. MUST be called once, from a thread,
// before any other GPIO call.
void GPIO_init(void);

// Puts `callback` (NULL: none) in slot `index`; an index without a slot is
// ignored. The next interrupt of that pin calls the new one.
void GPIO_setCallback(uint_least8_t index, GPIO_CallbackFxn callback);

// Enables the pin's interrupt; one latched before is delivered now.
// Disables it (a later edge stays pending). Clears a pending one. An index
// outside the table is ignored.
void GPIO_enableInt(uint_least8_t index);
void GPIO_disableInt(uint_least8_t index);
void GPIO_clearInt(uint_least8_t index);

// Drives an output to `value` (0 low, other values high), or to the level it
// does not have, and records it in bit 19 of the pin's entry. An index
// outside the table is ignored. On this host each change is traced
// (--trace: {"ev":"gpio","index":I,"level":L}).
void GPIO_write(uint_least8_t index, unsigned int value);
void GPIO_toggle(uint_least8_t index);

// The level of an output (0 or 1); an input, or an index outside the table,
// reads 0 (a button is only ever pressed for a moment).
unsigned int GPIO_read(uint_least8_t index);

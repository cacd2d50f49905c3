// The node's spine: start-up, the application cycle and their shared flags.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "drivers/SPI.h"
#include "node/work_queue.h"

#define CLIENT_STARTING 0x01u
#define MESSAGING_STARTING 0x04u

extern std::atomic<int32_t> gApConnectionState;
extern std::atomic<uint32_t> gInitState;
extern std::atomic<bool> gResetApplication;
extern std::atomic<uint32_t> gUiConnFlag;

// The scan-job hand-over: the fields are written before scan_flag is set
// (release) and read after it is seen (acquire).
extern std::atomic<uint8_t> scan_flag;
extern msgQueue globalQueueElem;
extern uint32_t globalTopicOffset;
extern uint32_t globalPayloadOffset;

extern SPI_Handle PLL_SPI;

void* mainThread(void* args);
void DisplayBanner(const char* AppName);
void printBorder(char ch, int n);
// Runs the handed-over scan job, releases its copy and clears scan_flag.
void RunScanJob(void);

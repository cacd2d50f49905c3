// The node's date-time record, clock-setting requests and time stamps.
#pragma once

#include <cstdint>

#include "node/work_queue.h"
#include "simplelink.h"

#define TIME_STAMP_SIZE 25
// Shown in place of a stamp when time_stamp() could not get its block.
#define TIME_STAMP_FALLBACK "xxxx-xx-xxTxx-xx-xx"

extern SlDateTime_t dateTime;

void ParseTime(msgQueue* queueElem, uint32_t topicOffset, uint32_t payloadOffset);
void setTime(void);
void getSystemTime(void);
// A new TIME_STAMP_SIZE block the caller frees; NULL when the heap is exhausted.
char* time_stamp(void);

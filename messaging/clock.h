// The node's date-time record, clock-setting requests and time stamps.
#pragma once

#include <cstdint>

#include "node/work_queue.h"
#include "simplelink.h"

#define TIME_STAMP_SIZE 25

extern SlDateTime_t dateTime;

void ParseTime(msgQueue* queueElem, uint32_t topicOffset, uint32_t payloadOffset);
void setTime(void);
void getSystemTime(void);
char* time_stamp(void);

// Command dispatch for the node's own and the broadcast command topics.
#pragma once

#include <cstdint>

#include "node/work_queue.h"

void ParseCommand(msgQueue* queueElem, uint32_t topicOffset, uint32_t payloadOffset);
void CommandToAll(msgQueue* queueElem, uint32_t topicOffset, uint32_t payloadOffset);

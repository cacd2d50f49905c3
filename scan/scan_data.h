// The scan-data (periodogram) document and its hand-over to the publisher.
#pragma once

#include <cstdint>

#include "board_settings.h"

#define PAYLOAD_SIZE 12000
#define STR_TMP_SIZE 1500

extern char payload[PAYLOAD_SIZE];
extern char str_tmp[STR_TMP_SIZE];

// Writes the document's members that carry the node's identity and place.
void BuildScanDataMembers(const Board_Settings* settings);
void buildScanData(uint8_t* readings, int32_t fmin, int32_t fmax, int32_t n_samples);
void SendScanData(void);

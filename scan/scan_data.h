// The scan-data (periodogram) document and its hand-over to the publisher.
#pragma once

#include <cstdint>

#define PAYLOAD_SIZE 12000
#define STR_TMP_SIZE 1500

extern char payload[PAYLOAD_SIZE];
extern char str_tmp[STR_TMP_SIZE];

void buildScanData(uint8_t* readings, int32_t fmin, int32_t fmax, int32_t n_samples);
void SendScanData(void);

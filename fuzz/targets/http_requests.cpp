/*
 * Fuzz entry point: each input goes to HttpRequests, then returns 0.
 */
#include "http_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvan::fuzz::HttpRequests(data, size);
  return 0;
}

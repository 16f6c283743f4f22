/*
 * Fuzz entry point: each input goes to ConsoleReceive, then returns 0.
 */
#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvan::fuzz::ConsoleReceive(data, size);
  return 0;
}

// zorvand's request handling for the fuzzer and its regression test: bytes off the wire, parsed as the
// service parses them and answered by its API, with no device behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvan::fuzz {

// Byte 0, bit 0: put a valid bearer token into the request's headers (after its first line), so that the
// routes behind the token are reached. The rest is the request as it arrives.
void HttpRequests(const uint8_t* data, size_t size);

}  // namespace zorvan::fuzz

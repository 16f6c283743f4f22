// zorvand's request handling for the fuzzer and its regression test: bytes off the wire, parsed as the
// service parses them and answered by its API, with a connected simulated device behind it (on the
// in-process USB link), so that the changes a client sends are parsed and carried out as in service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvan::fuzz {

// Byte 0, bit 0: put a valid bearer token into the request's headers (after its first line), so that the
// routes behind the token are reached; bit 1: the operator's token instead of the installer's. The rest is
// the request as it arrives, up to the service's body limit.
void HttpRequests(const uint8_t* data, size_t size);

}  // namespace zorvan::fuzz

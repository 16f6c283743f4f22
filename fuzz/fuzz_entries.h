// The entry points that the fuzz targets drive and that the regression test replays: each takes any bytes,
// runs them through the real code and must neither crash nor invoke undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvan::fuzz {

// The console's receive path, and a channel the replies changed drawn. Byte 0 picks the link (serial byte by
// byte, USB in 64-byte reports, network in varying pieces) and the channel; then exchanges follow: 8 bytes
// describe the outstanding request, one byte the reply length, then the reply, raw or framed with a good
// checksum.
void ConsoleReceive(const uint8_t* data, size_t size);

// A scene or bank file, decoded and applied: the device write queued, a changed channel's curves drawn.
// Byte 0: bit 0 bank, bit 1 edition J, bit 2 fit the rest into a file of the right magic and size; bits 3-7
// pick the stored program and channel whose curve a bank load computes, and the channel drawn.
void ParameterFiles(const uint8_t* data, size_t size);

// The simulated device's request parser and handler. Byte 0 picks the link and whether the rest is raw
// bytes or a series of requests framed with good checksums.
void DeviceRequests(const uint8_t* data, size_t size);

}  // namespace zorvan::fuzz

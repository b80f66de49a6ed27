// The fuzz targets. Each takes one input, exercises one surface with it and checks what must
// hold; a violation stops the process (FuzzCheck.h). The libFuzzer entry points and the corpus
// replay test both call these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq_fuzz {

// A transaction to a service, locally or through a remote handle, with any code and body.
int fuzzDispatcher(const uint8_t* data, size_t size);
// readFromParcel of one of the eight records, and a write/read round trip of what it gave.
int fuzzRecords(const uint8_t* data, size_t size);
// A proxy call whose reply bytes, or transport failure, come from the input.
int fuzzProxyReply(const uint8_t* data, size_t size);
// A sequence of parcel reads and position moves over the input's bytes.
int fuzzParcelPrimitives(const uint8_t* data, size_t size);
// Bytes a peer process sends over a connection, through the frame decoder alone.
int fuzzTransportFrames(const uint8_t* data, size_t size);
// The same bytes over a socket to a service published in this process.
int fuzzTransportService(const uint8_t* data, size_t size);

}  // namespace zq_fuzz

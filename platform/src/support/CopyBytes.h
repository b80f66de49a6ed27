// A memcpy for large items that never takes the copy routine's slow case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace binder_host {

// glibc copies mid-sized blocks with `rep movsb`, which runs an order of magnitude slower when
// the destination lies a few bytes past the source modulo a page; where the two buffers lie is
// up to the heap, so such copies go in fixed-size blocks instead, which the compiler turns into
// plain vector moves.
inline void copyBytes(void* to, const void* from, size_t size) {
    constexpr size_t kBlock = 64;
    const uintptr_t gap =
        (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) & 4095;
    if (size < 2048 || gap == 0 || gap >= kBlock) {
        std::memcpy(to, from, size);
        return;
    }
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    size_t at = 0;
    for (; size - at >= kBlock; at += kBlock) std::memcpy(out + at, in + at, kBlock);
    std::memcpy(out + at, in + at, size - at);
}

}  // namespace binder_host

// What the writer benchmarks feed and count: camera-like H.264 pictures and AAC frames, a sink that counts the
// bytes it drops, and the heap in use.
#pragma once

#include "Wrapton/Wrapton.h"

#include "common/Bytes.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace Korvel::Wrapton::Bench {

/// Adds the chunk's length to the counter that `user` points to.
inline int DropOutput(WTOutputInfo* chunk, void* user)
{
    *static_cast<uint64_t*>(user) += chunk->length;
    return 0;
}

/// A picture of `size` bytes: SPS, PPS and slices behind 4- and 3-byte start codes.
inline Bytes Picture(size_t size, bool key)
{
    Bytes picture = {0,    0,    0,    1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80,
                     0xBF, 0xE5, 0x84, 0, 0,    0,    1,    0x68, 0xCE, 0x3C, 0x80};
    if (!key)
        picture.clear();
    for (size_t slice = 0; picture.size() < size; ++slice) {
        const uint8_t start[] = {0, 0, 1, uint8_t(key ? 0x65 : 0x41)};
        picture.insert(picture.end(), std::begin(start), std::end(start));
        picture.resize(std::min(size, picture.size() + size / 4), uint8_t(0x5A + slice));
    }
    return picture;
}

/// An ADTS frame of `size` bytes, header included.
inline Bytes AdtsFrame(size_t size)
{
    Bytes frame = {0xFF, 0xF1, 0x50, 0x80, uint8_t(size >> 3 & 0xFF), uint8_t((size & 7) << 5 | 0x1F), 0xFC};
    frame[3] |= uint8_t(size >> 11);
    frame.resize(size, 0x21);
    return frame;
}

/// Large blocks come from their own mappings, which the arena's count leaves out.
inline size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace Korvel::Wrapton::Bench

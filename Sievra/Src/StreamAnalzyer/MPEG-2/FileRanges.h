// What the program-stream and transport-stream file analyzers keep of each indexed frame instead of its bytes: the
// file ranges of the packets that carried it. A frame fetched by its index number is read again from those ranges.
// The file summary that both hand over at the end of a parse is counted here too.
#pragma once

#include "Sievra/SievraTypes.h"
#include "TSChnStream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Korvel::Sievra {

/// The most that a frame read again from its ranges may hold.
constexpr uint32_t kMaxRangeFrameBytes = 0x500000;

struct FrameRanges {
    std::vector<QZ_POSRANGE> ranges; ///< In file order.
    /// Program streams: the payload bytes of the ranges' video packets that come before the frame's own.
    uint32_t skip = 0;
    /// Transport streams: the PID of the frame's packets.
    uint16_t pid = 0;
};

/// Reads `length` bytes at a file offset into the destination; false when they cannot all be read.
using RangeReader = std::function<bool(uint64_t offset, uint8_t* into, uint32_t length)>;

/// A buffer of kMaxRangeFrameBytes with its fill.
struct RangeBuffer {
    std::unique_ptr<uint8_t[]> data{new (std::nothrow) uint8_t[kMaxRangeFrameBytes]};
    uint32_t fill = 0;

    explicit operator bool() const { return data != nullptr; }
};

/// Reads the ranges into `buffer`, one read for each run of ranges that touch. A run that would take the buffer
/// past its size is left out and the reading stops. `at` receives, for each range, where its first byte landed in
/// the buffer (UINT32_MAX for a range not read).
void ReadRanges(const RangeReader& read, const std::vector<QZ_POSRANGE>& ranges, RangeBuffer& buffer,
                std::vector<uint32_t>* at = nullptr);

/// The counts of a parse that end up in the file summary.
class CFileSummary {
public:
    /// A video frame of `rate` frames a second (at least 1) adds its duration, carrying the fraction.
    void AddVideo(uint32_t rate, bool key);
    void AddAudio() { ++m_audio; }
    void AddPayload(uint32_t length) { m_largest = std::max(m_largest, length); }
    void Fill(FileInfo* info, uint64_t fileLength) const;

private:
    uint64_t m_video = 0;
    uint64_t m_audio = 0;
    uint64_t m_keys = 0;
    uint64_t m_durationMs = 0;
    /// The fraction of a millisecond carried from frame to frame, in single precision like the duration sum it
    /// feeds: 30 frames a second for 10 seconds come to 9999 ms.
    float m_fraction = 0;
    uint32_t m_largest = 0;
};

} // namespace Korvel::Sievra

// Raw AAC files in ADTS framing, walked header by header from the first ADTS header found, each frame recorded in
// the index with its header; frames are later read back by index or in order.
#pragma once

#include "FileAnalzyer/IndexedAudioFile.h"

#include <vector>

namespace Korvel::Sievra {

/// The fields of an ADTS fixed and variable header and its CRC word, in stream order.
struct AdtsHeaderFields {
    uint32_t syncword, id, layer, protectionAbsent, profile, samplingFrequencyIndex, privateBit, channelConfiguration,
        originalCopy, home, copyrightIdBit, copyrightIdStart;
    uint32_t frameLength, bufferFullness, rawDataBlocks;
    uint32_t crc;
};

/// Reads the 72 bits of the first 9 bytes of `data` into `header`, checking nothing; 16 for null arguments.
int32_t ParseAdtsHeader(const uint8_t* data, AdtsHeaderFields* header);

/// Whether the four bytes of `code` (big-endian) can begin an ADTS frame: the sync word, layer 0, and the private,
/// original/copy, home and copyright bits clear.
bool IsAdtsHeader(uint32_t code);
/// The offset of the first ADTS header that lies wholly in the bytes, or -1.
int64_t FindAdtsSync(const uint8_t* data, uint64_t length);

/// The frames read back by index come with their header.
class CAACFile : public CIndexedAudioFile {
public:
    /// 0; 6 for no file or a last frame cut short (the frames before it are indexed), 9 when no ADTS frame is
    /// found, 11 when the file cannot be opened again for reading frames, 13 when memory runs out.
    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override;

private:
    /// Makes the window hold at least `need` bytes from `position`, or all that is left of the file.
    void Load(uint64_t position, uint32_t need);
    /// Moves `position` to the next ADTS header at or after it; false at the end of the file.
    bool FindFirstFrame(uint64_t* position);
    uint32_t ParseFrames(uint64_t position);

    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
    uint32_t m_filled = 0;
    uint64_t m_elapsed = 0; ///< Samples × 1000, so that the timestamps carry their fraction.
};

} // namespace Korvel::Sievra

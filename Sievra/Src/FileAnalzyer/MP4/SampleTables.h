// The readers of an MP4 sample table: each parses one box held in memory into an array and then hands its entries
// out one at a time, in step with the other tables of its track. Also the byte helpers that the MP4 readers share
// with the other readers of AAC and AVC data: length prefixes to start codes, and the ADTS header built from an
// AudioSpecificConfig.
#pragma once

#include "LogicData.h"
#include "Sievra/SievraTypes.h"
#include "common/ByteReader.h"

#include <cstdint>
#include <memory>

namespace Korvel::Sievra {

/// Rewrites the 4-byte big-endian NAL lengths between `start` and `end` into 00 00 00 01, stopping at a length
/// that is 0 or runs past the end.
void LengthPrefixToStartCode(uint8_t* start, uint8_t* end);

/// The 7-byte ADTS header of an AAC frame of `payloadLength` bytes, from the first two bytes of its
/// AudioSpecificConfig. -1 without a configuration of two bytes, or when the frame's length does not fit the
/// header's 13 bits; nothing is written then.
int32_t BuildAdtsHeader(const uint8_t* config, int32_t configLength, uint32_t payloadLength, uint8_t* out);

/// What a table reader's Parse made of its box: the bytes consumed (the box, cut to what was there; all that was
/// there when the box was refused), and whether the reader took the box.
struct TableParse {
    uint32_t consumed = 0;
    bool taken = false;

    static constexpr TableParse Taken(uint32_t consumed) { return {consumed, true}; }
    static constexpr TableParse Refused(uint32_t consumed) { return {consumed, false}; }
    bool operator==(const TableParse&) const = default;
};

/// Chunk offsets: `stco` (32-bit) or `co64`.
class CStcoBox {
public:
    TableParse Parse(const uint8_t* data, uint32_t length);
    /// The next chunk's offset; all ones at the end.
    uint64_t GetCurItem();
    uint32_t GetEntryCount() const { return m_count; }

private:
    std::unique_ptr<uint64_t[]> m_lsEntry;
    uint32_t m_count = 0;
    uint32_t m_cursor = 0;
};

/// Sample sizes.
class CStszBox {
public:
    TableParse Parse(const uint8_t* data, uint32_t length);
    /// The next sample's size; 0xFFFFFFFF at the end.
    uint32_t GetCurItem();
    uint32_t GetSampleCount() const { return m_count; }
    uint32_t GetMaxSampleSize() const { return m_largest; }
    /// A constant sample size comes with a count that no table backs: it is held to the samples that `bytes`
    /// can hold.
    void HoldCountTo(uint64_t bytes);

private:
    std::unique_ptr<uint32_t[]> m_lsEntry;
    uint32_t m_constantSize = 0;
    uint32_t m_count = 0;
    uint32_t m_cursor = 0;
    uint32_t m_largest = 0;
};

/// Samples per chunk.
class CStscBox {
public:
    TableParse Parse(const uint8_t* data, uint32_t length);
    /// The sample count of the next chunk, once per chunk; 0xFFFFFFFF without a table.
    uint32_t GetCurItem();
    /// The sample's position in its chunk, once per sample.
    uint32_t GetSampleIndexInChunk();

private:
    struct Entry {
        uint32_t runLength; ///< Chunks covered; all ones for the last entry.
        uint32_t samplesPerChunk;
        uint32_t descriptionIndex;
    };
    std::unique_ptr<Entry[]> m_lsEntry;
    uint32_t m_count = 0;
    uint32_t m_entry = 0;
    uint32_t m_chunkInRun = 0;
    uint32_t m_chunks = 0;
    uint32_t m_sampleInChunk = 0;
    uint32_t m_chunkSamples = 0;
};

/// Sync samples, numbered from 1.
class CStssBox {
public:
    TableParse Parse(const uint8_t* data, uint32_t length);
    /// The next sync sample number; 0 when none is left.
    uint32_t GetCurItem();
    uint32_t GetEntryCount() const { return m_count; }

private:
    std::unique_ptr<uint32_t[]> m_lsEntry;
    uint32_t m_count = 0;
    uint32_t m_cursor = 0;
};

/// Decode-time deltas.
class CSttsBox {
public:
    TableParse Parse(const uint8_t* data, uint32_t length);
    /// The next sample's delta, once per sample; -1 past the end.
    int32_t GetCurItem();
    /// The summed deltas of samples first .. end - 1 (numbered from 1); -1 for an empty range.
    int64_t GetDurationByIndex(uint32_t first, uint32_t end);
    uint32_t GetSampleCount() const { return m_totalSamples; }
    uint32_t GetTotalDuration() const { return m_totalDuration; }

private:
    struct Entry {
        uint32_t count;
        uint32_t delta;
    };
    /// The summed deltas of samples 1 .. k; k is clamped to the samples the table covers.
    uint64_t DurationBefore(uint64_t k) const;

    std::unique_ptr<Entry[]> m_lsEntry;
    /// Per entry, the samples and the duration of the entries before it, so that a duration is a binary search.
    std::unique_ptr<uint64_t[]> m_samplesBefore;
    std::unique_ptr<uint64_t[]> m_durationBefore;
    uint32_t m_count = 0;
    uint32_t m_totalSamples = 0;
    uint32_t m_totalDuration = 0;
    uint32_t m_entry = 0;
    uint32_t m_sampleInEntry = 0;
    uint32_t m_handedOut = 0;
};

/// Composition offsets: how far each sample is shown after it is decoded. Read by sample number rather than by a
/// cursor, so that the first samples can be looked at before the track is read.
class CCttsBox {
public:
    TableParse Parse(const uint8_t* data, uint32_t length);
    /// The offset of sample `number` (from 1), in the track's time scale; 0 past the table or without one. Taken
    /// as signed in both versions of the box: writers put negative offsets into version 0 as well.
    int32_t GetOffset(uint32_t number) const;

private:
    struct Entry {
        uint32_t count;
        int32_t offset;
    };
    std::unique_ptr<Entry[]> m_lsEntry;
    /// Per entry, the samples of the entries before it.
    std::unique_ptr<uint64_t[]> m_samplesBefore;
    uint32_t m_count = 0;
};

/// What an esds box says.
struct EsdsInfo {
    uint32_t configLength = 0;
    const uint8_t* config = nullptr;
    uint8_t objectType = 0;
};

/// The sample description: the codec of the first sample entry, its picture or sound parameters and its codec
/// configuration (Annex-B parameter sets for H.264 and H.265, the DecoderSpecificInfo of an esds otherwise).
class CStsdBox {
public:
    CStsdBox();
    TableParse Parse(const uint8_t* data, uint32_t length, int32_t trackType);
    uint32_t GetEncodeType() const { return m_encodeType; }
    const uint8_t* GetCodecData() const { return m_config.Size() ? m_config.Data() : nullptr; }
    uint32_t GetCodecLength() const { return m_config.Size(); }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetSampleRate() const { return m_sampleRate; }
    uint32_t GetBitsPerSample() const { return m_bitsPerSample; }
    uint32_t GetChannels() const { return m_channels; }

    int32_t GetHideInfo(const uint8_t* data, uint32_t length);
    int32_t GetESDSInfo(const uint8_t* data, EsdsInfo* out, uint32_t limit);
    int32_t GetAVCCInfo(const uint8_t* data, uint32_t length);
    int32_t GetHVCCInfo(const uint8_t* data, uint32_t length);

private:
    /// Appends 00 00 00 01 and the NAL of the 16-bit length `in` is at; false when it runs past the reader's bytes.
    bool AppendNal(ByteReader& in, const char* lostMessage);

    uint32_t m_encodeType = 0;
    int32_t m_trackType = -1;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bitsPerSample = 0;
    uint32_t m_channels = 0;
    CLinearBuffer m_config;
};

uint32_t VideoFourccToEncodeType(uint32_t fourcc);
uint32_t AudioFourccToEncodeType(uint32_t fourcc);
uint32_t WaveTagToEncodeType(uint32_t tag);
uint32_t AudioObjectTypeToEncodeType(uint8_t objectType);
uint32_t VideoObjectTypeToEncodeType(uint8_t objectType);

} // namespace Korvel::Sievra

// Whole program-stream files: indexed through the program-stream analyzer; a frame fetched by its index is read
// again from the file, and its payload taken again from the PES packets of its kind.
#pragma once

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"

#include <mutex>
#include <vector>

namespace Korvel::Sievra {

/// Which audio PES to take: the one of this payload length and time.
struct AudioMatch {
    uint32_t length;    ///< 0: any
    uint32_t timestamp; ///< ms, the PTS / 90
};

/// Video: the payloads of every video PES in `span`. Audio: the payload of the first audio PES, or of the first
/// that `match` describes.
std::vector<uint8_t> ExtractPsPayload(ByteView span, uint32_t frameType, const AudioMatch* match = nullptr);

class CPSFile : public CFileParseBase {
public:
    CPSFile() : CFileParseBase(new (std::nothrow) CPSStream()) {}
    IStreamAnalzyer* CreateStreamAnalyzer() override { return new (std::nothrow) CPSStream(); }
    /// The frame's payload points into a buffer of this object, valid until the next fetch.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    /// How far from the recorded position an audio frame's PES is searched.
    static constexpr uint64_t kAudioWindow = 1u << 20;
    /// How far before its recorded position a frame's first PES is looked for.
    static constexpr uint64_t kLookBack = 65536;
    static constexpr uint64_t kMaxFetch = 0x500000;

    std::mutex m_fetch;
    std::vector<uint8_t> m_payload;
};

} // namespace Korvel::Sievra

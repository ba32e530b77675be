// Whole transport-stream files: indexed through the transport-stream analyzer; a frame fetched by its index is
// read again from the file, and its payload taken again from the packets of its own PID.
#pragma once

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"

#include <mutex>
#include <vector>

namespace Korvel::Sievra {

/// The payload of the first PES of `frameType` in `span`: the packets of its PID up to the PID's next PES.
/// `complete` tells whether that next PES was found within the span.
std::vector<uint8_t> ExtractTsPayload(ByteView span, uint32_t frameType, bool* complete = nullptr);

class CTSFile : public CFileParseBase {
public:
    CTSFile() : CFileParseBase(new (std::nothrow) CTSStream()) {}
    IStreamAnalzyer* CreateStreamAnalyzer() override { return new (std::nothrow) CTSStream(); }
    /// The frame's payload points into a buffer of this object, valid until the next fetch.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    static constexpr uint64_t kFetchStep = 65536;
    static constexpr uint64_t kMaxFetch = 0x500000;

    std::mutex m_fetch;
    std::vector<uint8_t> m_payload;
};

} // namespace Korvel::Sievra

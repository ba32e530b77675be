// AVI files, parsed through the AVI stream analyzer. Every intact frame is indexed, whatever the pass; AAC audio,
// which the file holds without ADTS headers, is read back behind the header that the analyzer gave the first one.
#pragma once

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"

#include <array>
#include <optional>
#include <vector>

namespace Korvel::Sievra {

class CAVIFile : public CFileParseBase {
public:
    CAVIFile();

    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override;
    /// As the base class; an AAC frame comes back behind its ADTS header, with the length that was indexed.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    IStreamAnalzyer* CreateStreamAnalyzer() override;

private:
    std::optional<std::array<uint8_t, 7>> m_adtsTemplate;
    std::vector<uint8_t> m_rebuilt;
};

} // namespace Korvel::Sievra

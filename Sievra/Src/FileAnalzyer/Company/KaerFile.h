// Kaer recorder files, parsed through the Kaer stream analyzer. A frame read back by index is its blocks as
// stored followed by the payload joined again from those blocks.
#pragma once

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"

#include <vector>

namespace Korvel::Sievra {

class CKaerFile : public CFileParseBase {
public:
    CKaerFile();

    /// 0; 6 for null records or an empty frame; the index's code; 13 when the frame cannot be read.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    IStreamAnalzyer* CreateStreamAnalyzer() override;

private:
    /// Appends the payloads of the frame's blocks, as far as they share the first block's frame number.
    void Reassemble(const uint8_t* data, uint32_t length, bool audio);

    std::vector<uint8_t> m_output;
};

} // namespace Korvel::Sievra

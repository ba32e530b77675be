// FLV files, parsed through the FLV stream analyzer. Frames read back by index are cut from their tag again and
// given the form the analyzer gave them: Annex B H.264 with the parameter sets in front of key frames that lack
// them, and AAC behind an ADTS header.
#pragma once

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"

#include <array>
#include <vector>

namespace Korvel::Sievra {

class CFLVFile : public CFileParseBase {
public:
    CFLVFile();

    /// 0; 6 for null records or a tag whose contents do not fit its size; 13 without an analyzer or when the tag
    /// cannot be read whole.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    IStreamAnalzyer* CreateStreamAnalyzer() override;

private:
    /// Appends the NAL units of the tag's AVC data behind start codes; false when a length does not fit. A key
    /// frame without parameter sets of its own gets the stream's in front.
    bool ConvertAvc(const uint8_t* tag, uint32_t dataSize, bool key);
    bool ConvertAvcKeyFrame(const uint8_t* tag, uint32_t dataSize) { return ConvertAvc(tag, dataSize, true); }
    bool ConvertAvcFrame(const uint8_t* tag, uint32_t dataSize) { return ConvertAvc(tag, dataSize, false); }
    void HandOut(FrameInfo* frame);

    std::vector<uint8_t> m_read;
    std::vector<uint8_t> m_output;
    bool m_annexB = false;
    bool m_configurationPending = true;
    std::array<uint8_t, 3> m_aacConfiguration{};
};

} // namespace Korvel::Sievra

// MP4 and QuickTime files. The writer is made at each open, because in multi mode a change of the video's key-frame
// configuration closes the file and starts the next one.
#pragma once

#include "Converter.h"

#include <string>

namespace Korvel::Remuxo {

class CMP4Transmux final : public CConverter {
public:
    explicit CMP4Transmux(uint32_t targetType);

    uint32_t GetType() override { return 3; }
    /// `mode` is the length that the writer keeps free before the header.
    int32_t Open(const char* path, uint32_t mode) override;
    int32_t SetMultiMode(int32_t value) override;
    int32_t SetConvertRateReset(int32_t value) override;
    int32_t SetParam(const char* key, int64_t value) override;
    int32_t CreateTailer() override;
    int32_t GetFileCount() override { return int32_t(m_fileCount); }

private:
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
    bool OutputPieces(std::span<const Wrapton::WTOutputPiece> pieces, uint64_t offset) override;
    int32_t ConvertVideo(Sievra::QZ_FRAME_INFO& frame);
    int32_t ConvertAudio(Sievra::QZ_FRAME_INFO& frame);
    bool MatchesLastKeyFrame(const Sievra::QZ_FRAME_INFO& frame) const;
    void FlushAudio() override
    {
        WriteFlushed(m_audio[0], &m_timer);
        WriteFlushed(m_audio[1], &m_timer);
    }

    std::string m_stem;
    std::string m_extension;
    Sievra::QZ_FRAME_INFO m_lastKeyFrame{};
    uint32_t m_packageType;
    uint32_t m_fileCount = 0;
    uint64_t m_multiMode = 0;
    uint32_t m_preHeaderLength = 0;
    CAudioTrans m_audio[2];
    uint32_t m_setAudioEncode = 0;
    CCalcuTime m_timer;
    bool m_rateReset = false;
    bool m_firstKeyFrameDone = false;
    bool m_stampsByFrameRate = false;
    uint32_t m_baseTime = 0;
    uint32_t m_displayAngle = 0;
};

} // namespace Korvel::Remuxo

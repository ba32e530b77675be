// FLV: tags of audio, video and script data behind an 11-byte tag header. AVC tags become Annex B access units,
// with the parameter sets of the last sequence header in front of key frames that lack them; raw AAC becomes ADTS.
#pragma once

#include "ESParse/ESParser.h"
#include "StreamAnalyzer.h"

#include <array>
#include <memory>
#include <vector>

namespace Korvel::Sievra {

class CFlvStream : public CStreamParseBase {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_FLV; }
    const std::vector<uint8_t>& ParameterSets() const { return m_parameterSets; }
    void Reset() override
    {
        m_helper.Reset();
        m_annexB = false;
    }

    std::array<uint8_t, 3> AacConfiguration() const { return {m_aacObjectType, m_aacRateIndex, m_aacChannels}; }

protected:
    bool IsSyncCode(uint32_t code) override { return IsFrameBoundary(code); }
    /// False when the tag is not all there yet.
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool IsFrameBoundary(uint32_t code) override
    {
        return ((code >> 24) == 8 || (code >> 24) == 9) && (code & 0xFFFFFF) != 0;
    }

private:
    /// `owned` is the same body when the buffer lets it be rewritten in place, else null.
    void VideoTag(const uint8_t* body, uint8_t* owned, uint32_t size, uint32_t timestamp, FrameInfo* frame);
    void AudioTag(const uint8_t* body, uint32_t size, FrameInfo* frame);
    void ScriptTag(const uint8_t* body, uint32_t size);
    void AvcConfiguration(ByteView data);
    /// Puts the AVC units of `data` behind start codes, into m_frame or, when nothing goes in front of them and
    /// `owned` (the same bytes, writable) is given, where they lie; false when a length does not fit. Sets
    /// m_unit to the units.
    bool AccessUnit(ByteView data, uint8_t* owned, bool key);
    /// Keeps the frame built in m_frame for the caller, points `frame` at it and returns its length.
    uint32_t Keep(FrameInfo* frame);

    CFrameHelper m_helper;
    std::unique_ptr<CESParser> m_parser;
    std::vector<uint8_t> m_parameterSets;
    std::vector<uint8_t> m_frame;
    ByteView m_unit; ///< The access unit last built, in m_frame or in the buffer.
    std::vector<std::vector<uint8_t>> m_copies;
    size_t m_kept = 0; ///< Copies in use by the frames of this parse call.
    uint32_t m_avcPacketType = 0;
    uint8_t m_aacObjectType = 0;
    uint8_t m_aacRateIndex = 0;
    uint8_t m_aacChannels = 0;
    bool m_annexB = false;
    uint32_t m_defaultFrameRate = 25;
};

} // namespace Korvel::Sievra

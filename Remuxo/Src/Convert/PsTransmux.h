// Program streams and their customer variants. Video carries its wall-clock time and a sequence-gap mark; audio
// becomes what each variant takes, and one variant keeps two audio channels, each with its own re-encoder.
#pragma once

#include "Converter.h"
#include "common/DebugDump.h"

namespace Korvel::Remuxo {

class CPSTransmux final : public CConverter {
public:
    explicit CPSTransmux(uint32_t targetType);

    int32_t Open(CTransmuxContext& context, uint32_t mode) override;
    int32_t Open(const char* path, uint32_t mode) override;
    /// A null callback is refused with -1.
    int32_t SetCallback(RX_PosCallback callback, void* user) override;
    int32_t SetParam(const char* key, int64_t value) override;
    int32_t CreateTailer() override;
    int32_t SetDebugDump(uint64_t handle, const char* directory, uint32_t kind, int32_t limit) override;

private:
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
    void FlushAudio() override
    {
        WriteFlushed(m_audio[0], &m_timer);
        WriteFlushed(m_audio[1], &m_timer);
    }
    int32_t ConvertVideo(Sievra::QZ_FRAME_INFO& frame);
    int32_t ConvertAudio(Sievra::QZ_FRAME_INFO& frame);
    int32_t ConvertTwoChannels(Wrapton::WTFrameInfo& base, Sievra::QZ_FRAME_INFO& frame, CAudioTrans& trans);
    int32_t ConvertG711Only(Wrapton::WTFrameInfo& base, Sievra::QZ_FRAME_INFO& frame);
    int32_t WriteHeader();

    int64_t m_lastAudioSequence = 0;
    int64_t m_lastVideoSequence = 0;
    uint32_t m_targetBitrate = 0;
    uint32_t m_firstChannel = 0;
    bool m_firstChannelTaken = false;
    bool m_dump = false;
    CAudioTrans m_audio[2];
    uint32_t m_setAudioEncode = 0;
    CCalcuTime m_timer{true}; ///< The writer takes no edit: the sound's stamps skip its encoder's delay.
    CDbgStreamSave m_outputDump;
};

} // namespace Korvel::Remuxo

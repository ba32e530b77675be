// What every converter shares: the writer and its callbacks, the caller's sinks, the mapping of parsed frames to the
// packaging library's frame records, the audio channel lock and the checked write of the target file. Each converter
// class holds only what differs.
#pragma once

#include "../AudioTrans/AudioTrans.h"
#include "../Transmux.h"
#include "../TransmuxContext.h"
#include "CalcuTime.h"
#include "Wrapton/Wrapton.h"

#include <cstdint>
#include <string>

namespace Korvel::Remuxo {

/// How a converter's writer hands back its output.
struct WriterOptions {
    bool allocate = false; ///< Heap allocate and release callbacks; otherwise the writer's own buffers.
    bool extended = false; ///< The extended output callback, with a description of the frame.
};

class CConverter : public ITransmux {
public:
    ~CConverter() override;

    /// Clears the frame's write failure, converts it, and answers kTransmuxStop when output could not be written.
    int32_t Transmux(uint8_t* output, int32_t* outputLength, Sievra::QZ_FRAME_INFO* frame) final;
    uint32_t GetType() override { return m_targetType; }
    /// A null callback is ignored.
    int32_t SetCallback(RX_PosCallback callback, void* user) override;
    int32_t GetBackup(void* record) override;
    /// A null callback is ignored.
    int32_t SetExceptionProc(ExceptionCallback callback, void* user) override;
    bool WriteFailed() const override { return m_writeFailed; }
    bool WroteFrame() const override { return m_wroteFrame; }

protected:
    explicit CConverter(uint32_t targetType) : m_targetType(targetType) {}

    /// One frame; `frame` is never null.
    virtual int32_t Convert(Sievra::QZ_FRAME_INFO& frame) = 0;
    /// Every chunk that the writer produces; `description` is null through the plain callback.
    virtual void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) = 0;
    /// A chunk as pieces, at an absolute position: false leaves it to the writer to join them and call Output.
    virtual bool OutputPieces(std::span<const Wrapton::WTOutputPiece>, uint64_t) { return false; }

    /// Makes the writer for the package type; none when the packaging library has no writer for it.
    void MakeWriter(uint32_t packageType, WriterOptions options);
    void DestroyWriter();

    void TakeDataCallbacks(const CTransmuxContext& context);
    void TakePositionedCallbacks(const CTransmuxContext& context);
    /// Stores the path and opens it for writing, closing an open target first.
    bool OpenTarget(const char* path);
    /// The tail and the close: kTransmuxStop when either failed, else 0. Everything is released either way.
    int32_t FinishTarget();
    /// Seeks to the chunk's place and writes it. A failed seek or a short write is a write failure.
    bool WriteTarget(const Wrapton::WTOutputInfo& chunk);
    bool WriteTarget(std::span<const Wrapton::WTOutputPiece> pieces, uint64_t offset);
    /// Hands the record to the writer; a frame that it takes counts as written (see CountWritten).
    uint32_t InputFrame(const Wrapton::WTFrameInfo& record)
    {
        const uint32_t answer = Wrapton::WT_InputFrame(m_writer, &record);
        if (answer == Wrapton::WT_OK)
            CountWritten(record.frameType, record.subType);
        return answer;
    }
    /// A frame that reached the output. For a writer that begins with a video key frame, nothing before the first
    /// one counts: the writer drops it and still answers that it took it.
    void CountWritten(uint32_t frameType, uint32_t subType)
    {
        if (frameType == kFrameVideo && IsKeyOrJpegSubType(subType))
            m_keyFrameWritten = true;
        if (!m_beginsWithKeyFrame || m_keyFrameWritten)
            m_wroteFrame = true;
    }
    /// The re-encoder brings the frame to `target` and writes it itself.
    int32_t SetAudio(CAudioTrans& trans, uint32_t target, Sievra::QZ_FRAME_INFO& frame, uint32_t time)
    {
        const int32_t result = trans.UserSetAudio(m_writer, target, frame, time);
        if (result == kTransOk)
            CountWritten(kFrameAudio, 0);
        return result;
    }
    /// Tells the job of a failure while the conversion goes on, where it gave an exception callback.
    void Raise(int32_t code)
    {
        if (m_exception)
            m_exception(code, m_exceptionUser);
    }
    /// Marks the output of the current frame as lost.
    void FailWrite() { m_writeFailed = m_frameWriteFailed = true; }

    /// The frame callback with a description built from the writer's; `withDate` adds the date bytes of the KAV
    /// writer's descriptions.
    void SendToFrameCallback(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description,
                             bool withDate = false);
    void SendToPositioned(const Wrapton::WTOutputInfo& chunk, bool offset32 = false)
    {
        m_positioned(chunk.data, chunk.length, offset32 ? chunk.offset32 : chunk.offset, int32_t(chunk.offsetType),
                     m_user);
    }

    /// Appends the chunk to a file of the working directory, for the "write_enable" dumps; failures are ignored.
    static void AppendToDump(const char* name, const Wrapton::WTOutputInfo& chunk);

    /// False for an audio frame of another channel index than the first audio frame's.
    bool PassesChannelLock(const Sievra::QZ_FRAME_INFO& frame);

    static Wrapton::WTFrameInfo VideoRecord(const Sievra::QZ_FRAME_INFO& frame);
    /// Size, frame type 2, body, encode type, sample rate, bits per sample and channels.
    static Wrapton::WTFrameInfo AudioRecord(const Sievra::QZ_FRAME_INFO& frame);
    /// The frame's date as local seconds since 1970; 0 for a frame without a date.
    static uint32_t LocalSeconds(const Sievra::QZ_TIME& time);

    /// Writes each re-encoded piece as a copy of `base` with its own bytes, and the rewritten frame's encode type,
    /// rate, depth and channels. `stamp`(record, index) may complete each record. The answer of the last write, or
    /// `none` when there was no piece.
    template <typename Stamp>
    int32_t WriteEncoded(const Wrapton::WTFrameInfo& base, Sievra::QZ_FRAME_INFO& frame, const AudioOut& out,
                         int32_t none, Stamp stamp)
    {
        const uint8_t* body = frame.body;
        const uint32_t length = frame.bodyLength;
        return ForEachEncodedFrame(body, length, out, none, [&](const uint8_t* data, uint32_t size, int32_t index) {
            Wrapton::WTFrameInfo record = base;
            record.size = sizeof record;
            record.frameType = kFrameAudio;
            record.data = data;
            record.length = size;
            record.encodeType = frame.encodeType;
            record.samplesPerSec = frame.samplesPerSec;
            record.bitsPerSample = frame.bitsPerSample;
            record.channels = frame.channels;
            record.audioTracks = frame.totalChannels;
            record.audioTrackIndex = frame.currentChannel;
            frame.bodyLength = size;
            stamp(record, index);
            return int32_t(InputFrame(record));
        });
    }
    int32_t WriteEncoded(const Wrapton::WTFrameInfo& base, Sievra::QZ_FRAME_INFO& frame, const AudioOut& out,
                         int32_t none)
    {
        return WriteEncoded(base, frame, out, none, [](Wrapton::WTFrameInfo&, int32_t) {});
    }
    /// Re-encodes the frame (after selecting `codecKey`, when given) and writes the pieces, stamped by `timer` when
    /// it has seen time stamps on that channel. The re-encoder's failure code, or the answer of the last write.
    int32_t WriteReencoded(CAudioTrans& trans, CCalcuTime* timer, const Wrapton::WTFrameInfo& base,
                           Sievra::QZ_FRAME_INFO& frame, const char* codecKey);
    /// Writes the pieces that `input` became in `frame` and `out`, stamped by `timer` when it has seen time stamps
    /// on that channel. The answer of the last write.
    int32_t WriteStamped(CCalcuTime& timer, const Wrapton::WTFrameInfo& base, const Sievra::QZ_FRAME_INFO& input,
                         Sievra::QZ_FRAME_INFO& frame, const AudioOut& out, uint32_t encoderDelayMs);
    /// At the end of the input: writes what `trans` still holds as the last pieces of its channel, stamped after the
    /// channel's last piece when `timer` stamps it. The re-encoder's failure code, or the answer of the last write;
    /// 0 when nothing was held.
    int32_t WriteFlushed(CAudioTrans& trans, CCalcuTime* timer = nullptr);
    /// Called by FinishTarget before the tail: the audio that the re-encoders still hold goes out.
    virtual void FlushAudio() {}
    /// The record that re-encoded pieces start from: it says how much priming the encoder put in front of the sound.
    static Wrapton::WTFrameInfo PrimedRecord(const CAudioTrans& trans)
    {
        Wrapton::WTFrameInfo record{};
        record.primingSamples = uint16_t(trans.EncoderDelaySamples());
        return record;
    }
    /// One piece: the frame's whole body.
    static AudioOut WholeFrame(const Sievra::QZ_FRAME_INFO& frame)
    {
        AudioOut out{};
        out.framenum = 1;
        out.framelen[0] = frame.bodyLength;
        return out;
    }

    const uint32_t m_targetType;
    /// The writer drops every frame before the first video key frame (the file writers that need a picture first).
    bool m_beginsWithKeyFrame = false;
    Wrapton::WTHandle m_writer = nullptr;
    std::string m_path;
    CRXFile m_file;
    std::vector<Platform::CLfsFile::Piece> m_filePieces;
    RX_DataCallback m_data = nullptr;
    RX_FrameCallback m_frame = nullptr;
    RX_PosCallback m_positioned = nullptr;
    void* m_user = nullptr;

private:
    static int OnOutput(Wrapton::WTOutputInfo* chunk, void* user);
    static int OnOutputEx(Wrapton::WTOutputInfo* chunk, void* description, void* user);
    static int OnOutputPieces(const Wrapton::WTOutputPiece* pieces, uint32_t count, uint64_t offset, void* user);

    ExceptionCallback m_exception = nullptr;
    void* m_exceptionUser = nullptr;
    bool m_writeFailed = false;
    bool m_frameWriteFailed = false;
    bool m_keyFrameWritten = false;
    bool m_wroteFrame = false;
    uint32_t m_lockedChannel = 0;
    bool m_channelLocked = false;
};

} // namespace Korvel::Remuxo

// The AAC-LC frame decoder: ADTS and ADIF headers, or raw blocks with parameters from the caller, each raw data
// block decoded into 1024 interleaved 16-bit samples per channel. Mono and stereo only.
#pragma once

#include "ChannelStream.h"
#include "common/Bytes.h"

namespace Korvel::AudioCodec::Aac {

constexpr size_t kMaxChannels = 2;

struct aacDecFrameInfo {
    int32_t bitRate = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t outputSampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t samplesPerBlock = 0;
    int32_t profile = 0;
    int32_t tnsUsed = 0;
    int32_t pnsUsed = 0;
};

/// The offset of the first 12 one bits that start at a byte (FF F0..FF), or -1.
int AAC_DEC_SeekSync(ByteView bytes);

/// The decoder state of one stream: its format, headers and channel information, and each channel's history.
class aacDecState {
public:
    /// Decodes the next raw data block of `bytesLeft` bytes at `input` into NumChannels × 1024 samples at `pcm`.
    /// On success both move past the block; on failure they stay, and SyncOffset() tells how many bytes before the
    /// frame the sync search skipped.
    Result AAC_DEC_DecodeFrame(const uint8_t*& input, int32_t& bytesLeft, int16_t* pcm);

    aacDecFrameInfo AAC_DEC_GetFrameInfo() const;
    /// Raw blocks from now on, with the parameters of `info`, or those of the last header when `keepLast` is set.
    Result AAC_DEC_SetRawParams(bool keepLast, const aacDecFrameInfo& info);
    /// Forgets the block in progress and the overlap of every channel.
    void AAC_DEC_Flush();

    int32_t SyncOffset() const { return m_syncOffset; }
    int32_t FrameCount() const { return m_frameCount; }

private:
    enum class Format { Unknown, Adts, Adif, Raw };

    Result ReadAdtsHeader(ByteView bytes, size_t& headerSize);
    Result ReadAdifHeader(CBitReader& in);
    Result DecodeBlock(ByteView bytes, int16_t* pcm, size_t& used);
    Result DecodeSingle(CBitReader& in, int16_t* pcm, size_t outputChannel);
    Result DecodePair(CBitReader& in, int16_t* pcm, size_t outputChannel);
    void Output(ChannelStream& channel, int16_t* pcm, size_t outputChannel);

    Format m_format = Format::Unknown;
    int32_t m_blocksLeft = 0;     ///< Raw data blocks of the current ADTS frame not yet decoded.
    int32_t m_frameBytesLeft = 0; ///< Bytes of the current ADTS frame after its header not yet decoded.
    int32_t m_channelCount = 0;
    /// The ADTS header leaves the channels to a program config element in the blocks.
    bool m_channelsFromProgram = false;
    int32_t m_programChannels = 0; ///< Of the last program config element.
    int32_t m_sampleRate = 0;
    StreamContext m_context;
    bool m_tnsUsed = false;
    bool m_pnsUsed = false;
    int32_t m_frameCount = 0;
    int32_t m_syncOffset = 0;

    std::array<ChannelStream, 2> m_channels;
    unsigned m_msMaskPresent = 0;
    std::array<bool, kMaxGroupBands> m_msUsed = {};
    std::array<ChannelHistory, kMaxChannels> m_history;
    uint32_t m_noiseSeed = 0;
};

} // namespace Korvel::AudioCodec::Aac

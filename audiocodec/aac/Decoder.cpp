/*
 * Turns AAC input into interleaved 16-bit PCM, one raw data block per call to AAC_DEC_DecodeFrame.
 * The first call settles whether the stream is ADTS or ADIF, unless AAC_DEC_SetRawParams has
 * already chosen raw blocks, and the header readers fill in the rate, profile and channel count
 * that later stages share. DecodeBlock walks the elements of a block and hands audio to
 * DecodeSingle or DecodePair, which read the spectra, apply the stereo and noise tools and finish
 * in Output. The two ChannelStream objects are working space reused by each element, whereas the
 * histories belong to output channels and carry over between blocks.
 */
#include "Decoder.h"

#include "BandTables.h"

#include <algorithm>

namespace Korvel::AudioCodec::Aac {

namespace {

// The values are the 3-bit ids that DecodeBlock reads, from kSingle as 0 to kEnd as 7, so the
// order must stay as it is.
enum ElementId : unsigned { kSingle, kPair, kCoupling, kLfe, kData, kProgramConfig, kFill, kEnd };

constexpr size_t kAdtsFixedHeader = 7;
constexpr size_t kAdtsCrcBytes = 2;
// An exclusive bound: the 4-bit index can hold 0 to 15, and both header readers refuse 12 and
// above.
constexpr unsigned kSampleRateIndices = 12;
constexpr uint32_t kAdifTag = FourCC("ADIF");

/// Channels by channel_configuration 1..7; 0 means the header does not say.
constexpr int kConfigurationChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

struct ProgramConfig {
    unsigned objectType = 0;
    unsigned rateIndex = 0;
    unsigned channels = 0;
    unsigned couplingElements = 0;
};

/// Reads a program config element over; what it tells is only used in ADIF headers.
ProgramConfig ReadProgramConfig(CBitReader& in)
{
    ProgramConfig config;
    in.SkipBits(4); // element_instance_tag
    config.objectType = in.GetBits(2);
    config.rateIndex = in.GetBits(4);
    // Each declarator is finished before the next one starts, so the counts are read in stream
    // order. As arguments of a single call they could be read in any order.
    const unsigned front = in.GetBits(4), side = in.GetBits(4), back = in.GetBits(4);
    const unsigned lfe = in.GetBits(2), data = in.GetBits(3);
    config.couplingElements = in.GetBits(4);
    // Three optional fields, each a presence flag followed by 4, 4 and 3 bits.
    for (unsigned mixdownBits : {4, 4, 3})
        if (in.GetFlag())
            in.SkipBits(mixdownBits);
    // Each entry is a pair flag and a 4-bit tag. Two front entries with flags 0 and 1 give 1 + 2 =
    // 3 channels.
    for (unsigned i = 0; i < front + side + back; ++i)
        config.channels += in.GetFlag() ? 2 : 1, in.SkipBits(4);
    config.channels += lfe;
    // Low-frequency and data entries take 4 bits each and coupling entries 5, so one, one and two
    // of them skip 8 + 10 = 18 bits.
    in.SkipBits(4 * (lfe + data) + 5 * config.couplingElements);
    in.AlignToByte();
    in.SkipBits(8 * in.GetBits(8)); // the comment
    return config;
}

} // namespace

int AAC_DEC_SeekSync(ByteView bytes)
{
    // The last byte is left out of the search because a match needs the byte after it. In 00 FF 12
    // FF F1 the FF at 1 fails on 12, the search resumes at 2, and the result is 3.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        const auto* found = static_cast<const uint8_t*>(std::memchr(&bytes[i], 0xFF, bytes.size() - 1 - i));
        if (!found)
            return -1;
        i = size_t(found - bytes.data());
        if ((bytes[i + 1] & 0xF0) == 0xF0)
            return int(i);
    }
    return -1;
}

Result aacDecState::ReadAdtsHeader(ByteView bytes, size_t& headerSize)
{
    // The fields read below add up to 56 bits, the 7 bytes of kAdtsFixedHeader, which the caller
    // has checked are there.
    CBitReader in(bytes);
    if (in.GetBits(12) != 0xFFF)
        return kBadAdtsHeader;
    in.SkipBits(1); // ID
    const unsigned layer = in.GetBits(2);
    const bool protectionAbsent = in.GetFlag();
    const int profile = int(in.GetBits(2));
    const unsigned rateIndex = in.GetBits(4);
    in.SkipBits(1); // private_bit
    const unsigned configuration = in.GetBits(3);
    in.SkipBits(4); // original_copy, home, copyright_identification_bit and _start
    const unsigned frameLength = in.GetBits(13);
    in.SkipBits(11); // adts_buffer_fullness
    // The field holds the number of blocks less one, so a frame has 1 to 4 blocks.
    const unsigned blocks = in.GetBits(2) + 1;
    // At most 1024 bytes per channel; without a configuration, at most two channels can decode.
    const unsigned maxLength = 1024 * (configuration ? configuration : kMaxChannels);
    if (layer != 0 || profile == kScalableRateProfile || rateIndex >= kSampleRateIndices || frameLength < 1 ||
        frameLength > maxLength)
        return kBadAdtsHeader;
    // The CRC, when there is one, counts as header, so the first block starts after 7 or 9 bytes.
    headerSize = kAdtsFixedHeader + (protectionAbsent ? 0 : kAdtsCrcBytes);
    // A frame is taken only when all of it is there, and nothing changes until then.
    if (frameLength > bytes.size())
        return kNeedMoreData;
    m_channelsFromProgram = configuration == 0;
    // A program config element from an earlier frame still counts here, so later frames need not
    // repeat it. Before the first one this gives 0, which AAC_DEC_DecodeFrame lets through.
    m_channelCount = m_channelsFromProgram ? m_programChannels : kConfigurationChannels[configuration];
    m_context.rateIndex = rateIndex;
    m_context.profile = profile;
    m_sampleRate = kSampleRates[rateIndex];
    m_blocksLeft = int32_t(blocks);
    // The frame length includes the header. The max keeps the unsigned subtraction from wrapping:
    // a length of 5 with a 7-byte header leaves 0 bytes.
    m_frameBytesLeft = int32_t(std::max<size_t>(frameLength, headerSize) - headerSize);
    return kOk;
}

Result aacDecState::ReadAdifHeader(CBitReader& in)
{
    if (in.GetBits(32) != kAdifTag)
        return kBadAdifHeader;
    if (in.GetFlag())
        in.SkipBits(72); // copyright_id
    in.SkipBits(2);      // original_copy, home
    const bool constantRate = !in.GetFlag();
    in.SkipBits(23); // bitrate
    const unsigned programs = in.GetBits(4) + 1;
    unsigned channels = 0, rateIndex = 0, objectType = 0;
    bool valid = true;
    for (unsigned i = 0; i < programs; ++i) {
        if (constantRate)
            in.SkipBits(20); // adif_buffer_fullness
        const ProgramConfig config = ReadProgramConfig(in);
        if (i == 0) {
            rateIndex = config.rateIndex;
            objectType = config.objectType;
        }
        // All programs must share the first one's rate, since only one rate is kept for the
        // stream; their channels are added up.
        valid &= config.objectType != 3 && config.couplingElements == 0 && config.rateIndex == rateIndex;
        channels += config.channels;
    }
    in.AlignToByte();
    // Tested before the values are judged, because fields read past the end of the input mean
    // nothing. The members are written only after both checks.
    if (!in.Ok())
        return kNeedMoreData;
    if (!valid || rateIndex >= kSampleRateIndices)
        return kBadAdifHeader;
    m_channelCount = int32_t(channels);
    m_context.rateIndex = rateIndex;
    m_context.profile = int(objectType);
    m_sampleRate = kSampleRates[rateIndex];
    return kOk;
}

Result aacDecState::AAC_DEC_DecodeFrame(const uint8_t*& input, int32_t& bytesLeft, int16_t* pcm)
{
    if (!input || bytesLeft < 0)
        return kNoDecoder;
    // The caller's pointer and count are left alone until the block has decoded, so every early
    // return leaves them unmoved.
    ByteView bytes(input, size_t(bytesLeft));
    size_t skipped = 0;
    m_syncOffset = 0;
    // Decided once and kept: later calls go straight to the branch of the chosen format.
    if (m_format == Format::Unknown) {
        if (bytes.size() < 4)
            return kNeedMoreData;
        if (LoadU32BE(bytes.data()) == kAdifTag) {
            CBitReader in(bytes);
            if (const Result result = ReadAdifHeader(in); result != kOk)
                return result;
            m_format = Format::Adif;
            // The header reader ends on a byte boundary, so the division is exact.
            skipped = in.GetBitPos() / 8;
        } else {
            m_format = Format::Adts;
        }
    }
    ByteView block = bytes.subspan(skipped);
    if (m_format == Format::Adts) {
        // Only the first block of a frame has a header before it; for the others `skipped` stays 0
        // and decoding goes on where the last block ended.
        if (m_blocksLeft == 0) {
            const int sync = AAC_DEC_SeekSync(bytes);
            if (sync < 0) {
                // A final FF may be the first half of a sync word.
                m_syncOffset = int32_t(bytes.size()) - (!bytes.empty() && bytes.back() == 0xFF ? 1 : 0);
                return kNeedMoreData;
            }
            m_syncOffset = sync;
            if (bytes.size() - size_t(sync) < kAdtsFixedHeader)
                return kNeedMoreData;
            size_t headerSize = 0;
            // A refused or incomplete header leaves m_blocksLeft at 0, so the next call searches
            // for a sync word again.
            if (const Result result = ReadAdtsHeader(bytes.subspan(size_t(sync)), headerSize); result != kOk)
                return result;
            skipped = size_t(sync) + headerSize;
        }
        block = Slice(bytes, skipped, size_t(m_frameBytesLeft));
        --m_blocksLeft;
    }
    // With the channels left to a program config element, the block may carry its first one.
    const bool unknownChannels = m_format == Format::Adts && m_channelsFromProgram && m_channelCount == 0;
    if ((m_channelCount != 1 && m_channelCount != 2) && !unknownChannels) {
        // Dropping the rest of the frame makes the next ADTS call look for a new header instead of
        // reading on from an unknown position.
        m_blocksLeft = 0;
        return kTooManyChannels;
    }
    size_t used = 0;
    const Result result = DecodeBlock(block, pcm, used);
    if (result != kOk) {
        m_blocksLeft = 0;
        return result;
    }
    if (m_format == Format::Adts)
        m_frameBytesLeft -= int32_t(std::min<size_t>(used, size_t(m_frameBytesLeft)));
    ++m_frameCount;
    // With a sync word at 3, a 7-byte header and a block of 200 bytes, `skipped` is 10 and the
    // input moves on by 210.
    input += skipped + used;
    bytesLeft -= int32_t(skipped + used);
    return kOk;
}

Result aacDecState::DecodeBlock(ByteView bytes, int16_t* pcm, size_t& used)
{
    CBitReader in(bytes);
    m_tnsUsed = m_pnsUsed = false;
    size_t channels = 0;
    for (;;) {
        const unsigned id = in.GetBits(3);
        Result result = kOk;
        switch (id) {
        case kSingle:
        case kLfe:
            // The element's tag must be 0, and its channels must fit the stream. While the count
            // is still 0, an audio element before any program config element fails here.
            if (in.GetBits(4) != 0 || channels + 1 > size_t(m_channelCount))
                return kBadSyntax;
            result = DecodeSingle(in, pcm, channels);
            channels += 1;
            break;
        case kPair:
            if (in.GetBits(4) != 0 || channels + 2 > size_t(m_channelCount))
                return kBadSyntax;
            result = DecodePair(in, pcm, channels);
            channels += 2;
            break;
        case kCoupling: return kBadSyntax;
        case kData: {
            in.SkipBits(4); // element_instance_tag
            const bool align = in.GetFlag();
            // A count of 255 is extended by a second byte, for up to 510 bytes.
            unsigned count = in.GetBits(8);
            if (count == 255)
                count += in.GetBits(8);
            if (align)
                in.AlignToByte();
            in.SkipBits(8 * count);
            break;
        }
        case kProgramConfig:
            m_programChannels = int32_t(ReadProgramConfig(in).channels);
            // The count may change only before the first audio element, because it is also the
            // stride of the interleaved samples. In other cases the element is just read over,
            // though its channels are remembered for the next ADTS header.
            if (m_format == Format::Adts && m_channelsFromProgram && channels == 0) {
                m_channelCount = m_programChannels;
                if (m_channelCount != 1 && m_channelCount != 2)
                    return kTooManyChannels;
            }
            break;
        case kFill: {
            unsigned count = in.GetBits(4);
            // The extra byte replaces one of the 15, so it gives 14 to 269 bytes.
            if (count == 15)
                count += in.GetBits(8) - 1;
            in.SkipBits(8 * count);
            break;
        }
        case kEnd: break;
        }
        if (result != kOk)
            return result;
        // Checked after each element, so that a block that runs out of data ends the loop.
        if (!in.Ok())
            return kBadSyntax;
        if (id == kEnd)
            break;
    }
    in.AlignToByte();
    if (!in.Ok())
        return kBadSyntax;
    // A stereo stream whose block carries one channel plays silence in the other.
    for (size_t channel = channels; channel < size_t(m_channelCount); ++channel) {
        for (size_t i = 0; i < kLongBlock; ++i)
            pcm[i * size_t(m_channelCount) + channel] = 0;
        // Without this, the channel's next audio would overlap with the tail of a block from
        // before the silence.
        m_history[channel] = {};
    }
    used = in.GetBitPos() / 8;
    return kOk;
}

Result aacDecState::DecodeSingle(CBitReader& in, int16_t* pcm, size_t outputChannel)
{
    ChannelStream& channel = m_channels[0];
    if (const Result result = ReadChannelStream(in, channel, false, m_context); result != kOk)
        return result;
    // A mask of 0 and a null second channel select the single-channel case.
    ApplyNoise(channel, nullptr, 0, m_msUsed, m_noiseSeed, m_context);
    Output(channel, pcm, outputChannel);
    return kOk;
}

Result aacDecState::DecodePair(CBitReader& in, int16_t* pcm, size_t outputChannel)
{
    ChannelStream& left = m_channels[0];
    ChannelStream& right = m_channels[1];
    const bool commonWindow = in.GetFlag();
    // Cleared for each pair, so that a mask from an earlier pair cannot apply to one without a
    // common window.
    m_msMaskPresent = 0;
    if (commonWindow) {
        if (!ReadIcsInfo(in, left.ics, m_context))
            return kBadSyntax;
        // Both channels need their window data before ReadChannelStream, which does not read it
        // when the window is common.
        right.ics = left.ics;
        m_msMaskPresent = in.GetBits(2);
        // Only mask value 1 is followed by flags, one per group and band: 8 groups of 14 bands
        // take 112 of them.
        if (m_msMaskPresent == 1)
            for (size_t i = 0; i < size_t(left.ics.groupCount) * left.ics.maxBands && i < kMaxGroupBands; ++i)
                m_msUsed[i] = in.GetFlag();
    }
    for (ChannelStream* channel : {&left, &right})
        if (const Result result = ReadChannelStream(in, *channel, commonWindow, m_context); result != kOk)
            return result;
    // Stereo combines the two spectra, so both channels must have been read by now.
    if (commonWindow)
        ApplyStereo(left, right, m_msMaskPresent, m_msUsed, m_context);
    ApplyNoise(left, &right, m_msMaskPresent, m_msUsed, m_noiseSeed, m_context);
    Output(left, pcm, outputChannel);
    Output(right, pcm, outputChannel + 1);
    return kOk;
}

void aacDecState::Output(ChannelStream& channel, int16_t* pcm, size_t outputChannel)
{
    // Collected over all channels of the block; DecodeBlock clears both flags at its start.
    m_tnsUsed |= channel.tns.present;
    m_pnsUsed |= channel.hasNoise;
    ApplyTns(channel, m_context);
    // The history goes by output channel, not by ChannelStream: two single elements in a stereo
    // block both use m_channels[0] but need separate overlaps. The samples are written
    // m_channelCount apart.
    Synthesize(channel.ics.sequence, channel.ics.shape, channel.spectrum.data(), m_history[outputChannel],
               pcm + outputChannel, size_t(m_channelCount));
}

aacDecFrameInfo aacDecState::AAC_DEC_GetFrameInfo() const
{
    return {.bitRate = 0,
            .channels = m_channelCount,
            .sampleRate = m_sampleRate,
            .outputSampleRate = m_sampleRate,
            .bitsPerSample = 16,
            .samplesPerBlock = m_channelCount * int32_t(kLongBlock),
            .profile = m_context.profile,
            .tnsUsed = m_tnsUsed,
            .pnsUsed = m_pnsUsed};
}

Result aacDecState::AAC_DEC_SetRawParams(bool keepLast, const aacDecFrameInfo& info)
{
    m_format = Format::Raw;
    if (!keepLast) {
        // The rate must match a table entry exactly; its position becomes the index that selects
        // the band layouts.
        const auto* rate = std::find(std::begin(kSampleRates), std::end(kSampleRates), info.sampleRate);
        if (rate == std::end(kSampleRates))
            return kBadSyntax;
        // Not checked here: AAC_DEC_DecodeFrame refuses raw blocks with a count other than 1 or 2.
        m_channelCount = info.channels;
        m_sampleRate = info.sampleRate;
        m_context.rateIndex = unsigned(rate - std::begin(kSampleRates));
        m_context.profile = info.profile;
    }
    if (m_context.rateIndex >= kSampleRateIndices || m_context.profile < 0 || m_context.profile > 2)
        return kBadRawParameters;
    return kOk;
}

void aacDecState::AAC_DEC_Flush()
{
    // The next ADTS call then starts with a sync search. Format, rate, channel count and noise
    // seed are kept, so decoding can go on in the same stream.
    m_blocksLeft = 0;
    m_frameBytesLeft = 0;
    m_tnsUsed = m_pnsUsed = false;
    m_history = {};
}

} // namespace Korvel::AudioCodec::Aac

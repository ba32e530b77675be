/*
 * Splits a byte stream into tags, frames and junk and hands whole frames to the frame decoder.
 * Decode drives a state machine that lasts between calls, so input may be cut anywhere: it fills a
 * ten-byte window, Classify decides what starts there, and the rest of that element is skipped or
 * collected by FeedFrame. A window that is not recognised moves on by one byte. PCM is appended at
 * `output.datalen`, so the caller's starting value decides where it lands.
 */
#include "StreamDecoder.h"

namespace Korvel::AudioCodec::Mp3 {

uint32_t FrameLength(ByteView header)
{
    if (header.size() < 4 || header[0] != 0xFF || (header[1] & 0xE0) != 0xE0)
        return 0;
    // The layer bits are not read: every frame is sized as layer III.
    const int versionBits = (header[1] >> 3) & 3;
    if (versionBits == 1)
        return 0;
    const Version version = versionBits == 3 ? Version::Mpeg1 : versionBits == 2 ? Version::Mpeg2 : Version::Mpeg25;
    const int bitRateIndex = header[2] >> 4;
    const int rateIndex = (header[2] >> 2) & 3;
    if (bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
        return 0;
    const uint32_t bitRate = uint32_t(BitRateKbps(version, bitRateIndex)) * 1000;
    const uint32_t rate = kSampleRates[RateRow(version, rateIndex)];
    const uint32_t samples = version == Version::Mpeg1 ? 1152 : 576;
    // The division rounds down: 128 kbit/s at 44.1 kHz in MPEG-1 gives 417 bytes, or 418 with the
    // padding bit.
    return samples * bitRate / (8 * rate) + ((header[2] >> 1) & 1);
}

void StreamDecoder::Reset()
{
    m_element = Element::Searching;
    m_remaining = 0;
    m_frameLength = 0;
    m_window = {};
    m_windowFill = 0;
    m_frameFill = 0;
    *m_decoder = MP3_DecCore();
}

// Keeps nine bytes, so that the next input byte completes a window one offset further on.
void StreamDecoder::SlideWindow()
{
    std::copy(m_window.begin() + 1, m_window.end(), m_window.begin());
    m_window.back() = 0;
    m_windowFill = 9;
}

void StreamDecoder::Classify()
{
    const ByteView window(m_window);
    uint32_t length = 0;
    Element element = Element::Searching;
    if (StartsWith(window, "ID3")) {
        // The size has seven bits per byte and leaves out the ten header bytes: 0, 0, 2, 1 means
        // 257, so the length is 267. Flag 0x10 announces a ten-byte footer.
        length = 10 + ((m_window[6] & 0x7Fu) << 21 | (m_window[7] & 0x7Fu) << 14 | (m_window[8] & 0x7Fu) << 7 |
                       (m_window[9] & 0x7Fu));
        if (m_window[5] & 0x10)
            length += 10;
        element = Element::Id3v2;
    } else if (StartsWith(window, "TAG")) {
        length = 128;
        element = Element::Id3v1;
    } else if ((length = FrameLength(window)) != 0) {
        element = Element::Frame;
    }
    if (element == Element::Searching || length < 10) {
        SlideWindow();
        return;
    }
    m_element = element;
    m_windowFill = 0;
    // The window's ten bytes are already taken from the input. The length test above keeps this
    // from wrapping.
    m_remaining = length - 10;
    if (element == Element::Frame) {
        m_frameLength = length;
        m_frameFill = 0;
    }
}

void StreamDecoder::FeedFrame(ByteView bytes, PcmOutput& output)
{
    std::copy(bytes.begin(), bytes.end(), m_frame.begin() + m_frameFill);
    m_frameFill += uint32_t(bytes.size());
    if (m_frameFill < m_frameLength)
        return;
    ByteView frame(m_frame.data(), m_frameFill);
    // Cleared before decoding, so a frame that fails is dropped and the next one starts at the
    // front of the buffer.
    m_frameFill = 0;
    if (m_decoder->MP3_CoreFrame(frame, m_pcm) != FrameResult::Decoded)
        return;
    const MP3_FrameDesc description = m_decoder->MP3_CoreFrameDesc();
    if (description.outputSamples <= 0)
        return;
    // Rounds an odd position down to a whole 16-bit sample.
    const size_t at = size_t(output.datalen) & ~size_t{1};
    std::memcpy(output.data + at, m_pcm, size_t(description.outputSamples) * 2);
    output.datalen = int32_t(at + size_t(description.outputSamples) * 2);
    output.frequency = description.sampleRate;
    output.channels = description.channels;
    output.depth = 16;
    output.offset = 2 * description.channels;
    ++output.framenum;
}

size_t StreamDecoder::Decode(ByteView input, PcmOutput& output, size_t room)
{
    size_t taken = 0;
    // `room` includes what `datalen` already covers. With 10000 bytes, two frames of 4608 fit and
    // the loop stops with 784 left. The min keeps the unsigned difference from wrapping.
    while (taken < input.size() && room - std::min<size_t>(room, size_t(output.datalen)) >= kLargestFramePcmBytes) {
        const ByteView rest = input.subspan(taken);
        switch (m_element) {
        case Element::Searching: {
            const size_t count = std::min<size_t>(m_window.size() - m_windowFill, rest.size());
            std::copy_n(rest.begin(), count, m_window.begin() + m_windowFill);
            m_windowFill += uint32_t(count);
            taken += count;
            if (m_windowFill < m_window.size())
                break;
            Classify();
            // The window holds the frame's first ten bytes, which must go in ahead of the rest.
            if (m_element == Element::Frame)
                FeedFrame(m_window, output);
            break;
        }
        case Element::Id3v2:
        case Element::Id3v1: {
            const size_t count = std::min<size_t>(m_remaining, rest.size());
            m_remaining -= uint32_t(count);
            taken += count;
            break;
        }
        case Element::Frame: {
            const size_t count = std::min<size_t>(m_remaining, rest.size());
            m_remaining -= uint32_t(count);
            taken += count;
            FeedFrame(rest.first(count), output);
            break;
        }
        }
        // This also ends a tag of just ten bytes, which is complete with the window.
        if (m_element != Element::Searching && m_remaining == 0)
            m_element = Element::Searching;
    }
    return taken;
}

} // namespace Korvel::AudioCodec::Mp3

/*
 * Turns packets into frames in two steps. BuildFrame() describes one packet in place and notes in
 * m_lastPacket whether it ends a picture; Deliver() must then get that same packet, since it reads
 * the flag. Sound goes straight to the sink, while video collects in m_picture, across calls if
 * need be, until the flagged packet comes and the picture is copied, parsed and handed on.
 */
#include "H3cStream.h"

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kHeader = 24;
constexpr uint8_t kAudioPacket = 0;
constexpr uint8_t kVideoPacket = 6;

} // namespace

CH3cStream::CH3cStream()
{
    m_picture.Reserve(16384);
}

bool CH3cStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    const uint8_t* header = buffer->GetData(position, kHeader);
    if (!header)
        return false;
    ByteReader in(ByteView(header, kHeader));
    in.Skip(12); // the sync code and bytes 4 to 11
    const uint8_t flags = in.U8();
    in.Skip(4); // bytes 13 to 16
    const uint8_t kind = in.U8();
    const uint32_t length = in.U16LE();
    if (!in.Ok())
        return false;
    m_lastPacket = (flags & 0x80) != 0;
    // A length of 1000 asks for 1024 bytes; while they cannot be had in full, no frame is built.
    const uint8_t* packet = buffer->GetData(position, kHeader + length);
    if (!packet)
        return false;
    frame->streamType = QZ_STREAM_H3C;
    frame->frameData = packet;
    frame->frameDataLength = kHeader + length;
    frame->body = packet + kHeader;
    frame->bodyLength = length;
    if (kind == kAudioPacket) {
        frame->frameType = kFrameAudio;
    } else if (kind == kVideoPacket) {
        frame->frameType = kFrameVideo;
        frame->encodeType = kEncodeH264;
        frame->deinterlace = 2;
    }
    // Other kinds pass too, with no frame type set here; Deliver() drops them.
    return true;
}

void CH3cStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    if (!m_sink)
        return;
    if (frame->frameType == kFrameAudio) {
        frame->samplesPerSec = 8000;
        frame->bitsPerSample = 16;
        frame->channels = 1;
        frame->frameData = frame->body;
        frame->frameDataLength = frame->bodyLength;
        frame->frameSeq = m_audioSeq++;
        m_sink->OnFrame(frame, nullptr, 0);
        return;
    }
    if (frame->frameType != kFrameVideo)
        return;
    if (!m_parser)
        m_parser = std::make_unique<CH264ESParser>();
    // A picture that never ends is damage, not a reason to grow without bound.
    if (m_picture.Size() + uint64_t(frame->bodyLength) > kMaxCompanyFrame)
        m_picture.Clear();
    // A packet marked otherwise adds no bytes, but its flag still ends the picture.
    if (frame->valid == 0)
        m_picture.Append(frame->body, frame->bodyLength);
    if (!m_lastPacket)
        return;
    const uint32_t length = m_picture.Size();
    // Copied before the clearing, as the next packet fills m_picture anew, while the copy stays
    // until the next BeginParse().
    const uint8_t* copy = m_copies.Copy(m_picture.View());
    m_picture.Clear();
    if (!copy)
        return;
    frame->body = copy;
    frame->frameData = copy;
    frame->bodyLength = length;
    frame->frameDataLength = length;
    m_parser->Parse(frame->body, frame->bodyLength, frame);
    if (frame->frameRate == 0)
        frame->frameRate = 25;
    frame->frameSeq = m_videoSeq++;
    m_sink->OnFrame(frame, nullptr, 0);
}

} // namespace Korvel::Sievra

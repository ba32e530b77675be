/*
 * Cuts frames that end in a trailer and turns their payloads into streams a picture parser can
 * read. ReadHeader() settles the length and leaves m_lengthMismatch for FillFrame(), so the two
 * must run in that order for each frame. FillFrame() then goes by the kind byte: 0x40 payloads are
 * rebuilt from length-prefixed units, 0x62 payloads are collected over several frames, and the
 * rest are used as they stand. Rebuilt and collected bytes are copied before they are handed on,
 * because their buffers are used again.
 */
#include "LiyuanStream.h"

#include "Log.h"
#include "StreamAnalzyer/MPEG-2/EsParserFactory.h"
#include "common/ByteReader.h"
#include "common/Bytes.h"

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kMaxPieces = 4194304;
constexpr uint32_t kStartOverlap = 32;

bool IsStartCode4(const uint8_t* p)
{
    return LoadU32BE(p) == 1;
}

} // namespace

// Copies the units it recognises, start codes included, and skips the bytes between them. The
// result is 0 even when no unit was found; only a null argument gives -1.
int32_t ParseLiyuanN264(const uint8_t* data, uint32_t length, CLinearBuffer* out)
{
    if (!data || !out)
        return -1;
    // The bound keeps data[i + 5] readable, and the 64-bit sum cannot wrap.
    for (uint32_t i = 0; uint64_t(i) + 5 < length;) {
        if (!IsStartCode4(data + i)) {
            ++i;
            continue;
        }
        const uint8_t type = data[i + 4] & 0x1F;
        uint32_t copy = 0;
        // Type 7 is taken as 16 bytes; the others have a 16-bit length in front. If the byte after
        // the unit header is at most 0x80 in types 1 and 5, that length sits one byte later and
        // counts from i + 1, so a stored 100 copies 101 bytes from i. Too close to the beginning
        // for a length, copy stays 0.
        if (type == 7)
            copy = 16;
        else if ((type == 8 || type == 1 || type == 5) && i >= 4)
            copy = type != 8 && data[i + 5] <= 0x80 ? LoadU16LE(data + i - 3) + 1u : LoadU16LE(data + i - 4);
        // Lengths that run past the data are cut there; one that cannot advance the scan is no NAL unit.
        copy = std::min(copy, length - i);
        // Fewer than 5 bytes cannot hold the start code and the unit's header byte.
        if (copy < 5) {
            ++i;
            continue;
        }
        out->Append(data + i, copy);
        i += copy;
    }
    return 0;
}

// Finds which of the two layouts the payload has and passes it on from the point where that layout
// begins. The first marker or start code decides; there is no second try if the chosen reader
// fails.
bool CLiyuanStream::ParseN264_New(const uint8_t* data, uint32_t length, CLinearBuffer* out)
{
    if (!data || !out || int32_t(length) < 0)
        return false;
    // The furthest look ahead is the start code at i + 12, which ends at i + 15.
    for (uint32_t i = 0; uint64_t(i) + 16 < length; ++i) {
        if (LoadU32BE(data + i) == 0xFFFFFFFF)
            return IsStartCode4(data + i + 12) ? ParseN264_1(data + i, length - i, out)
                                               : ParseN264_2(data + i, length - i, out);
        if (IsStartCode4(data + i)) {
            // Without a marker, each choice puts a start code at offset 8 of the data passed on: 1
            // + 7, 2 + 6 or 8 + 0. ParseN264_1() then finds that unit's 2-byte length at offset 4.
            const uint32_t back = IsStartCode4(data + i + 7) ? 1 : IsStartCode4(data + i + 6) ? 2 : 8;
            // Stepping back must not leave the payload.
            if (i < back)
                return false;
            return ParseN264_1(data + i - back, length - i + back, out);
        }
    }
    QZ_LOG(Platform::kLogWarn, "this format is not support!\n");
    return false;
}

// Copies units that have a length 4 bytes before their start. True says only that the scan ended;
// FillFrame() compares sizes to learn whether anything was added.
bool CLiyuanStream::ParseN264_1(const uint8_t* data, uint32_t length, CLinearBuffer* out)
{
    if (!data || !out || length < 4)
        return false;
    const ByteView frame(data, length);
    ByteReader head(frame);
    const uint32_t field = head.U32LE() == 0xFFFFFFFF ? 4 : 2; // the width of each unit's length
    for (uint32_t q = 2 * field; uint64_t(q) + 5 < length;) {
        const uint8_t type = data[q + 3] & 0x1F;
        // The little-endian value 0x010000 is the byte sequence 00 00 01, so q stands on the last
        // three bytes of a 4-byte start code or on a 3-byte one.
        if (LoadU24LE(data + q) != 0x010000 || !(type == 7 || type == 8 || type == 1 || type == 5)) {
            ++q;
            continue;
        }
        // In slices with a following byte below 0x80 the unit begins at the 3-byte code; otherwise
        // the zero before it belongs to the unit. With q at 13 and a 4-byte start code, begin is
        // 12 and the length is read at 8.
        const uint32_t begin = (type == 1 || type == 5) && data[q + 4] < 0x80 ? q : q - 1;
        if (begin < 4) {
            ++q;
            continue;
        }
        ByteReader lengthField(frame.subspan(begin - 4, field));
        uint32_t nal = field == 4 ? lengthField.U32LE() : lengthField.U16LE();
        if (nal > length - begin) {
            QZ_LOG(Platform::kLogWarn, "all nals's size(%d) is more than the frame's size(%d)!\n",
                   int32_t(uint64_t(begin) + nal), int32_t(length));
            // A unit that runs past the frame is kept up to the frame's end.
            nal = length - begin;
        }
        if (nal == 0) {
            QZ_LOG(Platform::kLogWarn, "the NAL size is 0! LengthField's size is %d\n", int32_t(field));
            ++q;
            continue;
        }
        out->Append(data + begin, nal);
        // Passing the whole unit keeps start code patterns inside it from being taken for new
        // units.
        q += nal + 1;
    }
    return true;
}

// Reads a marker, a count and then records of length and data. The records have no start codes, so
// one is written before each unit.
bool CLiyuanStream::ParseN264_2(const uint8_t* data, uint32_t length, CLinearBuffer* out)
{
    if (!data || !out || int32_t(length) < 8)
        return false;
    static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
    const ByteView frame(data, length);
    ByteReader head(frame);
    head.Skip(4); // the marker
    const uint32_t count = head.U32LE();
    uint32_t q = 8;
    for (uint32_t n = 0; n < count; ++n) {
        // A count larger than the records present ends the loop normally with the units read so
        // far.
        if (uint64_t(q) + 4 >= length)
            return true;
        out->Append(kStartCode, 4);
        ByteReader record(frame.subspan(q, 4));
        uint32_t nal = record.U32LE(); // the unit's length; the unit follows, padded to 4 bytes
        q += 4;
        nal = std::min(nal, length - q);
        // A start code has already been appended here; the false result makes FillFrame() drop the
        // whole rebuild.
        if (nal == 0) {
            QZ_LOG(Platform::kLogWarn, "NAL size is 0!\n");
            return false;
        }
        out->Append(data + q, nal);
        // Padding is measured from the start of this data: a 5-byte unit at 12 ends at 17, and the
        // next record begins at 20.
        q = uint32_t(std::min<uint64_t>((uint64_t(q) + nal + 3) / 4 * 4, length));
    }
    return true;
}

CCompanyStream::Header CLiyuanStream::ReadHeader(ByteView header, uint32_t available, FrameLayout* layout)
{
    // The shared cut loop drops the bytes before a sync code as it scans them and gives a frame up once it has
    // waited for more than the largest frame, and it never resumes beyond the data. So neither
    // "logicData's size is more than 4MB, clear!\n" nor
    // "nIndex is more than LogicData's size, something wrong in code!\n" has a cause here.
    ByteReader in(header);
    in.Skip(4); // the sync code
    const uint32_t lengthField = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    layout->headerLength = kHeaderLength;
    // Cleared on each read, so a mismatch found in an earlier frame does not reject this one.
    m_lengthMismatch = false;
    const uint32_t declared = FrameLength(kHeaderLength + 4, lengthField);
    // The trailer can be checked only once the whole declared frame is there; while flushing no
    // more will come, so the search below decides.
    if (declared && available < declared && !m_flushing)
        return Header::kNeedMore;
    // The trailer must fill the last four bytes: a declared length of 120 needs it at offset 116.
    if (declared && available >= declared && m_buffer->PeekU32BE(m_frameStart + declared - 4) == kTrailer.value) {
        layout->frameLength = declared;
        layout->payloadLength = declared - 20;
        return Header::kFrame;
    }
    // The length does not end at a trailer: the frame ends at the next one, and is dropped, unless a new frame
    // starts first.
    static constexpr SyncCode kEnds[] = {kTrailer, kSync};
    // Searched once however the frame arrives.
    const uint32_t end = FindBoundary(m_buffer, m_frameStart, m_frameStart + 4, kEnds);
    if (end == kNoPosition)
        return Header::kNeedMore;
    if (end >= m_buffer->GetSize())
        return Header::kDamage; // the input ended first
    // A new frame began before any trailer, so this one has no usable end.
    if (m_buffer->PeekU32BE(end) == kSync.value)
        return Header::kDamage;
    // The trailer belongs to the frame: a start of 100 and a trailer at 500 give 404 bytes, 384 of
    // them payload.
    const uint32_t length = end + 4 - m_frameStart;
    if (length < 20) {
        QZ_LOG(Platform::kLogWarn, "the FRAME is too SMALL! actual(%d), should more than %d!\n", int32_t(length), 20);
        return Header::kDamage;
    }
    QZ_LOG(Platform::kLogWarn, "value(%d) of length filed is not same as the actual dataLen(%d)\n",
           int32_t(lengthField), int32_t(end - m_frameStart - kHeaderLength));
    m_lengthMismatch = true;
    layout->frameLength = length;
    layout->payloadLength = length - 20;
    return Header::kFrame;
}

// The same parser is returned while the encode type stays the same, so what it learned from
// earlier frames is kept. A change of type replaces it, after which a pointer returned earlier is
// no longer valid.
CESParser* CLiyuanStream::Parser(uint32_t encodeType)
{
    if (!m_parser || m_parserType != encodeType) {
        m_parser = CreateVideoParser(encodeType);
        m_parserType = encodeType;
    }
    return m_parser.get();
}

// 50 is kept and 51 becomes 25. A rate of 0 becomes 25 only if the caller asks for it.
uint32_t CLiyuanStream::Rate(uint32_t rate, bool zeroIsUnknown)
{
    if (rate > 50 || (zeroIsUnknown && rate == 0)) {
        QZ_LOG(Platform::kLogWarn, "frame rate is more than 50, modify to 25.\n");
        return 25;
    }
    return rate;
}

bool CLiyuanStream::FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(9); // the sync code, the length and byte 8
    const uint8_t value9 = in.U8();
    in.Skip(1); // byte 10
    const uint8_t kind = in.U8();
    const uint32_t value12 = in.U32LE();
    if (m_lengthMismatch || !in.Ok())
        return false;
    frame->streamType = QZ_STREAM_LIYUAN;
    frame->frameType = kFrameVideo;
    frame->deinterlace = 2;
    switch (kind) {
    case 0x40: {
        frame->encodeType = kEncodeH264B;
        m_rebuild.Clear();
        // The original frame goes first and the rebuilt units behind it, so one copy serves both:
        // frameData points to its start and body to the offset layout.frameLength.
        m_rebuild.Append(whole.data(), layout.frameLength);
        // An unchanged size means that no unit was found, even if the reader returned true.
        if (!ParseN264_New(frame->body, frame->bodyLength, &m_rebuild) || m_rebuild.Size() == layout.frameLength)
            return false;
        const uint8_t* copy = m_copies.Copy(m_rebuild.View());
        if (!copy)
            return false;
        frame->frameData = copy;
        frame->body = copy + layout.frameLength;
        frame->bodyLength = m_rebuild.Size() - layout.frameLength;
        Parser(kEncodeH264B)->Parse(frame->body, frame->bodyLength, frame);
        frame->deinterlace = 2;
        // The two header values trade places. Above 50, value12 is the sequence number and value9
        // the rate; otherwise value12 is the rate and value9 an 8-bit counter. Each 0 in that
        // counter adds 256 to the base, so with a base of 0 the number 255 is followed by 256.
        if (value12 > 50) {
            frame->frameRate = value9;
            frame->frameSeq = value12;
        } else {
            frame->frameRate = value12;
            if (value9 == 0)
                m_sequenceBase += 256;
            frame->frameSeq = value9 + m_sequenceBase;
        }
        FillFrameInfo(frame);
        frame->frameRate = Rate(frame->frameRate, false);
        return true;
    }
    case 0x62: {
        frame->encodeType = kEncodeH264B;
        CESParser* parser = Parser(kEncodeH264B);
        m_pieces.Append(frame->body, frame->bodyLength);
        // Only the bytes that came since the last look are searched, and the few before them that a slice header
        // split between pieces needs.
        const uint32_t from = m_piecesSearched > kStartOverlap ? m_piecesSearched - kStartOverlap : 0;
        m_piecesSearched = m_pieces.Size();
        // Returning false here holds the piece back rather than losing it: the bytes stay in
        // m_pieces for the next 0x62 frame, up to the size limit.
        if (!parser->IsFrameStart(m_pieces.Data() + from, m_pieces.Size() - from)) {
            if (m_pieces.Size() > kMaxPieces) {
                QZ_LOG(Platform::kLogWarn, "m_pBuffer62's size is more than 4MB, Clear!\n");
                m_pieces.Clear();
                m_piecesSearched = 0;
            }
            return false;
        }
        // Reset before the copy, so that if the copy fails the pieces still held are searched from
        // their beginning next time.
        m_piecesSearched = 0;
        const uint8_t* copy = m_copies.Copy(m_pieces.View());
        if (!copy)
            return false;
        // The body now spans all the joined pieces and no longer points into this frame's own
        // bytes. Its length must be taken before m_pieces is cleared.
        frame->body = copy;
        frame->bodyLength = m_pieces.Size();
        m_pieces.Clear();
        parser->Parse(frame->body, frame->bodyLength, frame);
        frame->deinterlace = 2;
        frame->frameRate = Rate(value9, true);
        frame->frameSeq = value12;
        FillFrameInfo(frame);
        return true;
    }
    case 0x10: {
        frame->encodeType = kEncodeMpeg4;
        CESParser* parser = Parser(kEncodeMpeg4);
        parser->Parse(frame->body, frame->bodyLength, frame);
        frame->deinterlace = 2;
        frame->subType = uint32_t(parser->GetFrameType(frame->body, frame->bodyLength));
        frame->frameRate = Rate(value9, true);
        frame->frameSeq = value12;
        FillFrameInfo(frame);
        return true;
    }
    // These kinds go on as video without a parser, so no encode type or picture size is set here,
    // and a rate of 0 stays 0.
    case 0x51:
    case 0x52:
        frame->frameRate = Rate(value9, false);
        frame->frameSeq = value12;
        return true;
    default: return false;
    }
}

} // namespace Korvel::Sievra

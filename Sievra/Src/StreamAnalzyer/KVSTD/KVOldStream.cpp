/*
 * Finds out from the sync codes which of the older formats an input holds, then gives this input
 * and all later ones to that format's analyzer. ParseData walks the candidate codes: sound frames
 * are cut and queued, and any other code prompts a decision over the whole input. Queued frames
 * are held back until the pass ends or needs more data, because after a decision the inner
 * analyzer parses the same bytes again. The sound form, the sound sequence and the F2 count carry
 * over between passes.
 */
#include "KVOldStream.h"

#include "HBStream.h"
#include "KVAVStream.h"
#include "KVPTStream.h"
#include "NewStream.h"
#include "OldStreamTools.h"
#include "common/ByteReader.h"

#include <algorithm>
#include <new>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kKvpt = FourCC("KVPT");
// 0x000001B0 and 0x000001B6 only prompt a decision; DecideType does not look for them, so they
// never settle the format themselves.
constexpr SyncCode kCandidates[] = {{kOldAudioCode}, {0x000001FA}, {0x000001FB}, {0x000001FC}, {0x000001FD},
                                    {0x000001F2},    {0x000001B0}, {0x000001B6}, {kKvpt}};
constexpr SyncCode kDecisive[] = {{0x000001FA}, {0x000001FB}, {0x000001FC}, {0x000001FD}, {0x000001F2}, {kKvpt}};

/// 0, 1, or any 00 00 01 xx.
bool IsStartCodeValue(uint32_t value)
{
    return value == 0 || value == 1 || (value & 0xFFFFFF00) == 0x00000100;
}

IStreamAnalzyer* MakeAnalyzer(uint32_t type)
{
    switch (type) {
    case 3: return new (std::nothrow) CKVPTStream();
    case 4:
    case 192:
    case 193: return new (std::nothrow) CNewStream(type);
    case 5: return new (std::nothrow) CHBStream();
    default: return nullptr;
    }
}

} // namespace

uint32_t CKVOldStream::DecideType(CLogicData* buffer)
{
    const uint64_t size = buffer->GetSize();
    // The value at `offset` from the code, when it lies in the input.
    auto startCodeAt = [&](uint32_t position, uint32_t offset, bool* readable) {
        *readable = position + uint64_t(offset) + 4 <= size;
        return *readable && IsStartCodeValue(buffer->PeekU32BE(position + offset));
    };
    uint32_t blockCodes = 0;
    for (uint32_t at = buffer->FindCode(kDecisive, 0); at != kNoPosition; at = buffer->FindCode(kDecisive, at + 1)) {
        const uint32_t code = buffer->PeekU32BE(at);
        if (code == kKvpt) {
            ByteReader in(buffer->View(at, 8));
            in.Skip(4); // "KVPT"
            const uint32_t length = in.U32LE();
            if (!in.Ok())
                continue;
            // Two blocks in a row are needed: with the code at 100 and a length of 50, the next
            // KVPT must stand at 158. The sum is taken in 64 bits, so a huge length cannot wrap.
            const uint64_t next = at + uint64_t(length) + 8;
            if (next + 4 <= size && buffer->PeekU32BE(uint32_t(next)) == kKvpt)
                return 3;
            continue;
        }
        if (code == 0x000001F2) {
            // Every decision counts the codes from the start of the input again.
            ++blockCodes;
            if (++m_f2Count >= 6)
                return 5;
            continue;
        }
        const bool longFirst = code == 0x000001FB || code == 0x000001FD;
        // After 0x000001FB and 0x000001FD the offsets are tried as 16, 8, 20, after the other two
        // codes as 8, 16, 12, and the first that holds a start code value gives the type. For
        // 0x000001FA at 0 with a start code at 16 and none at 8, that is 192.
        const uint32_t offsets[3] = {longFirst ? 16u : 8u, longFirst ? 8u : 16u, longFirst ? 20u : 12u};
        constexpr uint32_t kTypes[3] = {4, 192, 193};
        for (int i = 0; i < 3; ++i) {
            bool readable = false;
            if (startCodeAt(at, offsets[i], &readable))
                return kTypes[i];
            // An offset past the input's end leaves this code undecided, so a later type cannot
            // win while an earlier one is untested.
            if (!readable)
                break;
        }
    }
    m_passF2Codes = blockCodes;
    return 0;
}

uint32_t CKVOldStream::DecideAgain()
{
    if (m_passF2Codes <= 0)
        return 0;
    if (m_f2Count + m_passF2Codes >= 6) {
        // Leaves the count where a new walk would have stopped: at 6 when it was below, else one
        // higher. With 2 codes in the input, successive decisions end at counts 2, 4 and then 6,
        // where HB is chosen.
        m_f2Count = std::max<uint32_t>(m_f2Count + 1, 6);
        return 5;
    }
    m_f2Count += uint32_t(m_passF2Codes);
    return 0;
}

// A frame counts as good only when another sound code stands right after it, so the last one in
// the input waits for more data. The first frame whose successor is found settles the header form
// for the rest of the stream.
CKVOldStream::Cut CKVOldStream::CutAudioFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    const uint64_t available = buffer->GetSize() - position;
    uint32_t headerSize = m_audioForm == kFormLong ? kOldAudioLongHeader : kOldAudioShortHeader;
    if (available < (m_audioForm == kFormUnknown ? kOldAudioLongHeader : headerSize))
        return kCutNeedMore;
    ByteReader in(buffer->View(position, kOldAudioShortHeader));
    in.Skip(6); // the code, the encode type and the rate index
    const uint32_t length = in.U16LE();
    if (!in.Ok())
        return kCutNeedMore;
    bool good = false;
    if (m_audioForm == kFormUnknown) {
        if (available < uint64_t(length) + 20)
            return kCutNeedMore;
        if (buffer->PeekU32BE(position + length + 8) == kOldAudioCode) {
            m_audioForm = kFormShort;
            good = true;
        } else if (buffer->PeekU32BE(position + length + 16) == kOldAudioCode) {
            m_audioForm = kFormLong;
            headerSize = kOldAudioLongHeader;
            good = true;
        }
    } else {
        if (available < uint64_t(length) + headerSize + 4)
            return kCutNeedMore;
        good = buffer->PeekU32BE(position + headerSize + length) == kOldAudioCode;
    }
    const uint32_t streamType = headerSize == kOldAudioLongHeader ? QZ_STREAM_HB : QZ_STREAM_NEW;
    ReadOldAudioFrame(buffer, position, headerSize, streamType, frame);
    // A frame without a successor covers its 4 code bytes only, so the search goes on right after
    // them and can find a sync code inside the supposed data.
    if (!good) {
        frame->valid = kKvavBad;
        frame->frameDataLength = frame->bodyLength = 4;
    }
    return kCutDone;
}

// Must run before ClearFront, since the stored positions count from the start of the buffer as it
// was during the walk.
void CKVOldStream::DeliverPending(CLogicData* buffer, IFrameCallBack* sink)
{
    for (size_t i = 0; i < m_pending.size(); ++i) {
        FrameInfo& frame = m_pending[i];
        const uint32_t at = m_pendingAt[i];
        const uint64_t header = frame.body && frame.frameData ? uint64_t(frame.body - frame.frameData) : 0;
        buffer->SetFramePos(at + uint32_t(header), at);
        sink->OnFrame(&frame, nullptr, m_callbackValue);
    }
    m_pending.clear();
    m_pendingAt.clear();
}

uint32_t CKVOldStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (m_inner) {
        m_inner->SetCallbackParam(m_callbackValue);
        return m_inner->ParseData(buffer, sink);
    }
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_pending.clear();
    m_passF2Codes = -1;
    m_pendingAt.clear();
    const uint32_t size = buffer->GetSize();
    for (uint32_t at = buffer->FindCode(kCandidates, 0); at != kNoPosition;) {
        const uint32_t code = buffer->PeekU32BE(at);
        if (code == kOldAudioCode) {
            FrameInfo frame{};
            if (CutAudioFrame(buffer, at, &frame) == kCutNeedMore) {
                DeliverPending(buffer, sink);
                buffer->ClearFront(at);
                return QZ_OK;
            }
            frame.frameSeq = m_audioSeq++;
            m_pending.push_back(frame);
            m_pendingAt.push_back(at);
            // Moves on by at least 1 byte, so a frame of length 0 cannot hold the loop in place.
            at = buffer->FindCode(kCandidates, at + std::max(frame.frameDataLength, 1u));
            continue;
        }
        // Within one pass the input stays as it is, so a second decision needs no second walk over it.
        if (const uint32_t type = m_passF2Codes < 0 ? DecideType(buffer) : DecideAgain()) {
            std::unique_ptr<IStreamAnalzyer> inner(MakeAnalyzer(type));
            if (!inner)
                return QZ_OK;
            inner->Init();
            m_inner = std::move(inner);
            // The analyzer parses the input from its start, the audio frames found so far included.
            m_pending.clear();
            m_pendingAt.clear();
            m_inner->SetCallbackParam(m_callbackValue);
            return m_inner->ParseData(buffer, sink);
        }
        at = buffer->FindCode(kCandidates, at + 1);
    }
    DeliverPending(buffer, sink);
    // Keeps the last 4 bytes, enough for a code of which up to 3 bytes have arrived.
    buffer->ClearFront(size > 4 ? size - 4 : 0);
    return QZ_OK;
}

} // namespace Korvel::Sievra

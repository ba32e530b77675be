#include "AacDecoderLibrary.h"

#include "Decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace Korvel::AudioCodec::Aac {

namespace {

constexpr size_t kInputBufferSize = 12288;
/// The sized decode buffers less, so that what it holds back stays within one output buffer.
constexpr size_t kSizedWindow = 4608;
/// The output room of one stereo frame.
constexpr int32_t kFrameRoom = 4096;
/// The room of the most frames that one call can describe.
constexpr uint64_t kMaxRoom = uint64_t(kMaxFramesPerCall) * kFrameRoom;
/// Fewer bytes than this cannot start a frame worth decoding.
constexpr int32_t kMinimumFrameBytes = 8;

bool IsAdtsStart(const uint8_t* p)
{
    return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0;
}

} // namespace

/// The stream record: the frame decoder's state and the sub-library's own fields. The state is a member, made and
/// freed with the record, so the core needs no AAC_DEC_CoreCreate or AAC_DEC_CoreFree of its own.
struct aacDecHandle {
    aacDecState state;
    uint8_t InBuf[kInputBufferSize] = {};
    int32_t InFill = 0;
    int32_t OutSize = 0;
    bool OutSizeSet = false;
    bool FirstFrameDone = false;
};

namespace {

/// One decode call. Both decode functions share it; the sized one buffers less, keeps to its output room and counts
/// samples and frames.
class DecodeCall {
public:
    DecodeCall(aacDecHandle& handle, AudioOutBuf& out, bool sized)
        : m_handle(handle), m_out(out), m_sized(sized), m_window(int32_t(sized ? kSizedWindow : kInputBufferSize)),
          m_room(handle.OutSize)
    {
    }

    int32_t Run(const uint8_t* input, int32_t length)
    {
        for (int32_t taken = 0;;) {
            if (m_handle.InFill == m_window && m_status == kAacDecNeedMoreData)
                DropUnfitHeader();
            const int32_t copied = std::min(length - taken, m_window - m_handle.InFill);
            std::memcpy(m_handle.InBuf + m_handle.InFill, input + taken, size_t(copied));
            m_handle.InFill += copied;
            taken += copied;
            if (!DecodeBuffered())
                return kAacDecFailed;
            m_out.datalen = m_written;
            if (taken == length || !HasRoom()) {
                if (m_sized)
                    m_out.leftlen = length - taken;
                return m_status;
            }
        }
    }

private:
    bool HasRoom() const { return !m_sized || m_room >= kFrameRoom; }

    /// The window is full and holds no whole frame: the frame is longer than the window and can never be decoded.
    /// Its header is given up, and the search goes on after it.
    void DropUnfitHeader()
    {
        std::fputs("the aac_infile's freamlen is error!!!\n", stdout);
        const int32_t dropped = std::min(7, m_handle.InFill);
        m_handle.InFill -= dropped;
        std::memmove(m_handle.InBuf, m_handle.InBuf + dropped, size_t(m_handle.InFill));
        m_status = kAacDecFailed;
    }

    /// Decodes the frames that the buffer holds, then keeps what is left for later. False when the bookkeeping
    /// went wrong.
    bool DecodeBuffered()
    {
        m_cursor = m_handle.InBuf;
        m_left = m_handle.InFill;
        while (m_left > kMinimumFrameBytes && HasRoom()) {
            if (IsAdtsStart(m_cursor) && IsAdtsStart(m_cursor + 7)) {
                // A header with nothing after it.
                StepOver(7);
                continue;
            }
            auto* pcm = reinterpret_cast<int16_t*>(m_out.data + m_written);
            const Result result = m_handle.state.AAC_DEC_DecodeFrame(m_cursor, m_left, pcm);
            if (result == kOk)
                Account(m_handle.state.AAC_DEC_GetFrameInfo());
            else if (!Recover(result))
                break;
        }
        if (m_left < 0 || m_left > m_handle.InFill)
            return false;
        std::memmove(m_handle.InBuf, m_cursor, size_t(m_left));
        m_handle.InFill = m_left;
        return true;
    }

    /// The first frame after create or reset is decoded but not counted; the next one overwrites its samples.
    void Account(const aacDecFrameInfo& info)
    {
        if (m_handle.FirstFrameDone) {
            const int32_t bytes = 2 * info.samplesPerBlock;
            m_written += bytes;
            if (m_sized) {
                m_room -= bytes;
                m_out.samplenum += info.samplesPerBlock;
                m_out.framenum += 1;
            }
        }
        m_handle.FirstFrameDone = true;
        m_out.frequency = info.sampleRate;
        m_out.depth = info.bitsPerSample;
        m_out.channels = info.channels;
        m_out.offset = 2 * info.channels;
        m_status = kAacDecOk;
    }

    /// Steps over what failed to decode; false when the buffered bytes have nothing more to give now.
    bool Recover(Result result)
    {
        const int32_t skipped = m_handle.state.SyncOffset();
        switch (result) {
        case kBadSyntax:
            StepOver(skipped + 2);
            m_status = kAacDecBadLength;
            return true;
        case kBadAdtsHeader:
            StepOver(skipped + 7);
            m_status = kAacDecBadLength;
            return true;
        case kTooManyBands:
            m_left = 0;
            m_status = kAacDecDiscarded;
            return false;
        case kNoDecoder: m_status = kAacDecNullArgument; return false;
        case kNeedMoreData:
            StepOver(skipped);
            m_status = kAacDecNeedMoreData;
            return false;
        default:
            StepOver(skipped + 7);
            m_status = kAacDecFailed;
            return false;
        }
    }

    void StepOver(int32_t bytes)
    {
        bytes = std::min(bytes, m_left);
        m_cursor += bytes;
        m_left -= bytes;
    }

    aacDecHandle& m_handle;
    AudioOutBuf& m_out;
    const bool m_sized;
    const int32_t m_window;
    int32_t m_room;
    int32_t m_status = kAacDecOk;
    int32_t m_written = 0;
    const uint8_t* m_cursor = nullptr;
    int32_t m_left = 0;
};

int32_t Decode(aacDecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out, bool sized)
{
    if (!handle || !input || !out || !out->data)
        return kAacDecNullArgument;
    if (length < 1)
        return kAacDecBadLength;
    out->datalen = 0;
    if (sized) {
        out->samplenum = out->framenum = out->leftlen = 0;
        if (!handle->OutSizeSet || handle->OutSize < kFrameRoom) {
            std::fputs("aacDecHandle->OutSize is not setted,Please call AAC_DEC_GetSize to set \n", stdout);
            return kAacDecSizeNotSet;
        }
    }
    return DecodeCall(*handle, *out, sized).Run(input, length);
}

} // namespace

const char* AAC_DEC_GetVersion()
{
    return "317861";
}

int32_t AAC_DEC_Create(aacDecHandle** handle)
{
    if (!handle)
        return kAacDecNullArgument;
    auto* created = new (std::nothrow) aacDecHandle;
    if (!created)
        return kAacDecNoMemory;
    *handle = created;
    return kAacDecOk;
}

int32_t AAC_DEC_Reset(aacDecHandle** handle, const AUDIO_CODEC_Config*)
{
    if (!handle)
        return kAacDecNullArgument;
    if (!*handle)
        return kAacDecNoMemory;
    delete *handle;
    *handle = new (std::nothrow) aacDecHandle;
    return *handle ? kAacDecOk : kAacDecNoMemory;
}

int32_t AAC_DEC_Destroy(aacDecHandle** handle)
{
    if (!handle || !*handle)
        return kAacDecNullArgument;
    delete *handle;
    *handle = nullptr;
    return kAacDecOk;
}

int32_t AAC_DEC_GetSize(aacDecHandle** handle, uint32_t length, uint32_t* size)
{
    if (!handle || !*handle)
        return kAacDecNullArgument;
    if (length == 0)
        return kAacDecBadLength;
    // Even a silent frame of a few bytes needs a whole frame's room. Thirteen bytes can hold a silent frame, so the
    // room grows 157 times as fast as the input; it stops at the hundred frames that one call can describe (what
    // does not fit is handed back in leftlen), or a long input would make a buffer of gigabytes.
    const uint64_t bytes = std::clamp<uint64_t>((uint64_t(length) / 13 + 1) * 2048, kFrameRoom, kMaxRoom);
    (*handle)->OutSize = int32_t(std::min<uint64_t>(bytes, INT32_MAX));
    (*handle)->OutSizeSet = true;
    if (size)
        *size = uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
    return kAacDecOk;
}

int32_t AAC_DEC_Decode(aacDecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out)
{
    return Decode(handle, input, length, out, false);
}

int32_t AAC_DEC_DecodeToSize(aacDecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out)
{
    return Decode(handle, input, length, out, true);
}

const AacDecoderTable kAacDecoderTable = {
    {AAC_DEC_GetVersion, AAC_DEC_Create, AAC_DEC_Reset, AAC_DEC_Decode, AAC_DEC_Destroy},
    AAC_DEC_GetSize,
    AAC_DEC_DecodeToSize,
};

} // namespace Korvel::AudioCodec::Aac

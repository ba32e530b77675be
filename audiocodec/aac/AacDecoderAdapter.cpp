// The adapter of the AAC decoder. The sub-library keeps partial frames itself; its result codes are positive, and
// 6 (more data needed) is a success.

#include "Adapter.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "aac/AacDecoderLibrary.h"

namespace Korvel::AudioCodec {

namespace {

using namespace Aac;

constexpr const char* kTag = "AAC_Dec";

class AacDecoderAdapter final : public DecoderAdapter {
public:
    ~AacDecoderAdapter() override
    {
        // Create leaves the handle null when it fails, so an adapter whose Init failed or never
        // ran has nothing to destroy.
        if (m_handle)
            kAacDecoderTable.destroy(&m_handle);
    }

    int32_t Init() override
    {
        if (kAacDecoderTable.create(&m_handle) != kAacDecOk) {
            ReportError(kTag, "It is failed to init!!!\n");
            return 1;
        }
        return 0;
    }

    const char* Version() const override { return kAacDecoderTable.version(); }

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        if (config.alloc_mode == kAllocSizeQuery)
            return StoreOutputSize(config);
        // This resets the decoder by replacing its whole record, which also forgets the output
        // size. The wrapper mode therefore stores the size afterwards; a size query has returned
        // above and keeps the stream state.
        switch (kAacDecoderTable.config(&m_handle, &config)) {
        case kAacDecOk: break;
        case kAacDecNullArgument: Report("The Audio_Handle is NULL!!!\n"); return kAacDecNullArgument;
        default: Report("The memary alloc is error!!!\n"); return kAacDecNoMemory;
        }
        m_allocMode = config.alloc_mode;
        return config.alloc_mode == kAllocByWrapper ? StoreOutputSize(config) : 0;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        int32_t result = 0;
        if (m_allocMode == kAllocByWrapper) {
            // The sized decode refuses to run until an output size is stored, which Config does
            // for this mode.
            result = kAacDecoderTable.checkedDecode(m_handle, in.data(), int32_t(in.size()), &out);
        } else {
            // The PCM goes straight into the caller's buffer; the fresh record collects its length
            // and format, which are passed on to `out` for the two successes alone. An AAC frame
            // has 1024 samples per channel.
            AudioOutBuf record;
            record.data = out.data;
            result = kAacDecoderTable.process(m_handle, in.data(), int32_t(in.size()), &record);
            if (result == kAacDecOk || result == kAacDecNeedMoreData)
                CopyDecoded(record, out, 1024);
        }
        switch (result) {
        case kAacDecOk:
        case kAacDecNeedMoreData: return 0;
        case kAacDecNullArgument: ReportError(kTag, "The Audio_Handle is NULL!!!\n"); return -1;
        case kAacDecBadLength: ReportError(kTag, "The inLen is error!!!\n"); return -2;
        // The remaining positive codes come out negated, so 5 becomes -5.
        default: Banner(kTag, kBannerError); return -result;
        }
    }

private:
    int32_t StoreOutputSize(AUDIO_CODEC_Config& config)
    {
        uint32_t size = 0;
        // A length of zero fails here. For 1000 bytes the room is (76 + 1) * 2048 = 157696 bytes,
        // which the sized decode then keeps to.
        if (kAacDecoderTable.outputSize(&m_handle, config.inlen, &size) != kAacDecOk)
            return kSublibBadLength;
        config.outlen = size;
        return 0;
    }

    aacDecHandle* m_handle = nullptr;
    int32_t m_allocMode = kAllocByCaller;
};

} // namespace

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::AacDecoder>()
{
    return std::make_unique<AacDecoderAdapter>();
}

} // namespace Korvel::AudioCodec

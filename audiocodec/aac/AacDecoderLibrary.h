// The AAC decoder as a codec sub-library: a byte stream of ADTS frames in, interleaved 16-bit PCM out. Its results
// are positive codes (AacDecoderResult); 6, more data needed, is a success.
#pragma once

#include "audiocodec/Sublib.h"

namespace Korvel::AudioCodec::Aac {

enum AacDecoderResult : int32_t {
    kAacDecOk = 0,
    kAacDecNullArgument = 1,
    kAacDecBadLength = 2, ///< Also: bad data was stepped over in the last pass.
    kAacDecNoMemory = 4,
    kAacDecFailed = 5,
    kAacDecNeedMoreData = 6,
    kAacDecSizeNotSet = 7,
    kAacDecDiscarded = 8, ///< The buffered input was dropped after a spectrum that did not fit the band layout.
};

struct aacDecHandle;

const char* AAC_DEC_GetVersion();
int32_t AAC_DEC_Create(aacDecHandle** handle);
/// Back to a fresh stream: the buffered input, the stream's format, every channel's history and the output size
/// are dropped. The configuration is not used.
int32_t AAC_DEC_Reset(aacDecHandle** handle, const AUDIO_CODEC_Config* config);
/// Decodes into `out->data`, which must have room for 4096 bytes for every frame that the input and up to 12288
/// buffered bytes can hold.
int32_t AAC_DEC_Decode(aacDecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out);
int32_t AAC_DEC_Destroy(aacDecHandle** handle);
/// The output room that the sized decode assumes for inputs of `length` bytes.
int32_t AAC_DEC_GetSize(aacDecHandle** handle, uint32_t length, uint32_t* size);
/// Decodes no further than the room that AAC_DEC_GetSize set, and counts samples and frames; `leftlen` is the
/// input that it did not take.
int32_t AAC_DEC_DecodeToSize(aacDecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out);

using AacDecoderTable = Audio_Sublib_DecoderTable<aacDecHandle, int32_t(aacDecHandle**, const AUDIO_CODEC_Config*),
                                                  int32_t(aacDecHandle*, const uint8_t*, int32_t, AudioOutBuf*),
                                                  int32_t(aacDecHandle**), int32_t(aacDecHandle**, uint32_t, uint32_t*),
                                                  int32_t(aacDecHandle*, const uint8_t*, int32_t, AudioOutBuf*)>;

extern const AacDecoderTable kAacDecoderTable;

} // namespace Korvel::AudioCodec::Aac

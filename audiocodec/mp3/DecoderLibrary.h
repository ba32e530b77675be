// The MP3 decoder as a sub-library of the codec wrapper: opaque handle, complement-coded results.
#pragma once

#include "audiocodec/Sublib.h"

namespace Korvel::AudioCodec::Mp3 {

struct mp3DecHandle;

enum Mp3DecResult : int32_t {
    kMp3DecOk = 0,
    kMp3DecNoMemory = ~0,     ///< -1; also a null address for the size query
    kMp3DecNullArgument = ~1, ///< -2; also an input length of 0 for the size query
    kMp3DecBadLength = ~2,    ///< -3
};

const char* MP3_DEC_GetVersion();
int32_t MP3_DEC_Create(mp3DecHandle** handle);
/// Starts a new stream; the configuration is not read. The output room stays.
int32_t MP3_DEC_Reset(mp3DecHandle* handle, const void* config);
/// Decodes all of the input into `out->data + out->datalen`, with no limit on what it writes.
int32_t MP3_DEC_Decode(mp3DecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out);
int32_t MP3_DEC_Destroy(mp3DecHandle* handle);
/// The output room for an input of `length` bytes, which DecodeToSize then keeps to.
int32_t MP3_DEC_GetSize(mp3DecHandle** handle, uint32_t length, uint32_t* size);
/// Decodes while the room holds another frame; `leftlen` tells how many input bytes were not taken.
int32_t MP3_DEC_DecodeToSize(mp3DecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out);

using DecoderTable = Audio_Sublib_DecoderTable<mp3DecHandle, int32_t(mp3DecHandle*, const void*),
                                               int32_t(mp3DecHandle*, const uint8_t*, int32_t, AudioOutBuf*),
                                               int32_t(mp3DecHandle*), int32_t(mp3DecHandle**, uint32_t, uint32_t*),
                                               int32_t(mp3DecHandle*, const uint8_t*, int32_t, AudioOutBuf*)>;

extern const DecoderTable kDecoderTable;

} // namespace Korvel::AudioCodec::Mp3

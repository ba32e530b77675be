// The G.729 encoder and decoder sub-libraries: one 10 ms frame per call, Annex B frame types, and the checks and
// result codes of each call.
#pragma once

#include "Decoder.h"
#include "Encoder.h"
#include "audiocodec/Sublib.h"

namespace Korvel::AudioCodec {

namespace G729Result {
constexpr int32_t kOk = 0;
constexpr int32_t kNoMemory = SublibError(0);
constexpr int32_t kNullArgument = SublibError(1);
constexpr int32_t kBadLength = SublibError(2);
constexpr int32_t kBadFormat = SublibError(3); ///< Frequency or channels.
constexpr int32_t kBadDepth = SublibError(5);
constexpr int32_t kBadVadMode = SublibError(6);
} // namespace G729Result

struct G729_ENC_State {
    G729::Encoder encoder;
    uint32_t vadMode = 0;
};

struct G729_DEC_State {
    G729::Decoder decoder;
};

const char* G729_ENC_GetVersion();
int32_t G729_ENC_Create(G729_ENC_State** handle);
int32_t G729_ENC_Config(G729_ENC_State* handle, const uint32_t* vadMode);
/// `out` takes up to 10 bytes: a speech frame, a SID frame of 2, or nothing.
int32_t G729_ENC_Encode(G729_ENC_State* handle, AudioInBuf* in, uint8_t* out, uint32_t* outLen);
int32_t G729_ENC_Destroy(G729_ENC_State** handle);

const char* G729_DEC_GetVersion();
int32_t G729_DEC_Create(G729_DEC_State** handle);
int32_t G729_DEC_Reset(G729_DEC_State* handle, const void* ignored);
/// `length` 10 is a speech frame, 2 a SID frame and 0 an untransmitted frame; 80 samples come out.
int32_t G729_DEC_Decode(G729_DEC_State* handle, const uint8_t* data, int32_t length, AudioOutBuf* out);
int32_t G729_DEC_Destroy(G729_DEC_State** handle);

using G729EncoderTable =
    Audio_Sublib_Table<G729_ENC_State, int32_t(G729_ENC_State*, const uint32_t*),
                       int32_t(G729_ENC_State*, AudioInBuf*, uint8_t*, uint32_t*), int32_t(G729_ENC_State**)>;
using G729DecoderTable =
    Audio_Sublib_Table<G729_DEC_State, int32_t(G729_DEC_State*, const void*),
                       int32_t(G729_DEC_State*, const uint8_t*, int32_t, AudioOutBuf*), int32_t(G729_DEC_State**)>;

extern const G729EncoderTable kG729EncoderTable;
extern const G729DecoderTable kG729DecoderTable;

} // namespace Korvel::AudioCodec

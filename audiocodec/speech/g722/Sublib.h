// The G.722 encoder and decoder sub-libraries: 20 ms framing with partial frames kept across calls, the mode's
// code byte mask, and the checks and result codes of each call.
#pragma once

#include "Codec.h"
#include "audiocodec/Sublib.h"

#include <memory>

namespace Korvel::AudioCodec {

namespace G722Result {
constexpr int32_t kOk = 0;
constexpr int32_t kNoMemory = SublibError(0);
constexpr int32_t kNullArgument = SublibError(1);
constexpr int32_t kBadMode = SublibError(2);
constexpr int32_t kBadChannels = SublibError(3);
constexpr int32_t kBadOffset = SublibError(5);
constexpr int32_t kBadLength = SublibError(6);
constexpr int32_t kBadFrequency = SublibError(7);
constexpr int32_t kFrameFailed = SublibError(9);
} // namespace G722Result

namespace G722Format {
constexpr int kFrameSamples = 320;
constexpr int kFrameBytes = 160;
constexpr int kSampleRate = 16000;
} // namespace G722Format

struct G722_EncHandle {
    G722::G722_State state;
    std::unique_ptr<int16_t[]> samples; ///< Room for two frames; the first holds the frame being collected.
    uint16_t codes[2 * G722Format::kFrameBytes] = {};
    int16_t frameSamples = G722Format::kFrameSamples;
    int16_t frameBytes = G722Format::kFrameBytes;
    int16_t fill = 0;
    uint16_t mode = 0;
    uint16_t mask = 0; ///< Clears the low-band bits that the mode drops; 0 until a configuration succeeds.
    uint16_t configured = 0;
};

struct G722_DecHandle {
    G722::G722_State state;
    int32_t frameBytes = 0; ///< 0 until the first reset.
    std::unique_ptr<int16_t[]> input;
    int32_t fill = 0;
    int32_t mode = 0;
};

const char* G722_ENC_GetVersion();
int32_t G722_ENC_Create(G722_EncHandle** out);
int32_t G722_ENC_Config(const int32_t* mode, G722_EncHandle** handle);
int32_t G722_ENC_Encode(G722_EncHandle* handle, const AudioInBuf* in, uint8_t* out, uint32_t* outLen);
int32_t G722_ENC_Destroy(G722_EncHandle** handle);

const char* G722_DEC_GetVersion();
int32_t G722_DEC_Create(G722_DecHandle** out);
int32_t G722_DEC_Reset(const int32_t* mode, G722_DecHandle** handle);
int32_t G722_DEC_Decode(G722_DecHandle* handle, const uint8_t* data, int32_t len, AudioOutBuf* out);
int32_t G722_DEC_Destroy(G722_DecHandle** handle);

using G722EncoderTable =
    Audio_Sublib_Table<G722_EncHandle, int32_t(const int32_t*, G722_EncHandle**),
                       int32_t(G722_EncHandle*, const AudioInBuf*, uint8_t*, uint32_t*), int32_t(G722_EncHandle**)>;
using G722DecoderTable =
    Audio_Sublib_Table<G722_DecHandle, int32_t(const int32_t*, G722_DecHandle**),
                       int32_t(G722_DecHandle*, const uint8_t*, int32_t, AudioOutBuf*), int32_t(G722_DecHandle**)>;
extern const G722EncoderTable kG722EncoderTable;
extern const G722DecoderTable kG722DecoderTable;

} // namespace Korvel::AudioCodec

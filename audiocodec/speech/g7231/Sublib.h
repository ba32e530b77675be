// The G.723.1 encoder and decoder sub-libraries: samples and bytes gathered across calls into 30 ms frames, the
// frame size fixed by the first byte a decoder sees, and the checks and result codes of each call.
#pragma once

#include "Decoder.h"
#include "Encoder.h"
#include "audiocodec/Sublib.h"

namespace Korvel::AudioCodec {

namespace G7231Result {
constexpr int32_t kOk = 0;
constexpr int32_t kNoMemory = SublibError(0);
constexpr int32_t kNullArgument = SublibError(1);
/// An empty or odd input, or (encoder) a sample step below one byte.
constexpr int32_t kBadLength = SublibError(2);
constexpr int32_t kBadRate = SublibError(3);
constexpr int32_t kBadChannels = SublibError(4);
constexpr int32_t kBadFrequency = SublibError(5);
constexpr int32_t kBadDepth = SublibError(6);
} // namespace G7231Result

/// The rate flags of G723_ENC_Config.
enum G7231RateFlag : int32_t { kG7231Rate63 = 0, kG7231Rate53 = 1 };

struct G723_EncState {
    G7231::Encoder encoder;
    G7231::Frame frame = {};
    /// Samples of `frame` collected so far.
    int32_t fill = 0;
};

struct G723_DecState {
    G7231::Decoder decoder;
    uint8_t frame[G7231::kMaxFrameBytes] = {};
    int32_t fill = 0;
    /// 0 until the first decode call has fixed the frame size.
    int32_t frameSize = 0;
};

const char* G723_ENC_GetVersion();
int32_t G723_ENC_Create(G723_EncState** handle);
/// A complete reset at the rate of `rateFlag`; another flag resets to 6.3 kbit/s and answers kBadRate.
int32_t G723_ENC_Config(G723_EncState* handle, int32_t rateFlag);
/// Writes a coded frame of 24 or 20 bytes for each 240 samples completed; samples of an unfinished frame wait.
int32_t G723_ENC_Encode(G723_EncState* handle, AudioInBuf* in, uint8_t* out, uint32_t* outLen);
int32_t G723_ENC_Destroy(G723_EncState** handle);

const char* G723_DEC_GetVersion();
int32_t G723_DEC_Create(G723_DecState** handle);
int32_t G723_DEC_Reset(G723_DecState* handle, const void* ignored);
/// Appends 480 bytes of PCM to `out` for each frame completed. Every frame of a stream is padded to the size of
/// its first, 24 bytes if that is a 6.3 kbit/s frame and 20 otherwise.
int32_t G723_DEC_Decode(G723_DecState* handle, const uint8_t* data, int32_t length, AudioOutBuf* out);
int32_t G723_DEC_Destroy(G723_DecState** handle);

using G7231EncoderTable =
    Audio_Sublib_Table<G723_EncState, int32_t(G723_EncState*, int32_t),
                       int32_t(G723_EncState*, AudioInBuf*, uint8_t*, uint32_t*), int32_t(G723_EncState**)>;
using G7231DecoderTable =
    Audio_Sublib_Table<G723_DecState, int32_t(G723_DecState*, const void*),
                       int32_t(G723_DecState*, const uint8_t*, int32_t, AudioOutBuf*), int32_t(G723_DecState**)>;

extern const G7231EncoderTable kG7231EncoderTable;
extern const G7231DecoderTable kG7231DecoderTable;

} // namespace Korvel::AudioCodec

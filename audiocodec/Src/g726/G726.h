// G.726 ADPCM at 16, 24, 32 and 40 kbit/s in the standard's fixed-point arithmetic, on 16-bit linear PCM at 8 kHz,
// with the code words packed into bytes in either bit order.
#pragma once

#include "audiocodec/Sublib.h"

namespace Korvel::AudioCodec::G726 {

/// Bits 0-3 of the options.
enum PackingFormat : uint32_t {
    kMostSignificantFirst = 0, ///< The first code word of a byte in its top bits.
    kLeastSignificantFirst = 1,
};

/// Bits 4-7 of the options: which leak the B coefficients have at 40 kbit/s.
enum Leak : uint32_t {
    kItuLeak = 0,     ///< 2^-9 at 40 kbit/s, 2^-8 at the other rates.
    kUniformLeak = 1, ///< 2^-8 at every rate.
};

struct G726_Param {
    int32_t rate = 4;     ///< Bits per code word, 2 to 5.
    uint32_t options = 0; ///< Leak × 16 + PackingFormat.
};

constexpr int32_t kBadRate = SublibError(9);     ///< -10
constexpr int32_t kBadOptions = SublibError(10); ///< -11

/// The ADPCM variables of one stream. SR and DQ values are in the standard's 11-bit floating format; the others are
/// the standard's words in their own widths, two's complement where signed.
struct Adpcm {
    uint16_t sr[2] = {}; ///< Newest first.
    uint16_t a[2] = {};
    uint16_t b[6] = {};
    uint16_t dq[6] = {}; ///< Newest first; b[i] pairs with dq[i].
    uint16_t dms = 0;
    uint16_t dml = 0;
    uint16_t ap = 0;
    uint16_t yu = 0;
    uint16_t td = 0;
    uint16_t pk[2] = {}; ///< Newest first.
    uint32_t yl = 0;
};

/// Either direction's handle.
struct G726_State {
    Adpcm adpcm;
    int16_t rate = 0;
    uint16_t options = 0;
    uint32_t started = 0;
    uint8_t pending = 0; ///< Encoder: bits of the byte being filled.
    int32_t free = 0;    ///< Encoder: bit positions still empty in it.
    int16_t need = 0;    ///< Decoder: bits missing from the code word being read.
    uint32_t partial = 0;
};

/// The standard's reset state, keeping rate and options.
void Reset(Adpcm& adpcm);

/// One pass of the encoder on a 16-bit sample; returns the code word.
uint8_t G726_EncodeSample(G726_State& state, int16_t sample);

/// One pass of the decoder; returns the reconstructed signal as a 16-bit sample, saturated.
int16_t G726_DecodeSample(G726_State& state, uint8_t code);

const char* G726_ENC_GetVersion();
int32_t G726_ENC_Create(G726_State** out);
int32_t G726_ENC_Config(G726_State* handle, const G726_Param* param);
int32_t G726_ENC_Encode(G726_State* handle, AudioInBuf* in, uint8_t* out, uint32_t* outLen);
int32_t G726_ENC_Destroy(G726_State** handle);

const char* G726_DEC_GetVersion();
int32_t G726_DEC_Create(G726_State** out);
int32_t G726_DEC_Config(G726_State* handle, const G726_Param* param);
int32_t G726_DEC_Decode(G726_State* handle, const uint8_t* data, int32_t len, AudioOutBuf* out);
int32_t G726_DEC_Destroy(G726_State** handle);

using EncoderTable = Audio_Sublib_Table<G726_State, int32_t(G726_State*, const G726_Param*),
                                        int32_t(G726_State*, AudioInBuf*, uint8_t*, uint32_t*), int32_t(G726_State**)>;
using DecoderTable =
    Audio_Sublib_Table<G726_State, int32_t(G726_State*, const G726_Param*),
                       int32_t(G726_State*, const uint8_t*, int32_t, AudioOutBuf*), int32_t(G726_State**)>;

constexpr EncoderTable kEncoderTable = {G726_ENC_GetVersion, G726_ENC_Create, G726_ENC_Config, G726_ENC_Encode,
                                        G726_ENC_Destroy};
constexpr DecoderTable kDecoderTable = {G726_DEC_GetVersion, G726_DEC_Create, G726_DEC_Config, G726_DEC_Decode,
                                        G726_DEC_Destroy};

} // namespace Korvel::AudioCodec::G726

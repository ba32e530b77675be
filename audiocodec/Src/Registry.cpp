// The codecs that the wrapper can select, by AUDIO_TYPE.

#include "Adapter.h"

#include <algorithm>
#include <iterator>

namespace Korvel::AudioCodec {

// How a codec registers: its adapter file defines MakeAdapter<type>() (see Adapter.h) for each type that it serves and
// is listed in audiocodec/CMakeLists.txt. Here, each such type adds the declaration of its maker below and one
// Row<type>() line to kCodecs, one line each. A type without a row answers Audio_Codec_Init with -12 ("not support").

// clang-format off
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G711AEncoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G711ADecoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G711UEncoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G711UDecoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G726Encoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G726Decoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::Mp2Encoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::Mp2Decoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::AacEncoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::OpusEncoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::OpusDecoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::AacDecoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G729Encoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G729Decoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::Mp3Encoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::Mp3Decoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G722Encoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G722Decoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G7221Encoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G7221Decoder>();
template <> std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G7231Encoder>();
template <> std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G7231Decoder>();
// clang-format on

namespace {

// clang-format off
constexpr Audio_Codec_Desc kCodecs[] = {
    Row<AUDIO_TYPE::G711AEncoder>(),
    Row<AUDIO_TYPE::G711ADecoder>(),
    Row<AUDIO_TYPE::G711UEncoder>(),
    Row<AUDIO_TYPE::G711UDecoder>(),
    Row<AUDIO_TYPE::G726Encoder>(),
    Row<AUDIO_TYPE::G726Decoder>(),
    Row<AUDIO_TYPE::Mp2Encoder>(),
    Row<AUDIO_TYPE::Mp2Decoder>(),
    Row<AUDIO_TYPE::AacEncoder>(),
    Row<AUDIO_TYPE::AacDecoder>(),
    Row<AUDIO_TYPE::G729Encoder>(),
    Row<AUDIO_TYPE::G729Decoder>(),
    Row<AUDIO_TYPE::G7231Encoder>(),
    Row<AUDIO_TYPE::G7231Decoder>(),
    Row<AUDIO_TYPE::OpusEncoder>(),
    Row<AUDIO_TYPE::OpusDecoder>(),
    Row<AUDIO_TYPE::Mp3Encoder>(),
    Row<AUDIO_TYPE::Mp3Decoder>(),
    Row<AUDIO_TYPE::G722Encoder>(),
    Row<AUDIO_TYPE::G722Decoder>(),
    Row<AUDIO_TYPE::G7221Encoder>(),
    Row<AUDIO_TYPE::G7221Decoder>(),
};
// clang-format on

} // namespace

const Audio_Codec_Desc* FindCodec(AUDIO_TYPE type)
{
    const auto found = std::find_if(std::begin(kCodecs), std::end(kCodecs),
                                    [type](const Audio_Codec_Desc& row) { return row.type == type; });
    return found == std::end(kCodecs) ? nullptr : &*found;
}

} // namespace Korvel::AudioCodec

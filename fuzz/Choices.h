// The tables the targets pick their types from by the first input bytes; the seed maker writes the index of a
// type into a seed's first byte.
#pragma once

#include "Sievra/SievraTypes.h"

#include <cstddef>
#include <cstdint>

namespace Korvel::Fuzzing {

using namespace Korvel::Sievra;

constexpr uint32_t kSourceTypes[] = {
    QZ_STREAM_UNKNOWN,
    QZ_STREAM_KVPT,
    QZ_STREAM_NEW,
    QZ_STREAM_HB,
    QZ_STREAM_AUDIO,
    QZ_STREAM_PS,
    QZ_STREAM_KVAV,
    QZ_STREAM_ASF,
    QZ_STREAM_RAW,
    QZ_STREAM_TS,
    QZ_STREAM_SVC,
    QZ_STREAM_AVI,
    QZ_STREAM_MP4,
    QZ_STREAM_CGI,
    QZ_STREAM_WAV,
    QZ_STREAM_FLV,
    QZ_STREAM_MKV,
    QZ_STREAM_RTP,
    QZ_STREAM_MPEG4,
    QZ_STREAM_H264,
    QZ_STREAM_H265,
    QZ_STREAM_MPEG2,
    QZ_STREAM_SVAC,
    QZ_STREAM_VOB,
    QZ_STREAM_RM,
    QZ_STREAM_KVPS,
    QZ_STREAM_HENGYI,
    QZ_STREAM_HUANGHE,
    QZ_STREAM_LANGCHI,
    QZ_STREAM_TDWY,
    QZ_STREAM_DALI,
    QZ_STREAM_LVFF,
    QZ_STREAM_H3C,
    QZ_STREAM_FENGDA,
    QZ_STREAM_MDVRX,
    QZ_STREAM_PU8000,
    QZ_STREAM_DVR,
    QZ_STREAM_IFV,
    QZ_STREAM_264DV,
    QZ_STREAM_ZWSJ,
    QZ_STREAM_SANLI,
    QZ_STREAM_HIKPRIV,
    QZ_STREAM_HIKPS,
    QZ_STREAM_STAR,
    QZ_STREAM_LIYUAN,
    QZ_STREAM_KAER,
    QZ_STREAM_PNAV,
    QZ_STREAM_MP3,
    QZ_STREAM_AAC,
    QZ_STREAM_MP4_FRAGMENT,
    QZ_STREAM_MJPEG,
    QZ_STREAM_OLD_NATIVE,
    QZ_STREAM_QBAV,
    QZ_STREAM_ZRAV,
    // Recorder formats without a name of their own: SSAV, StarEx, DongYang, Crearo, XGZT, HB V30, LanXing. New
    // types go at the end, so that kept inputs keep their meaning.
    149,
    152,
    153,
    154,
    157,
    158,
    159,
};

constexpr uint32_t kFileTypes[] = {
    QZ_STREAM_UNKNOWN, QZ_STREAM_KVAV, QZ_STREAM_PS,   QZ_STREAM_TS,           QZ_STREAM_ASF,     QZ_STREAM_AVI,
    QZ_STREAM_MP4,     QZ_STREAM_WAV,  QZ_STREAM_FLV,  QZ_STREAM_MKV,          QZ_STREAM_H264,    QZ_STREAM_H265,
    QZ_STREAM_MPEG4,   QZ_STREAM_MP3,  QZ_STREAM_AAC,  QZ_STREAM_MP4_FRAGMENT, QZ_STREAM_IFV,     QZ_STREAM_QBAV,
    QZ_STREAM_ZRAV,    QZ_STREAM_KVPS, QZ_STREAM_RAW,  QZ_STREAM_OLD_NATIVE,   QZ_STREAM_DVR,     QZ_STREAM_HIKPS,
    QZ_STREAM_HIKPRIV, QZ_STREAM_STAR, QZ_STREAM_KAER, QZ_STREAM_HENGYI,       QZ_STREAM_HUANGHE, QZ_STREAM_LANGCHI,
    QZ_STREAM_TDWY,    QZ_STREAM_DALI, QZ_STREAM_LVFF, QZ_STREAM_MDVRX,        QZ_STREAM_PU8000,  QZ_STREAM_ZWSJ,
    QZ_STREAM_SANLI,
};

template <size_t N>
constexpr uint8_t IndexOf(const uint32_t (&table)[N], uint32_t value)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value)
            return uint8_t(i);
    return 0;
}

} // namespace Korvel::Fuzzing

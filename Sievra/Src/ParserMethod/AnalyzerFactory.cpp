// The analyzer of each stream type. A format joins by adding its row here; a type without a row has no analyzer,
// and the coordinators report that as "no analyzer" (stream) or "type not supported" (file).
#include "FileAnalzyer/AAC/AACFile.h"
#include "FileAnalzyer/ASF/AsfFile.h"
#include "FileAnalzyer/AVI/AviFile.h"
#include "FileAnalzyer/Company/KaerFile.h"
#include "FileAnalzyer/Company/RecorderFiles.h"
#include "FileAnalzyer/Company/StarFile.h"
#include "FileAnalzyer/FLV/FlvFile.h"
#include "FileAnalzyer/IFV/IfvFile.h"
#include "FileAnalzyer/KVSTD/NativeFiles.h"
#include "FileAnalzyer/MP3/MP3File.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "FileAnalzyer/PS/PSFile.h"
#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "FileAnalzyer/SimulateByStream/StreamFiles.h"
#include "FileAnalzyer/TS/TSFile.h"
#include "ParserCreator.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/Company/CrearoStream.h"
#include "StreamAnalzyer/Company/DaliStream.h"
#include "StreamAnalzyer/Company/DvrStream.h"
#include "StreamAnalzyer/Company/H3cStream.h"
#include "StreamAnalzyer/Company/HBStreamV30.h"
#include "StreamAnalzyer/Company/HengYiStream.h"
#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/Company/HuangHeStream.h"
#include "StreamAnalzyer/Company/KaerStream.h"
#include "StreamAnalzyer/Company/LanXingStream.h"
#include "StreamAnalzyer/Company/LangChiStream.h"
#include "StreamAnalzyer/Company/LiyuanStream.h"
#include "StreamAnalzyer/Company/LvffStream.h"
#include "StreamAnalzyer/Company/MdvrxStream.h"
#include "StreamAnalzyer/Company/PictureStream.h"
#include "StreamAnalzyer/Company/Pu8000Stream.h"
#include "StreamAnalzyer/Company/SanliStream.h"
#include "StreamAnalzyer/Company/SsavStream.h"
#include "StreamAnalzyer/Company/StarStream.h"
#include "StreamAnalzyer/Company/StarStreamEx.h"
#include "StreamAnalzyer/Company/TdwyStream.h"
#include "StreamAnalzyer/Company/ZwsjStream.h"
#include "StreamAnalzyer/FLVStream/FlvStream.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/KVSTD/KVOldStream.h"
#include "StreamAnalzyer/KVSTD/PNAVStream.h"
#include "StreamAnalzyer/KVSTD/RawMPEG4Stream.h"
#include "StreamAnalzyer/MP4VOD/MP4VODStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "StreamAnalzyer/RTP/RTPStream.h"
#include "StreamAnalzyer/RawAudioStream/RawAudioStream.h"
#include "StreamAnalzyer/RawStream/IfvStream.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"

#include <new>

namespace Korvel::Sievra {

namespace {

template <typename Analyzer>
IStreamAnalzyer* MakeStream()
{
    return new (std::nothrow) Analyzer();
}

template <typename Analyzer>
IFileAnalzyer* MakeFile()
{
    return new (std::nothrow) Analyzer();
}

struct StreamRow {
    uint32_t streamType;
    IStreamAnalzyer* (*make)();
};

struct FileRow {
    uint32_t streamType;
    IFileAnalzyer* (*make)();
};

// Stream type 0 is never parsed; its row only keeps the table from being empty.
constexpr StreamRow kStreamAnalyzers[] = {
    {QZ_STREAM_UNKNOWN, nullptr},
    {1, MakeStream<CRawMPEG4Stream>},
    {QZ_STREAM_MPEG4, MakeStream<CRawMPEG4Stream>},
    {QZ_STREAM_KVAV, MakeStream<CKVAVStream>},
    {QZ_STREAM_QBAV, MakeStream<CKVAVStream>},
    {QZ_STREAM_ZRAV, MakeStream<CKVAVStream>},
    {QZ_STREAM_PNAV, MakeStream<CPNAVStream>},
    {QZ_STREAM_OLD_NATIVE, MakeStream<CKVOldStream>},
    {QZ_STREAM_H264, MakeStream<CRawH264Stream>},
    {QZ_STREAM_H265, MakeStream<CRawH265Stream>},
    {QZ_STREAM_MPEG2, MakeStream<CRawMPEG2Stream>},
    {QZ_STREAM_WAV, MakeStream<CWavStream>},
    {kStreamRawAudio, MakeStream<CRawAudioStream>},
    {QZ_STREAM_AAC, MakeStream<CAACStream>},
    {QZ_STREAM_SVAC, MakeStream<CRawSvacStream>},
    {QZ_STREAM_MJPEG, MakeStream<CRawMJPEGStream>},
    {QZ_STREAM_IFV, MakeStream<CIfvStream>},
    {QZ_STREAM_PS, MakeStream<CPSStream>},
    {QZ_STREAM_KVPS, MakeStream<CPSStream>},
    {QZ_STREAM_TS, MakeStream<CTSStream>},
    {QZ_STREAM_RTP, MakeStream<CRTPStream>},
    {QZ_STREAM_HIKPRIV, MakeStream<CHikPrivateStream>},
    {QZ_STREAM_HIKPS, MakeStream<CHikPsStream>},
    {QZ_STREAM_STAR, MakeStream<CStarStream>},
    {QZ_STREAM_LIYUAN, MakeStream<CLiyuanStream>},
    {149, MakeStream<CSsavStream>},
    {152, MakeStream<CStarStreamEx>},
    {153, MakeStream<CDongYangStream>},
    {154, MakeStream<CCrearoStream>},
    {157, MakeStream<CXGZTStream>},
    {QZ_STREAM_HENGYI, MakeStream<CHengYiStream>},
    {QZ_STREAM_HUANGHE, MakeStream<CHuangHeStream>},
    {QZ_STREAM_LANGCHI, MakeStream<CLangChiStream>},
    {QZ_STREAM_TDWY, MakeStream<CTdwyStream>},
    {QZ_STREAM_DALI, MakeStream<CDaliStream>},
    {QZ_STREAM_LVFF, MakeStream<CLvffStream>},
    {QZ_STREAM_H3C, MakeStream<CH3cStream>},
    {QZ_STREAM_MDVRX, MakeStream<CMdvrxStream>},
    {QZ_STREAM_PU8000, MakeStream<CPu8000Stream>},
    {QZ_STREAM_DVR, MakeStream<CDvrStream>},
    {QZ_STREAM_ZWSJ, MakeStream<CZwsjStream>},
    {QZ_STREAM_SANLI, MakeStream<CSanliStream>},
    {QZ_STREAM_KAER, MakeStream<CKaerStream>},
    {158, MakeStream<CHBStreamV30>},
    {159, MakeStream<CLanXingStream>},
    {QZ_STREAM_FLV, MakeStream<CFlvStream>},
    {QZ_STREAM_AVI, MakeStream<CAVIStream>},
    {QZ_STREAM_MP4_FRAGMENT, MakeStream<CMP4VODStream>},
};

constexpr FileRow kFileAnalyzers[] = {
    {QZ_STREAM_UNKNOWN, nullptr},
    {QZ_STREAM_MP4, MakeFile<CMP4File>},
    {QZ_STREAM_MP3, MakeFile<CMP3File>},
    {QZ_STREAM_PS, MakeFile<CPSFile>},
    {QZ_STREAM_HIKPS, MakeFile<CPSFile>},
    {QZ_STREAM_TS, MakeFile<CTSFile>},
    {1, MakeFile<CRawMPEG4File>},
    {QZ_STREAM_MPEG4, MakeFile<CRawMPEG4File>},
    {QZ_STREAM_H264, MakeFile<CRawH264File>},
    {QZ_STREAM_H265, MakeFile<CRawH265File>},
    {QZ_STREAM_MPEG2, MakeFile<CRawMPEG2File>},
    {QZ_STREAM_SVAC, MakeFile<CRawSvacFile>},
    {QZ_STREAM_WAV, MakeFile<CWavFile>},
    {QZ_STREAM_KVAV, MakeFile<CKVAVFile>},
    {QZ_STREAM_QBAV, MakeFile<CKVAVFile>},
    {QZ_STREAM_ZRAV, MakeFile<CKVAVFile>},
    {QZ_STREAM_PNAV, MakeFile<CPNAVFile>},
    {QZ_STREAM_OLD_NATIVE, MakeFile<CKVOldFile>},
    {QZ_STREAM_KVPS, MakeFile<CKVPSFile>},
    {QZ_STREAM_AAC, MakeFile<CAACFile>},
    {QZ_STREAM_IFV, MakeFile<CIfvFile>},
    {QZ_STREAM_ASF, MakeFile<CASFFile>},
    {QZ_STREAM_FLV, MakeFile<CFLVFile>},
    {QZ_STREAM_AVI, MakeFile<CAVIFile>},
    {QZ_STREAM_KAER, MakeFile<CKaerFile>},
    {QZ_STREAM_STAR, MakeFile<CStarFile>},
    {QZ_STREAM_HENGYI, MakeFile<CHengYiFile>},
    {QZ_STREAM_HUANGHE, MakeFile<CHuangHeFile>},
    {QZ_STREAM_LANGCHI, MakeFile<CLangChiFile>},
    {QZ_STREAM_TDWY, MakeFile<CTdwyFile>},
    {QZ_STREAM_DALI, MakeFile<CDaliFile>},
    {QZ_STREAM_LVFF, MakeFile<CLvffFile>},
    {QZ_STREAM_MDVRX, MakeFile<CMdvrxFile>},
    {QZ_STREAM_PU8000, MakeFile<CPu8000File>},
    {QZ_STREAM_DVR, MakeFile<CDvrFile>},
    {QZ_STREAM_ZWSJ, MakeFile<CZwsjFile>},
    {QZ_STREAM_SANLI, MakeFile<CSanliFile>},
    {QZ_STREAM_HIKPRIV, MakeFile<CHikPrivateFile>},
};

template <typename Row, size_t N>
auto Make(const Row (&rows)[N], uint32_t streamType) -> decltype(rows[0].make())
{
    for (const Row& row : rows)
        if (row.streamType == streamType)
            return row.make ? row.make() : nullptr;
    return nullptr;
}

} // namespace

IStreamAnalzyer* CParserCreator::CreateStreamAnalyzer(uint32_t streamType)
{
    return Make(kStreamAnalyzers, streamType);
}

IFileAnalzyer* CParserCreator::CreateFileAnalyzer(uint32_t streamType)
{
    return Make(kFileAnalyzers, streamType);
}

} // namespace Korvel::Sievra

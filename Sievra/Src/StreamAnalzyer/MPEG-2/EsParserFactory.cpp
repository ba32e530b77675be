#include "EsParserFactory.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"

#include <new>

namespace Korvel::Sievra {

namespace {

template <typename Parser>
CESParser* Make()
{
    return new (std::nothrow) Parser();
}

struct ParserRow {
    uint32_t encodeType;
    CESParser* (*make)();
};

constexpr ParserRow kParsers[] = {
    {kEncodeMpeg4, Make<CMPEG4ESParser>}, {kEncodeMjpeg, Make<CJPEGESParser>}, {kEncodeH264B, Make<CH264ESParser>},
    {kEncodeMpeg2, Make<CMPEG2ESParser>}, {kEncodeSvac, Make<CSvacESParser>},  {kEncodeH265, Make<CH265ESParser>},
    {kEncodeSvacB, Make<CSvacESParser>},
};

} // namespace

std::unique_ptr<CESParser> CreateVideoParser(uint32_t encodeType)
{
    // All three H.264 codes name one stream format, as an RTP receiver's SDP or a maker's header may give any.
    if (IsH264(encodeType))
        encodeType = kEncodeH264B;
    for (const ParserRow& row : kParsers)
        if (row.encodeType == encodeType)
            return std::unique_ptr<CESParser>(row.make());
    return nullptr;
}

} // namespace Korvel::Sievra

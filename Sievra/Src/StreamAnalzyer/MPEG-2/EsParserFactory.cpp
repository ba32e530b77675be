#include "EsParserFactory.h"

#include "ESParse/H264ESParser.h"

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

// One row a codec; the codecs without a row give no video frames until their parser joins.
constexpr ParserRow kParsers[] = {
    {kEncodeH264B, Make<CH264ESParser>},
};

} // namespace

std::unique_ptr<CESParser> CreateVideoParser(uint32_t encodeType)
{
    for (const ParserRow& row : kParsers)
        if (row.encodeType == encodeType)
            return std::unique_ptr<CESParser>(row.make());
    return nullptr;
}

} // namespace Korvel::Sievra

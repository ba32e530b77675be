/*
 * Builds the converter for a numeric target type by looking the number up in a constant table that
 * pairs it with a creator function. CreateTransmux walks the table and calls the matching creator,
 * which hands ownership of a new converter to the caller. A number without a row gives null, which
 * callers must test for.
 */
#include "Transmux.h"

#include "Convert/AsfTransmux.h"
#include "Convert/AudioFileTransmux.h"
#include "Convert/AviTransmux.h"
#include "Convert/FlvTransmux.h"
#include "Convert/KavTransmux.h"
#include "Convert/Mp4Transmux.h"
#include "Convert/PsTransmux.h"
#include "Convert/RtpTransmux.h"
#include "Convert/TsTransmux.h"
#include "Convert/WavTransmux.h"

#include <array>

namespace Korvel::Remuxo {
namespace {

using ConverterCreator = std::unique_ptr<ITransmux> (*)(int32_t targetType);

struct ConverterRow {
    int32_t targetType;
    ConverterCreator create;
};

// Every instantiation has the same signature, so its address fits the plain function pointer of a
// row.
template <typename Converter>
std::unique_ptr<ITransmux> Make(int32_t targetType)
{
    // One class can serve several rows: 7 and 8 both make a CASFTransmux and differ only in this
    // argument.
    return std::make_unique<Converter>(uint32_t(targetType));
}

// One row for each target type that has a converter; each converter adds its rows here.
constexpr ConverterRow kConverters[] = {
    {0, Make<CTSTransmux>},   {15, Make<CTSTransmux>},  {24, Make<CTSTransmux>},  {26, Make<CTSTransmux>},
    {28, Make<CTSTransmux>},  {1, Make<CPSTransmux>},   {4, Make<CPSTransmux>},   {5, Make<CPSTransmux>},
    {16, Make<CPSTransmux>},  {21, Make<CPSTransmux>},  {22, Make<CPSTransmux>},  {23, Make<CPSTransmux>},
    {11, Make<CKAVTransmux>}, {12, Make<CKAVTransmux>}, {27, Make<CKAVTransmux>}, {31, Make<CKAVTransmux>},
    {32, Make<CKAVTransmux>}, {33, Make<CKAVTransmux>}, {34, Make<CKAVTransmux>}, {3, Make<CMP4Transmux>},
    {10, Make<CMP4Transmux>}, {17, Make<CMP4Transmux>}, {18, Make<CMP4Transmux>}, {19, Make<CMP4Transmux>},
    {7, Make<CASFTransmux>},  {8, Make<CASFTransmux>},  {6, Make<CFLVTransmux>},  {9, Make<CFLVTransmux>},
    {13, Make<CAVITransmux>}, {14, Make<CAVITransmux>}, {20, Make<CWAVTransmux>}, {2, Make<CRtpTransmux>},
    {29, Make<CAACTransmux>}, {30, Make<CMP3Transmux>},
};

} // namespace

std::unique_ptr<ITransmux> CreateTransmux(int32_t targetType)
{
    // The first match wins, so a second row for the same number would never be reached.
    for (const ConverterRow& row : kConverters)
        if (row.targetType == targetType)
            return row.create(targetType);
    return nullptr;
}

} // namespace Korvel::Remuxo

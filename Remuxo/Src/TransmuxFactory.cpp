#include "Transmux.h"

#include "Convert/TsTransmux.h"

#include <array>

namespace Korvel::Remuxo {
namespace {

using ConverterCreator = std::unique_ptr<ITransmux> (*)(int32_t targetType);

struct ConverterRow {
    int32_t targetType;
    ConverterCreator create;
};

template <typename Converter>
std::unique_ptr<ITransmux> Make(int32_t targetType)
{
    return std::make_unique<Converter>(uint32_t(targetType));
}

// One row for each target type that has a converter; each converter adds its rows here.
constexpr ConverterRow kConverters[] = {
    {0, Make<CTSTransmux>},  {15, Make<CTSTransmux>}, {24, Make<CTSTransmux>},
    {26, Make<CTSTransmux>}, {28, Make<CTSTransmux>},
};

} // namespace

std::unique_ptr<ITransmux> CreateTransmux(int32_t targetType)
{
    for (const ConverterRow& row : kConverters)
        if (row.targetType == targetType)
            return row.create(targetType);
    return nullptr;
}

} // namespace Korvel::Remuxo

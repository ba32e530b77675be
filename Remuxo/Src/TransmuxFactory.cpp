#include "Transmux.h"

#include <array>

namespace Korvel::Remuxo {
namespace {

using ConverterCreator = std::unique_ptr<ITransmux> (*)(int32_t targetType);

struct ConverterRow {
    int32_t targetType;
    ConverterCreator create;
};

// One row for each target type that has a converter; each converter adds its rows here.
constexpr std::array<ConverterRow, 0> kConverters = {};

} // namespace

std::unique_ptr<ITransmux> CreateTransmux(int32_t targetType)
{
    for (const ConverterRow& row : kConverters)
        if (row.targetType == targetType)
            return row.create(targetType);
    return nullptr;
}

} // namespace Korvel::Remuxo

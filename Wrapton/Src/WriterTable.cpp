#include "WriterTable.h"

#include <array>

namespace Korvel::Wrapton {
namespace {

struct WriterRow {
    uint32_t packageType;
    WriterCreator create;
};

// One row for each package type that has a writer. Types without a row get no writer.
constexpr std::array<WriterRow, 0> kWriters = {};

} // namespace

WriterCreator FindWriterCreator(uint32_t packageType)
{
    for (const WriterRow& row : kWriters)
        if (row.packageType == packageType)
            return row.create;
    return nullptr;
}

} // namespace Korvel::Wrapton

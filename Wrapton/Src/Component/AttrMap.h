// Frame descriptions of the packaging components turned into the writers' frame record.
#pragma once

#include "Wrapton/WraptonComponent.h"
#include "Wrapton/WraptonTypes.h"
#include "tool/FrameCodes.h"

#include <memory>
#include <string>

namespace Korvel::Wrapton {

/// One entry of a picture grid in the frame record, 16 bytes.
struct GridEntry {
    uint16_t left, top, right, bottom;
    uint32_t dataOffset;
    uint32_t reserved;
};
static_assert(sizeof(GridEntry) == 16);

/// Fills a cleared record from an attribute map. "frametype", "framesubtype" and "encodetype" are added to the map
/// when missing. The grid entries, if any, are returned: they must outlive the writer's use of the record.
std::unique_ptr<GridEntry[]> AttrMapToFrameInfo(AttrMap& attributes, WTFrameInfo& frame);
/// Fills a cleared record from the components' fixed frame record.
void CmptFrameToFrameInfo(const CmptFrameInfo& in, WTFrameInfo& frame);

std::string UIntToDecimalString(uint32_t value);
/// "blockpos_left_" and 12 give "blockpos_left_12".
std::string MakeIndexedKey(const char* prefix, uint32_t index);

/// The local time of a calendar date as 32-bit seconds; 0 when the C library cannot convert it. The C library
/// decides whether summer time applies.
uint32_t LocalSeconds(int year, int month, int day, int hour, int minute, int second);

} // namespace Korvel::Wrapton

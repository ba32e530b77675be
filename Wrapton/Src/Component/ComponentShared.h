// What the two packaging components share: name matching, the version record, the map-to-writer input step and
// the capacity query.
#pragma once

#include "AttrMap.h"
#include "Package.h"

#include <string>

namespace Korvel::Wrapton {

/// Container names match in all lower or all upper case only.
bool ContainerNameMatches(const std::string& given, const char* lower);
Component::CVersion WraptonComponentVersion();
bool FailWith(uint32_t code);
/// Maps the attributes and feeds the frame, into `packet` when one is given; while `encrypting`, the whole
/// payload is the encrypted region. The writer's result, or kWtNoWriter.
uint32_t InputMappedFrame(CPackage* writer, const uint8_t* data, uint32_t length, AttrMap& attributes,
                          Memory::CPacket* packet, bool encrypting);
bool QueryCapacity(CPackage* writer, uint32_t kind, const void** entries, uint32_t* count);

} // namespace Korvel::Wrapton

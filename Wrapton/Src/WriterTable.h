// Which writer each package type gets. Each writer adds its row in WriterTable.cpp.
#pragma once

#include "Package.h"

#include <memory>

namespace Korvel::Wrapton {

using WriterCreator = std::unique_ptr<CPackage> (*)(uint32_t packageType, const PackageCallbacks* callbacks);

/// Null for a package type without a writer.
WriterCreator FindWriterCreator(uint32_t packageType);

/// Puts `create` before the table for one package type, or takes it away again with null: callers of the writers
/// test against a writer of their own.
void OverrideWriter(uint32_t packageType, WriterCreator create);

/// A row's creator for a writer constructed from (package type, callbacks).
template <typename Writer>
std::unique_ptr<CPackage> CreateWriter(uint32_t packageType, const PackageCallbacks* callbacks)
{
    return std::make_unique<Writer>(packageType, callbacks);
}

} // namespace Korvel::Wrapton

// How each open connects the converter of each target type to its output. The seven opens differ only here.
#pragma once

#include "TransmuxManager.h"

namespace Korvel::Remuxo {

enum class Connect {
    ContextCallbacks,  ///< Open(context, 0)
    ContextPositioned, ///< SetCallback(positioned), then Open(context, 2)
    Path,              ///< Open(target path, mode)
    Callback,          ///< SetCallback(positioned), then Open(null, mode)
    SharedFile,        ///< Writes through the handle's own target file, which pass-through also writes
    RtpData,           ///< SetDataCallback(data callback)
    Buffer,            ///< No converter call; an output buffer instead
    BufferNewFile,     ///< As Buffer; the target file is emptied again
    Nowhere,           ///< The open gives the target no output path: refused
};

struct Connection {
    Connect how = Connect::Buffer;
    uint32_t mode = 0;    ///< The converter's open mode
    bool mp4Mode = false; ///< The open mode is the caller's MP4 open mode
    uint32_t outputMode = kOutputCallback;
    /// Only native frames passed through reach the caller: the converter's output has nowhere to go.
    bool nativeOnly = false;
};

Connection ConnectionFor(OpenKind kind, int32_t targetType);

/// Whether the open writes a target file of the context.
bool OpensTargetFile(OpenKind kind);

} // namespace Korvel::Remuxo

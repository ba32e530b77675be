// What the flat interface needs of the RTP writer to apply and read back its parameter block.
#pragma once

#include "Wrapton/WraptonTypes.h"

namespace Korvel::Wrapton {

/// Implemented by the RTP writer alongside CPackage.
class IRtpParameters {
public:
    virtual ~IRtpParameters() = default;
    /// Applies the fields in the block's order. False when custom data was given that the writer refuses (longer
    /// than it carries); that custom data is then left as it was.
    virtual bool ApplyRtpParam(const WTRtpParam& param) = 0;
    /// Fills every field but the audio custom data; the custom data only when `param.customData` is not null.
    virtual void FillRtpParam(WTRtpParam& param) = 0;
};

} // namespace Korvel::Wrapton

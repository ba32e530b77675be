// Boxes of ISO/IEC 14496-12 written in place: the scope writes the header, and patches the size when it closes.
#pragma once

#include "common/ByteWriter.h"

namespace Korvel::Wrapton::Mp4 {

class BoxScope {
public:
    BoxScope(ByteWriter& out, const char (&type)[5]) : m_out(out), m_start(out.Size())
    {
        out.U32BE(0);
        out.FourCC(type);
    }
    ~BoxScope() { m_out.PatchU32BE(m_start, uint32_t(m_out.Size() - m_start)); }
    BoxScope(const BoxScope&) = delete;
    BoxScope& operator=(const BoxScope&) = delete;

private:
    ByteWriter& m_out;
    size_t m_start;
};

/// A box that begins with a version byte and 24 bits of flags.
class FullBoxScope : public BoxScope {
public:
    FullBoxScope(ByteWriter& out, const char (&type)[5], uint8_t version = 0, uint32_t flags = 0) : BoxScope(out, type)
    {
        out.U8(version);
        out.U24BE(flags);
    }
};

} // namespace Korvel::Wrapton::Mp4

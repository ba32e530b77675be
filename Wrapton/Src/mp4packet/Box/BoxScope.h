// Boxes of ISO/IEC 14496-12 written in place: a box writes its header when it opens, and patches the size when it
// closes.
//
// Each box type has a small class of its own below, named after the box. A box's size is always the number of bytes
// written between its opening and its closing, so no box can hold a size that differs from what it wrote: the
// "WriteData error!" mismatches that a box with a precomputed size would log cannot arise, and none is logged.
#pragma once

#include "common/ByteWriter.h"

namespace Korvel::Wrapton::Mp4 {

/// The 8-byte header of a box: where it stands in the output, so that its size can be set once the body is written.
struct CBoxHeader {
    size_t start;
};

class CBox {
public:
    CBox(ByteWriter& out, const char (&type)[5]) : m_out(out), m_header{out.Size()}
    {
        out.U32BE(0);
        out.FourCC(type);
    }
    ~CBox() { m_out.PatchU32BE(m_header.start, uint32_t(m_out.Size() - m_header.start)); }
    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;

private:
    ByteWriter& m_out;
    CBoxHeader m_header;
};

/// A box that begins with a version byte and 24 bits of flags.
class CFullBox : public CBox {
public:
    CFullBox(ByteWriter& out, const char (&type)[5], uint8_t version = 0, uint32_t flags = 0) : CBox(out, type)
    {
        out.U8(version);
        out.U24BE(flags);
    }
};

// The top-level boxes. The size of 'mdat' is written by the writer itself, which emits the samples directly.

/// "CBox_ftyp::WriteData error!\n" cannot arise: see above.
class CBox_ftyp : public CBox {
public:
    explicit CBox_ftyp(ByteWriter& out) : CBox(out, "ftyp") {}
};
class CBox_free : public CBox {
public:
    explicit CBox_free(ByteWriter& out) : CBox(out, "free") {}
};
/// "CBox_moov:WriteData error! %d != %d \n" cannot arise: see above.
class CBox_moov : public CBox {
public:
    explicit CBox_moov(ByteWriter& out) : CBox(out, "moov") {}
};

// The movie, track and media boxes.

/// "CBox_mvhd:WriteData error!\n" cannot arise: see above.
class CBox_mvhd : public CFullBox {
public:
    CBox_mvhd(ByteWriter& out, uint8_t version) : CFullBox(out, "mvhd", version) {}
};
/// "CBox_trak:WriteData error!\n" cannot arise: see above.
class CBox_trak : public CBox {
public:
    explicit CBox_trak(ByteWriter& out) : CBox(out, "trak") {}
};
/// "CBox_tkhd:WriteData error!\n" cannot arise: see above.
class CBox_tkhd : public CFullBox {
public:
    CBox_tkhd(ByteWriter& out, uint8_t version, uint32_t flags) : CFullBox(out, "tkhd", version, flags) {}
};
/// "CBox_mdia:WriteData error!\n" cannot arise: see above.
class CBox_mdia : public CBox {
public:
    explicit CBox_mdia(ByteWriter& out) : CBox(out, "mdia") {}
};
/// "CBox_mdhd:WriteData error!\n" cannot arise: see above.
class CBox_mdhd : public CFullBox {
public:
    CBox_mdhd(ByteWriter& out, uint8_t version) : CFullBox(out, "mdhd", version) {}
};
/// "CBox_hdlr::WriteData error!\n" cannot arise: see above.
class CBox_hdlr : public CFullBox {
public:
    explicit CBox_hdlr(ByteWriter& out) : CFullBox(out, "hdlr") {}
};
/// "CBox_minf:WriteData error!\n" cannot arise: see above.
class CBox_minf : public CBox {
public:
    explicit CBox_minf(ByteWriter& out) : CBox(out, "minf") {}
};
/// "CBox_vmhd:WriteData error!\n" cannot arise: see above.
class CBox_vmhd : public CFullBox {
public:
    explicit CBox_vmhd(ByteWriter& out) : CFullBox(out, "vmhd", 0, 1) {}
};
/// "CBox_smhd:WriteData error!\n" cannot arise: see above.
class CBox_smhd : public CFullBox {
public:
    explicit CBox_smhd(ByteWriter& out) : CFullBox(out, "smhd") {}
};
/// "CBox_dinf::WriteData error!\n" cannot arise: see above.
class CBox_dinf : public CBox {
public:
    explicit CBox_dinf(ByteWriter& out) : CBox(out, "dinf") {}
};
/// "CBox_dref::WriteData error!\n" cannot arise: see above.
class CBox_dref : public CFullBox {
public:
    explicit CBox_dref(ByteWriter& out) : CFullBox(out, "dref") {}
};
/// The media is in this file. "CBox_url:WriteData error!\n" cannot arise: see above.
class CBox_url : public CFullBox {
public:
    explicit CBox_url(ByteWriter& out) : CFullBox(out, "url ", 0, 1) {}
};

// The sample table and its tables.

/// "CBox_stbl:WriteData error!\n" cannot arise: see above.
class CBox_stbl : public CBox {
public:
    explicit CBox_stbl(ByteWriter& out) : CBox(out, "stbl") {}
};
/// "CBox_stsd:WriteData error!\n" cannot arise: see above.
class CBox_stsd : public CFullBox {
public:
    explicit CBox_stsd(ByteWriter& out) : CFullBox(out, "stsd") {}
};
/// "CBox_stts:WriteData error!\n" cannot arise: see above.
class CBox_stts : public CFullBox {
public:
    explicit CBox_stts(ByteWriter& out) : CFullBox(out, "stts") {}
};
/// "CBox_ctts:WriteData error!\n" cannot arise: see above.
class CBox_ctts : public CFullBox {
public:
    explicit CBox_ctts(ByteWriter& out) : CFullBox(out, "ctts") {}
};
/// "CBox_stss:WriteData error!\n" cannot arise: see above.
class CBox_stss : public CFullBox {
public:
    explicit CBox_stss(ByteWriter& out) : CFullBox(out, "stss") {}
};
/// "CBox_stsc:WriteData error!\n" cannot arise: see above.
class CBox_stsc : public CFullBox {
public:
    explicit CBox_stsc(ByteWriter& out) : CFullBox(out, "stsc") {}
};
class CBox_stsz : public CFullBox {
public:
    explicit CBox_stsz(ByteWriter& out) : CFullBox(out, "stsz") {}
};
/// "CBox_stco:WriteData error!\n" cannot arise: see above.
class CBox_stco : public CFullBox {
public:
    explicit CBox_stco(ByteWriter& out) : CFullBox(out, "stco") {}
};
class CBox_co64 : public CFullBox {
public:
    explicit CBox_co64(ByteWriter& out) : CFullBox(out, "co64") {}
};

// The sound sample entries and the boxes within them.

/// "CBox_mp4a:WriteData error!\n" cannot arise: see above.
class CBox_mp4a : public CBox {
public:
    explicit CBox_mp4a(ByteWriter& out) : CBox(out, "mp4a") {}
};
/// "CBox_wave::WriteData error!\n" cannot arise: see above.
class CBox_wave : public CBox {
public:
    explicit CBox_wave(ByteWriter& out) : CBox(out, "wave") {}
};
/// "CBox_frma::WriteData error!\n" cannot arise: see above.
class CBox_frma : public CBox {
public:
    explicit CBox_frma(ByteWriter& out) : CBox(out, "frma") {}
};
/// "CBox_esds::WriteData error!\n" cannot arise: see above.
class CBox_esds : public CFullBox {
public:
    explicit CBox_esds(ByteWriter& out) : CFullBox(out, "esds") {}
};
class CBox_alaw : public CBox {
public:
    explicit CBox_alaw(ByteWriter& out) : CBox(out, "alaw") {}
};
/// Little-endian PCM.
class CBox_sowt : public CBox {
public:
    explicit CBox_sowt(ByteWriter& out) : CBox(out, "sowt") {}
};

} // namespace Korvel::Wrapton::Mp4

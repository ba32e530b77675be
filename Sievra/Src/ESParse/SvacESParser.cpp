/*
 * Finds SVAC units by their start codes, reads picture kind, size, rate and OSD records from them,
 * and turns protected frames into a clear stream. Parse() fills the frame info and remembers size
 * and rate for frames that carry no sequence header. ParseGmEncryptFrame() cuts a frame into
 * units; ParseGmEncryptNal() then either consumes a unit or appends it to the output, decrypted if
 * need be. State passes between calls, so order matters: ParseSps() before ParseSliceHeader(),
 * security parameters before the units that need their key, and the sequence header before a
 * signature.
 */
#include "SvacESParser.h"

#include "Log.h"
#include "Tools/QZAes.h"
#include "Tools/QZDecrypt.h"
#include "common/BitReader.h"
#include "common/ByteReader.h"
#include "common/Scan.h"

#include <cstring>

namespace Korvel::Sievra {

namespace {

/// Frame-level tests look at this many bytes after escape removal; the header readers at far fewer.
constexpr uint32_t kFrameWindow = 1024;
constexpr uint32_t kHeaderBytes = 256;
/// Sides beyond this are taken for damage.
constexpr uint32_t kMaxSide = 8192;

// None means that no slice was met, which Parse() reports as an undetermined sub type and
// GetFrameType() as predicted.
enum class Kind { None, Key, Predicted };

struct UnitScan {
    Kind kind = Kind::None;
    size_t sequenceHeader = kNotFound; ///< Of its header byte.
    bool secondSyntax = false;
};

// One pass collects all that Parse() needs. The first slice fixes the kind, and a sequence header
// counts only ahead of that slice; if there are several, the last one wins.
UnitScan ScanUnits(ByteView bytes)
{
    UnitScan scan;
    bool sliceSeen = false;
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 < bytes.size();
         at = FindStartCode(bytes, at + 1)) {
        const uint8_t header = bytes[at + 3];
        // A set top bit in any header byte marks the second syntax. This stands before the slice
        // test because units after the first slice can still show it.
        scan.secondSyntax = scan.secondSyntax || header >= 0x80;
        if (sliceSeen)
            continue;
        const uint8_t type = SvacUnitTypeOf(header);
        if (type == kSvacSequenceHeader)
            scan.sequenceHeader = at + 3;
        else if (type == kSvacKeySlice || type == kSvacLayerKeySlice)
            scan.kind = Kind::Key, sliceSeen = true;
        else if (type == kSvacSlice || type == kSvacLayerSlice)
            scan.kind = Kind::Predicted, sliceSeen = true;
    }
    return scan;
}

/// The first-syntax sequence header from its header byte; writes what it could read before the data ended.
void ReadFirstSyntaxSequence(ByteView unit, FrameInfo* frame)
{
    // The fields are of variable length (Exp-Golomb), so each one has to be read in turn to reach
    // the next, even where its value is dropped.
    CBitReader in(unit);
    const bool authenticated = in.GetBits(8) & 1;
    // The low bit of the header byte announces one more byte ahead of the usual fields; without
    // this skip all later fields would be read from the wrong bits.
    if (authenticated)
        in.SkipBits(8);
    in.SkipBits(16);
    in.GetUE();
    in.SkipBits(2);
    in.GetUE();
    in.GetUE();
    const uint32_t widthUnits = in.GetUE();
    const uint32_t heightUnits = in.GetUE();
    // Sizes are counted in blocks of 16 less one, so units up to 511 (8192 pixels) pass. Checking
    // before the multiplication also keeps damaged values from overflowing.
    if (!in.Ok() || widthUnits >= kMaxSide / 16 || heightUnits >= kMaxSide / 16)
        return;
    uint32_t width = (widthUnits + 1) * 16;
    uint32_t height = (heightUnits + 1) * 16;
    // Heights are coded in whole blocks: 1080 lines arrive as 67 units, (67 + 1) * 16 = 1088, and
    // are cut back to the visible height here.
    if (width == 1920 && height == 1088)
        height = 1080;
    else if (width == 1280 && height == 736)
        height = 720;
    in.SkipBits(2);
    const bool scalable = in.GetFlag();
    // When the data ends before the scalable flag, the size already read is still good and is
    // stored undoubled.
    if (!in.Ok()) {
        frame->width = width;
        frame->height = height;
        return;
    }
    frame->width = scalable ? 2 * width : width;
    frame->height = scalable ? 2 * height : height;
    // Two flags guard the timing fields; the second is read only if the first is set, as it exists
    // only then.
    if (in.GetFlag() && in.GetFlag()) {
        const uint32_t units = in.GetBits(32);
        const uint32_t scale = in.GetBits(32);
        // Whole frames per second, rounded down: 30000 / 1001 gives 29. A 0 makes Parse() fall
        // back on the remembered rate or 25.
        if (in.Ok())
            frame->frameRate = units ? scale / units : 0;
    }
}

// Fixed-width counterpart of the first-syntax reader, with sizes in pixels less one (1919 means
// 1920). Nothing is written unless all fields up to the rate code were present.
void ReadSecondSyntaxSequence(ByteView unit, FrameInfo* frame)
{
    CBitReader in(unit);
    in.SkipBits(8 + 8 + 8 + 1);
    const uint32_t width = in.GetBits(16) + 1;
    const uint32_t height = in.GetBits(16) + 1;
    in.SkipBits(2 + 2 + 3);
    const uint32_t code = in.GetBits(3);
    if (!in.Ok())
        return;
    static constexpr uint32_t kRates[] = {25, 30, 50, 60};
    frame->width = width;
    frame->height = height;
    // Codes 4 to 7 have no entry in the table; their 0 lets Parse() supply the rate.
    frame->frameRate = code < 4 ? kRates[code] : 0;
}

/// The unit that `data` begins with, from the byte after its start code (with `keepHeader`, from the header), at
/// most kHeaderBytes of it, without escape bytes.
ByteView HeaderCopy(const uint8_t* data, uint32_t length, bool keepHeader, std::array<uint8_t, kHeaderBytes>& work)
{
    const ByteView bytes(data, std::min(length, kHeaderBytes));
    const size_t code = FindStartCode(bytes);
    if (code == kNotFound)
        return {};
    const size_t from = code + 3 + (keepHeader ? 0 : 1);
    if (from >= bytes.size())
        return {};
    // The view points into `work`, so the caller's array has to outlive any reader built on the
    // result.
    return {work.data(),
            CSvacESParser::EBSPToRBSP(bytes.data() + from, uint32_t(bytes.size() - from), work.data(), kHeaderBytes)};
}

} // namespace

// Drops the 03 of each 00 00 03 while at least three bytes of input and of room remain; the last
// loop copies the tail. `in` and `out` are separate buffers in all callers here.
uint32_t CSvacESParser::EBSPToRBSP(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t capacity)
{
    uint32_t written = 0;
    uint32_t at = 0;
    while (at + 2 < length && written + 3 <= capacity) {
        if (in[at] == 0 && in[at + 1] == 0 && in[at + 2] == 3) {
            out[written++] = 0;
            out[written++] = 0;
            at += 3;
        } else {
            out[written++] = in[at++];
        }
    }
    while (at < length && written < capacity)
        out[written++] = in[at++];
    return written;
}

// Inverse of EBSPToRBSP(): puts a 03 before any byte of 0 to 3 that follows two zeros, so 00 00 01
// becomes 00 00 03 01. `capacity` holds the room on entry and the written count on success; on
// failure it is left alone, and -1 is returned.
int32_t CSvacESParser::RBSPToEBSP(const uint8_t* in, uint32_t length, uint8_t* out, int32_t* capacity)
{
    if (!in || !out || !capacity || *capacity < 0)
        return -1;
    const uint32_t room = uint32_t(*capacity);
    uint32_t written = 0;
    uint32_t zeros = 0;
    const auto put = [&](uint8_t byte) {
        if (written >= room)
            return false;
        out[written++] = byte;
        return true;
    };
    for (uint32_t at = 0; at < length; ++at) {
        const uint8_t byte = in[at];
        bool fits = true;
        if (zeros >= 2 && byte <= 3) {
            fits = put(3);
            // The inserted 03 breaks the run, so counting restarts with the current byte: four
            // zeros become 00 00 03 00 00.
            zeros = 0;
        }
        if (!fits || !put(byte)) {
            QZ_LOG(Platform::kLogWarn, "Error! Data loss in RBSP conversion EBSP\n");
            return -1;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    *capacity = int32_t(written);
    return int32_t(written);
}

// Adds one OSD record to the table kept in the parser. The frame gets a pointer into that table,
// not a copy, so the records last only until a later frame overwrites them or the parser goes.
void CSvacESParser::ReadOsdRecord(ByteView payload, FrameInfo* frame)
{
    // A frame that has no records yet starts the table afresh; further units of the same frame
    // append to it.
    if (frame->svacOsdCount == 0)
        m_osdCount = 0;
    if (m_osdCount >= int32_t(kSvacOsdRecords))
        return; // The records of a frame beyond the seventh are ignored.
    CByteReader in(payload);
    std::array<uint8_t, kSvacOsdRecordSize>& record = m_osd[size_t(m_osdCount)];
    // Clears what an earlier frame left in the slot. The count rises only at the end, so a record
    // refused below leaves its slot to the next one.
    record.fill(0);
    record[0] = in.U8();
    if (!in.Ok() || record[0] != kSvacOsdType)
        return;
    const ByteView fixed = in.Take(10);
    const uint8_t textLength = in.U8();
    in.Skip(3);
    if (!in.Ok())
        return;
    std::memcpy(record.data() + 1, fixed.data(), fixed.size());
    record[11] = textLength;
    // Text starts at byte 15 of the record, which bounds its length. Text that is too long or cut
    // short is left out, but the record still counts and keeps the length byte.
    if (textLength >= 1 && textLength <= kSvacOsdRecordSize - 15 && in.Remaining() >= textLength) {
        const ByteView text = in.Take(textLength);
        std::memcpy(record.data() + 15, text.data(), text.size());
    }
    frame->svacOsdRecords = m_osd[0].data();
    frame->svacOsdCount = uint32_t(++m_osdCount);
}

int32_t CSvacESParser::Parse(const uint8_t* data, uint32_t length, FrameInfo* frame)
{
    if (!data || !frame)
        return -1;
    // Start codes are looked for in the escaped bytes, where no payload can imitate one.
    const UnitScan scan = ScanUnits(ByteView(data, std::min(length, kFrameWindow)));
    m_encodeType = scan.secondSyntax ? kEncodeSvacB : kEncodeSvac;

    if (m_encodeType == kEncodeSvacB) {
        const ByteView bytes(data, length);
        // Extension units may lie beyond the window that ScanUnits() saw, so this walk covers the
        // whole frame.
        for (size_t at = FindStartCode(bytes); at != kNotFound && at + 5 <= length; at = FindStartCode(bytes, at + 1))
            if (SvacUnitTypeOf(bytes[at + 3]) == kSvacExtension)
                ReadOsdRecord(bytes.subspan(at + 4), frame);
    }
    if (scan.sequenceHeader != kNotFound) {
        frame->encodeType = m_encodeType;
        std::array<uint8_t, kFrameWindow> work;
        // The header offset was found inside the same window, so the subtraction cannot wrap.
        const ByteView unit(work.data(), EBSPToRBSP(data + scan.sequenceHeader,
                                                    std::min(length, kFrameWindow) - uint32_t(scan.sequenceHeader),
                                                    work.data(), kFrameWindow));
        if (m_encodeType == kEncodeSvacB)
            ReadSecondSyntaxSequence(unit, frame);
        else
            ReadFirstSyntaxSequence(unit, frame);
    }
    frame->subType = scan.kind == Kind::Key ? kSubKey : scan.kind == Kind::Predicted ? kSubPredicted : kSubUndetermined;
    // A rate found in the stream, or already set by the caller, is remembered. The default of 25
    // is not, so a later sequence header is still the first real source.
    if (frame->frameRate != 0)
        m_frameRate = frame->frameRate;
    else
        frame->frameRate = m_frameRate ? m_frameRate : 25;
    // Size is taken or restored as a pair; a frame with just one side set gets both remembered
    // sides.
    if (frame->width != 0 && frame->height != 0) {
        m_width = frame->width;
        m_height = frame->height;
    } else if (m_width != 0 && m_height != 0) {
        frame->width = m_width;
        frame->height = m_height;
    }
    return 0;
}

int32_t CSvacESParser::GetFrameType(const uint8_t* data, uint32_t length)
{
    if (!data)
        return kPicturePredicted;
    // Null data, no slice and a predicted slice all give the same answer; only a key slice as the
    // first slice makes a key picture.
    return ScanUnits(ByteView(data, length)).kind == Kind::Key ? kPictureKey : kPicturePredicted;
}

bool CSvacESParser::IsFrameStart(const uint8_t* data, uint32_t length)
{
    if (!data)
        return false;
    const ByteView window(data, std::min(length, kFrameWindow));
    for (size_t at = FindStartCode(window); at != kNotFound && at + 3 < window.size();
         at = FindStartCode(window, at + 1))
        if (IsSvacSlice(SvacUnitTypeOf(window[at + 3])))
            return true;
    return false;
}

bool CSvacESParser::IsNewFrame(const uint8_t* data, uint32_t length)
{
    if (!data)
        return false;
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 3 < length; at = FindStartCode(bytes, at + 1)) {
        const uint8_t type = SvacUnitTypeOf(bytes[at + 3]);
        if (type >= 1 && type <= 9)
            return true;
    }
    return false;
}

// Reads the first-syntax fields without the corrections that Parse() makes: 1088 lines stay 1088
// and a scalable size is not doubled. A header that is damaged or not found still returns 0, with
// size 0 and rate 25.
int32_t CSvacESParser::ParseSps(const uint8_t* data, uint32_t length, SvacSequenceInfo* out)
{
    if (!data || !out)
        return -1;
    std::array<uint8_t, kHeaderBytes> work;
    CBitReader in(HeaderCopy(data, length, false, work));
    *out = SvacSequenceInfo{};
    in.SkipBits(16);
    in.GetUE();
    in.SkipBits(2);
    in.GetUE();
    in.GetUE();
    const uint32_t widthUnits = in.GetUE();
    const uint32_t heightUnits = in.GetUE();
    if (in.Ok() && widthUnits < kMaxSide / 16 && heightUnits < kMaxSide / 16) {
        out->width = (widthUnits + 1) * 16;
        out->height = (heightUnits + 1) * 16;
        // Kept for ParseSliceHeader(), which needs it to know whether field flags are present in a
        // slice.
        m_progressive = in.GetOneBit();
        in.SkipBits(2);
        if (in.GetFlag() && in.GetFlag()) {
            const uint32_t units = in.GetBits(32);
            const uint32_t scale = in.GetBits(32);
            if (in.Ok() && units != 0)
                out->frameRate = scale / units;
        }
    }
    if (out->frameRate == 0)
        out->frameRate = 25;
    return 0;
}

// Pass a fresh `out`: unlike ParseSps(), this does not clear it, and the default picture structure
// of 3 replaces only a 0.
int32_t CSvacESParser::ParseSliceHeader(const uint8_t* data, uint32_t length, SvacSliceInfo* out)
{
    if (!data || !out)
        return -1;
    std::array<uint8_t, kHeaderBytes> work;
    CBitReader in(HeaderCopy(data, length, true, work));
    in.SkipBits(2);
    const uint32_t type = in.GetBits(4);
    in.SkipBits(2);
    in.GetUE();
    out->frameNum = in.GetBits(8);
    // Key slices carry one extra number here, which has to be consumed before the fields that
    // follow.
    if (type == kSvacKeySlice || type == kSvacLayerKeySlice)
        in.GetUE();
    // Field flags are read only if the last sequence header was not progressive. The first flag
    // says that the picture is a field, the second picks structure 2 or 1.
    if (m_progressive == 0 && in.GetFlag())
        out->pictureStructure = in.GetFlag() ? 2 : 1;
    if (out->pictureStructure == 0)
        out->pictureStructure = 3;
    out->sliceAddress = in.GetUE();
    out->sliceType = in.GetUE();
    // Types 3 to 5 repeat 0 to 2, so 2 and 5 are both key pictures.
    switch (out->sliceType) {
    case 0:
    case 3: out->frameType = kPicturePredicted; break;
    case 1:
    case 4: out->frameType = kPictureBidirectional; break;
    case 2:
    case 5: out->frameType = kPictureKey; break;
    default: out->frameType = kPictureUndetermined; break;
    }
    return 0;
}

bool CSvacESParser::ParseGmEncryptFrame(const uint8_t* data, uint32_t length, FrameInfo* frame, CQZDecrypt* decryptor,
                                        CLinearBuffer* out)
{
    // Lengths up to 6 are refused because the loop bound `length - 6` is unsigned and would wrap;
    // the bound also keeps the four-byte look-ahead inside the data.
    if (!data || length <= 6)
        return false;
    bool result = true;
    uint32_t unitStart = 0;
    uint32_t startCodeLength = 0;
    bool inUnit = false;
    for (uint32_t at = 0; at < length - 6;) {
        // A byte above 1 cannot belong to a start code, so none can begin at this byte or the two
        // before it, and three positions are passed at once.
        if (data[at + 2] > 1) {
            at += 3;
            continue;
        }
        if (data[at] > 1) {
            ++at;
            continue;
        }
        const bool four = data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 && data[at + 3] == 1;
        const bool three = data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
        if (!four && !three) {
            ++at;
            continue;
        }
        // A unit ends where the next start code begins. The call stands before `&& result` so that
        // later units are still handled after one has failed; the other order would skip them.
        if (inUnit)
            result =
                ParseGmEncryptNal(data + unitStart, at - unitStart, startCodeLength, frame, decryptor, out) && result;
        inUnit = true;
        unitStart = at;
        startCodeLength = four ? 4 : 3;
        at += startCodeLength;
    }
    if (inUnit)
        result =
            ParseGmEncryptNal(data + unitStart, length - unitStart, startCodeLength, frame, decryptor, out) && result;
    return result;
}

bool CSvacESParser::ParseGmEncryptNal(const uint8_t* unit, uint32_t length, uint32_t startCodeLength, FrameInfo* frame,
                                      CQZDecrypt* decryptor, CLinearBuffer* out)
{
    // Only video frames already marked as second syntax are handled, so the encode type must be
    // set beforehand. `length > startCodeLength` guarantees the header byte that is read below.
    if (!frame || !decryptor || !out || !unit || length < 1 || startCodeLength < 1 || length <= startCodeLength ||
        frame->encodeType != kEncodeSvacB || frame->frameType != kFrameVideo)
        return false;
    frame->encryptType = kEncryptSm4Ofb;
    std::array<uint8_t, kFrameWindow> work;
    const uint32_t rbspLength = EBSPToRBSP(unit, length, work.data(), kFrameWindow);
    const uint8_t header = unit[startCodeLength];
    const uint8_t type = SvacUnitTypeOf(header);
    const bool encrypted = header & 2;
    const bool authenticated = header & 1;
    // What follows the header byte, unescaped, from the first kilobyte of the unit.
    const ByteView body = rbspLength > startCodeLength + 1
                              ? ByteView(work.data() + startCodeLength + 1, rbspLength - startCodeLength - 1)
                              : ByteView();

    // The security parameters, the signatures and the clear extension units are read, and not written out.
    if (type == kSvacSecurityParameters) {
        TakeSecurityParameters(body, frame, decryptor);
        if (authenticated && !decryptor->GMSetVerifyParam(frame->frameSeq, body.data(), uint32_t(body.size()))) {
            QZ_LOG(Platform::kLogError, "GM Verify Error.\n");
            return false;
        }
        return true;
    }
    if (type == kSvacAuthentication) {
        // The check is logged only: a failed one does not refuse the frame.
        if (!VerifySignature(body, decryptor))
            QZ_LOG(Platform::kLogError, "GM Verify Error.\n");
        return true;
    }
    if (type == kSvacExtension && !encrypted) {
        ReadOsdRecord(body, frame);
        return true;
    }

    // The scalable flag is needed later by VerifySignature(); the unit itself goes on to the
    // output like any other.
    if (type == kSvacSequenceHeader)
        ReadScalable(body, frame);
    if (!encrypted && !authenticated) {
        out->Append(unit, length);
        return true;
    }
    switch (WriteProtectedUnit(unit, length, startCodeLength, frame, decryptor, out)) {
    case UnitFault::None: return true;
    case UnitFault::Verify: QZ_LOG(Platform::kLogError, "GM Verify Error.\n"); return false;
    case UnitFault::Decrypt: QZ_LOG(Platform::kLogError, "GM Decrypt Error.\n"); return false;
    case UnitFault::Escape: QZ_LOG(Platform::kLogWarn, "Error! Double memory is not enough\n!"); return false;
    case UnitFault::NoStopByte: return false;
    }
    return false;
}

// Hands key, key version and IV to the decryptor for the units that follow. With the encryption
// flag clear nothing is changed, so earlier settings stay in force.
void CSvacESParser::TakeSecurityParameters(ByteView body, FrameInfo* frame, CQZDecrypt* decryptor)
{
    CBitReader in(body);
    const bool encryption = in.GetFlag();
    in.SkipBits(1); // authentication flag
    if (!encryption)
        return;
    const uint32_t cipher = in.GetBits(4);
    if (cipher == 0)
        frame->encryptType = kEncryptSm1Ofb;
    else if (cipher == 1)
        frame->encryptType = kEncryptSm4Ofb;
    const bool videoKey = in.GetFlag();
    const bool ivPresent = in.GetFlag();
    // A block of up to `limit` bytes after its length less one; longer ones are passed over unread.
    const auto block = [&in](uint32_t limit, std::array<uint8_t, 32>& bytes) -> uint32_t {
        // The stored length is one less than the real one: 15 announces 16 bytes.
        const uint32_t count = in.GetBits(8) + 1;
        if (count > limit)
            return 0;
        for (uint32_t i = 0; i < count; ++i)
            bytes[i] = uint8_t(in.GetBits(8));
        // A block cut off by the end of the data counts as absent, so half a key or IV is never
        // handed on.
        return in.Ok() ? count : 0;
    };
    if (videoKey) {
        const uint32_t algorithm = in.GetBits(4);
        if (algorithm <= 1) {
            const uint32_t value = algorithm == 0 ? kEncryptSm1Ecb : kEncryptSm4Ecb;
            decryptor->SetGMInfo(CQZDecrypt::kGmAlgorithm, reinterpret_cast<const uint8_t*>(&value), 4);
        }
        std::array<uint8_t, 32> wrapped{};
        // Sixteen bytes are passed even for a shorter block; the array starts zeroed, so the rest
        // is zero padding.
        if (block(16, wrapped))
            decryptor->SetGMInfo(CQZDecrypt::kGmWrappedKey, wrapped.data(), 16);
        std::array<uint8_t, 32> version{};
        if (const uint32_t count = block(32, version))
            decryptor->SetGMInfo(CQZDecrypt::kGmKeyVersion, version.data(), count);
    }
    if (ivPresent) {
        std::array<uint8_t, 32> iv{};
        if (block(16, iv))
            decryptor->SetGMInfo(CQZDecrypt::kGmIv, iv.data(), 16);
    }
}

bool CSvacESParser::VerifySignature(ByteView body, CQZDecrypt* decryptor)
{
    CBitReader in(body);
    // A scalable stream has one more byte ahead of the length. The text therefore begins at byte
    // 2, or at byte 3 when m_scalable is set by an earlier sequence header.
    in.SkipBits(8 + (m_scalable ? 8 : 0));
    const uint32_t count = in.GetBits(8) + 1;
    const size_t from = in.GetBitPos() / 8;
    const ByteView text = from < body.size() ? Slice(body, from, count) : ByteView();
    const Bytes signature = Base64Decode(text.data(), text.size());
    return decryptor->GMVerify(signature.data(), uint32_t(signature.size()));
}

void CSvacESParser::ReadScalable(ByteView body, FrameInfo* frame)
{
    CBitReader in(body);
    // Bits are counted from after the header byte. The optional two-bit field moves the scalable
    // flag from bit 66 to bit 68.
    in.SkipBits(65);
    if (in.GetFlag())
        in.SkipBits(2);
    m_scalable = in.GetFlag();
    if (m_scalable)
        frame->streamType = QZ_STREAM_SVC;
}

// Works on a copy, as the caller's unit is const. Authentication is dealt with first, on the bytes
// as received; decryption then starts again from the original unit.
CSvacESParser::UnitFault CSvacESParser::WriteProtectedUnit(const uint8_t* unit, uint32_t length,
                                                           uint32_t startCodeLength, FrameInfo* frame,
                                                           CQZDecrypt* decryptor, CLinearBuffer* out)
{
    const uint8_t header = unit[startCodeLength];
    const bool authenticated = header & 1;
    m_unit.Reserve(length);
    m_unit.Append(unit, length);
    uint8_t* copy = m_unit.Data();
    if (authenticated) {
        if (!decryptor->GMSetVerifyParam(frame->frameSeq, copy + startCodeLength, length - startCodeLength))
            return UnitFault::Verify;
        // Cleared only after the verifier has had the bytes, since the header byte is part of what
        // it is given.
        copy[startCodeLength] &= uint8_t(~1u);
    }
    // Authenticated but not encrypted: the payload is still in escaped form and goes out unchanged
    // behind the corrected header.
    if (!(header & 2)) {
        out->Append(copy, length);
        return UnitFault::None;
    }

    // The whole unit unescaped; its payload after the header byte ends with the stop byte, the last non-zero one,
    // which is not encrypted.
    const uint32_t clearLength = EBSPToRBSP(unit, length, copy, length);
    // Unescaping leaves the start code as it is, having no 00 00 03 in it, so the header keeps its
    // offset. The caller's length check means that the next subtraction cannot wrap.
    uint8_t* payload = copy + startCodeLength + 1;
    const uint32_t payloadLength = clearLength - startCodeLength - 1;
    uint32_t stop = payloadLength;
    // With a payload of 10 bytes ending in 80 00 00, `stop` becomes 8: the stop byte is at index
    // 7, and the 7 bytes before it are encrypted. The trailing zeros are not written out.
    while (stop > 0 && payload[stop - 1] == 0)
        --stop;
    if (stop == 0)
        return UnitFault::NoStopByte; // Nothing but zeros: nothing encrypted.
    uint32_t encryptedLength = stop - 1;
    const uint8_t stopByte = payload[encryptedLength];
    out->Append(unit, startCodeLength);
    // Decrypts in place and may change the length, which is why the stop byte was saved
    // beforehand. A payload of the stop byte alone skips the call.
    if (encryptedLength > 0 && !decryptor->Decrypt(frame, payload, encryptedLength, payload, &encryptedLength))
        return UnitFault::Decrypt;
    // Built from the original header, because unescaping has overwritten the copy. Both flags are
    // dropped, so readers of the output take the unit as plain.
    const uint8_t clearHeader = uint8_t(header & ~(authenticated ? 3u : 2u));
    // Decrypted bytes may contain start-code patterns by chance; without new escape bytes the
    // output would split at the wrong places.
    const int32_t escaped = EscapePayload(payload, encryptedLength);
    if (escaped < 0)
        return UnitFault::Escape;
    out->Append(&clearHeader, 1);
    out->Append(m_payload.Data(), uint32_t(escaped));
    out->Append(&stopByte, 1);
    if (SvacUnitTypeOf(header) == kSvacExtension) {
        Bytes record(m_payload.Data(), m_payload.Data() + escaped);
        record.push_back(stopByte);
        ReadOsdRecord(record, frame);
    }
    return UnitFault::None;
}

int32_t CSvacESParser::EscapePayload(const uint8_t* payload, uint32_t length)
{
    // Room for the escape bytes that a payload usually needs, and on a second try for all that it can need.
    int32_t capacity = int32_t(length + 10240);
    m_payload.Reserve(uint32_t(capacity));
    const int32_t escaped = RBSPToEBSP(payload, length, m_payload.Data(), &capacity);
    if (escaped >= 0)
        return escaped;
    // The worst input, all zeros, needs one escape byte for every two, so twice the length is
    // enough. The first try fails only when over 10240 escapes are needed, that is for payloads
    // above 20480 bytes, where this room is the larger one.
    capacity = int32_t(2 * length);
    m_payload.Reserve(uint32_t(capacity));
    return RBSPToEBSP(payload, length, m_payload.Data(), &capacity);
}

} // namespace Korvel::Sievra

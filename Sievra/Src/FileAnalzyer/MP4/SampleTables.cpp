/*
 * Reads a track's sample tables and its sample description from big-endian boxes into arrays. The
 * table parsers share Shape, which bounds the entry count by the bytes present, so the loops
 * behind it need no checks of their own; a refused table leaves the earlier one in place.
 * Afterwards a table is walked with GetCurItem, which moves a cursor on, or asked by sample number
 * through a search in running totals. The sample description maps format codes to encode types and
 * collects the decoder configuration in m_config, with H.264 and H.265 parameter sets behind start
 * codes.
 */
#include "SampleTables.h"

#include "Boxes.h"

#include "Log.h"
#include "common/Adts.h"
#include "common/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

// The full-width exclamation mark (GBK) that ends several of these messages.
#define QZ_BANG "\xA3\xA1\n"

// The common shape of the table boxes: the box cut to the bytes present, and the number of whole entries of
// `entrySize` bytes behind the `fields` bytes of its body, whose last four count them. Not ok (count 0) when the
// declared count does not fit.
struct TableShape {
    // How many bytes the box takes up: its whole size, or the full length given when no usable box
    // was found.
    uint32_t consumed;
    uint32_t count;
    ByteView entries; ///< exactly the `count` entries
    bool ok;
    ByteView body; ///< empty when not even the fields are there
};

// An excessive count is lowered when the box itself is cut and refused when the box is whole. With
// 8-byte entries, a count of 10 and 40 bytes present, a cut box yields 5 entries and a whole one
// none.
TableShape Shape(const uint8_t* data, uint32_t length, uint32_t fields, uint32_t entrySize)
{
    const ByteView present(data, length);
    const std::optional<Chunk> box = BoxAt(present);
    ByteView body = box ? box->body : ByteView();
    uint32_t consumed = box ? uint32_t(box->Whole().size()) : length;
    bool cut = box && box->cut;
    if (body.size() < fields) {
        // A size below the box's own fields: the box is taken to reach to the end of what is there.
        body = Slice(present, box ? box->headerSize : 8);
        // Such a box is handled as a cut one, so a count beyond the bytes present is lowered and
        // not refused.
        consumed = length;
        cut = true;
        if (body.size() < fields)
            return {length, 0, {}, false, {}};
    }
    ByteReader in(body);
    // Leaves the cursor on the last four field bytes, the count. With 8 field bytes that skips
    // version and flags; with the 12 of the sample sizes it skips the constant size too.
    in.Skip(fields - 4); // version, flags and the box's own fields
    uint64_t count = in.U32BE();
    // Rounded down, so a part of an entry at the end is not counted.
    const uint64_t room = in.Remaining() / entrySize;
    if (cut) // a box that claims more than is there is cut to what is there
        count = std::min(count, room);
    if (count > room)
        return {consumed, 0, {}, false, body};
    return {consumed, uint32_t(count), in.Take(count * entrySize), true, body};
}

/// Entry `i` of a table of `Size`-byte entries that Shape has bounded: a cursor over the entry's own bytes, whose
/// reads the compiler bounds once for all, as a table of a long recording has hundreds of thousands of entries.
template <size_t Size>
ByteReader EntryAt(const TableShape& shape, uint32_t i)
{
    return ByteReader(ByteView(shape.entries.data() + uint64_t(i) * Size, Size));
}

// Gives at least one element, so an empty table still has a non-null pointer and differs from one
// never parsed. Null means that memory ran out. Plain numbers come unfilled and must all be
// written by the caller.
template <typename T>
std::unique_ptr<T[]> Allocate(uint64_t count)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[std::max<uint64_t>(count, 1)]);
}

} // namespace

// Works in place, because a length prefix and a start code both take four bytes. A prefix of 5 at
// offset 0 becomes 0, 0, 0, 1 and the next prefix is looked for at offset 9. The first length that
// is 0 or runs past the end stops the walk, with the units before it already converted.
void LengthPrefixToStartCode(uint8_t* start, uint8_t* end)
{
    if (!start || !end)
        return;
    uint8_t* p = start;
    while (end - p >= 4) {
        const uint32_t n = LoadU32BE(p);
        // The loop condition guarantees four bytes, so the difference cannot fall below zero
        // before the cast.
        if (n < 1 || uint64_t(n) > uint64_t(end - p - 4))
            return;
        p[0] = 0, p[1] = 0, p[2] = 0, p[3] = 1;
        p += 4 + uint64_t(n);
    }
}

// Takes the first two bytes of an AAC configuration apart: 5 bits of object type, 4 of sample rate
// index, 4 of channel configuration. The bytes 0x12 0x10 give object type 2, hence profile 1, then
// rate index 4 (44100 Hz) and 2 channels.
int32_t BuildAdtsHeader(const uint8_t* config, int32_t configLength, uint32_t payloadLength, uint8_t* out)
{
    // The frame size in the header counts the header as well, so the payload's limit is lower by
    // the header's size.
    if (!config || configLength < 2 || !out || payloadLength > kAdtsMaxFrameSize - kAdtsHeaderSize)
        return -1;
    const uint32_t v = LoadU16BE(config);
    const uint32_t objectType = v >> 11;
    AdtsHeader header;
    // ADTS stores the object type less one in two bits.
    header.profile = (objectType - 1) & 3;
    header.sampleRateIndex = (v >> 7) & 15;
    header.channelConfiguration = (v >> 3) & 7;
    header.frameSize = payloadLength + uint32_t(kAdtsHeaderSize);
    // All ones in this 11-bit field is how ADTS marks a variable bit rate.
    header.bufferFullness = 0x7FF;
    header.rawBlocks = 1;
    const auto bytes = PackAdtsHeader(header);
    std::memcpy(out, bytes.data(), bytes.size());
    return 0;
}

// Chunk offsets.

TableParse CStcoBox::Parse(const uint8_t* data, uint32_t length)
{
    // The smallest table box: 8 bytes of header, 4 of version and flags, 4 of count.
    if (!data || length < 16) {
        QZ_LOG(Platform::kLogWarn, "Stco has no enough data. %d \n", int(length));
        return TableParse::Refused(length);
    }
    ByteReader header(ByteView(data, length));
    header.Skip(4); // size
    // The tag decides the width of an entry, 8 bytes for co64 and 4 otherwise. Both are stored as
    // 64-bit offsets, so later reads need not tell them apart.
    const bool wide = header.FourCC() == FourCC("co64");
    const TableShape shape = Shape(data, length, 8, wide ? 8 : 4);
    if (!shape.ok) {
        if (wide)
            QZ_LOG(Platform::kLogWarn, "stco box error" QZ_BANG);
        else
            QZ_LOG(Platform::kLogWarn, "stco box error!\n");
        return TableParse::Refused(length);
    }
    auto entries = Allocate<uint64_t>(shape.count);
    if (!entries) {
        QZ_LOG(Platform::kLogError, "alloc memory failed!\n");
        return TableParse::Refused(length);
    }
    if (wide)
        for (uint32_t i = 0; i < shape.count; ++i)
            entries[i] = EntryAt<8>(shape, i).U64BE();
    else
        for (uint32_t i = 0; i < shape.count; ++i)
            entries[i] = EntryAt<4>(shape, i).U32BE();
    // The members change after the last point of failure, so a refused box leaves the former table
    // usable.
    m_lsEntry = std::move(entries);
    m_count = shape.count;
    m_cursor = 0;
    return TableParse::Taken(shape.consumed);
}

// Hands out one chunk offset per call and moves on. UINT64_MAX stands for the end as well as for a
// table that was never parsed.
uint64_t CStcoBox::GetCurItem()
{
    if (!m_lsEntry) {
        QZ_LOG(Platform::kLogDebug, "m_lsEntry is empty!\n");
        return UINT64_MAX;
    }
    if (m_cursor < m_count)
        return m_lsEntry[m_cursor++];
    QZ_LOG(Platform::kLogDebug, "Stco end nIndex = %d, EntryCount = %d\n", int(m_cursor), int(m_count));
    return UINT64_MAX;
}

// Sample sizes.

TableParse CStszBox::Parse(const uint8_t* data, uint32_t length)
{
    // Four bytes more than the other tables need, for the constant sample size in front of the
    // count.
    if (!data || length < 20)
        return TableParse::Refused(length);
    const TableShape shape = Shape(data, length, 12, 4);
    ByteReader fields(shape.body);
    fields.Skip(4); // version, flags
    const uint32_t constant = fields.U32BE();
    const uint32_t count = fields.U32BE();
    // Decided before shape.ok is looked at: with a constant size no entries follow, so a count of
    // 500 with no bytes behind it makes Shape say not ok although the box is complete.
    if (constant != 0 && fields.Ok()) {
        // No table follows a constant size: its count stands as it is.
        m_constantSize = constant;
        m_count = count;
        m_largest = std::max(m_largest, constant);
        m_cursor = 0;
        return TableParse::Taken(shape.consumed);
    }
    if (!shape.ok) {
        QZ_LOG(Platform::kLogWarn, "stsz box is error" QZ_BANG);
        return TableParse::Refused(length);
    }
    auto entries = Allocate<uint32_t>(shape.count);
    if (!entries) {
        QZ_LOG(Platform::kLogError, "alloc memory failed" QZ_BANG);
        return TableParse::Refused(length);
    }
    // The largest size is found while the entries are read, which spares a second pass over the
    // table.
    uint32_t largest = 0;
    for (uint32_t i = 0; i < shape.count; ++i) {
        entries[i] = EntryAt<4>(shape, i).U32BE();
        largest = std::max(largest, entries[i]);
    }
    m_lsEntry = std::move(entries);
    m_constantSize = 0;
    m_count = shape.count;
    m_cursor = 0;
    m_largest = largest;
    return TableParse::Taken(shape.consumed);
}

// Hands out the next sample's size. With a constant size there is no array and the cursor merely
// counts samples up to m_count. 0xFFFFFFFF marks the end; a 0 is a real size from the table.
uint32_t CStszBox::GetCurItem()
{
    if (m_cursor >= m_count)
        return 0xFFFFFFFF;
    if (m_constantSize != 0) {
        ++m_cursor;
        return m_constantSize;
    }
    if (!m_lsEntry) {
        QZ_LOG(Platform::kLogWarn, "m_lsEntry is empty!\n");
        return 0xFFFFFFFF;
    }
    return m_lsEntry[m_cursor++];
}

// A constant size has no entries that would bound its count, so the bytes available do it: size 2,
// count 1000000 and 1000 bytes leave 500 samples. A count backed by a table was already bounded by
// Shape.
void CStszBox::HoldCountTo(uint64_t bytes)
{
    if (m_constantSize != 0)
        m_count = uint32_t(std::min<uint64_t>(m_count, bytes / m_constantSize));
}

// Samples per chunk.

TableParse CStscBox::Parse(const uint8_t* data, uint32_t length)
{
    if (!data || length < 16)
        return TableParse::Refused(length);
    const TableShape shape = Shape(data, length, 8, 12);
    ByteReader fields(shape.body);
    fields.Skip(4); // version, flags
    // An empty table is refused with the box's own size, a damaged one below with the full length
    // given.
    if (fields.U32BE() == 0 && fields.Ok()) {
        QZ_LOG(Platform::kLogWarn, "Stsc Box Sample Count Error" QZ_BANG);
        return TableParse::Refused(shape.consumed);
    }
    // At least one entry is required, since the last entry is written by its index below and
    // GetCurItem reads the current entry without a check.
    if (!shape.ok || shape.count == 0) {
        QZ_LOG(Platform::kLogWarn, "Stsc Box is Error" QZ_BANG);
        return TableParse::Refused(length);
    }
    auto entries = Allocate<Entry>(shape.count);
    if (!entries) {
        QZ_LOG(Platform::kLogError, "alloc memory failed" QZ_BANG);
        return TableParse::Refused(length);
    }
    for (uint32_t i = 0; i < shape.count; ++i) {
        ByteReader in = EntryAt<12>(shape, i);
        Entry& entry = entries[i];
        // The pass below runs upwards and reads the following entry before that one is rewritten,
        // so both sides of its subtraction are still chunk numbers.
        entry.runLength = in.U32BE(); // first_chunk, until the pass below
        entry.samplesPerChunk = in.U32BE();
        entry.descriptionIndex = in.U32BE();
    }
    // first_chunk becomes the number of chunks that the entry covers.
    for (uint32_t i = 0; i + 1 < shape.count; ++i)
        entries[i].runLength = entries[i + 1].runLength - entries[i].runLength;
    // Nothing follows the last entry to end its run, so it gets the largest value: first chunks 1,
    // 5 and 9 give runs of 4, 4 and 0xFFFFFFFF.
    entries[shape.count - 1].runLength = 0xFFFFFFFF;
    m_lsEntry = std::move(entries);
    m_count = shape.count;
    // The walk starts again at the first chunk with the new table.
    m_entry = m_chunkInRun = m_chunks = m_sampleInChunk = 0;
    return TableParse::Taken(shape.consumed);
}

// To be called once per chunk; returns the number of samples in it and restarts the sample index.
// The last entry goes on serving chunks, so the end of the chunks must be learned elsewhere, not
// from this table.
uint32_t CStscBox::GetCurItem()
{
    if (!m_lsEntry) {
        QZ_LOG(Platform::kLogWarn, "m_lsEntry is empty!\n");
        return 0xFFFFFFFF;
    }
    const Entry& entry = m_lsEntry[m_entry];
    m_chunkSamples = entry.samplesPerChunk;
    m_sampleInChunk = 0;
    ++m_chunks;
    // With a run of 4, the fourth call brings the counter to 4, clears it and moves to the next
    // entry, which the fifth call then reads. A run of 0 still serves one chunk.
    if (++m_chunkInRun >= entry.runLength) {
        m_chunkInRun = 0;
        if (m_entry + 1 < m_count)
            ++m_entry;
    }
    return entry.samplesPerChunk;
}

// The position of the next sample within the current chunk: a chunk of 3 samples gives 0, 1, 2.
// GetCurItem has to be called for the chunk first, as it sets the count and clears the index.
uint32_t CStscBox::GetSampleIndexInChunk()
{
    if (!m_lsEntry)
        return 0;
    // Counted against the chunk handed out last: GetCurItem has already moved on when that chunk ended a run.
    const uint32_t index = m_sampleInChunk++;
    // Starts over after the chunk's last sample, so the index stays below the chunk's sample
    // count.
    if (m_sampleInChunk >= m_chunkSamples)
        m_sampleInChunk = 0;
    return index;
}

// Sync samples.

TableParse CStssBox::Parse(const uint8_t* data, uint32_t length)
{
    if (!data || length < 16)
        return TableParse::Refused(length);
    const TableShape shape = Shape(data, length, 8, 4);
    if (!shape.ok) {
        QZ_LOG(Platform::kLogWarn, "stss box is error" QZ_BANG);
        return TableParse::Refused(length);
    }
    // An empty table is accepted here: GetCurItem then returns 0 at once.
    auto entries = Allocate<uint32_t>(shape.count);
    if (!entries) {
        QZ_LOG(Platform::kLogError, "alloc memory failed" QZ_BANG);
        return TableParse::Refused(length);
    }
    for (uint32_t i = 0; i < shape.count; ++i)
        entries[i] = EntryAt<4>(shape, i).U32BE();
    m_lsEntry = std::move(entries);
    m_count = shape.count;
    m_cursor = 0;
    return TableParse::Taken(shape.consumed);
}

// Returns the next sync sample's number, or 0 when none is left or no table was read. Sample
// numbers start at 1, so 0 cannot be mistaken for one.
uint32_t CStssBox::GetCurItem()
{
    if (!m_lsEntry) {
        QZ_LOG(Platform::kLogWarn, "m_lsEntry is empty!\n");
        return 0;
    }
    return m_cursor < m_count ? m_lsEntry[m_cursor++] : 0;
}

// Decode-time deltas.

TableParse CSttsBox::Parse(const uint8_t* data, uint32_t length)
{
    if (!data || length < 16)
        return TableParse::Refused(length);
    const TableShape shape = Shape(data, length, 8, 8);
    if (!shape.ok) {
        QZ_LOG(Platform::kLogWarn, "Stts box is error" QZ_BANG);
        return TableParse::Refused(length);
    }
    auto entries = Allocate<Entry>(shape.count);
    // One element more than there are entries: the last one takes the totals, which DurationBefore
    // uses as its limit.
    auto samplesBefore = Allocate<uint64_t>(uint64_t(shape.count) + 1);
    auto durationBefore = Allocate<uint64_t>(uint64_t(shape.count) + 1);
    if (!entries || !samplesBefore || !durationBefore) {
        QZ_LOG(Platform::kLogError, "alloc memory failed" QZ_BANG);
        return TableParse::Refused(length);
    }
    uint32_t totalSamples = 0;
    uint32_t totalDuration = 0;
    uint64_t samples = 0;
    uint64_t duration = 0;
    for (uint32_t i = 0; i < shape.count; ++i) {
        ByteReader in = EntryAt<8>(shape, i);
        entries[i].count = in.U32BE();
        entries[i].delta = in.U32BE();
        // Running totals of what lies before an entry. The entries (3 samples, delta 1000) and (2
        // samples, delta 500) give 0, 3, 5 samples and 0, 3000, 4000 units.
        samplesBefore[i] = samples;
        durationBefore[i] = duration;
        samples += entries[i].count;
        // One factor is widened first, so the product is formed in 64 bits.
        duration += uint64_t(entries[i].count) * entries[i].delta;
        totalSamples += entries[i].count;
        totalDuration += entries[i].count * entries[i].delta;
    }
    samplesBefore[shape.count] = samples;
    durationBefore[shape.count] = duration;
    m_lsEntry = std::move(entries);
    m_samplesBefore = std::move(samplesBefore);
    m_durationBefore = std::move(durationBefore);
    m_count = shape.count;
    m_totalSamples = totalSamples;
    m_totalDuration = totalDuration;
    m_entry = m_sampleInEntry = m_handedOut = 0;
    return TableParse::Taken(shape.consumed);
}

// Returns the delta of the next sample and moves on by one sample, not by one entry: a count of 3
// serves three calls. -1 means the end or a missing table.
int32_t CSttsBox::GetCurItem()
{
    if (!m_lsEntry) {
        QZ_LOG(Platform::kLogWarn, "m_lsEntry is empty!\n");
        return -1;
    }
    // Entries with a count of 0 cover no sample.
    while (m_entry < m_count && m_lsEntry[m_entry].count == 0)
        ++m_entry;
    if (m_entry >= m_count) {
        if (m_handedOut != m_totalSamples - 1)
            QZ_LOG(Platform::kLogWarn, "stts sampleCount error!\n");
        return -1;
    }
    const uint32_t delta = m_lsEntry[m_entry].delta;
    ++m_handedOut;
    if (++m_sampleInEntry >= m_lsEntry[m_entry].count) {
        m_sampleInEntry = 0;
        ++m_entry;
    }
    return int32_t(delta);
}

// The sum of the first k deltas, found by search instead of adding them up. With 3 samples of 1000
// and 2 of 500, k = 4 lands in the second entry: 3000 + (4 - 3) * 500 = 3500. The table needs at
// least one entry, which GetDurationByIndex checks.
uint64_t CSttsBox::DurationBefore(uint64_t k) const
{
    // Beyond the last sample the sum stays at the total duration.
    k = std::min(k, m_samplesBefore[m_count]);
    // The entry holding sample k: the last whose first sample is at most k.
    const uint64_t* begin = m_samplesBefore.get();
    // Searches for k - 1, the last sample that counts, so k = 3 still falls into the first entry
    // of 3 samples. The first total is 0, so the result is never the beginning and one can be
    // subtracted. Entries without samples share a total with the next entry, and the search passes
    // over them.
    const uint64_t* found = std::upper_bound(begin, begin + m_count, k == 0 ? 0 : k - 1);
    const size_t entry = size_t(found - begin) - 1;
    return m_durationBefore[entry] + (k - m_samplesBefore[entry]) * m_lsEntry[entry].delta;
}

// The time from sample first up to sample end, both counted from 1, without touching the cursor.
// With 3 deltas of 1000 and 2 of 500, samples 2 to 5 lie 3500 - 1000 = 2500 apart.
int64_t CSttsBox::GetDurationByIndex(uint32_t first, uint32_t end)
{
    if (!m_lsEntry) {
        QZ_LOG(Platform::kLogWarn, "m_lsEntry is empty!\n");
        return -1;
    }
    // Refuses an empty or reversed range and a first number of 0. The subtraction is done in 64
    // bits, so it cannot wrap.
    if (int64_t(end) - int64_t(first) < 1 || first < 1 || m_count == 0)
        return -1;
    return int64_t(DurationBefore(uint64_t(end) - 1) - DurationBefore(uint64_t(first) - 1));
}

// Composition offsets.

TableParse CCttsBox::Parse(const uint8_t* data, uint32_t length)
{
    if (!data || length < 16)
        return TableParse::Refused(length);
    const TableShape shape = Shape(data, length, 8, 8);
    if (!shape.ok) {
        QZ_LOG(Platform::kLogWarn, "ctts box is error\n");
        return TableParse::Refused(length);
    }
    auto entries = Allocate<Entry>(shape.count);
    auto samplesBefore = Allocate<uint64_t>(uint64_t(shape.count) + 1);
    if (!entries || !samplesBefore) {
        QZ_LOG(Platform::kLogError, "alloc memory failed" QZ_BANG);
        return TableParse::Refused(length);
    }
    uint64_t samples = 0;
    // Running totals again, so that GetOffset can find a sample by search; no cursor is kept for
    // this table.
    for (uint32_t i = 0; i < shape.count; ++i) {
        ByteReader in = EntryAt<8>(shape, i);
        entries[i].count = in.U32BE();
        entries[i].offset = int32_t(in.U32BE()); // signed in either version
        samplesBefore[i] = samples;
        samples += entries[i].count;
    }
    samplesBefore[shape.count] = samples;
    m_lsEntry = std::move(entries);
    m_samplesBefore = std::move(samplesBefore);
    m_count = shape.count;
    return TableParse::Taken(shape.consumed);
}

// Looks up the composition offset of a sample counted from 1. With entries of 2 and 3 samples the
// totals are 0, 2, 5: sample 2 is searched as 1 and takes the first entry, sample 3 as 2 and takes
// the second.
int32_t CCttsBox::GetOffset(uint32_t number) const
{
    // A missing table or a sample outside it gives 0, so the sample's composition time equals its
    // decode time.
    if (!m_lsEntry || number < 1 || number > m_samplesBefore[m_count])
        return 0;
    // The entry holding the sample: the last whose first sample comes at or before it.
    const uint64_t* begin = m_samplesBefore.get();
    const uint64_t* found = std::upper_bound(begin, begin + m_count, uint64_t(number - 1));
    return m_lsEntry[size_t(found - begin) - 1].offset;
}

// Encode-type tables.

namespace {

// One row of the tables below. Depending on the table, the code is a FourCC, a WAVE format tag or
// a one-byte object type.
struct CodeRow {
    uint32_t code;
    uint32_t encodeType;
};

// Lookup compares whole codes, so upper and lower case need rows of their own, as for h263 and
// H263. It stops at the first match, so a second row for the same code would have no effect.
constexpr CodeRow kVideoFourccs[] = {
    {FourCC("avc1"), kEncodeH264B},     {FourCC("ai5p"), kEncodeH264B}, {FourCC("ai5q"), kEncodeH264B},
    {FourCC("ai52"), kEncodeH264B},     {FourCC("ai53"), kEncodeH264B}, {FourCC("ai55"), kEncodeH264B},
    {FourCC("ai56"), kEncodeH264B},     {FourCC("ai1p"), kEncodeH264B}, {FourCC("ai1q"), kEncodeH264B},
    {FourCC("ai12"), kEncodeH264B},     {FourCC("ai13"), kEncodeH264B}, {FourCC("ai15"), kEncodeH264B},
    {FourCC("ai16"), kEncodeH264B},     {FourCC("AVin"), kEncodeH264B}, {FourCC("aivx"), kEncodeH264B},
    {FourCC("rv64"), kEncodeH264B},     {FourCC("hev1"), kEncodeH265},  {FourCC("hvc1"), kEncodeH265},
    {FourCC("mp4v"), kEncodeMpeg4},     {FourCC("DIVX"), kEncodeMpeg4}, {FourCC("XVID"), kEncodeMpeg4},
    {FourCC("3IV2"), kEncodeMpeg4},     {FourCC("jpeg"), kEncodeMjpeg}, {FourCC("mjpa"), kEncodeMjpeg},
    {FourCC("dmb1"), kEncodeMjpeg},     {FourCC("mjpb"), kEncodeMjpeg}, {FourCC("m2v1"), kEncodeMpeg2},
    {FourCC("hdv1"), kEncodeMpeg2},     {FourCC("hdv2"), kEncodeMpeg2}, {FourCC("hdv3"), kEncodeMpeg2},
    {FourCC("hdv4"), kEncodeMpeg2},     {FourCC("hdv5"), kEncodeMpeg2}, {FourCC("hdv6"), kEncodeMpeg2},
    {FourCC("hdv7"), kEncodeMpeg2},     {FourCC("hdv8"), kEncodeMpeg2}, {FourCC("hdv9"), kEncodeMpeg2},
    {FourCC("hdva"), kEncodeMpeg2},     {FourCC("mx5n"), kEncodeMpeg2}, {FourCC("mx5p"), kEncodeMpeg2},
    {FourCC("mx4n"), kEncodeMpeg2},     {FourCC("mx4p"), kEncodeMpeg2}, {FourCC("mx3n"), kEncodeMpeg2},
    {FourCC("mx3p"), kEncodeMpeg2},     {FourCC("xd51"), kEncodeMpeg2}, {FourCC("xd54"), kEncodeMpeg2},
    {FourCC("xd55"), kEncodeMpeg2},     {FourCC("xd59"), kEncodeMpeg2}, {FourCC("xd5a"), kEncodeMpeg2},
    {FourCC("xd5b"), kEncodeMpeg2},     {FourCC("xd5c"), kEncodeMpeg2}, {FourCC("xd5d"), kEncodeMpeg2},
    {FourCC("xd5e"), kEncodeMpeg2},     {FourCC("xd5f"), kEncodeMpeg2}, {FourCC("xdv1"), kEncodeMpeg2},
    {FourCC("xdv2"), kEncodeMpeg2},     {FourCC("xdv3"), kEncodeMpeg2}, {FourCC("xdv4"), kEncodeMpeg2},
    {FourCC("xdv5"), kEncodeMpeg2},     {FourCC("xdv6"), kEncodeMpeg2}, {FourCC("xdv7"), kEncodeMpeg2},
    {FourCC("xdv8"), kEncodeMpeg2},     {FourCC("xdv9"), kEncodeMpeg2}, {FourCC("xdva"), kEncodeMpeg2},
    {FourCC("xdvb"), kEncodeMpeg2},     {FourCC("xdvc"), kEncodeMpeg2}, {FourCC("xdvd"), kEncodeMpeg2},
    {FourCC("xdve"), kEncodeMpeg2},     {FourCC("xdvf"), kEncodeMpeg2}, {FourCC("xdhd"), kEncodeMpeg2},
    {FourCC("xdh2"), kEncodeMpeg2},     {FourCC("AVmp"), kEncodeMpeg2}, {FourCC("mp2v"), kEncodeMpeg2},
    {FourCC("h263"), kEncodeH263},      {FourCC("s263"), kEncodeH263},  {FourCC("H263"), kEncodeH263},
    {FourCC("mjp2"), kEncodeMjpeg2000}, {FourCC("3IVD"), 39},           {FourCC("av01"), kEncodeAv1},
};
// Stops the build when a row is added or lost without this number being changed too.
static_assert(std::size(kVideoFourccs) == 78);

// For mp4a the result is preliminary: GetHideInfo replaces it when the esds box names another
// codec.
constexpr CodeRow kAudioFourccs[] = {
    {FourCC("mp4a"), kEncodeAac},       {FourCC("ac-3"), kEncodeAc3}, {FourCC("sac3"), kEncodeAc3},
    {FourCC("ima4"), kEncodeImaAdpcm},  {FourCC("samr"), kEncodeAmr}, {FourCC("sawb"), kEncodeAmr},
    {FourCC(".mp2"), kEncodeMpegAudio}, {FourCC(".mp3"), kEncodeMp3}, {FourCC("alaw"), kEncodeG711A},
    {FourCC("sowt"), kEncodePcm16},
};

// Used for sample entries whose tag is "ms" or "TS" followed by two bytes of WAVE tag; "ms" with
// 0x00 0x55 leads to the MP3 row.
constexpr CodeRow kWaveTags[] = {
    {0x0011, kEncodeImaAdpcm}, {0x0069, kEncodeImaAdpcm}, {0x0050, kEncodeMpegAudio}, {0x0055, kEncodeMp3},
    {0x2000, kEncodeAc3},      {0x00FF, kEncodeAac},      {0x1600, kEncodeAac},       {0xA106, kEncodeAac},
    {0x706D, kEncodeAac},      {0x4143, kEncodeAac},
};

// An object type that is absent here, such as 0x40 for MPEG-4 audio, is taken as AAC by
// GetHideInfo.
constexpr CodeRow kAudioObjectTypes[] = {
    {0x66, kEncodeAac},
    {0x67, kEncodeAac},
    {0x68, kEncodeAac},
    {0x69, kEncodeMpegAudio},
    {0x6B, kEncodeMpegAudioUnknownLayer},
};

// A match here takes precedence over the encode type found from the sample entry's FourCC.
constexpr CodeRow kVideoObjectTypes[] = {
    {0x20, kEncodeMpeg4}, {0x21, kEncodeH264B}, {0x60, kEncodeMpeg2}, {0x61, kEncodeMpeg2}, {0x62, kEncodeMpeg2},
    {0x63, kEncodeMpeg2}, {0x64, kEncodeMpeg2}, {0x65, kEncodeMpeg2}, {0x6C, kEncodeMjpeg}, {0x6E, kEncodeMjpeg},
};

// Returns 0 for an unknown code; callers rely on 0 not being a valid encode type.
template <size_t N>
uint32_t Lookup(const CodeRow (&rows)[N], uint32_t code)
{
    for (const CodeRow& row : rows)
        if (row.code == code)
            return row.encodeType;
    return 0;
}

/// A descriptor's length: at most 4 bytes of 7 bits each, the first the highest, while a byte's top bit is set.
uint32_t ReadDescriptorLength(ByteReader& in)
{
    uint32_t value = 0;
    // Example: 0x81 0x05 gives 1 * 128 + 5 = 133. The padded form 0x80 0x80 0x80 0x05 gives 5, and
    // the loop ends after the fourth byte even when its top bit is set.
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = in.U8();
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    return value;
}

} // namespace

uint32_t VideoFourccToEncodeType(uint32_t fourcc)
{
    return Lookup(kVideoFourccs, fourcc);
}
uint32_t AudioFourccToEncodeType(uint32_t fourcc)
{
    return Lookup(kAudioFourccs, fourcc);
}
uint32_t WaveTagToEncodeType(uint32_t tag)
{
    return Lookup(kWaveTags, tag);
}
uint32_t AudioObjectTypeToEncodeType(uint8_t objectType)
{
    return Lookup(kAudioObjectTypes, objectType);
}
uint32_t VideoObjectTypeToEncodeType(uint8_t objectType)
{
    return Lookup(kVideoObjectTypes, objectType);
}

// The sample description.

CStsdBox::CStsdBox()
{
    m_config.Reserve(10240);
}

// Reads the fixed fields of the first sample entry by track type, 0 for video and 1 for audio,
// then leaves the boxes behind them to GetHideInfo. The fields go through local variables, so an
// entry that is too short does not change the format members.
TableParse CStsdBox::Parse(const uint8_t* data, uint32_t length, int32_t trackType)
{
    if (!data || length < 16)
        return TableParse::Refused(length);
    const std::optional<Chunk> stsd = BoxAt(data, length);
    if (!stsd || stsd->tag != FourCC("stsd"))
        return TableParse::Refused(0xFFFFFFFF);
    m_trackType = trackType;
    // Unlike the sample tables, a description that is cut is not read in part.
    if (stsd->cut)
        return TableParse::Refused(length);
    const uint32_t size = uint32_t(stsd->Whole().size());
    // Only the first sample entry is read, behind the version, the flags and the entry count.
    const std::optional<Chunk> entry = ChildrenOf(*stsd, 8).Next();
    if (!entry)
        return TableParse::Refused(size);
    ByteReader in(entry->body);
    in.Skip(8); // reserved, data_reference_index
    size_t fields = 0;
    if (trackType == 1) {
        const uint16_t version = in.U16BE();
        in.Skip(6); // revision, vendor
        const uint16_t channels = in.U16BE();
        const uint16_t bitsPerSample = in.U16BE();
        in.Skip(4); // compression ID, packet size
        // The rate is a 16.16 fixed-point number and its upper half is the value in Hz: 0xAC440000
        // gives 44100.
        const uint32_t sampleRate = in.U32BE() >> 16;
        if (!in.Ok())
            return TableParse::Refused(size);
        m_channels = channels;
        m_bitsPerSample = bitsPerSample;
        m_sampleRate = sampleRate;
        const uint32_t format = entry->tag;
        m_encodeType = AudioFourccToEncodeType(format);
        // Tried when the FourCC table has no match; the lower half of the format is then the WAVE
        // tag.
        if (m_encodeType == 0 && ((format >> 16) == 0x6D73 || (format >> 16) == 0x5453)) // "ms", "TS"
            m_encodeType = WaveTagToEncodeType(format & 0xFFFF);
        // QuickTime's sound descriptions of version 1 and 2 carry 16 and 36 more bytes of fields.
        fields = in.Position() + (version == 1 ? 16 : version == 2 ? 36 : 0);
    } else if (trackType == 0) {
        in.Skip(16); // pre_defined, reserved
        const uint16_t width = in.U16BE();
        const uint16_t height = in.U16BE();
        in.Skip(50); // resolutions, reserved, frame count, compressor name, depth, pre_defined
        if (!in.Ok())
            return TableParse::Refused(size);
        m_width = width;
        m_height = height;
        m_encodeType = VideoFourccToEncodeType(entry->tag);
        fields = in.Position();
    } else {
        // The box still counts as taken, so a track of another type is not refused because of its
        // description.
        return TableParse::Taken(size); // no fields to read for other tracks
    }
    // What lies behind the fixed fields is a row of boxes; a wrong field length would make the
    // walk start in the middle of one.
    const ByteView boxes = Slice(entry->body, fields);
    GetHideInfo(boxes.data(), uint32_t(boxes.size()));
    return TableParse::Taken(size);
}

// First collects the boxes of interest and then evaluates them, so their order in the entry does
// not matter. The result is 0 in every case: a missing or damaged configuration shows in m_config
// and not here.
int32_t CStsdBox::GetHideInfo(const uint8_t* data, uint32_t length)
{
    // The boxes behind the sample entry's fields; QuickTime puts a sound's esds into a 'wave' box among them.
    std::optional<Chunk> esds, avcc, hvcc, wave;
    ChunkWalker boxes(ByteView(data, data ? length : 0), ChunkLayout::Box, 1);
    while (const std::optional<Chunk> box = boxes.Next()) {
        std::optional<Chunk>* slot = box->tag == FourCC("esds")   ? &esds
                                     : box->tag == FourCC("avcC") ? &avcc
                                     : box->tag == FourCC("hvcC") ? &hvcc
                                     : box->tag == FourCC("wave") ? &wave
                                                                  : nullptr;
        // The first box of a kind counts; repeated ones are passed over.
        if (slot && !*slot)
            *slot = box;
    }
    // An esds directly in the entry goes before one inside the wave box.
    if (!esds && wave)
        esds = FindChild(*wave, FourCC("esds"));
    if (m_trackType == 0) {
        EsdsInfo info;
        // An MPEG-4 Visual entry carries an esds, whose object type may name another codec. The object type counts
        // even where the descriptor has no decoder-specific information: MPEG-2 video has none.
        if (esds)
            GetESDSInfo(esds->Whole().data(), &info, uint32_t(esds->Whole().size()));
        // Must come before the choice of configuration box below: an object type of 0x21 turns the
        // entry into H.264, and then its avcC is read.
        if (const uint32_t named = VideoObjectTypeToEncodeType(info.objectType); named != 0) {
            m_encodeType = named;
            QZ_LOG(Platform::kLogDebug, "EncodeType has change in ESDS box, EncodeType:%d ", int(m_encodeType));
        }
        if (m_encodeType == kEncodeH264B && avcc)
            GetAVCCInfo(avcc->Whole().data(), uint32_t(avcc->Whole().size()));
        else if (m_encodeType == kEncodeH265 && hvcc)
            GetHVCCInfo(hvcc->Whole().data(), uint32_t(hvcc->Whole().size()));
    } else if (m_trackType == 1 && m_encodeType == kEncodeAac && esds) {
        EsdsInfo info;
        const int32_t result = GetESDSInfo(esds->Whole().data(), &info, uint32_t(esds->Whole().size()));
        // The object type may have been read even when the result is -1, so it is looked up
        // regardless.
        const uint32_t mapped = AudioObjectTypeToEncodeType(info.objectType);
        m_encodeType = mapped ? mapped : kEncodeAac;
        // Bits 3 to 6 of the second configuration byte are the channel configuration, which
        // replaces the count from the sample entry: 0x10 gives 2.
        if (result == 0 && info.config && info.configLength >= 2)
            m_channels = (info.config[1] >> 3) & 15;
    }
    return 0;
}

// Goes down through nested descriptors: tag 3 for the stream, 4 for the decoder configuration, 5
// for the decoder-specific bytes, which are copied into m_config. What was found before a failure
// stays in the output.
int32_t CStsdBox::GetESDSInfo(const uint8_t* data, EsdsInfo* out, uint32_t limit)
{
    if (!data || !out) {
        QZ_LOG(Platform::kLogWarn, "GetAvccInfo Param Error %p \n", static_cast<const void*>(data));
        return -1;
    }
    // The descriptors are read within the box and the bytes present, each within its own length as far as the
    // bytes around it reach.
    ByteReader box(ByteView(data, std::min(limit, std::max(LoadU32BE(data), 12u))));
    box.Skip(12); // box header, version and flags
    // Makes a reader of its own for a descriptor's body, so that reads cannot leave it. A length
    // of 200 with 60 bytes remaining gives a body of 60.
    auto body = [](ByteReader& in, uint32_t length) {
        return ByteReader(in.Take(std::min<uint64_t>(length, in.Remaining())));
    };
    const uint8_t tag = box.U8();
    if (!box.Ok())
        return -1;
    ByteReader es = box;
    if (tag == 3) {
        const uint32_t length = ReadDescriptorLength(box);
        if (!box.Ok() || uint8_t(length) < 20)
            return -1;
        es = body(box, length);
        es.Skip(3); // ES_ID, flags
    } else {
        // Without the outer descriptor, two bytes are passed over before the decoder
        // configuration.
        es.Skip(2);
    }
    const uint8_t configTag = es.U8();
    const uint32_t configLength = ReadDescriptorLength(es);
    if (!es.Ok() || configTag != 4)
        return -1;
    ByteReader config = body(es, configLength);
    const uint8_t objectType = config.U8();
    // Stored before the checks below can fail, as GetHideInfo uses the object type even after a
    // result of -1.
    if (config.Ok())
        out->objectType = objectType;
    if (uint8_t(configLength) < 15 || !config.Ok())
        return -1;
    // One byte of stream type, three of buffer size and twice four of bit rate.
    config.Skip(12); // stream type, buffer size, bit rates
    const uint8_t specificTag = config.U8();
    const uint32_t specificLength = ReadDescriptorLength(config);
    if (!config.Ok() || specificTag != 5)
        return -1;
    // Set before the bytes are taken. If they are not all there, the result is 0 with a length but
    // no pointer, so callers must test the pointer as well.
    out->configLength = specificLength;
    const ByteView specific = config.Take(specificLength);
    if (!config.Ok())
        return 0;
    m_config.Clear();
    if (m_config.Append(specific.data(), uint32_t(specific.size())) != kBufferOk)
        return -1;
    // Points into m_config, so it is to be used before the configuration is read again.
    out->config = m_config.Data();
    return 0;
}

// Turns a unit with a 16-bit length into one behind a start code: a length of 25 adds 29 bytes to
// m_config. When the unit is incomplete nothing is added, and the units appended earlier remain.
bool CStsdBox::AppendNal(ByteReader& in, const char* lostMessage)
{
    // Taken before the length field is read; less its two bytes, it is the number of data bytes
    // present for the message below.
    const uint64_t remaining = in.Remaining();
    const uint32_t n = in.U16BE();
    if (!in.Ok()) {
        QZ_LOG(Platform::kLogWarn, lostMessage, 0, 0);
        return false;
    }
    const ByteView nal = in.Take(n);
    if (!in.Ok()) {
        QZ_LOG(Platform::kLogWarn, lostMessage, int(n), int(remaining - 2));
        return false;
    }
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    m_config.Append(kStartCode, 4);
    m_config.Append(nal.data(), uint32_t(nal.size()));
    return true;
}

// Collects the sequence parameter sets and then the picture parameter sets in stored order. A box
// that ends early still returns 0 and keeps the sets read so far, so success does not mean that
// both kinds are present.
int32_t CStsdBox::GetAVCCInfo(const uint8_t* data, uint32_t length)
{
    if (!data || length < 15) {
        QZ_LOG(Platform::kLogWarn, "GetAvccInfo Param Error %p, %d \n", static_cast<const void*>(data), int(length));
        return -1;
    }
    // Within the box where its size is plausible.
    ByteReader in(ByteView(data, std::min(length, std::max(LoadU32BE(data), 15u))));
    static const char* kLost = "Avcc Lost Nal Data, nalLength = %d, actualLength = %d \n";
    m_config.Clear();
    in.Skip(13); // box header, version, profile, compatibility, level, length size
    // The count is in the low five bits; the upper three are reserved. 0xE1 means one set.
    const uint32_t spsCount = in.U8() & 31;
    for (uint32_t i = 0; i < spsCount; ++i)
        if (!AppendNal(in, kLost))
            return 0;
    // A box may end behind its sequence parameter sets; those are then the whole configuration.
    if (in.Remaining() == 0)
        return 0;
    const uint32_t ppsCount = in.U8();
    for (uint32_t i = 0; i < ppsCount; ++i)
        if (!AppendNal(in, kLost))
            return 0;
    QZ_LOG(Platform::kLogDebug, "Avcc Parse Success! SPSNum = %d, PPSNum = %d, CodecLen = %d \n", int(spsCount),
           int(ppsCount), int(m_config.Size()));
    return 0;
}

// Works like GetAVCCInfo, but the units come in arrays, one for each unit type. They are appended
// in stored order whatever their type, and a cut box keeps the units before the cut.
int32_t CStsdBox::GetHVCCInfo(const uint8_t* data, uint32_t length)
{
    if (!data || length < 31) {
        QZ_LOG(Platform::kLogWarn, "GetHvccInfo Param Error %p, %d \n", static_cast<const void*>(data), int(length));
        return -1;
    }
    ByteReader in(ByteView(data, std::min(length, std::max(LoadU32BE(data), 31u))));
    static const char* kLost = "Hvcc Lost Nal Data, nalLength = %d, actualLength = %d \n";
    m_config.Clear();
    in.Skip(30); // box header and the configuration's fixed fields
    const uint32_t arrays = in.U8();
    for (uint32_t a = 0; a < arrays; ++a) {
        // An array starts with one byte of type and two of count; with less than that left, the
        // units collected so far stand.
        if (in.Remaining() < 3)
            return 0;
        in.Skip(1); // completeness and NAL unit type
        const uint32_t nals = in.U16BE();
        for (uint32_t i = 0; i < nals; ++i)
            if (!AppendNal(in, kLost))
                return 0;
    }
    QZ_LOG(Platform::kLogDebug, "Hvcc Parse Success! nalNum = %d, CodecLen = %d \n", int(arrays), int(m_config.Size()));
    return 0;
}

} // namespace Korvel::Sievra

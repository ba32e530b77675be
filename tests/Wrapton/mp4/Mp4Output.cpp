/*
 * Runs a writer handle from head to tail, catches its output through a callback, and builds the
 * frame records and interleaved feeds that the MP4 tests use. Constructing an Mp4Writer creates
 * the handle and writes the head, Input passes one frame on, Finish writes the tail, and
 * KeepOutput applies what comes out to the writer's Mp4Output. The two feeding functions merge
 * pictures and sound by time and stop at the first answer that is not 0, which they return for the
 * caller to check. The other functions read slice headers and boxes straight from bytes.
 */
#include "Mp4Output.h"

#include "common/BitReader.h"
#include "common/Scan.h"

#include "support/Ffmpeg.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

/// Sample data is told by its size: a headers-only sink only counts chunks this large or larger.
constexpr size_t kHeaderChunkLimit = 256 * 1024;

int KeepOutput(WTOutputInfo* chunk, void* user)
{
    auto& output = *static_cast<Mp4Output*>(user);
    output.positions.push_back(chunk->offset);
    // A chunk that goes back to patch the head must not pull the end back: after 100 bytes at 0, a
    // rewrite of 8 bytes at 40 leaves it at 100.
    output.end = std::max(output.end, chunk->offset + chunk->length);
    const ByteView bytes(chunk->data, chunk->length);
    if (output.headersOnly) {
        if (chunk->length < kHeaderChunkLimit)
            output.kept.push_back({chunk->offset, Bytes(bytes.begin(), bytes.end())});
        return 0;
    }
    // Grows the file but does not shrink it, so a rewrite in the middle keeps the bytes behind it
    // and a gap is filled with zeros.
    if (output.file.size() < chunk->offset + chunk->length)
        output.file.resize(chunk->offset + chunk->length);
    std::copy(bytes.begin(), bytes.end(), output.file.begin() + ptrdiff_t(chunk->offset));
    return 0;
}

} // namespace

WTFrameInfo VideoFrame(ByteView data, uint32_t encodeType, uint32_t subType, uint32_t timestamp, uint32_t frameRate)
{
    WTFrameInfo frame{};
    frame.size = sizeof frame;
    // The record points into `data` and copies nothing, so the bytes must outlive the call that
    // takes it.
    frame.data = data.data();
    frame.length = uint32_t(data.size());
    frame.frameType = 1;
    frame.subType = subType;
    frame.encodeType = encodeType;
    frame.timestamp = timestamp;
    frame.width = kClipWidth;
    frame.height = kClipHeight;
    frame.frameRate = frameRate;
    return frame;
}

WTFrameInfo AudioFrame(ByteView data, uint32_t encodeType, uint32_t sampleRate, uint32_t channels, uint32_t timestamp,
                       uint32_t bitsPerSample)
{
    WTFrameInfo frame{};
    frame.size = sizeof frame;
    frame.data = data.data();
    frame.length = uint32_t(data.size());
    frame.frameType = 2;
    frame.encodeType = encodeType;
    frame.timestamp = timestamp;
    frame.samplesPerSec = sampleRate;
    frame.channels = channels;
    frame.bitsPerSample = bitsPerSample;
    return frame;
}

Mp4Writer::Mp4Writer(uint32_t packageType, uint32_t reserved, bool headersOnly)
{
    // Must be set before the head is made below, since its chunks already pass through KeepOutput.
    m_output.headersOnly = headersOnly;
    WTCreateParam create{};
    create.size = sizeof create;
    // The callback is given this member's address, so the Mp4Writer must stay where it is while
    // the handle lives.
    create.user = &m_output;
    create.output = KeepOutput;
    m_handle = WT_CreateHandle(packageType, &create);
    if (!m_handle)
        throw std::runtime_error("no writer for package type " + std::to_string(packageType));
    WTHeaderInfo header{};
    header.size = sizeof header;
    header.mp4PreHeaderLength = reserved;
    if (WT_CreateHeader(m_handle, &header) != 0)
        throw std::runtime_error("the head was refused");
}

Mp4Writer::~Mp4Writer()
{
    WT_DestroyHandle(m_handle);
}

uint32_t Mp4Writer::Input(const WTFrameInfo& frame)
{
    return WT_InputFrame(m_handle, &frame);
}

uint32_t Mp4Writer::Finish()
{
    return WT_CreateTailer(m_handle, nullptr);
}

std::string Mp4Writer::Save(const std::string& extension) const
{
    // A headers-only writer leaves `file` empty, so it has nothing to save here.
    return TempFile("out." + extension, m_output.file);
}

// Passes over units until it meets a slice and reads the slice type from its header; without any
// slice the answer is 1.
uint32_t SubTypeOf(VideoCodec codec, ByteView accessUnit, bool key)
{
    if (key)
        return 0;
    for (size_t code = FindStartCode(accessUnit); code != kNotFound; code = FindStartCode(accessUnit, code + 3)) {
        const ByteView unit = accessUnit.subspan(code + 3);
        // The view runs to the end of the access unit, not of this unit, so a later start code
        // would leave still fewer bytes.
        if (unit.size() < 4)
            break;
        if (codec == VideoCodec::H264) {
            const uint32_t type = unit[0] & 0x1F;
            if (type != 1 && type != 5)
                continue;
            CBitReader in(unit.subspan(1));
            in.GetUE(); // first_mb_in_slice
            // Types 5 to 9 repeat 0 to 4 for pictures whose slices share one type, hence the
            // remainder: 1 and 6 are both B.
            return in.GetUE() % 5 == 1 ? 2 : 1;
        }
        const uint32_t type = (unit[0] >> 1) & 0x3F;
        if (type > 21)
            continue;
        // The first slice of a picture whose parameter set adds no extra header bits, as ffmpeg's encoder writes.
        CBitReader in(unit.subspan(2));
        // A later slice segment carries its address in front of the type, so only a picture's
        // first one can be read this way.
        if (in.GetBits(1) == 0)
            continue;
        // Random access pictures have this extra bit; left unread, it would shift both fields
        // below.
        if (type >= 16)
            in.GetBits(1); // no_output_of_prior_pics_flag
        in.GetUE();        // slice_pic_parameter_set_id
        // H.265 numbers B as 0, where H.264 has 1.
        return in.GetUE() == 0 ? 2 : 1;
    }
    return 1;
}

uint32_t EncodeTypeOf(VideoCodec codec)
{
    // Indexed by the enumerator's value, so the rows must follow the order of VideoCodec.
    constexpr uint32_t kTypes[] = {2, 12, 1, 9, 3};
    return kTypes[int(codec)];
}

uint32_t EncodeTypeOf(AudioCodec codec)
{
    constexpr uint32_t kTypes[] = {26, 31, 31};
    return kTypes[int(codec)];
}

std::vector<std::string> TopLevelBoxes(ByteView file)
{
    std::vector<std::string> boxes;
    for (size_t at = 0; at + 8 <= file.size();) {
        uint64_t size = LoadU32BE(&file[at]);
        boxes.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
        if (size == 1 && at + 16 <= file.size())
            size = LoadU64BE(&file[at + 8]);
        // Such a size would not get past the box's own head. This also ends the walk at size 0, a
        // box that runs to the end of the file, with its type already listed.
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

Bytes CompleteWithBackup(Bytes cut, const WTBackupInfo& backup, bool patchMediaSize)
{
    EXPECT_EQ(backup.offsetType, 0u);
    EXPECT_EQ(backup.position, cut.size());
    cut.resize(backup.position);
    Append(cut, {backup.data, backup.length});
    if (!patchMediaSize)
        return cut;
    const size_t type = FindBytes(cut, "mdat");
    EXPECT_NE(type, kNotFound);
    if (type == kNotFound)
        return cut;
    const size_t mdat = type - 4;
    // A 1 here marks the 64-bit form, whose real size stands behind the type. Either way it counts
    // from the box's start: a box at 40 and a backup at 5040 give 5000.
    if (LoadU32BE(&cut[mdat]) == 1)
        StoreU64BE(&cut[mdat + 8], backup.position - mdat);
    else
        StoreU32BE(&cut[mdat], uint32_t(backup.position - mdat));
    return cut;
}

ReorderedClip MakeReorderedClip(VideoCodec codec, const std::string& options)
{
    ReorderedClip clip;
    clip.source = MakeMedia("ts", PatternInput(4) + VideoOptions(codec, options) + "-f mpegts");
    const std::string stream = TempPath("reordered.es");
    OutputOf("ffmpeg -v error -y -i " + Quoted(clip.source) + " -c copy -f " +
             (codec == VideoCodec::H264 ? "h264 " : "hevc ") + Quoted(stream));
    clip.video = ReadClip(stream);
    // Pictures and times are paired by index, both in decoding order; 1.48 s becomes 1480.
    for (const auto& packet : Probe(clip.source, "packet=pts_time", "-select_streams v"))
        clip.times.push_back(uint32_t(std::lround(std::stod(packet.at("pts_time")) * 1000)));
    EXPECT_EQ(clip.times.size(), clip.video.frames.size());
    return clip;
}

ArrivedReordered FeedReordered(Mp4Writer& writer, uint32_t soundLeadMs)
{
    ArrivedReordered fed{MakeReorderedClip(VideoCodec::H264, "-bf 3 -g 25")};
    const Clip audio = AudioClip(AudioCodec::Aac, 4.4, 44100, 2);
    const Pcm sound = DecodeSound(audio.path, "", "-ac 1 -ar 16000");
    // The tone counts from its first loud sample, not from the silence before it: with that at
    // sample 1600, a lead of 200 ms is heard as 0.1 s.
    const auto loud = std::find_if(sound.begin(), sound.end(), [](int16_t sample) { return std::abs(sample) > 1000; });
    fed.heardLead = double(soundLeadMs) / 1000 - double(loud - sound.begin()) / 16000;
    // Counts back from the earliest picture shown; the lead must not exceed that time, as the
    // subtraction is unsigned.
    const uint32_t soundStart = *std::min_element(fed.clip.times.begin(), fed.clip.times.end()) - soundLeadMs;
    size_t sounds = 0;
    for (size_t picture = 0; picture < fed.clip.video.frames.size(); ++picture) {
        const uint32_t time = fed.clip.times[picture];
        for (; sounds < audio.frames.size(); ++sounds) {
            const uint32_t soundTime = soundStart + uint32_t(sounds * 1024 * 1000 / 44100);
            if (soundTime > time)
                break;
            fed.result = writer.Input(AudioFrame(audio.frames[sounds].data, 26, 44100, 2, soundTime));
            if (fed.result != 0)
                return fed;
        }
        const ClipFrame& frame = fed.clip.video.frames[picture];
        fed.result = writer.Input(VideoFrame(frame.data, 2, SubTypeOf(VideoCodec::H264, frame.data, frame.key), time));
        if (fed.result != 0)
            return fed;
    }
    return fed;
}

Arrived FeedArrival(Mp4Writer& writer, const Arrival& arrival)
{
    Arrived fed{VideoClip(VideoCodec::H264, 1.6)};
    const Clip audio = AudioClip(AudioCodec::Aac, 1.6, 44100, 2);
    for (size_t picture = 0; picture < fed.video.frames.size(); ++picture) {
        const uint32_t time = arrival.pictureStart + uint32_t(picture * 40);
        for (; fed.sounds < audio.frames.size(); ++fed.sounds) {
            const uint32_t soundTime = arrival.soundStart + uint32_t(fed.sounds * 1024 * 1000 / 44100);
            // The delay moves the hand-over but not the stamp: sound of 1000 ms with a delay of
            // 300 waits for the first picture at 1300 or later. Signed 64-bit sums allow for a
            // negative delay.
            if (int64_t(soundTime) + arrival.soundDelay > int64_t(time))
                break;
            fed.result = writer.Input(AudioFrame(audio.frames[fed.sounds].data, 26, 44100, 2, soundTime));
            if (fed.result != 0)
                return fed;
        }
        const ClipFrame& frame = fed.video.frames[picture];
        fed.result = writer.Input(VideoFrame(frame.data, 2, frame.key ? 0 : 1, time));
        if (fed.result != 0)
            return fed;
    }
    return fed;
}

std::vector<uint32_t> Expanded(ByteView box)
{
    std::vector<uint32_t> values;
    const uint32_t entries = LoadU32BE(box.data() + 12);
    // The count stands 12 bytes into the box and pairs of run length and value follow: (3, 40),
    // (1, 80) become 40, 40, 40, 80.
    for (uint32_t i = 0; i < entries; ++i)
        values.insert(values.end(), LoadU32BE(box.data() + 16 + 8 * i), LoadU32BE(box.data() + 20 + 8 * i));
    return values;
}

} // namespace Korvel::Wrapton::Testing

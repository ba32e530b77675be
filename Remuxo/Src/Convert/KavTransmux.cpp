/*
 * Turns parsed frames into records for the packaging writer and sends the chunks it hands back to
 * a file or to callbacks, chosen by target number. Convert writes the header before the first
 * frame, works out the frame's time in seconds and fills the record; the chunks come back through
 * Output. SetParam only stores its values, so the header options count until the first frame and
 * not after it. Packet targets take another path: PacketConv uses the package it is given, not the
 * converter's own writer, and delivers to the packet sink.
 */
#include "KavTransmux.h"

#include "../ServiceLog.h"
#include "Wrapton/WraptonComponent.h"

#include <cstring>
#include <new>
#include <string_view>

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

namespace {

/// The packaging component's frame record: 78 words, handed to it as bytes.
constexpr size_t kCmptWords = 78;
constexpr size_t kFrameWords = sizeof(ComponentFrame) / 4;
/// What a packet holds beyond its frame's payload.
constexpr size_t kPacketRoom = 1000;

// A word buffer that is viewed as the component's record. The 8-byte alignment is for the record's
// 64-bit fields; a plain uint32_t array promises only 4.
struct alignas(8) CmptWords {
    uint32_t words[kCmptWords];

    Wrapton::CmptFrameInfo& AsRecord() { return *reinterpret_cast<Wrapton::CmptFrameInfo*>(words); }
};
// PacketConv fills ConverCmptInfo by word index up to word 77, so a record of another size than
// 312 bytes has to stop the build here.
static_assert(sizeof(CmptWords) == sizeof(ConverCmptInfo));

/// Frames of this stream type may carry the native format's custom-data record.
constexpr uint32_t kNativeStream = 158;

uint32_t PackageOf(uint32_t targetType)
{
    switch (targetType) {
    case 31:
    case 32: return Wrapton::kPackageQbav;
    case 33:
    case 34: return Wrapton::kPackageZrav;
    // Targets 11 and 12 and the packet type end up here.
    default: return Wrapton::kPackageKav;
    }
}

} // namespace

CKAVTransmux::CKAVTransmux(uint32_t targetType) : CConverter(targetType), m_outputDump(&ServiceLogChannel(), "Remuxo")
{
    MakeWriter(PackageOf(targetType), {.allocate = true, .extended = true});
}

// Other target types answer 0 before any argument is looked at. When the component refuses the
// frame, its last error is the answer and the sink is not called.
int32_t CKAVTransmux::PacketConv(Wrapton::IWrapton* package, uint64_t pieces, const ComponentFrame& frame)
{
    if (!IsPacketTarget())
        return 0;
    if (!package)
        return RX_NO_HANDLE;
    Memory::CPacket packet;
    // A failed allocation becomes an answer code instead of an exception. The length is widened
    // before the sum, so with a 64-bit size_t it cannot wrap: a payload of 50000 bytes asks for
    // 51000.
    try {
        // Room for the payload and the frame's header, extension records and trailer.
        packet = Memory::CPacket(size_t(frame.length) + kPacketRoom);
    } catch (const std::bad_alloc&) {
        return RX_OUT_OF_MEMORY;
    }

    // The 23 words spread over the packaging component's record, which has the two 64-bit times after word 4.
    uint32_t words[kFrameWords];
    std::memcpy(words, &frame, sizeof words);
    CmptWords in{}, out{};
    // Frame words 0 to 4 keep their places and words 5 to 22 move to 10 to 27. Words 5 to 9, which
    // include the two times, and 28 to 77 stay 0 from the initialisation.
    std::memcpy(in.words, words, 5 * 4);
    std::memcpy(in.words + 10, words + 5, (kFrameWords - 5) * 4);
    if (!package->InputDataEx(pieces, in.AsRecord(), packet, out.AsRecord()))
        return int32_t(Component::getLastError());

    ConverCmptInfo info{};
    // Words 1 to 4 and 6 on: the size and the reserved word 5 stay 0.
    auto* to = reinterpret_cast<uint8_t*>(&info);
    std::memcpy(to + 1 * 4, out.words + 1, 4 * 4);
    std::memcpy(to + 6 * 4, out.words + 6, (kCmptWords - 6) * 4);
    // Without a sink the finished packet is dropped and the answer is still 0.
    if (m_packets.sink)
        m_packets.sink(packet, info, m_packets.user);
    return 0;
}

int32_t CKAVTransmux::Open(CTransmuxContext& context, uint32_t)
{
    if (IsStreamTarget())
        TakeDataCallbacks(context);
    return 0;
}

int32_t CKAVTransmux::Open(const PacketTarget& target, uint32_t)
{
    if (IsPacketTarget())
        m_packets = target;
    return 0;
}

// A null path or a target that is not a file opens nothing and answers 0; -1 means that the file
// could not be opened.
int32_t CKAVTransmux::Open(const char* path, uint32_t)
{
    if (!path || !IsFileTarget())
        return 0;
    return OpenTarget(path) ? 0 : -1;
}

// A null or unknown key is ignored and answers 0 too, so the answer does not tell whether an
// option was taken.
int32_t CKAVTransmux::SetParam(const char* key, int64_t value)
{
    if (!key)
        return 0;
    const std::string_view name(key);
    const uint32_t v = uint32_t(value);
    if (name == "use_system_time")
        m_useSystemTime = v;
    else if (name == "sync_time_scale")
        m_timeScale = v;
    else if (name == "kav_bosch_osd_len") {
        m_osdFlag = 1;
        m_osdLength = v;
    } else if (name == "kav_exheaderdata_checkType")
        m_checkType = v;
    else if (name == "kav_unable_exheaderdata_checkType")
        m_noCheck = v;
    else if (name == "use_extern_time")
        m_useExternalTime = value != 0;
    else if (name == "extern_time_base_time") {
        // A new base restarts the external clock: the counter returns to 1, and the next stamped
        // audio and video frames become the new zero points.
        m_externalBase = v;
        m_frameCounter = 1;
        m_firstAudioTaken = m_firstVideoTaken = false;
    } else if (name == "fisheye_install_style")
        m_fisheyeInstallStyle = uint8_t(v);
    else if (name == "fisheye_correct_mode") {
        m_fisheyeCorrectMode = uint8_t(v);
        // This key alone switches the fisheye fields on; radius, circle and install style are
        // stored but reach no record until it has been set.
        m_fisheyeSet = true;
    } else if (name == "fisheye_correct_mode_circleX")
        m_fisheyeCircleX = uint16_t(v);
    else if (name == "fisheye_correct_mode_circleY")
        m_fisheyeCircleY = uint16_t(v);
    else if (name == "fisheye_radius")
        m_fisheyeRadius = uint16_t(v);
    else if (name == "Set_Audio_Encode")
        m_setAudioEncode = v;
    return 0;
}

// Needed after the last frame: FinishTarget calls FlushAudio first, and sound still held by the
// re-encoder comes out only then.
int32_t CKAVTransmux::CreateTailer()
{
    return FinishTarget();
}

// Keeps a copy of the text. Null data clears it, whatever the length says.
int32_t CKAVTransmux::SetJsonCustomData(const void* data, uint32_t length)
{
    m_jsonCustomData.assign(static_cast<const char*>(data), data ? length : 0);
    return 0;
}

int32_t CKAVTransmux::SetDebugDump(uint64_t handle, const char* directory, uint32_t kind, int32_t limit)
{
    if (kind != 1 && kind != 2)
        return 0;
    m_outputDump.Open(handle, directory ? directory : ".", 1, limit);
    return 1;
}

void CKAVTransmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description)
{
    // Dumped before the routing, so the dump does not depend on which sink is set.
    m_outputDump.writeData(chunk.data, chunk.length);
    if (IsFileTarget()) {
        // The positioned callback of a file target gets the 32-bit offset, which its callers expect.
        if (m_positioned)
            SendToPositioned(chunk, true);
        else if (m_file.IsOpen())
            WriteTarget(chunk);
    } else if (IsStreamTarget()) {
        // One sink gets the chunk. The frame callback goes first because it alone receives the
        // description.
        if (m_frame)
            SendToFrameCallback(chunk, description, true);
        else if (m_data)
            m_data(chunk.data, chunk.length, m_user);
        else if (m_positioned)
            SendToPositioned(chunk);
    }
}

void CKAVTransmux::WriteHeaderOnce()
{
    if (m_headerWritten)
        return;
    Wrapton::WTHeaderInfo header{};
    header.size = sizeof header;
    header.useSystemTime = m_useSystemTime;
    header.timeScale = m_timeScale;
    header.osdFlag = m_osdFlag;
    header.osdLength = uint8_t(m_osdLength);
    header.checkType = uint8_t(m_checkType);
    header.noCheck = uint8_t(m_noCheck);
    Wrapton::WT_CreateHeader(m_writer, &header);
    m_headerWritten = true;
}

// Call it once per frame, because the counter branch advances with each call.
uint32_t CKAVTransmux::FrameTime(const Sievra::QZ_FRAME_INFO& frame)
{
    if (!m_useExternalTime)
        return LocalSeconds(frame.time);
    if (frame.timestamp != 0) {
        uint32_t* first = nullptr;
        bool* taken = nullptr;
        if (frame.frameType == kFrameVideo)
            first = &m_firstVideoStamp, taken = &m_firstVideoTaken;
        else if (frame.frameType == kFrameAudio)
            first = &m_firstAudioStamp, taken = &m_firstAudioTaken;
        else
            return 0;
        // Sound and pictures each count from their own first stamp, so both start at the base even
        // when their stamps differ.
        if (!*taken) {
            *first = frame.timestamp;
            *taken = true;
        }
        // The signed difference copes with stamps that wrap or step back. With base 100 and first
        // stamp 5000, stamp 12500 gives 107 and stamp 3000 gives 98.
        return uint32_t(int32_t(frame.timestamp - *first) / 1000) + m_externalBase;
    }
    // Frames without a stamp are timed by count. The counter starts at 1, so at rate 25 the first
    // 24 frames give the base and the 25th gives base + 1.
    if (frame.frameRate != 0)
        return m_frameCounter++ / frame.frameRate + m_externalBase;
    return m_externalBase;
}

int32_t CKAVTransmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    WriteHeaderOnce();
    WTFrameInfo record{};
    record.time = FrameTime(frame);
    record.timestamp = frame.timestamp;
    record.audioTracks = frame.totalChannels;
    record.audioTrackIndex = frame.currentChannel;
    record.sequence = frame.frameSeq;
    switch (frame.frameType) {
    case kFrameVideo: return ConvertVideo(record, frame);
    case kFrameAudio: {
        // Copied field by field, because assigning the whole record would wipe the time, stamp,
        // tracks and sequence set above.
        const WTFrameInfo mapped = AudioRecord(frame);
        record.size = mapped.size;
        record.frameType = kFrameAudio;
        record.data = mapped.data;
        record.length = mapped.length;
        record.encodeType = mapped.encodeType;
        record.samplesPerSec = mapped.samplesPerSec;
        record.bitsPerSample = mapped.bitsPerSample;
        record.channels = mapped.channels;
        record.bitRate = frame.bitsPerSec;
        // Sound already in the wanted codec is passed through. Otherwise the re-encoder writes the
        // frame itself and `record` supplies only its time.
        if (m_setAudioEncode != 0 && m_setAudioEncode != frame.encodeType)
            return SetAudio(m_audio, m_setAudioEncode, frame, record.time);
        // The writer's answer is not returned; a lost write is reported by Transmux through the
        // failure flag.
        InputFrame(record);
        return 0;
    }
    case kFrameData:
        if (!frame.body)
            return kTransCodecFailed;
        record.size = sizeof record;
        record.frameType = kFrameData;
        record.subType = frame.subType;
        record.data = frame.body;
        record.length = frame.bodyLength;
        InputFrame(record);
        return 0;
    default: return 0;
    }
}

int32_t CKAVTransmux::ConvertVideo(WTFrameInfo& record, const Sievra::QZ_FRAME_INFO& frame)
{
    const WTFrameInfo mapped = VideoRecord(frame);
    record.size = mapped.size;
    record.data = mapped.data;
    record.length = mapped.length;
    record.frameType = mapped.frameType;
    record.subType = mapped.subType;
    record.encodeType = mapped.encodeType;
    record.width = mapped.width;
    record.height = mapped.height;
    record.frameRate = mapped.frameRate;
    record.interlace = mapped.interlace;
    // Custom data and fisheye settings travel on key frames only.
    if (IsKeySubType(frame.subType)) {
        if (frame.streamType == kNativeStream && frame.recordB1Data && frame.recordB1Length != 0) {
            // The record points into the caller's frame, so that memory must stay valid until
            // InputFrame returns.
            record.customDataLength = frame.recordB1Length;
            record.customData = frame.recordB1Data;
        }
        if (m_fisheyeSet) {
            record.fisheyeCorrectMode = m_fisheyeCorrectMode;
            record.fisheyeRadius = m_fisheyeRadius;
            record.fisheyeCircleX = m_fisheyeCircleX;
            record.fisheyeCircleY = m_fisheyeCircleY;
            record.fisheyeInstallStyle = m_fisheyeInstallStyle;
        }
    }
    record.svcLayer = frame.svcLayers;
    record.svcChannel = frame.svcLayerOrder;
    record.companyType = frame.companyType;
    record.companyHeaderLength = frame.companyHeaderLength;
    InputFrame(record);
    return 0;
}

} // namespace Korvel::Remuxo

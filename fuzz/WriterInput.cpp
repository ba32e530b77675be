// The writers' frame input: a writer of any package type, a header and a run of frame records whose fields and
// payloads come from the input, then the tail. Every piece of output and the backup are read whole.
//
// Bit 6 of the options byte asks for one byte of further choices: an encryption key, a picture grid on every
// frame, the RTP or writer parameters with their custom data, and the stream packaging component, which adds the
// attribute map with its grid keys and the packet and packet-list outputs. Inputs without bit 6 run as before.
#include "FuzzInput.h"

#include "Sievra/SievraTypes.h"
#include "Wrapton/Wrapton.h"
#include "Wrapton/WraptonComponent.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace Korvel;
using namespace Korvel::Wrapton;
using namespace Korvel::Sievra;

namespace {

constexpr uint32_t kSubTypes[] = {kSubKey,  kSubPredicted,  kSubBidirectional, kSubJpeg,
                                  kSubKeyB, kSubPredictedB, kSubKeyC,          kSubUndetermined};
constexpr uint32_t kVideoCodecs[] = {kEncodeMpeg4, kEncodeH264, kEncodeMjpeg, kEncodeH264B, kEncodeH264C,
                                     kEncodeMpeg2, kEncodeSvac, kEncodeH265,  kEncodeSvacB, kEncodeFlv1};
constexpr uint32_t kAudioCodecs[] = {
    kEncodeG711A, kEncodePcm16, kEncodeG711U, kEncodeAac, kEncodeMpegAudio, kEncodeMp3, 7, 15, 17, 21};
constexpr uint32_t kSampleRates[] = {8000, 16000, 22050, 32000, 44100, 48000, 11025, 0};
constexpr uint32_t kKeyLengths[] = {16, 24, 32, 0, 20};
/// The stream packaging component's container names.
constexpr const char* kStreamNames[] = {"asf", "flv", "kav",  "qbav",    "zrav", "rtp",
                                        "ts",  "ps",  "kvps", "vindops", "qxps"};
/// The component's frame type letters, and its sub-type codes (key, predicted, bidirectional, JPEG, ...).
constexpr int64_t kComponentTypes[] = {'V', 'A', 'X', 0};
constexpr int64_t kComponentSubTypes[] = {1, 2, 3, 9, 25, 26, 27, 0};

// The further choices of bit 6.
enum More : uint8_t {
    kMoreKey = 1,
    kMoreGrid = 2,
    kMoreParameters = 4,
    kMoreComponent = 8,
    kMoreUnits = 16,
};

constexpr size_t kMaxInput = 256 * 1024;
constexpr int kMaxFrames = 128;
/// A grid stays small: at most this many columns and rows.
constexpr uint32_t kMaxGridSide = 5;
constexpr size_t kComponentRecordSize = 312;

int OnOutput(WTOutputInfo* output, void*)
{
    if (output && output->data)
        Fuzzing::Touch(output->data, output->length);
    return 0;
}

int OnOutputEx(WTOutputInfo* output, void* frame, void* user)
{
    if (frame)
        Fuzzing::Touch(static_cast<const uint8_t*>(frame), sizeof(WTOutFrameInfo));
    return OnOutput(output, user);
}

/// A copy of up to `count` input bytes, zero-filled to `count`: writers may change a payload in place.
std::vector<uint8_t> TakeCopy(Fuzzing::FuzzInput& input, size_t count, bool fill = false)
{
    size_t taken = 0;
    const uint8_t* at = input.Take(count, &taken);
    std::vector<uint8_t> bytes(at, at + taken);
    if (fill)
        bytes.resize(count);
    return bytes;
}

struct Key {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};

Key ReadKey(Fuzzing::FuzzInput& input)
{
    Key key;
    key.type = input.Byte() % 3;
    key.bytes = TakeCopy(input, input.Pick(kKeyLengths), true);
    return key;
}

/// The RTP writer's parameter block, custom data and extension included; other writers take a key text as their
/// extra information (a zero-terminated string, whose length the callers give as 1).
void SetParameters(WTHandle writer, uint32_t packageType, Fuzzing::FuzzInput& input)
{
    if (packageType != kPackageRtp) {
        std::vector<uint8_t> info = TakeCopy(input, input.Byte());
        info.push_back(0);
        WT_SetParam(writer, 0, info.data(), 1);
        return;
    }
    WTRtpParam param{};
    param.size = sizeof param;
    param.maxPacketLength = input.Word();
    param.sequence = input.Word();
    param.timestamp = input.Dword();
    param.ssrc = input.Dword();
    param.audioSampleRate = input.Pick(kSampleRates);
    param.payloadType = input.Byte();
    param.outputAll = input.Byte() & 1;
    param.audioPayloadType = input.Byte();
    param.audioSequence = input.Word();
    param.audioTimestamp = input.Dword();
    param.audioSsrc = input.Dword();
    const std::vector<uint8_t> extension = TakeCopy(input, input.Byte());
    const std::vector<uint8_t> custom = TakeCopy(input, input.Byte() % 130);
    const std::vector<uint8_t> audioCustom = TakeCopy(input, input.Byte() % 6);
    param.extensionData = extension.empty() ? nullptr : extension.data();
    param.extensionLength = uint32_t(extension.size());
    param.customData = custom.data();
    param.customLength = uint32_t(custom.size());
    param.audioCustomData = audioCustom.data();
    param.audioCustomLength = uint8_t(audioCustom.size());
    WT_SetParam(writer, 0, &param, sizeof param);
    WTRtpParam read{};
    uint32_t length = sizeof read;
    const uint8_t* customOut = custom.data();
    read.customData = customOut;
    WT_GetParam(writer, 0, &read, &length);
}

/// A grid of a few columns and rows with entries from the input.
std::vector<uint8_t> ReadGrid(Fuzzing::FuzzInput& input, WTFrameInfo& frame)
{
    frame.gridFlag = 1;
    frame.gridColumns = input.Byte() % kMaxGridSide;
    frame.gridRows = input.Byte() % kMaxGridSide;
    std::vector<uint8_t> entries = TakeCopy(input, size_t(frame.gridColumns) * frame.gridRows * 16, true);
    frame.gridEntries = entries.empty() ? nullptr : entries.data();
    return entries;
}

/// A reader's table of unit starts for the frame: any offsets and code lengths, right or wrong.
std::vector<WTUnitStart> ReadUnitStarts(Fuzzing::FuzzInput& input, WTFrameInfo& frame)
{
    constexpr size_t kMaxUnits = 8;
    std::vector<WTUnitStart> units(input.Byte() % (kMaxUnits + 1));
    for (WTUnitStart& unit : units) {
        unit.offset = input.Word() % (frame.length + 8);
        unit.codeLength = input.Byte() % 6;
    }
    frame.units = units.empty() ? nullptr : units.data();
    frame.unitCount = uint32_t(units.size());
    return units;
}

void RunFlat(Fuzzing::FuzzInput& input, uint32_t packageType, uint8_t options, uint8_t more)
{
    WTCreateParam create{};
    create.size = sizeof create;
    create.output = OnOutput;
    create.outputEx = (options & 1) ? OnOutputEx : nullptr;
    WTHandle writer = WT_CreateHandle(packageType, &create);
    if (!writer)
        return;
    if (more & kMoreKey) {
        const Key key = ReadKey(input);
        WT_SetEncryptType(writer, key.type, key.bytes.empty() ? nullptr : key.bytes.data(), uint32_t(key.bytes.size()));
    }
    if (more & kMoreParameters)
        SetParameters(writer, packageType, input);

    WTHeaderInfo header{};
    header.size = sizeof header;
    header.videoPresent = (options >> 1) & 1;
    header.videoEncodeType = input.Pick(kVideoCodecs);
    header.videoFrameRate = input.Byte() % 61;
    header.audioPresent = (options >> 2) & 1;
    header.audioEncodeType = input.Pick(kAudioCodecs);
    header.baseTimestamp = (options & 8) ? 0xFFFFFFFF : input.Dword();
    header.timeScale = (options & 16) ? input.Word() : 0;
    header.checkType = input.Byte() % 4;
    if (WT_CreateHeader(writer, (options & 32) ? nullptr : &header) == WT_OK) {
        for (int i = 0; i < kMaxFrames && input.RestSize() > 0; ++i) {
            WTFrameInfo frame{};
            frame.size = sizeof frame;
            const uint8_t kind = input.Byte();
            frame.frameType = kind % 3 + 1;
            frame.subType = input.Pick(kSubTypes);
            frame.encodeType = frame.frameType == kFrameAudio ? input.Pick(kAudioCodecs) : input.Pick(kVideoCodecs);
            frame.timestamp = (kind & 4) ? input.Dword() : uint32_t(i * 40);
            frame.time = (kind & 8) ? input.Dword() : 1700000000u + uint32_t(i / 25);
            frame.width = (kind & 16) ? input.Word() : 176;
            frame.height = (kind & 16) ? input.Word() : 144;
            frame.frameRate = input.Byte();
            frame.samplesPerSec = input.Pick(kSampleRates);
            frame.bitsPerSample = (kind & 32) ? 8 : 16;
            frame.channels = input.Byte() % 3;
            frame.sequence = uint32_t(i);
            frame.discontinuity = (kind >> 6) & 1;
            const std::vector<uint8_t> payload = TakeCopy(input, input.Word());
            frame.data = payload.data();
            frame.length = uint32_t(payload.size());
            std::vector<uint8_t> custom;
            if (kind & 128) {
                custom = TakeCopy(input, input.Byte());
                frame.customData = custom.data();
                frame.customDataLength = uint32_t(custom.size());
            }
            if (more & kMoreKey) {
                frame.encryptOffset = input.Byte();
                frame.encryptLength = input.Word();
            }
            std::vector<uint8_t> grid;
            if (more & kMoreGrid)
                grid = ReadGrid(input, frame);
            std::vector<WTUnitStart> units;
            if (more & kMoreUnits)
                units = ReadUnitStarts(input, frame);
            WT_InputFrame(writer, &frame);
        }
        WT_CreateTailer(writer, nullptr);
        WTBackupInfo backup{};
        backup.size = sizeof backup;
        if (WT_GetBackup(writer, &backup) == WT_OK && backup.data)
            Fuzzing::Touch(backup.data, backup.length);
    }
    WT_DestroyHandle(writer);
}

void TouchPacket(const Memory::CPacket& packet)
{
    if (packet.valid())
        Fuzzing::Touch(packet.getBuffer(), packet.size());
}

/// A frame through the component in one of its three forms: an attribute map whose output GetData hands out, a
/// map written into a packet, or the fixed record with the payload as a list of packets.
void InputComponentFrame(IWrapton& package, Fuzzing::FuzzInput& input, uint8_t more, int index)
{
    const uint8_t kind = input.Byte();
    std::vector<uint8_t> payload = TakeCopy(input, input.Word());
    Memory::CPacket packet(input.Word() % 4096);
    if (kind % 3 == 2) {
        // The record's words: length, type letter, sub type, encode type, timestamp; width at 68, then height,
        // rate, interlace, sample rate, bits per sample, channels.
        alignas(8) uint8_t in[kComponentRecordSize] = {};
        alignas(8) uint8_t out[kComponentRecordSize] = {};
        const uint32_t words[] = {uint32_t(payload.size()) + ((kind & 8) ? input.Byte() % 3 : 0),
                                  uint32_t(input.Pick(kComponentTypes)), uint32_t(input.Pick(kComponentSubTypes)),
                                  uint32_t(input.Byte() % 42), (kind & 4) ? input.Dword() : uint32_t(index * 40)};
        std::memcpy(in, words, sizeof words);
        const uint32_t picture[] = {
            input.Word(), input.Word(),     input.Byte(), input.Byte() % 3u, input.Pick(kSampleRates),
            16,           input.Byte() % 3u};
        std::memcpy(in + 68, picture, sizeof picture);
        std::deque<Memory::CPacket> pieces;
        for (size_t at = 0; at < payload.size();) {
            const size_t piece = std::min<size_t>(payload.size() - at, 1 + input.Byte() * 16u);
            Memory::CPacket copy(piece);
            std::memcpy(copy.getBuffer(), payload.data() + at, piece);
            pieces.push_back(copy);
            at += piece;
        }
        package.InputDataEx(uint64_t(reinterpret_cast<uintptr_t>(&pieces)), *reinterpret_cast<const CmptFrameInfo*>(in),
                            packet, *reinterpret_cast<CmptFrameInfo*>(out));
        TouchPacket(packet);
        return;
    }
    AttrMap attributes{{"frametype", input.Pick(kComponentTypes)},
                       {"framesubtype", input.Pick(kComponentSubTypes)},
                       {"encodetype", input.Byte() % 42},
                       {"timestamp", (kind & 4) ? input.Dword() : index * 40},
                       {"width", (kind & 16) ? input.Word() : 176},
                       {"height", (kind & 16) ? input.Word() : 144},
                       {"rate", input.Byte()},
                       {"samplespersec", input.Pick(kSampleRates)},
                       {"bitspersample", (kind & 32) ? 8 : 16},
                       {"channels", input.Byte() % 3}};
    if (more & kMoreGrid) {
        const uint32_t columns = input.Byte() % kMaxGridSide, rows = input.Byte() % kMaxGridSide;
        attributes["n_slice"] = columns;
        attributes["m_slice"] = rows;
        for (uint32_t k = 1; k <= columns * rows; ++k) {
            for (const char* prefix : {"blockpos_left_", "blockpos_top_", "blockpos_right_", "blockpos_bottom_"})
                attributes[prefix + std::to_string(k)] = int16_t(input.Word());
            attributes["blockdata_offset_" + std::to_string(k)] = int32_t(input.Dword());
        }
    }
    if (kind % 3 == 1) {
        package.InputData(payload.data(), uint32_t(payload.size()), attributes, packet);
        TouchPacket(packet);
        return;
    }
    package.InputData(payload.data(), uint32_t(payload.size()), attributes);
    TSharedPtr<IWraptonData> data;
    while (package.GetData(data))
        Fuzzing::Touch(data->getBuffer(), data->getLen());
}

void RunComponent(Fuzzing::FuzzInput& input, uint32_t packageType, uint8_t more)
{
    auto* factory = Component::CComponentHelper::getComponentFactory<IWrapton::IFactory>("Wrapton");
    if (!factory)
        return;
    const std::string name = kStreamNames[packageType % std::size(kStreamNames)];
    auto package = Component::makeComponentObject(factory->create(name));
    if (!package)
        return;
    if (more & kMoreKey) {
        const Key key = ReadKey(input);
        package->SetParamData("encrypt", key.bytes.empty() ? nullptr : key.bytes.data(), uint32_t(key.bytes.size()));
    }
    if (more & kMoreParameters) {
        package->SetParam("max_rtp_packet_length", input.Word());
        package->SetParam("rtp_audio_sample", input.Pick(kSampleRates));
        package->SetParam("rtp_packet_output_all_flag", input.Byte() & 1);
        const std::vector<uint8_t> extension = TakeCopy(input, input.Byte());
        package->SetParamData("rtp_extension_data", extension.empty() ? nullptr : extension.data(),
                              uint32_t(extension.size()));
    }
    for (int i = 0; i < kMaxFrames && input.RestSize() > 0; ++i)
        InputComponentFrame(*package, input, more, i);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    WT_CreatePrintLog("", 0, nullptr, 1);
    initWraptonComponentLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    Fuzzing::FuzzInput input(data, size);
    const uint32_t packageType = input.Byte() % 29;
    const uint8_t options = input.Byte();
    const uint8_t more = (options & 64) ? input.Byte() : 0;
    if (more & kMoreComponent)
        RunComponent(input, packageType, more);
    else
        RunFlat(input, packageType, options, more);
    return 0;
}

// What happens to the bytes pushed into a handle: parsed into frames, then described to the caller, passed
// through, or converted.
#include "Sievra/Sievra.h"
#include "Transmux.h"
#include "TransmuxManager.h"
#include "common/Crc32.h"
#include "platform/Md5.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace Korvel::Remuxo {
namespace {

using Sievra::QZ_FRAME_INFO;

constexpr int32_t kOutputLength = 1048576;

bool IsNativeStream(uint32_t streamType)
{
    return streamType == Sievra::QZ_STREAM_KVAV || streamType == Sievra::QZ_STREAM_SVC;
}

/// The video frames that the converter's custom data follows; sub type 20 is not among them.
bool IsKeyOrJpeg(uint32_t subType)
{
    return subType == kSubKey || subType == kSubKeyB || subType == kSubJpeg;
}

RX_FRAME_INFO Describe(const QZ_FRAME_INFO& frame)
{
    RX_FRAME_INFO info{};
    info.frameType = frame.frameType;
    info.subType = frame.subType;
    info.year = frame.time.year;
    info.month = frame.time.month;
    info.day = frame.time.day;
    info.hour = frame.time.hour;
    info.minute = frame.time.minute;
    info.second = frame.time.second;
    info.millisecond = frame.time.millisecond;
    info.pts = uint64_t(int64_t(int32_t(frame.timestamp)));
    info.valid = frame.valid == 0 ? 1 : 0;
    if (frame.frameType == kFrameVideo) {
        info.encodeType = frame.encodeType;
        info.widthOrChannels = frame.width;
        info.heightOrSampleRate = frame.height;
        info.frameRateOrBits = frame.frameRate;
    } else if (frame.frameType == kFrameAudio) {
        info.encodeType = frame.encodeType;
        info.widthOrChannels = frame.channels;
        info.heightOrSampleRate = frame.samplesPerSec;
        info.frameRateOrBits = frame.bitsPerSample;
    }
    return info;
}

/// Keeps the first of the codes that end a frame loop early.
void Remember(int32_t& first, int32_t code)
{
    if (first == RX_OK)
        first = code;
}

/// Takes the custom change off a key picture: the first bytes of its body were raised by a value.
void UndoCustomChange(CTransmuxContext& context, QZ_FRAME_INFO& frame)
{
    if (frame.customChangeType != 1 || frame.frameType != kFrameVideo || !IsKeySubType(frame.subType) || !frame.body)
        return;
    // Change a copy: the body may lie in the caller's own block.
    context.changedBody.assign(frame.body, frame.body + frame.bodyLength);
    const size_t count = std::min<size_t>(frame.customChangeLength, frame.bodyLength);
    for (size_t i = 0; i < count; ++i)
        context.changedBody[i] = uint8_t(context.changedBody[i] - frame.customChangeValue);
    frame.body = context.changedBody.data();
}

/// The raw target: each frame's body goes to the caller's frame callback with its description, or to the file.
int32_t HandOverRawFrame(CTransmuxContext& context, const QZ_FRAME_INFO& frame)
{
    const RX_FRAME_INFO info = Describe(frame);
    context.outputDump.writeData(frame.body, frame.bodyLength);
    if (context.frameCallback) {
        CallbackScope scope(context);
        context.frameCallback(&info, frame.body, frame.bodyLength, context.user);
    } else if (context.targetFile.IsOpen() && frame.body &&
               context.targetFile.Write(frame.body, frame.bodyLength) != frame.bodyLength) {
        return RX_STOPPED;
    }
    return RX_OK;
}

/// After a key picture passed through, the converter's custom data goes to it as a data frame of its own.
void PassCustomData(CTransmuxContext& context, const QZ_FRAME_INFO& frame)
{
    const std::string_view custom = context.converter->GetJsonCustomData();
    if (custom.empty())
        return;
    QZ_FRAME_INFO data = frame;
    data.frameType = kFrameData;
    data.subType = kDataCustom;
    data.body = reinterpret_cast<const uint8_t*>(custom.data());
    data.bodyLength = uint32_t(custom.size());
    int32_t none = 0;
    CallbackScope scope(context);
    context.converter->Transmux(nullptr, &none, &data);
}

} // namespace

bool IsKavTarget(int32_t type)
{
    return type == 11 || type == 12 || (type >= 31 && type <= 34);
}

int32_t CTransmuxManager::Deliver(CTransmuxContext& context, const uint8_t* data, uint32_t length)
{
    context.outputDump.writeData(data, length);
    CallbackScope scope(context);
    if (context.dataCallback)
        context.dataCallback(data, length, context.user);
    else if (context.positionedCallback)
        context.positionedCallback(data, length, 0, 1, context.user);
    else if (context.targetFile.IsOpen() && context.targetFile.Write(data, length) != length)
        return RX_STOPPED;
    return RX_OK;
}

int32_t CTransmuxManager::InputData(int64_t handle, const uint8_t* data, int32_t length)
{
    return WithContext(handle, [&](CTransmuxContext& context) {
        if (data && length > 0)
            context.inputDump.writeData(data, length);
        if (context.outputMode == kOutputNone)
            return int32_t(RX_WRONG_MODE);
        if (data && length > 0 && Sievra::QZ_ParseData(context.parser.Get(), data, uint32_t(length)) != 0)
            return int32_t(RX_PARSER_FAILED);
        return RunFrameLoop(handle, context, context.parser.Get(), false);
    });
}

int32_t CTransmuxManager::LendInputBlocks(int64_t handle, bool lend)
{
    return WithContext(handle, [&](CTransmuxContext& context) {
        if (!context.parser || context.parseType == 2)
            return int32_t(RX_WRONG_MODE);
        const uint32_t lent = lend ? 1 : 0;
        return Sievra::QZ_SetParam(context.parser.Get(), Sievra::QZ_PARAM_LENT_INPUT, &lent, sizeof lent) == 0
                   ? int32_t(RX_OK)
                   : int32_t(RX_PARSER_FAILED);
    });
}

int32_t CTransmuxManager::InputNestedData(int64_t handle, CTransmuxContext& context, const uint8_t* data,
                                          uint32_t length)
{
    if (!data || length == 0)
        return RX_NULL_ARGUMENT;
    if (!context.nestedParser)
        return RX_NO_HANDLE;
    if (context.outputMode == kOutputNone)
        return RX_WRONG_MODE;
    if (Sievra::QZ_ParseData(context.nestedParser.Get(), data, length) != 0)
        return RX_PARSER_FAILED;
    return RunFrameLoop(handle, context, context.nestedParser.Get(), true);
}

// Every frame the parser holds is handled before returning: its pointers lead into the caller's block, which the
// next input replaces. The first code that ends the loop early is returned after it.
int32_t CTransmuxManager::RunFrameLoop(int64_t handle, CTransmuxContext& context, uint64_t parser, bool nested)
{
    int32_t result = RX_OK;
    QZ_FRAME_INFO frame{};
    while (Sievra::QZ_GetOneFrame(parser, &frame) == 0) {
        ++context.framesTaken;
        if (!nested && frame.companyType != 0) {
            const int32_t fed = FeedNestedParser(handle, context, frame);
            Remember(result, fed);
            if (fed == RX_NO_HANDLE)
                break;
            continue;
        }
        if (!nested && frame.valid == Sievra::kInvalidDecrypt) {
            Remember(result, RX_KEY_FAILED);
            continue;
        }
        // Once the parser has decrypted a frame, the source's own frames are no longer what the target should get.
        if (!nested && frame.decrypted)
            context.passThroughStopped = true;
        UndoCustomChange(context, frame);
        if (context.targetType == RX_TYPE_RAW)
            Remember(result, HandOverRawFrame(context, frame));
        else if (IsKavTarget(context.targetType) && IsNativeStream(frame.streamType) &&
                 (nested || !context.passThroughStopped))
            Remember(result, PassNativeFrame(context, frame, nested));
        else
            Remember(result, ConvertFrame(handle, context, frame));
    }
    return result;
}

int32_t CTransmuxManager::FeedNestedParser(int64_t handle, CTransmuxContext& context, const QZ_FRAME_INFO& frame)
{
    if (!context.nestedParser) {
        context.nestedParser.Reset(Sievra::QZ_CreateSievra(1048576));
        if (!context.nestedParser)
            return RX_NO_HANDLE;
        if (context.infoCallback)
            SetInfoProcCallback(context.infoCallback, context.infoUser, handle);
    }
    // The first frame of the other maker's stream begins with that stream's own header; later frames repeat it,
    // and it is left out.
    const uint32_t skip = context.nestedCount++ == 0 ? 0 : frame.companyHeaderLength;
    if (!frame.body || skip >= frame.bodyLength)
        return RX_OK;
    const int32_t nestedResult = InputNestedData(handle, context, frame.body + skip, frame.bodyLength - skip);
    if (nestedResult == RX_NOT_SUPPORTED || nestedResult == RX_STOPPED || nestedResult == RX_KEY_FAILED)
        return nestedResult;
    return RX_OK;
}

int32_t CTransmuxManager::PassNativeFrame(CTransmuxContext& context, const QZ_FRAME_INFO& frame, bool nested)
{
    if (!frame.frameData || !frame.frameDataLength || (nested && (!frame.body || !frame.bodyLength)))
        return RX_OK;
    const int32_t result = Deliver(context, frame.frameData, frame.frameDataLength) == RX_OK ? RX_OK : RX_STOPPED;
    ++context.framesPassed;
    if (!nested && frame.frameType == kFrameVideo && IsKeyOrJpeg(frame.subType) && context.converter)
        PassCustomData(context, frame);
    return result;
}

int32_t CTransmuxManager::ConvertFrame(int64_t handle, CTransmuxContext& context, QZ_FRAME_INFO& frame)
{
    if (frame.valid != 0 && frame.valid != 2)
        return RX_OK;
    if (const int32_t check = CheckFrameKey(handle, &frame); check != RX_OK)
        return check;
    if (!context.converter)
        return RX_OK;
    int32_t outputLength = kOutputLength;
    int32_t converted;
    {
        CallbackScope scope(context);
        converted = context.converter->Transmux(context.outputBuffer.empty() ? nullptr : context.outputBuffer.data(),
                                                &outputLength, &frame);
        if (context.held.holding && context.converter->WroteFrame())
            ReleaseHeldOutput(context, true);
    }
    if (converted == kTransmuxStop || context.converter->WriteFailed() || context.writeFailed)
        return RX_STOPPED;
    if (converted == kTransmuxRefused && frame.frameType == kFrameVideo)
        return RX_NOT_SUPPORTED;
    return RX_OK;
}

int32_t CTransmuxManager::EndInput(int64_t handle)
{
    return WithContext(handle, [&](CTransmuxContext& context) {
        int32_t drained = RX_OK;
        if (context.parseType == 2) {
            // The file thread feeds the converter: stop it, or let it end, before the tail is written.
            context.parser.Reset();
        } else if (context.parser && Sievra::QZ_FlushBuffer(context.parser.Get()) == 0) {
            drained = RunFrameLoop(handle, context, context.parser.Get(), false);
        }
        if (context.nestedParser && Sievra::QZ_FlushBuffer(context.nestedParser.Get()) == 0)
            Remember(drained, RunFrameLoop(handle, context, context.nestedParser.Get(), true));
        if (drained != RX_NOT_SUPPORTED && drained != RX_KEY_FAILED && drained != RX_STOPPED)
            drained = RX_OK;
        if (context.targetType != RX_TYPE_RAW) {
            if (!context.converter)
                return int32_t(RX_NO_HANDLE);
            // The AAC target has no tail either, but its converter's tail is where the re-encoder gives up the
            // sound it still holds (three frames or more): it is written like any other.
            static constexpr uint32_t kNoTail[] = {2, 9, 14, 15, 16, 27, 28};
            const uint32_t type = context.converter->GetType();
            if (std::ranges::find(kNoTail, type) == std::end(kNoTail)) {
                CallbackScope scope(context);
                if (context.converter->CreateTailer() == kTransmuxStop)
                    Remember(drained, RX_STOPPED);
            }
            if (context.converter->WriteFailed())
                Remember(drained, RX_STOPPED);
        }
        if (context.writeFailed || !context.targetFile.Flush())
            Remember(drained, RX_STOPPED);
        // A source that was cut before its first frame, or that could not be read, converted nothing; so did one
        // whose frames the target dropped or refused, every one (sound alone to a target that begins with a
        // picture, or a codec that the target does not carry).
        const bool noneWritten = context.converter && context.framesPassed == 0 && !context.converter->WroteFrame();
        if (context.held.holding) {
            CallbackScope scope(context);
            ReleaseHeldOutput(context, context.framesTaken != 0 && !noneWritten);
        }
        if (context.framesTaken == 0 || noneWritten) {
            Remember(drained, RX_PARSER_FAILED);
            DiscardMadeTarget(context);
        } else if (context.nativeOnly && context.framesPassed == 0) {
            RX_LOG(Platform::kLogWarn,
                   "eRXType %d delivered nothing: through this open it carries native frames alone.\n",
                   context.targetType);
            Remember(drained, RX_NOT_SUPPORTED);
        }
        return drained;
    });
}

void CTransmuxManager::DiscardMadeTarget(CTransmuxContext& context)
{
    // Only a plain file that this conversion made goes: any other name may lead to a device or to another file.
    context.targetFile.Close();
    std::error_code unknown;
    if (context.madeTarget.empty() ||
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(context.madeTarget, unknown)))
        return;
    if (std::filesystem::remove(context.madeTarget, unknown))
        RX_LOG(Platform::kLogInfo, "nothing converted, target %s removed.\n", context.madeTarget.c_str());
    context.madeTarget.clear();
}

int32_t CTransmuxManager::CheckFrameKey(int64_t handle, const QZ_FRAME_INFO* frame)
{
    if (handle == 0 || !frame)
        return RX_NULL_ARGUMENT;
    if (frame->recordB3Value == 0)
        return RX_OK;
    return WithContext(handle, [&](CTransmuxContext& context) {
        if (context.keyCopy.empty())
            return int32_t(RX_OK);
        Platform::CMd5 md5;
        md5.Update(context.keyCopy.data(), context.keyCopy.size());
        std::string text = md5.Hex();
        std::ranges::transform(text, text.begin(), [](char c) { return c >= 'a' && c <= 'f' ? char(c - 32) : c; });
        text += "KVAV";
        text += char(frame->recordB3Bytes[0]);
        text += char(frame->recordB3Bytes[1]);
        if (Crc32(AsBytes(text)) == frame->recordB3Value)
            return int32_t(RX_OK);
        if (context.exceptionCallback) {
            CallbackScope scope(context);
            context.exceptionCallback(RX_KEY_FAILED, context.exceptionUser);
        }
        return int32_t(RX_KEY_FAILED);
    });
}

} // namespace Korvel::Remuxo

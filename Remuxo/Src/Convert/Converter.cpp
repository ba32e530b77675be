/*
 * Carries frames from the source through a container writer to a file or a callback, with the
 * steps that the converters share. Transmux hands a frame to the derived Convert, which describes
 * it with VideoRecord or AudioRecord, or has its sound re-encoded and stamped by WriteReencoded.
 * The writer answers through the static OnOutput functions, which find the converter in their user
 * pointer and pass the bytes to its Output. FinishTarget comes last: it drains the encoder, writes
 * the tail and closes the file. A lost write shows in m_frameWriteFailed, which both Transmux and
 * FinishTarget clear at their start and turn into kTransmuxStop.
 */
#include "Converter.h"

#include "../ServiceLog.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <new>

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;
using Wrapton::WTOutFrameInfo;
using Wrapton::WTOutputInfo;

namespace {

void* AllocateOutput(uint32_t size)
{
    return ::operator new(size, std::nothrow);
}

void ReleaseOutput(void* data, uint32_t)
{
    ::operator delete(data);
}

} // namespace

// The writer holds this object as its callback user, so it must not outlive it.
CConverter::~CConverter()
{
    DestroyWriter();
}

// An earlier writer is destroyed first, so the call can be repeated. If no handle can be made,
// m_writer stays null, which FinishTarget and GetBackup take as having no writer.
void CConverter::MakeWriter(uint32_t packageType, WriterOptions options)
{
    DestroyWriter();
    Wrapton::WTCreateParam create{};
    create.size = sizeof create;
    create.user = this;
    // The two go in as a pair: what AllocateOutput takes from operator new must come back through
    // ReleaseOutput. AllocateOutput gives null instead of throwing when memory runs out.
    create.allocate = options.allocate ? AllocateOutput : nullptr;
    create.release = options.allocate ? ReleaseOutput : nullptr;
    create.output = OnOutput;
    create.outputEx = options.extended ? OnOutputEx : nullptr;
    m_writer = Wrapton::WT_CreateHandle(packageType, &create);
    if (m_writer)
        Wrapton::WT_SetOutputPieces(m_writer, OnOutputPieces);
}

void CConverter::DestroyWriter()
{
    if (m_writer)
        Wrapton::WT_DestroyHandle(m_writer);
    m_writer = nullptr;
}

// Output returns nothing, so the writer gets 0 even when the bytes were lost; -1 means only a null
// chunk or user. OutputPieces does tell, and its failure reaches the writer as -1.
int CConverter::OnOutput(WTOutputInfo* chunk, void* user)
{
    if (!chunk || !user)
        return -1;
    static_cast<CConverter*>(user)->Output(*chunk, nullptr);
    return 0;
}

int CConverter::OnOutputEx(WTOutputInfo* chunk, void* description, void* user)
{
    if (!chunk || !user)
        return -1;
    static_cast<CConverter*>(user)->Output(*chunk, static_cast<const WTOutFrameInfo*>(description));
    return 0;
}

int CConverter::OnOutputPieces(const Wrapton::WTOutputPiece* pieces, uint32_t count, uint64_t offset, void* user)
{
    if (!pieces || !user)
        return -1;
    return static_cast<CConverter*>(user)->OutputPieces({pieces, count}, offset) ? 0 : -1;
}

// The first two parameters are not used. A lost write outranks whatever Convert answered, as
// Convert may not know that its output failed in a callback.
int32_t CConverter::Transmux(uint8_t*, int32_t*, Sievra::QZ_FRAME_INFO* frame)
{
    m_frameWriteFailed = false;
    if (!frame)
        return 4;
    const int32_t result = Convert(*frame);
    return m_frameWriteFailed ? int32_t(kTransmuxStop) : result;
}

// The user pointer is taken only together with a callback. A null callback leaves the earlier pair
// in place and still answers 0.
int32_t CConverter::SetCallback(RX_PosCallback callback, void* user)
{
    if (callback) {
        m_positioned = callback;
        m_user = user;
    }
    return 0;
}

int32_t CConverter::SetExceptionProc(ExceptionCallback callback, void* user)
{
    if (callback) {
        m_exception = callback;
        m_exceptionUser = user;
    }
    return 0;
}

int32_t CConverter::GetBackup(void* record)
{
    // Once the tail is written (or without a writer) nothing is left to back up: the record stays empty.
    if (!m_writer)
        return 0;
    // The record is filled, or its length says there is nothing to back up; the writers' own answers on success
    // differ, so they are not passed on.
    Wrapton::WT_GetBackup(m_writer, static_cast<Wrapton::WTBackupInfo*>(record));
    return 0;
}

// Unlike SetCallback, this copies null callbacks too, so it can clear an earlier one. m_positioned
// is left alone here, as m_data is in TakePositionedCallbacks.
void CConverter::TakeDataCallbacks(const CTransmuxContext& context)
{
    m_data = context.dataCallback;
    m_frame = context.frameCallback;
    m_user = context.user;
}

void CConverter::TakePositionedCallbacks(const CTransmuxContext& context)
{
    m_positioned = context.positionedCallback;
    m_frame = context.frameCallback;
    m_user = context.user;
}

bool CConverter::OpenTarget(const char* path)
{
    m_path = path;
    // A target that is still open is closed first, so that the converter can be opened again on
    // another path.
    m_file.Close();
    return m_file.Open(m_path, CRXFile::kCreate);
}

int32_t CConverter::FinishTarget()
{
    m_frameWriteFailed = false;
    // The encoder's held-back sound has to go out before the tail, which ends the container.
    FlushAudio();
    const bool tailed = !m_writer || Wrapton::WT_CreateTailer(m_writer, nullptr) == Wrapton::WT_OK;
    // Flushing comes before closing, and a failure of either counts. The tail's own writes need
    // the file, so it is closed only now, even if the tail failed.
    const bool closed = !m_file.IsOpen() || (m_file.Flush() && m_file.Close());
    // When Flush fails, the Close in the line above is skipped; this one still lets go of the
    // file.
    m_file.Close();
    return tailed && closed && !m_frameWriteFailed ? 0 : int32_t(kTransmuxStop);
}

bool CConverter::WriteTarget(const WTOutputInfo& chunk)
{
    // Each chunk is placed anew, since a writer may go back to fill in earlier bytes. A short
    // write counts as a loss just as a failed seek does.
    if (!m_file.Seek(int64_t(chunk.offset), int32_t(chunk.offsetType)) ||
        m_file.Write(chunk.data, chunk.length) != chunk.length) {
        FailWrite();
        return false;
    }
    return true;
}

bool CConverter::WriteTarget(std::span<const Wrapton::WTOutputPiece> pieces, uint64_t offset)
{
    // The list is a member that is refilled on each call. It only points at the writer's bytes, so
    // it is of no use after this call.
    m_filePieces.clear();
    for (const Wrapton::WTOutputPiece& piece : pieces)
        m_filePieces.push_back({piece.data, piece.length});
    // One seek serves all pieces, which follow one another: pieces of 10 and 20 bytes at offset
    // 100 take up bytes 100 to 129.
    if (!m_file.Seek(int64_t(offset), 0) || !m_file.Write(m_filePieces)) {
        FailWrite();
        return false;
    }
    return true;
}

// m_frame is called without a test, so it must be set before. Without a description the bytes go
// out with an all-zero info.
void CConverter::SendToFrameCallback(const WTOutputInfo& chunk, const WTOutFrameInfo* description, bool withDate)
{
    RX_FRAME_INFO info{};
    if (description) {
        info.valid = description->valid;
        info.frameType = description->frameType;
        info.subType = description->subType;
        info.pts = description->pts;
        info.dts = description->dts;
        info.encodeType = description->encodeType;
        info.widthOrChannels = description->widthOrChannels;
        if (description->frameType == kFrameVideo) {
            info.heightOrSampleRate = description->heightOrBitsPerSample;
            info.frameRateOrBits = description->frameRateOrSampleRate;
        } else if (description->frameType == kFrameAudio) {
            // The writer orders audio channels, bits, rate; the service's description channels, rate, bits.
            info.heightOrSampleRate = description->frameRateOrSampleRate;
            // Writer values of 2 channels, 16 bits and 48000 Hz thus arrive as 2, 48000 and 16.
            info.frameRateOrBits = description->heightOrBitsPerSample;
        }
        if (withDate && (description->frameType == kFrameVideo || description->frameType == kFrameAudio)) {
            // The date is six single bytes, which start at 0 for video and at 4 for audio: the
            // second of an audio frame is tail48[9].
            const uint8_t* date = description->tail48 + (description->frameType == kFrameVideo ? 0 : 4);
            info.year = date[0];
            info.month = date[1];
            info.day = date[2];
            info.hour = date[3];
            info.minute = date[4];
            info.second = date[5];
        }
    }
    m_frame(&info, chunk.data, chunk.length, m_user);
}

// The file is opened and closed for each chunk, so no handle is kept between calls. A file that
// cannot be opened is passed over and does not affect the target.
void CConverter::AppendToDump(const char* name, const WTOutputInfo& chunk)
{
    if (std::FILE* file = std::fopen(name, "ab")) {
        std::fwrite(chunk.data, 1, chunk.length, file);
        std::fclose(file);
    }
}

// The first frame asked about decides the channel for good, so ask only about frames that are
// meant to be written. If that frame has channel 1, later frames of channel 2 are refused.
bool CConverter::PassesChannelLock(const Sievra::QZ_FRAME_INFO& frame)
{
    if (!m_channelLocked) {
        m_channelLocked = true;
        m_lockedChannel = frame.currentChannel;
    }
    return frame.currentChannel == m_lockedChannel;
}

// The record borrows the frame's body and unit starts, so the frame must stay alive until the
// writer has taken it. The time stamp stays 0 for the caller to set.
WTFrameInfo CConverter::VideoRecord(const Sievra::QZ_FRAME_INFO& frame)
{
    WTFrameInfo record{};
    record.size = sizeof record;
    record.data = frame.body;
    record.length = frame.bodyLength;
    record.frameType = kFrameVideo;
    const uint32_t sub = frame.subType;
    // All key kinds become kSubKey and both predicted kinds kSubPredicted; other values pass
    // unchanged.
    record.subType = IsKeySubType(sub)                                 ? uint32_t(kSubKey)
                     : (sub == kSubPredicted || sub == kSubPredictedB) ? uint32_t(kSubPredicted)
                                                                       : sub;
    record.encodeType = frame.encodeType;
    record.width = frame.width;
    record.height = frame.height;
    record.frameRate = frame.frameRate;
    record.interlace = frame.deinterlace;
    // The reader's unit starts, so that a writer need not search the payload again.
    static_assert(sizeof(Wrapton::WTUnitStart) == sizeof(Sievra::QZ_UNIT_START) &&
                  offsetof(Wrapton::WTUnitStart, codeLength) == offsetof(Sievra::QZ_UNIT_START, codeLength));
    record.units = reinterpret_cast<const Wrapton::WTUnitStart*>(frame.units);
    // A count without a list would send the writer through a null pointer, so it becomes 0.
    record.unitCount = frame.units ? frame.unitCount : 0;
    return record;
}

WTFrameInfo CConverter::AudioRecord(const Sievra::QZ_FRAME_INFO& frame)
{
    WTFrameInfo record{};
    record.size = sizeof record;
    record.data = frame.body;
    record.length = frame.bodyLength;
    record.frameType = kFrameAudio;
    record.encodeType = frame.encodeType;
    record.samplesPerSec = frame.samplesPerSec;
    record.bitsPerSample = frame.bitsPerSample;
    record.channels = frame.channels;
    return record;
}

int32_t CConverter::WriteReencoded(CAudioTrans& trans, CCalcuTime* timer, const WTFrameInfo& base,
                                   Sievra::QZ_FRAME_INFO& frame, const char* codecKey)
{
    if (codecKey)
        trans.SetParam(codecKey, 1);
    AudioOut out{};
    // The re-encoder gets the frame by reference and may change it, while the stamps need the
    // source's time, rate and length; hence the copy.
    const Sievra::QZ_FRAME_INFO input = frame;
    const bool pcm = frame.encodeType == kEncodePcm16 || frame.encodeType == kEncodePcm8;
    const int32_t result = pcm ? trans.EncodePcm(frame, out) : trans.Transcode(frame, out);
    // A frame left undecoded went into the decoder, which keeps its sound for the next frame's output.
    if (result == kTransNotPrepared && timer && frame.encodeType == input.encodeType)
        timer->Count(input);
    // Nothing is written unless the re-encoder succeeded; its code, kTransNotPrepared included,
    // goes back to the caller.
    if (result != kTransOk)
        return result;
    WTFrameInfo primed = base;
    primed.primingSamples = uint16_t(trans.EncoderDelaySamples());
    if (!timer)
        return WriteEncoded(primed, frame, out, kTransOk);
    return WriteStamped(*timer, primed, input, frame, out, trans.EncoderDelayMs());
}

int32_t CConverter::WriteStamped(CCalcuTime& timer, const WTFrameInfo& base, const Sievra::QZ_FRAME_INFO& input,
                                 Sievra::QZ_FRAME_INFO& frame, const AudioOut& out, uint32_t encoderDelayMs)
{
    // The order matters: Enter notes the first input's time, Mark makes the channel active once a
    // frame has a nonzero stamp, and Rebase must set the base before Stamp uses it. Until a
    // channel is active its pieces go out with stamp 0.
    timer.Enter(input);
    timer.Mark(input);
    const bool active = timer.IsActive(input);
    if (active)
        timer.Rebase(input);
    // Shared by the pieces of this input frame, so that each starts after the one before. With a
    // timer that takes off no encoder delay, a first frame at 1000 ms that gives two pieces of
    // 1024 samples at 48000 Hz gets the stamps 1000 and 1021.
    uint32_t elapsed = 0;
    return WriteEncoded(base, frame, out, kTransOk, [&](WTFrameInfo& record, int32_t index) {
        record.timestamp = 0;
        if (active)
            timer.Stamp(record, input, index, elapsed, encoderDelayMs);
    });
}

// Flushed pieces have no input frame to take a time from, so Continue places them by the samples
// stamped before: after pieces of 1024 samples at 1000 and 1021 ms, at 48000 Hz, the next gets
// 1042. Without a timer or an active channel the stamp is 0.
int32_t CConverter::WriteFlushed(CAudioTrans& trans, CCalcuTime* timer)
{
    Sievra::QZ_FRAME_INFO frame{};
    AudioOut out{};
    if (const int32_t result = trans.Flush(frame, out); result != kTransOk)
        return result;
    const Sievra::QZ_FRAME_INFO channel = frame;
    const bool stamped = timer && timer->IsActive(channel);
    return WriteEncoded(WTFrameInfo{}, frame, out, kTransOk, [&](WTFrameInfo& record, int32_t) {
        record.timestamp = 0;
        if (stamped)
            timer->Continue(record, channel);
    });
}

uint32_t CConverter::LocalSeconds(const Sievra::QZ_TIME& time)
{
    // A date whose year, month, day and hour are all zero counts as not set, whatever its minute
    // and second say.
    if (time.year == 0 && time.month == 0 && time.day == 0 && time.hour == 0)
        return 0;
    // The date changes once a second, and each conversion looks up the time zone again (a file status call
    // every frame): the last answer serves all frames of the same second.
    struct LastConversion {
        std::array<uint32_t, 6> fields{};
        uint32_t seconds = 0;
        bool valid = false;
    };
    // One copy per thread, so converters on different threads need no lock.
    thread_local LastConversion last;
    const std::array<uint32_t, 6> fields = {time.year, time.month, time.day, time.hour, time.minute, time.second};
    if (last.valid && last.fields == fields)
        return last.seconds;
    std::tm local{};
    local.tm_sec = int(time.second);
    local.tm_min = int(time.minute);
    local.tm_hour = int(time.hour);
    local.tm_mday = int(time.day);
    // std::tm counts months from 0 and years from 1900: March 2024 becomes 2 and 124.
    local.tm_mon = int(time.month) - 1;
    local.tm_year = int(time.year) - 1900;
    // A negative value lets mktime find out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    // A date that mktime cannot convert gives 0, and that answer is kept for the same second too.
    last = {fields, seconds == std::time_t(-1) ? 0 : uint32_t(seconds), true};
    return last.seconds;
}

} // namespace Korvel::Remuxo

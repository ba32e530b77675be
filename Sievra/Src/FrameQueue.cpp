/*
 * Holds the frames cut from a parser's input until they are taken, and copies the internal records
 * into the public one. A push stores the frame under the lock and, for native-family video, may
 * add an extension record under the frame's sequence number; PopFrameWithExt takes the oldest
 * frame and finds the record that fits it. Popping leaves these records in place: Clear drops
 * them, while the last key frame's record lives on for frames of a later input. Frame pointers are
 * copied as they stand, so a popped frame is usable only while what they point into is.
 */
#include "FrameQueue.h"

#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

/// The stream types whose public records carry the extension fields on the stream path.
constexpr bool CarriesExtension(uint32_t streamType)
{
    return streamType == QZ_STREAM_KVAV || streamType == QZ_STREAM_QBAV || streamType == QZ_STREAM_ZRAV ||
           streamType == QZ_STREAM_SVC;
}

// Copies the fields that both conversions share. Extension, OSD and key-version fields are left to
// the callers, which differ in when they fill them.
void CopyFrameFields(const FrameInfo& f, QZ_FRAME_INFO& out)
{
    out.frameType = f.frameType;
    out.subType = f.subType;
    out.encodeType = f.encodeType;
    out.streamType = f.streamType;
    out.body = f.body;
    out.bodyLength = f.bodyLength;
    out.frameData = f.frameData;
    out.frameDataLength = f.frameDataLength;
    // Copied as bytes, since no reference may be bound to a field of the packed record.
    std::memcpy(&out.time, &f.time, sizeof out.time);
    out.timestamp = f.timestamp;
    out.frameSeq = f.frameSeq;
    out.frameRate = f.frameRate;
    out.width = f.width;
    out.height = f.height;
    out.deinterlace = f.deinterlace;
    out.samplesPerSec = f.samplesPerSec;
    out.bitsPerSample = f.bitsPerSample;
    out.channels = f.channels;
    out.valid = f.valid;
    out.svcLayers = f.svcLayers;
    out.svcLayerOrder = f.svcLayerOrder;
    out.companyType = f.companyType;
    out.companyHeaderLength = f.companyHeaderLength;
    out.totalChannels = f.totalChannels;
    out.currentChannel = f.currentChannel;
    out.encryptType = f.encryptType;
    out.encryptLength = f.encryptLength;
    out.rateNumerator = f.rateNumerator;
    out.rateDenominator = f.rateDenominator;
    out.encryptOffset = f.encryptOffset;
    out.pictureStructure = f.pictureStructure;
    out.rotationAngle = f.rotationAngle;
    out.bitsPerSec = f.bitsPerSec;
    out.sideData = f.sideData;
    out.sideDataLength = f.sideDataLength;
    out.field130 = f.field130;
    out.recordA1Flag = f.recordA1Flag;
    out.programCount = f.programCount;
    out.programNumber = f.programNumber;
    std::memcpy(out.subType21Data, f.subType21Data, sizeof out.subType21Data);
    std::memcpy(out.subType22Words, f.subType22Words, sizeof out.subType22Words);
    std::memcpy(out.subType22Bytes, f.subType22Bytes, sizeof out.subType22Bytes);
    // Only the low 16 bits of the 32-bit parameter go into the public record.
    out.encryptParameter16 = uint16_t(f.encryptParameter184);
    std::memcpy(out.encryptParameters188, f.encryptParameters188, sizeof out.encryptParameters188);
    std::memcpy(out.encryptParameters168, f.encryptParameters168, sizeof out.encryptParameters168);
    out.subType22Value = f.subType22Value;
    out.lumaBitDepth = f.lumaBitDepth;
    out.codedWidth = f.codedWidth;
    out.codedHeight = f.codedHeight;
    out.units = f.units;
    out.unitCount = f.unitCount;
    out.colourPrimaries = f.colourPrimaries;
    out.transferCharacteristics = f.transferCharacteristics;
    out.matrixCoefficients = f.matrixCoefficients;
    std::memcpy(out.masteringPrimaries, f.masteringPrimaries, sizeof out.masteringPrimaries);
    std::memcpy(out.whitePoint, f.whitePoint, sizeof out.whitePoint);
    out.maxMasteringLuminance = f.maxMasteringLuminance;
    out.minMasteringLuminance = f.minMasteringLuminance;
    out.maxContentLightLevel = f.maxContentLightLevel;
    out.maxFrameAverageLightLevel = f.maxFrameAverageLightLevel;
}

void CopyExtensionFields(const ExtKVAVIFrameInfo& e, QZ_FRAME_INFO& out)
{
    out.fogPresent = e.fogPresent;
    out.fogThresholdMode = e.fogThresholdMode;
    out.fogThresholdIntensity = e.fogThresholdIntensity;
    out.fogAirLightMode = e.fogAirLightMode;
    out.fogAirLightIntensity = e.fogAirLightIntensity;
    out.customChangeType = e.customChangeType;
    out.customChangeLength = e.customChangeLength;
    out.customChangeValue = e.customChangeValue;
    out.blockColumns = e.blockColumns;
    out.blockRows = e.blockRows;
    out.blockWidth = e.blockWidth;
    out.blockHeight = e.blockHeight;
    out.blockTableOffset = e.blockTableOffset;
    out.blockTableLength = e.blockTableLength;
    out.fisheyeGain = e.fisheyeGain;
    out.fisheyeDenoiseLevel = e.fisheyeDenoiseLevel;
    out.fisheyeInstallStyle = e.fisheyeInstallStyle;
    out.fisheyeCorrectMode = e.fisheyeCorrectMode;
    out.fisheyeCircleX = e.fisheyeCircleX;
    out.fisheyeCircleY = e.fisheyeCircleY;
    out.fisheyeRadius = e.fisheyeRadius;
    out.ratioWidth = e.ratioWidth;
    out.ratioHeight = e.ratioHeight;
    out.ratioEncodeWidth = e.ratioEncodeWidth;
    out.ratioEncodeHeight = e.ratioEncodeHeight;
    out.signatureSampleLength = e.signatureSampleLength;
    out.signatureDataLength = e.signatureDataLength;
    out.signatureDigestAlgorithm = e.signatureDigestAlgorithm;
    out.signatureEncryptAlgorithm = e.signatureEncryptAlgorithm;
    out.signatureData = e.signatureData;
    out.recordB0Length = e.recordB0Length;
    out.recordB0Value = e.recordB0Value;
    out.recordB0Data = e.recordB0Data;
    out.recordB1Length = e.recordB1Length;
    out.recordB1Data = e.recordB1Data;
    out.sequenceDistance = e.sequenceDistance;
    out.recordB3Value = e.recordB3Value;
    std::memcpy(out.recordB3Bytes, e.recordB3Bytes, sizeof out.recordB3Bytes);
    std::memcpy(out.recordB4Bytes, e.recordB4Bytes, sizeof out.recordB4Bytes);
    out.recordB4Offset = e.recordB4Offset;
    out.recordB4Size = e.recordB4Size;
}

} // namespace

// Does not clear the output first: for a stream type without extension fields, everything beyond
// the shared fields keeps what the caller had there. A null frame leaves the whole output
// untouched.
void ConvertStreamFrame(const FrameInfo* frame, const ExtKVAVIFrameInfo* ext, QZ_FRAME_INFO* out)
{
    if (!frame || !out)
        return;
    CopyFrameFields(*frame, *out);
    if (!CarriesExtension(frame->streamType))
        return;
    if (ext)
        CopyExtensionFields(*ext, *out);
    out->recordB8Value = frame->recordB8Value;
    out->svacOsdRecords = frame->svacOsdRecords;
    out->svacOsdCount = frame->svacOsdCount;
    out->recordB9Value = frame->recordB9Value;
    out->decrypted = frame->decrypted;
}

// Unlike the stream path, this resets the output first, even for a null frame, and takes the
// extension whatever the stream type is. recordB8Value and decrypted are not copied here and keep
// their reset values.
void ConvertIndexFrame(const FrameInfo* frame, const ExtKVAVIFrameInfo* ext, QZ_FRAME_INFO* out)
{
    if (!out)
        return;
    *out = QZ_FRAME_INFO{};
    if (!frame)
        return;
    CopyFrameFields(*frame, *out);
    if (ext)
        CopyExtensionFields(*ext, *out);
    out->svacOsdRecords = frame->svacOsdRecords;
    out->svacOsdCount = frame->svacOsdCount;
    out->recordB9Value = frame->recordB9Value;
    std::memcpy(out->keyEncryptionKeyVersion, frame->keyEncryptionKeyVersion, sizeof out->keyEncryptionKeyVersion);
}

namespace {
/// The records set aside for reuse; a stream holds a few at a time (key frames and B frames of one input).
constexpr size_t kSpareNodes = 64;
/// The popped frames are dropped from the storage once they are this many and the larger part of it.
constexpr size_t kCompactFrom = 64;
} // namespace

// Stores or replaces the record for one sequence number. The caller holds the lock and handles
// bad_alloc, which can come only when no spare node is left.
void CFrameQueue::PutExtension(int32_t sequence, const ExtKVAVIFrameInfo& ext)
{
    // A known sequence has to be handled first: inserting a node under an existing key would leave
    // the old record in the map.
    if (auto found = m_extensions.find(sequence); found != m_extensions.end()) {
        found->second = ext;
        return;
    }
    if (m_spareNodes.empty()) {
        m_extensions.emplace(sequence, ext);
        return;
    }
    // A spare map node gets a new key and value and goes back in, which needs no allocation.
    Extensions::node_type node = std::move(m_spareNodes.back());
    m_spareNodes.pop_back();
    node.key() = sequence;
    node.mapped() = ext;
    m_extensions.insert(std::move(node));
}

// Takes the oldest frame by moving the head index on, so that most pops shift nothing. The caller
// holds the lock and has checked that the queue is not empty.
FrameInfo CFrameQueue::PopFront()
{
    const FrameInfo front = m_frames[m_head++];
    if (m_head == m_frames.size()) {
        m_frames.clear();
        m_head = 0;
        m_queued.store(false, std::memory_order_relaxed);
    } else if (m_head >= kCompactFrom && m_head * 2 >= m_frames.size()) {
        // At most as many frames remain as are dropped. With 100 stored, the 64th pop compacts
        // (128 >= 100) and leaves 36; with 200 stored, compaction waits until the 100th pop.
        m_frames.erase(m_frames.begin(), m_frames.begin() + std::ptrdiff_t(m_head));
        m_head = 0;
    }
    return front;
}

int32_t CFrameQueue::PushFrame(const FrameInfo* frame, const ExtKVAVIFrameInfo* ext)
{
    if (!frame)
        return QZ_BAD_PARAMETER;
    CQZAutoMutexLock lock(m_mutex);
    try {
        // Reserved once, here, where a failure can still be reported; Clear relies on this room.
        if (m_spareNodes.capacity() == 0)
            m_spareNodes.reserve(kSpareNodes);
        m_frames.push_back(*frame);
        // Raised after the frame is in, because the pops read this flag before they take the lock.
        m_queued.store(true, std::memory_order_release);
        m_dirty.store(true, std::memory_order_release);
        if (frame->frameType != kFrameVideo || !IsNativeFamily(frame->streamType))
            return QZ_OK;
        const int32_t sequence = int32_t(frame->frameSeq);
        if (IsKeyOrJpegSubType(frame->subType)) {
            // Analyzers that have no extension records may pass none.
            m_lastKey = ext ? *ext : ExtKVAVIFrameInfo{.frameSeq = frame->frameSeq};
            // Remembered outside the map, so that it outlasts Clear.
            m_haveLastKey = true;
            PutExtension(sequence, m_lastKey);
            return QZ_OK;
        }
        // An empty map means that no record has been stored since the last Clear. Putting the
        // remembered key record back gives predicted frames of this input something to find when
        // they are popped.
        if (m_extensions.empty() && m_haveLastKey) {
            // The key frame belongs to an earlier input: what pointed into that input is gone.
            m_lastKey.signatureSampleLength = 0;
            m_lastKey.signatureData = nullptr;
            m_lastKey.recordB0Length = 0;
            m_lastKey.recordB0Value = 0;
            m_lastKey.recordB0Data = nullptr;
            m_lastKey.recordB1Length = 0;
            m_lastKey.recordB1Data = nullptr;
            PutExtension(int32_t(m_lastKey.frameSeq), m_lastKey);
        }
        // Other predicted frames store nothing of their own; PopFrameWithExt gives them the
        // nearest earlier record.
        if (frame->subType == kSubPredictedB && ext)
            PutExtension(sequence, *ext);
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    return QZ_OK;
}

int32_t CFrameQueue::PushFrameWithPos(const IndexInfo* index, const FrameInfo* frame, const ExtKVAVIFrameInfo* ext)
{
    if (index) {
        CQZAutoMutexLock lock(m_mutex);
        try {
            m_positions.push_back(index->framePosition);
            // Set here as well, so that Clear drops the position even if the frame itself does not
            // get in.
            m_dirty.store(true, std::memory_order_release);
        } catch (const std::bad_alloc&) {
            return QZ_OUT_OF_MEMORY;
        }
    }
    return PushFrame(frame, ext);
}

int32_t CFrameQueue::PopFrame(FrameInfo* frame)
{
    if (!m_queued.load(std::memory_order_acquire))
        return QZ_NO_FRAME;
    CQZAutoMutexLock lock(m_mutex);
    // The flag was read without the lock, so another thread may have emptied the queue since.
    if (Empty())
        return QZ_NO_FRAME;
    const FrameInfo front = PopFront();
    if (frame)
        *frame = front;
    return QZ_OK;
}

// Pops the oldest frame and fills `ext` for native-family video. When no record fits, `ext` stays
// as the caller passed it; a null `frame` still drops the frame from the queue.
int32_t CFrameQueue::PopFrameWithExt(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (!m_queued.load(std::memory_order_acquire))
        return QZ_NO_FRAME;
    CQZAutoMutexLock lock(m_mutex);
    if (Empty())
        return QZ_NO_FRAME;
    FrameInfo popped = PopFront();
    if (IsNativeFamily(popped.streamType)) {
        // Once the body has been decrypted, types 1 and 8 to 14 are reported as unencrypted; other
        // types keep their values.
        if (popped.decrypted && (popped.encryptType == 1 || (popped.encryptType >= 8 && popped.encryptType <= 14))) {
            popped.encryptType = 0;
            popped.encryptLength = 0;
        }
        if (popped.frameType == kFrameVideo && !m_extensions.empty() && ext) {
            const int32_t sequence = int32_t(popped.frameSeq);
            if (IsKeyOrJpegSubType(popped.subType) || popped.subType == kSubPredictedB) {
                // Key, JPEG and B frames take only a record stored under their own number, never a
                // neighbour's.
                if (auto own = m_extensions.find(sequence); own != m_extensions.end())
                    *ext = own->second;
            } else if (auto next = m_extensions.lower_bound(sequence); next != m_extensions.begin()) {
                // The last record before this frame. With records at 10 (key) and 12 (B), frame 11
                // gets the key's record, and frame 13 gets the B frame's with its sequence
                // distance zeroed; frame 9 finds none.
                const ExtKVAVIFrameInfo& before = std::prev(next)->second;
                *ext = before;
                if (before.subType == kSubPredictedB)
                    ext->sequenceDistance = 0;
            }
        }
    }
    if (frame)
        *frame = popped;
    return QZ_OK;
}

// Positions match frames by order alone, so a queue read this way needs an index with each pushed
// frame.
int32_t CFrameQueue::PopFrameWithPos(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    CQZAutoMutexLock lock(m_mutex);
    if (m_positions.empty())
        return QZ_NO_FRAME;
    const uint64_t oldest = m_positions.front();
    m_positions.pop_front();
    if (position)
        *position = oldest;
    // PopFrameWithExt locks again while this lock is held, so the mutex must allow the same thread
    // to take it twice.
    return PopFrameWithExt(frame, ext);
}

void CFrameQueue::Clear()
{
    // A stream parser clears its queue for every block, and most blocks complete no frame.
    if (!m_dirty.load(std::memory_order_acquire))
        return;
    CQZAutoMutexLock lock(m_mutex);
    m_queued.store(false, std::memory_order_relaxed);
    // Kept apart from m_queued, which already falls when the last frame is popped, while extension
    // records may still be waiting to be cleared.
    m_dirty.store(false, std::memory_order_relaxed);
    m_frames.clear();
    m_head = 0;
    // Set aside without allocating: the spare list's room was reserved by the first push.
    while (!m_extensions.empty() && m_spareNodes.size() < m_spareNodes.capacity())
        m_spareNodes.push_back(m_extensions.extract(m_extensions.begin()));
    // Frees the records that found no room in the spare list.
    m_extensions.clear();
    m_positions.clear();
}

size_t CFrameQueue::Size()
{
    CQZAutoMutexLock lock(m_mutex);
    // Popped frames that are not yet compacted away still count in the storage, hence the
    // subtraction.
    return m_frames.size() - m_head;
}

} // namespace Korvel::Sievra

// The writer of AVI files (package type 2): one video and one audio stream, past 1 GiB continued in OpenDML
// "AVIX" RIFFs with standard and super indexes. Every piece of output carries its file offset, and the headers
// written first are written again with their final values, so the consumer must write each piece at its offset.
#pragma once

#include "AviHdrlList.h"

#include "../Package.h"
#include "../tool/StartHold.h"

#include <functional>
#include <memory>

namespace Korvel::Wrapton {

namespace Avi {

/// One RIFF of the file: the first ("AVI ", with the header list and "idx1") or a continuation ("AVIX"); one class
/// writes both kinds, as the chunks, standard indexes and head are the same in each.
class CAviRiffWriter {
public:
    using Output = std::function<void(ByteView bytes, uint64_t offset)>;

    CAviRiffWriter(uint64_t start, bool first, Output output);

    /// Writes the RIFF's head; for the first RIFF the header list follows it.
    void Begin(ByteView headerList);
    void WriteVideoChunk(ByteView payload, bool key) { WriteChunk(kVideoStream, payload, key); }
    void WriteAudioChunk(ByteView payload) { WriteChunk(kAudioStream, payload, true); }
    /// Writes the standard indexes (the first RIFF only once past the threshold), "idx1" in the first RIFF and the
    /// head with its final sizes.
    void Finish();

    /// The RIFF size field.
    uint32_t GetRiffSize() const { return m_riffSize; }
    /// The file offset at which the next RIFF begins.
    uint64_t End() const { return m_start + m_riffSize + 8; }
    bool Full() const;

    struct IndexPlace {
        uint64_t offset = 0;
        uint32_t length = 0;
        uint32_t count = 0;
    };
    IndexPlace VideoIndex() const { return m_videoPlace; }
    IndexPlace AudioIndex() const { return m_audioPlace; }

private:
    void WriteChunk(uint32_t stream, ByteView payload, bool key);
    void WriteHead();
    IndexPlace WriteIndex(const CAviStdIndex& index);

    Output m_output;
    const uint64_t m_start;
    const bool m_first;
    uint64_t m_written = 0;      ///< Bytes of this RIFF so far, from its start.
    uint32_t m_moviPosition = 4; ///< Of the next chunk, from the "movi" fourcc.
    uint32_t m_riffSize = 0;
    uint32_t m_listSize = 4;
    uint64_t m_moviOffset = 0; ///< File offset of the movi LIST header.
    bool m_finished = false;
    CAviStdIndex m_videoIndex;
    CAviStdIndex m_audioIndex;
    CAviIdx1 m_legacy;
    IndexPlace m_videoPlace;
    IndexPlace m_audioPlace;
    ByteWriter m_chunk;
};

} // namespace Avi

class CAviPacket : public CPackage {
public:
    CAviPacket(uint32_t packageType, const PackageCallbacks* callbacks);
    ~CAviPacket() override;

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo* header, uint32_t value) override;
    using CPackage::InputData;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    uint32_t CreateTailer(const uint8_t* data, uint32_t length) override;
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

    /// A RIFF closes after the frame that takes its size field past this.
    static constexpr uint32_t kRiffLimit = 0x40000000;

private:
    /// Keeps the first frames until the first key picture and the first sound are known.
    uint32_t Hold(const WTFrameInfo& frame);
    /// Declares the video stream, places the first picture after the sound that leads it and writes what was held.
    uint32_t Start();
    uint32_t Write(const WTFrameInfo& frame);
    uint32_t InputVideo(const WTFrameInfo& frame);
    uint32_t InputAudio(const WTFrameInfo& frame);
    /// Writes the silence that places sound of a sample codec starting after the first picture, once.
    void WriteLateSilence(const WTFrameInfo& frame);
    void WriteHeaderList();
    /// Closes the open RIFF, enters its standard indexes in the super indexes and opens the next.
    void NextRiff();
    void RecordSuperIndexEntries(const Avi::CAviRiffWriter& riff);
    void Emit(ByteView bytes, uint64_t offset);

    Avi::CAviHdrlList m_list;
    std::unique_ptr<Avi::CAviRiffWriter> m_riff; ///< The open RIFF; null before the header.
    uint32_t m_videoEncodeType = 0;
    bool m_finished = false;
    // A video stream that the header does not declare begins with the first key picture, which waits for the first
    // sound: AVI times each stream by counting its chunks from 0, so that sound leading the pictures can only be
    // written ahead of them, with empty video chunks that hold the pictures back by as long.
    StartHold m_held;
    bool m_started = false;
    /// Frames of AAC silence that place sound starting after the first picture at its distance from it.
    uint64_t m_lateSoundFrames = 0;
    /// Bytes of silence that do the same for sound of a sample codec, and the byte it is coded with.
    uint64_t m_lateSoundBytes = 0;
    uint8_t m_silentByte = 0;
};

} // namespace Korvel::Wrapton

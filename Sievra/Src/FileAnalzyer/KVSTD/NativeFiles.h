// The file classes of the native formats: KVAV and its brands (frames read back are decrypted with the keys set,
// and frames are dated by their date-time), PNAV (AES frames decrypted on read-back), the older native formats
// (their legacy audio and the end mark), and the native program stream (frames read back as their elementary
// stream).
#pragma once

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "LogicData.h"
#include "Tools/QZDecrypt.h"

#include <vector>

namespace Korvel::Sievra {

class CKVAVFile : public CFileParseBase {
public:
    CKVAVFile();

    /// Key types 10 to 13 are also kept for the frames read back; the analyzer's answer is returned.
    uint32_t SetKey(uint32_t keyType, const uint8_t* key, uint32_t length) override;
    /// Reads the frame and decrypts it with the keys known; a frame that does not decrypt comes back as stored.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t CalcDuration(FileInfo* info) override;
    /// The frame's date-time in ms of calendar time.
    uint64_t CorrectFrameTime(FrameInfo* frame) override;
    IStreamAnalzyer* CreateStreamAnalyzer() override;

private:
    void Decrypt(FrameInfo* frame, uint8_t* copy);
    /// Points the frame into the decrypted frame that the work buffer holds: its payload begins `header` bytes in
    /// and ends before the trailer.
    void RepointPayload(FrameInfo* frame, uint64_t header);

    CLinearBuffer m_work;
    CQZDecrypt m_decrypt;
    std::vector<uint8_t> m_rebuilt;
};

class CPNAVFile : public CFileParseBase {
public:
    CPNAVFile();

    /// Passes the key on; answers 0 whatever the analyzer says.
    uint32_t SetKey(uint32_t keyType, const uint8_t* key, uint32_t length) override;
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    IStreamAnalzyer* CreateStreamAnalyzer() override;
};

class CKVOldFile : public CFileParseBase {
public:
    CKVOldFile();

    /// Stops the parse at the end mark (a frame of stream type 5); everything else as the base class.
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override;
    uint64_t CorrectFrameTime(FrameInfo* frame) override;
    IStreamAnalzyer* CreateStreamAnalyzer() override;
};

class CKVPSFile : public CFileParseBase {
public:
    CKVPSFile();

    /// The frame's elementary stream: the payloads of its video (or audio) PES packets back to back.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    /// Appends the payloads of the PES packets of `frameType`'s stream id in `data` to the output buffer.
    uint32_t ExtractES(uint32_t frameType, const uint8_t* data, uint32_t length);
    IStreamAnalzyer* CreateStreamAnalyzer() override;

    ByteView Extracted() const { return m_output.View(); }

private:
    CLinearBuffer m_output;
    std::vector<uint8_t> m_copy;
};

} // namespace Korvel::Sievra

// Files of formats that need little beyond their stream analyzer: the raw elementary streams and WAV. Their bytes
// go through that analyzer, and everything else (indexing, dating, sequential reading, seeking) is the file parse
// base's.
#pragma once

#include "FileParseBase.h"
#include "StreamAnalzyer/KVSTD/RawMPEG4Stream.h"
#include "StreamAnalzyer/RawAudioStream/RawAudioStream.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"

#include <vector>

namespace Korvel::Sievra {

using CRawMPEG4File = CStreamFile<CRawMPEG4Stream>;
using CRawH264File = CStreamFile<CRawH264Stream>;
using CRawH265File = CStreamFile<CRawH265Stream>;
using CRawMPEG2File = CStreamFile<CRawMPEG2Stream>;
using CRawSvacFile = CStreamFile<CRawSvacStream>;

/// A WAV file. Samples deeper than 16 bits reach the caller cut to 16, as the analyzer hands them out while the
/// file is parsed; the index keeps the frames' stored positions, from which a frame read again is cut alike.
class CWavFile : public CStreamFile<CWavStream> {
public:
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    std::vector<uint8_t> m_cut;
};

} // namespace Korvel::Sievra

/*
 * Maps a package type to the function that constructs its writer. FindWriterCreator looks in the
 * override slots first and then through the constant rows, so an override hides a row without
 * changing it, and removing it brings the row back. Several package types share one writer class,
 * which receives the type in its constructor. The slots are plain global state without a lock, so
 * overrides must not change while another thread looks up a creator.
 */
#include "WriterTable.h"

#include "asfpacket/AsfPacket.h"
#include "avipacket/AviPacket.h"
#include "flvpacket/FlvPacket.h"
#include "kavpacket/KavPacket.h"
#include "mkvpacket/MkvPacket.h"
#include "mp3packet/Mp3Packet.h"
#include "mp4packet/Mp4Packet.h"
#include "pspacket/PsPacket.h"
#include "rtppacket/RtpPacket.h"
#include "tspacket/TsPacket.h"
#include "wavpacket/WavPacket.h"

#include <array>

namespace Korvel::Wrapton {
namespace {

struct WriterRow {
    uint32_t packageType;
    WriterCreator create;
};

// The variant is a template argument because a WriterCreator is a plain function pointer and
// cannot carry a third value; each variant becomes a function of its own.
template <uint32_t Variant>
std::unique_ptr<CPackage> CreateKav(uint32_t packageType, const PackageCallbacks* callbacks)
{
    return std::make_unique<CKavPacket>(packageType, callbacks, Variant);
}

// One row for each package type that has a writer. Types without a row get no writer.
// clang-format off
constexpr std::array kWriters = {
    WriterRow{kPackageKav, CreateKav<0>},
    WriterRow{kPackageKav2, CreateKav<0>},
    WriterRow{kPackageQbav, CreateKav<1>},
    WriterRow{kPackageZrav, CreateKav<2>},
    WriterRow{kPackageMp4, CreateWriter<CMp4Packet>},
    WriterRow{kPackageMov, CreateWriter<CMp4Packet>},
    WriterRow{kPackageMp4NoSeek, CreateWriter<CMp4Packet>},
    WriterRow{kPackageMp464, CreateWriter<CMp4Packet>},
    WriterRow{kPackageMov64, CreateWriter<CMp4Packet>},
    WriterRow{kPackageAsfFile, CreateWriter<CAsfPacket>},
    WriterRow{kPackageAsfStream, CreateWriter<CAsfPacket>},
    WriterRow{kPackageAvi, CreateWriter<CAviPacket>},
    WriterRow{kPackageFlvFile, CreateWriter<CFlvPacket>},
    WriterRow{kPackageFlvStream, CreateWriter<CFlvPacket>},
    WriterRow{kPackageWav, CreateWriter<CWavPacket>},
    WriterRow{kPackageMp3, CreateWriter<CMp3Packet>},
    WriterRow{kPackageMkv, CreateWriter<CMkvPacket>},
    WriterRow{kPackageTs, CreateWriter<CTsPacket>},
    WriterRow{kPackageTamorTs, CreateWriter<CTsPacket>},
    WriterRow{kPackageOstraTs, CreateWriter<CTsPacket>},
    WriterRow{kPackageKvTs, CreateWriter<CTsPacket>},
    WriterRow{kPackagePs, CreateWriter<CPsPacket>},
    WriterRow{kPackageKvPs, CreateWriter<CPsPacket>},
    WriterRow{kPackageVindoPs, CreateWriter<CPsPacket>},
    WriterRow{kPackageQxPs, CreateWriter<CPsPacket>},
    WriterRow{kPackageTamorPs, CreateWriter<CPsPacket>},
    WriterRow{kPackageRtp, CreateWriter<CRtpPacket>},
};
// clang-format on

std::array<WriterCreator, 32> g_overrides = {};

} // namespace

void OverrideWriter(uint32_t packageType, WriterCreator create)
{
    // The slots are indexed by the package type itself, so only types 0 to 31 can be overridden; a
    // larger one is ignored.
    if (packageType < g_overrides.size())
        g_overrides[packageType] = create;
}

WriterCreator FindWriterCreator(uint32_t packageType)
{
    if (packageType < g_overrides.size() && g_overrides[packageType])
        return g_overrides[packageType];
    // The first row with the type wins, so a second row for it would never be reached.
    for (const WriterRow& row : kWriters)
        if (row.packageType == packageType)
            return row.create;
    return nullptr;
}

} // namespace Korvel::Wrapton

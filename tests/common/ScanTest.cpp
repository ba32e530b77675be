#include "common/Scan.h"
#include "support/Input.h"

#include <gtest/gtest.h>

using namespace Korvel;
using namespace Korvel::Testing;

// The wide loops change over to the narrow ones at many places, so every size and offset is tried.
TEST(Scan, FindsAMatchAtEveryOffset)
{
    const SyncCode codes[] = {{FourCC("NONE")}, {0x000001E0, 0xFFFFFFF0}};
    // Codes that all begin 00 00 01 take a path of their own; 00 00 01 B6 in the filler must not match them.
    const SyncCode prefixed[] = {{0x000001E0, 0xFFFFFFF0}, {0x000001C0}};
    // Fillers: all zeros, none, and lone zeros at every other byte, which a quick test for pairs must pass over.
    for (const Bytes& filler : {Hex("00"), Hex("55"), Hex("0055")}) {
        for (size_t size = 4; size < 160; ++size) {
            for (size_t at = 0; at + 4 <= size; ++at) {
                Bytes bytes(size);
                for (size_t i = 0; i < size; ++i)
                    bytes[i] = filler[i % filler.size()];
                StoreU32BE(&bytes[at], 0x000001E7);
                Bytes decoy = bytes;
                if (filler != Hex("00") && at >= 8)
                    StoreU32BE(&decoy[at / 2 - 4], 0x000001B6);
                ASSERT_EQ(FindSyncCode(decoy, prefixed), at);
                ASSERT_EQ(FindSyncCode(ByteView(decoy).first(at + 3), prefixed), kNotFound);
                ASSERT_EQ(FindStartCode(bytes), at);
                ASSERT_EQ(FindStartCode(ByteView(bytes).first(at + 3), at), at);
                ASSERT_EQ(FindStartCode(bytes, at + 1), kNotFound);
                ASSERT_EQ(FindSyncCode(bytes, codes), at);
                ASSERT_EQ(FindSyncCode(ByteView(bytes).first(at + 3), codes), kNotFound);
            }
        }
    }
}

// Long runs are passed over in aligned blocks: the code is found at every place and alignment, also behind a pair
// of zeros that begins no code, and behind lone zeros.
TEST(Scan, FindsAStartCodeAtEveryPlaceOfALongRun)
{
    for (const Bytes& filler : {Hex("55"), Hex("0055")}) {
        Bytes run(700);
        for (size_t i = 0; i < run.size(); ++i)
            run[i] = filler[i % filler.size()];
        for (size_t shift = 0; shift < 16; ++shift) {
            for (size_t at = 0; at + shift + 4 <= run.size(); ++at) {
                Bytes bytes = run;
                const ByteView view = ByteView(bytes).subspan(shift);
                StoreU32BE(&bytes[shift + at], 0x00000165);
                ASSERT_EQ(FindStartCode(view), at) << shift;
                if (at >= 300) {
                    StoreU24BE(&bytes[shift + at / 2], 0x000003);
                    ASSERT_EQ(FindStartCode(view), at) << shift;
                }
            }
        }
    }
}

TEST(Scan, PassesOverNearMissesAndStartsPastTheEnd)
{
    const ByteView text = AsBytes("RIFFRIFF.RIFF!");
    EXPECT_EQ(FindBytes(text, "RIFF!"), 9u);
    EXPECT_EQ(FindBytes(text, "RIFF!!"), kNotFound);
    EXPECT_EQ(FindByte(text, '.', 100), kNotFound);
    EXPECT_EQ(FindStartCode(text, kNotFound), kNotFound);
    EXPECT_EQ(FindStartCode({}), kNotFound);
}

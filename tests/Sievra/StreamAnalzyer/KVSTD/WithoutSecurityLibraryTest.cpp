// Beside this test there is no security library: only the frames that need it fail.
#include "StreamAnalzyer/KVSTD/KVAVStream.h"

#include "../../Packed.h"
#include "AnalyzerRun.h"
#include "OutsideFrame.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

TEST(KVAVStream, WithoutTheSecurityLibraryOnlyItsFramesFail)
{
    const Bytes plain = Testing::RandomBytes(64, 1);
    Testing::KvavFrame clear;
    clear.sequence = 2;
    clear.payload = plain;
    // The three frames are numbered 1, 2 and 3 in stream order, so no gap report is added and the
    // count below is exact.
    const Testing::KvavFrame outside = OutsideFrame(1, plain);
    Testing::KvavFrame later = OutsideFrame(3, plain);
    Bytes stream = outside.Build();
    Append(stream, clear.Build());
    Append(stream, later.Build());
    CKVAVStream analyzer;
    const auto out = RunAnalyzer(analyzer, stream);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(Get(out[0].frame.valid), kKvavDecryptFailed);
    // A frame that cannot be decrypted is still delivered, with its payload exactly as it arrived.
    EXPECT_EQ(out[0].body, outside.payload);
    EXPECT_EQ(Get(out[1].frame.valid), 0u);
    // Failing again after a clear frame shows that neither outcome carries over to the next frame.
    EXPECT_EQ(Get(out[2].frame.valid), kKvavDecryptFailed);
}

} // namespace
} // namespace Korvel::Sievra

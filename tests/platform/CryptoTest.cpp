#include "platform/Crypto.h"
#include "common/Aes.h"
#include "platform/Log.h"
#include "platform/Md5.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <link.h>

#include <cstring>

namespace Korvel::Platform {
namespace {

bool CryptoLibraryLoaded()
{
    return ::dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   return info->dlpi_name && std::strstr(info->dlpi_name, "/libcrypto.so") ? 1 : 0;
               },
               nullptr) != 0;
}

// A cipher that never had a key, a key of the wrong length and a wipe need no library; the first digest loads it.
// The digests are RFC 1321's.
TEST(Crypto, TheLibraryIsLoadedByTheFirstDigestAndNotBefore)
{
    {
        AesEcb cipher;
        const uint8_t key[15] = {};
        EXPECT_FALSE(cipher.SetKey({key, sizeof key}));
        uint8_t secret[4] = {1, 2, 3, 4};
        WipeSecret(secret, sizeof secret);
        EXPECT_EQ(secret[0] | secret[1] | secret[2] | secret[3], 0);
    }
    EXPECT_FALSE(CryptoLibraryLoaded());

    CMd5 md5;
    EXPECT_EQ(md5.Hex(), "d41d8cd98f00b204e9800998ecf8427e");
    md5.Update("abc", 3);
    EXPECT_EQ(md5.Hex(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(CryptoLibraryLoaded());
    EXPECT_NE(Crypto(), nullptr);
}

TEST(Crypto, ALibraryThatCannotServeGivesNothingAndAnErrorLine)
{
    struct Case {
        const char* soname;
        const char* line;
    };
    const Case cases[] = {
        {"libkorvel-absent.so.9", "cannot load libkorvel-absent.so.9, so no keyed stream can be read or written"},
        {"libm.so.6", "EVP_MD_CTX_new is missing from libm.so.6"},
    };
    for (const Case& c : cases) {
        const std::string path = Testing::TempPath("Crypto.log");
        LogFilter::SetLogFile(path, 51200);
        LogFilter::setPrintLogLevel(kLogError);
        EXPECT_FALSE(LoadCrypto(c.soname).has_value()) << c.soname;
        LogFilter::SetLogFile("", 0);
        LogFilter::setPrintLogLevel(1);
        const std::string text = std::string(AsText(Testing::ReadFile(path)));
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

} // namespace
} // namespace Korvel::Platform

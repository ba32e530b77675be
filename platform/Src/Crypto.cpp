/*
 * Loads libcrypto at run time and fills a table of function pointers from it. Crypto() is the
 * usual way in: its first call runs LoadCrypto() with the name chosen at build time, which
 * resolves each function in turn through Resolve(). The table is handed out complete or not at
 * all, so a caller needs to check only the one pointer from Crypto(). WipeSecret() stands apart
 * and works without the library.
 */
#include "platform/Crypto.h"

#include "platform/Log.h"
#include "platform/Module.h"

#include <cstring>
#include <openssl/opensslv.h>

namespace Korvel::Platform {
namespace {

#define KORVEL_STRING(x) #x
// The second macro is needed because # does not expand its argument: passing through here first
// turns OPENSSL_VERSION_MAJOR into its number, so 3 gives "libcrypto.so.3".
#define KORVEL_SONAME(major) "libcrypto.so." KORVEL_STRING(major)

// The library of the version whose headers the declarations come from: from 3 on its soname carries the major
// version alone, before that the major and minor ones.
#ifdef OPENSSL_VERSION_MAJOR
constexpr const char* kCryptoName = KORVEL_SONAME(OPENSSL_VERSION_MAJOR);
#else
constexpr const char* kCryptoName = "libcrypto.so.1.1";
#endif

// The format must take exactly two strings, name first and library second.
void ReportError(const char* format, const char* name, const char* library)
{
    static LogChannel channel;
    channel.Write(kLogError, "Platform", __FILE__, __func__, __LINE__, "", format, name, library);
}

template <typename Function>
bool Resolve(LibraryHandle library, const char* soname, const char* name, Function& function)
{
    // The pointer type is deduced from the table's field, so the cast always agrees with the
    // declaration in the OpenSSL header.
    function = reinterpret_cast<Function>(GetLibraryProc(library, name));
    if (!function)
        ReportError("%s is missing from %s\n", name, soname);
    return function != nullptr;
}

} // namespace

std::optional<CryptoFunctions> LoadCrypto(const char* soname)
{
    // Never freed: the cipher and digest objects it hands out live as long as the process may use them.
    LibraryHandle library = soname ? LoadLibraryFile(soname) : nullptr;
    if (!library) {
        ReportError("cannot load %s%s\n", soname ? soname : "libcrypto", ", so no keyed stream can be read or written");
        return std::nullopt;
    }
    CryptoFunctions f{};
    bool ok = true;
// Resolve() stands before "&& ok" so that it still runs after a failure, and every missing
// function gets its own log line.
#define KORVEL_RESOLVE(name) ok = Resolve(library, soname, #name, f.name) && ok
    KORVEL_RESOLVE(EVP_MD_CTX_new);
    KORVEL_RESOLVE(EVP_MD_CTX_free);
    KORVEL_RESOLVE(EVP_DigestInit_ex);
    KORVEL_RESOLVE(EVP_DigestUpdate);
    KORVEL_RESOLVE(EVP_DigestFinal_ex);
    KORVEL_RESOLVE(EVP_Digest);
    KORVEL_RESOLVE(EVP_md5);
    KORVEL_RESOLVE(EVP_sha1);
    KORVEL_RESOLVE(EVP_sha256);
    KORVEL_RESOLVE(PKCS5_PBKDF2_HMAC);
    KORVEL_RESOLVE(EVP_CIPHER_CTX_new);
    KORVEL_RESOLVE(EVP_CIPHER_CTX_free);
    KORVEL_RESOLVE(EVP_CIPHER_CTX_reset);
    KORVEL_RESOLVE(EVP_CIPHER_CTX_set_padding);
    KORVEL_RESOLVE(EVP_CipherInit_ex);
    KORVEL_RESOLVE(EVP_CipherUpdate);
    KORVEL_RESOLVE(EVP_DecryptInit_ex);
    KORVEL_RESOLVE(EVP_DecryptUpdate);
    KORVEL_RESOLVE(EVP_DecryptFinal_ex);
    KORVEL_RESOLVE(EVP_aes_128_ecb);
    KORVEL_RESOLVE(EVP_aes_192_ecb);
    KORVEL_RESOLVE(EVP_aes_256_ecb);
    KORVEL_RESOLVE(EVP_aes_256_cbc);
    KORVEL_RESOLVE(EVP_aes_256_ofb);
    KORVEL_RESOLVE(EVP_sm4_ecb);
    KORVEL_RESOLVE(EVP_sm4_ofb);
#undef KORVEL_RESOLVE
    return ok ? std::optional(f) : std::nullopt;
}

const CryptoFunctions* Crypto()
{
    // The static is initialised once, with racing threads waiting for it. A failed load is kept
    // too: later calls return null without trying again.
    static const std::optional<CryptoFunctions> functions = LoadCrypto(kCryptoName);
    return functions ? &*functions : nullptr;
}

void WipeSecret(void* bytes, size_t size)
{
    if (bytes && size)
        ::explicit_bzero(bytes, size);
}

} // namespace Korvel::Platform

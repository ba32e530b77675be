// The cryptographic library, loaded when the first keyed stream or digest needs it, and the wiping of secrets,
// which needs no library. Loaded with the process, its mapping and relocations would cost every conversion about
// 0.6 ms and 125 page faults, although only encrypted streams and key checks use it.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <optional>

namespace Korvel::Platform {

/// The functions of libcrypto that the libraries call, under their own names.
struct CryptoFunctions {
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
    decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex;
    decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
    decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;
    decltype(&::EVP_Digest) EVP_Digest;
    decltype(&::EVP_md5) EVP_md5;
    decltype(&::EVP_sha1) EVP_sha1;
    decltype(&::EVP_sha256) EVP_sha256;
    decltype(&::PKCS5_PBKDF2_HMAC) PKCS5_PBKDF2_HMAC;
    decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
    decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
    decltype(&::EVP_CIPHER_CTX_reset) EVP_CIPHER_CTX_reset;
    decltype(&::EVP_CIPHER_CTX_set_padding) EVP_CIPHER_CTX_set_padding;
    decltype(&::EVP_CipherInit_ex) EVP_CipherInit_ex;
    decltype(&::EVP_CipherUpdate) EVP_CipherUpdate;
    decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex;
    decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate;
    decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex;
    decltype(&::EVP_aes_128_ecb) EVP_aes_128_ecb;
    decltype(&::EVP_aes_192_ecb) EVP_aes_192_ecb;
    decltype(&::EVP_aes_256_ecb) EVP_aes_256_ecb;
    decltype(&::EVP_aes_256_cbc) EVP_aes_256_cbc;
    decltype(&::EVP_aes_256_ofb) EVP_aes_256_ofb;
    decltype(&::EVP_sm4_ecb) EVP_sm4_ecb;
    decltype(&::EVP_sm4_ofb) EVP_sm4_ofb;
};

/// The functions of the libcrypto that the build was linked against, loaded on the first call; null, with an
/// error line in the log, when the library or one of the functions is missing. Safe to call from any thread.
const CryptoFunctions* Crypto();

/// The functions of the library `soname`, or nothing, with an error line in the log, when it cannot be loaded or
/// lacks one of them. The library stays loaded either way.
std::optional<CryptoFunctions> LoadCrypto(const char* soname);

/// Overwrites a secret with zeros in a way the compiler may not leave out as a dead store.
void WipeSecret(void* bytes, size_t size);

} // namespace Korvel::Platform

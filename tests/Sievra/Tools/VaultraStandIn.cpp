// A stand-in for the outside security library: "decrypts" by XOR with the initial vector, then the key
// identifier, and reports one byte fewer than it was given room for when the first value byte asks it to.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t
Vaulto_AHDecrypt(const uint8_t* iv, uint64_t ivLength, const uint8_t* id, uint64_t idLength, const uint8_t* value,
                 uint64_t valueLength, const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t* outLength)
{
    if (ivLength != 16 || idLength != 16 || valueLength != 32 || !outLength || *outLength != inLength)
        return -1;
    if (value[0] == 0xEE)
        return 7; // refuses
    for (uint64_t i = 0; i < inLength; ++i)
        out[i] = uint8_t(in[i] ^ iv[i % 16] ^ id[i % 16]);
    if (value[0] == 0xBB)
        *outLength = inLength + 16; // claims more than there is
    return 0;
}

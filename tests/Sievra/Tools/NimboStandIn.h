// The controls of the stand-in storage adapter that the tests build in place of the real one.
#pragma once

#include <cstdint>

extern "C" {

/// What the adapter was given and asked for.
struct StandInLog {
    char host[64];
    uint32_t port;
    char user[64];
    char password[64];
    char path[256];
    int32_t creates;
    int32_t opens;
    int32_t reads;
    int32_t closes;
};

/// The file's contents, and a script of read answers: a positive step caps the bytes of one read, 0 and negative
/// steps are answered as they are, and INT32_MAX claims one byte more than was asked for. Past the script, reads
/// deliver what is asked and -1 at the end.
using StandInSetFile = void (*)(const uint8_t* data, uint32_t length, const int32_t* steps, uint32_t count);
using StandInGetLog = const StandInLog* (*)();
}

/*
 * Pushes a stream through a conversion, as a live source would: push_stream TARGET_TYPE < input > output
 *
 * TARGET_TYPE is a number, such as 0 for a transport stream or 1 for a program stream. The source type is
 * detected from the data. Exits with 1 on any failure.
 */
#include "Remuxo/Remuxo.h"

#include <stdio.h>
#include <stdlib.h>

static void WriteOut(const uint8_t* data, uint32_t length, void* user)
{
    int* failed = (int*)user;
    if (fwrite(data, 1, length, stdout) != length)
        *failed = 1;
}

int main(int argc, char** argv)
{
    static uint8_t block[4096];
    int64_t handle = 0;
    int failed = 0;
    int32_t result;
    size_t got;

    if (argc != 2) {
        fprintf(stderr, "push_stream: usage: push_stream TARGET_TYPE < input > output\n");
        return 1;
    }
    result = RX_Open(atoi(argv[1]), WriteOut, &failed, &handle);
    if (result != RX_OK) {
        fprintf(stderr, "push_stream: cannot open a conversion (result %d)\n", (int)result);
        return 1;
    }
    while (result == RX_OK && (got = fread(block, 1, sizeof block, stdin)) > 0)
        result = RX_InputData(handle, block, (int32_t)got);
    if (result == RX_OK)
        result = RX_EndInput(handle);
    RX_Close(handle);
    if (result != RX_OK || failed || fflush(stdout) != 0) {
        fprintf(stderr, "push_stream: conversion failed (result %d)\n", (int)result);
        return 1;
    }
    return 0;
}

/*
 * Pushes a stream through a conversion, as a live source would: push_stream TARGET_TYPE OUTPUT < input
 *
 * TARGET_TYPE is a number, such as 0 for a transport stream, 1 for a program stream or 3 for MP4. The source type
 * is detected from the data, which arrives in small blocks. Exits with 1 on any failure.
 */
#include "Remuxo/Remuxo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    static uint8_t block[4096];
    int64_t handle = 0;
    int32_t result;
    size_t got;

    if (argc != 3) {
        fprintf(stderr, "push_stream: usage: push_stream TARGET_TYPE OUTPUT < input\n");
        return 1;
    }
    result = RX_OpenFile(atoi(argv[1]), argv[2], (uint32_t)strlen(argv[2]), &handle);
    if (result != RX_OK) {
        fprintf(stderr, "push_stream: cannot open a conversion into %s (result %d)\n", argv[2], (int)result);
        return 1;
    }
    /* While the source type is still being detected, the bytes are kept and the answer is 4. */
    while ((result == RX_OK || result == RX_PARSER_FAILED) && (got = fread(block, 1, sizeof block, stdin)) > 0)
        result = RX_InputData(handle, block, (int32_t)got);
    if (result == RX_OK || result == RX_PARSER_FAILED)
        result = RX_EndInput(handle);
    RX_Close(handle);
    if (result != RX_OK) {
        fprintf(stderr, "push_stream: conversion failed (result %d)\n", (int)result);
        return 1;
    }
    return 0;
}

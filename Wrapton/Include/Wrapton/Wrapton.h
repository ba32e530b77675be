// The packaging library's flat interface, through which the conversion service drives every container writer.
// The handle is the writer itself; every call on one handle must come from one thread at a time.
#pragma once

#include "Wrapton/WraptonTypes.h"

namespace Korvel::Wrapton {

class CPackage;
using WTHandle = CPackage*;

const char* WT_GetVersion();
/// Configures the library's log: a path naming "Remuxo.log" shares the service's file; an empty path, with no
/// module, selects console mode.
void WT_CreatePrintLog(const char* path, uint32_t size, const void* module, uint32_t level);
/// Registers the packaging components, once per process.
void initWraptonComponentLibrary();

/// Null for a package type without a writer (7, 23, above 28), or for a null create record.
WTHandle WT_CreateHandle(uint32_t packageType, const WTCreateParam* create);
uint32_t WT_DestroyHandle(WTHandle writer);
uint32_t WT_CreateHeader(WTHandle writer, const WTHeaderInfo* header);
uint32_t WT_InputFrame(WTHandle writer, const WTFrameInfo* frame);
uint32_t WT_CreateTailer(WTHandle writer, const void* tail);
uint32_t WT_GetBackup(WTHandle writer, WTBackupInfo* backup);
uint32_t WT_SetParam(WTHandle writer, uint32_t paramType, const void* data, uint32_t length);
uint32_t WT_GetParam(WTHandle writer, uint32_t paramType, void* data, uint32_t* length);
/// Lets a writer that would copy a chunk together from parts of a frame hand over the parts instead (the MP4
/// writer's H.264 and H.265 samples, each unit behind its length); the user is the create record's. Null gives
/// whole chunks again.
uint32_t WT_SetOutputPieces(WTHandle writer, WTOutputPieces output);
uint32_t WT_SetEncryptType(WTHandle writer, uint32_t type, const uint8_t* key, uint32_t keyLength);
/// kind 0 video, 1 audio; the entries are 32 bytes each, the codec number first.
uint32_t WT_GetPacketCapacity(WTHandle writer, uint32_t kind, const void** entries, uint32_t* count);

} // namespace Korvel::Wrapton

// The object face of the conversion service. An application calls initRemuxoComponentLibrary() once, finds a job's
// factory by name and creates the job from a source and a target type name:
//
//     Korvel::Remuxo::initRemuxoComponentLibrary();
//     auto* factory = Korvel::Component::CComponentHelper::getComponentFactory<IFileToFile::IFactory>("FileToFile");
//     auto job = Korvel::Component::makeComponentObject(factory->create("ts", "mp4"));
//
// Every operation returns bool; on failure Korvel::Component::getLastError() tells why where the operation says so.
#pragma once

#include "Remuxo/FileToFile.h"
#include "Remuxo/StreamToFile.h"
#include "Remuxo/StreamToStream.h"

namespace Korvel::Remuxo {

/// Registers the three factories ("FileToFile", "StreamToFile", "StreamToStream") and the service's error texts.
/// Its first call must not run on two threads at once.
KORVEL_EXPORT void initRemuxoComponentLibrary();
/// The service's version text, as RX_GetVersion gives it.
KORVEL_EXPORT const char* GetRemuxoComponentLibraryVersion();

} // namespace Korvel::Remuxo

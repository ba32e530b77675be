// Recorder files of other makers whose format needs nothing beyond its stream analyzer: the file's bytes go through
// that analyzer, and everything else (indexing, dating, sequential reading, seeking) is the file parse base's.
#pragma once

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "StreamAnalzyer/Company/DaliStream.h"
#include "StreamAnalzyer/Company/DvrStream.h"
#include "StreamAnalzyer/Company/HengYiStream.h"
#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HuangHeStream.h"
#include "StreamAnalzyer/Company/LangChiStream.h"
#include "StreamAnalzyer/Company/LvffStream.h"
#include "StreamAnalzyer/Company/MdvrxStream.h"
#include "StreamAnalzyer/Company/Pu8000Stream.h"
#include "StreamAnalzyer/Company/SanliStream.h"
#include "StreamAnalzyer/Company/TdwyStream.h"
#include "StreamAnalzyer/Company/ZwsjStream.h"

namespace Korvel::Sievra {

using CHengYiFile = CStreamFile<CHengYiStream>;
using CHuangHeFile = CStreamFile<CHuangHeStream>;
// LangChi gets an analyzer factory like the others, so that its full dating pass has a second analyzer.
using CLangChiFile = CStreamFile<CLangChiStream>;
using CTdwyFile = CStreamFile<CTdwyStream>;
using CDaliFile = CStreamFile<CDaliStream>;
using CLvffFile = CStreamFile<CLvffStream>;
using CMdvrxFile = CStreamFile<CMdvrxStream>;
using CPu8000File = CStreamFile<CPu8000Stream>;
using CDvrFile = CStreamFile<CDvrStream>;
using CZwsjFile = CStreamFile<CZwsjStream>;
using CSanliFile = CStreamFile<CSanliStream>;
// Its analyzer reports stream type 144, for which the parse base refuses to seek by any time but 0.
using CHikPrivateFile = CStreamFile<CHikPrivateStream>;

} // namespace Korvel::Sievra

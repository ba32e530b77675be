// The file parser component: one file coordinator, each indexed frame handed to the caller as a description map.
#pragma once

#include "FrameEntries.h"
#include "ParserMethod/FileAnalyzer.h"

#include <mutex>

namespace Korvel::Sievra {

// Created on the heap by its factory and ended through destroy. One instance holds one coordinator
// and one callback at a time.
class CFileParserImpl : public IFileParser {
public:
    class CFactory : public IFileParser::IFactory {
    public:
        CFactory();
        ~CFactory() override;
        const char* getServerName() override { return "Local"; }
        IFileParser* create(const std::string& name) override;
    };

    explicit CFileParserImpl(const std::string& name);
    ~CFileParserImpl() override;

    // Deletes the object itself, so it must come from new and must not be touched afterwards.
    void destroy() override { delete this; }
    Component::CVersion getVersion() override;

    bool open(const char* path) override;
    bool close() override;
    bool parse(FrameCallback callback) override;
    bool getProcess(unsigned int& percent) override;
    bool getFrameByIndex(DescriptionMap& map, TSharedPtr<ISievraData>& data) override;
    bool getFileInfo(DescriptionMap& map) override;
    bool setExtInfo(const char* name, const void* data, unsigned int length) override;
    bool getParseType(unsigned int& type) override;

private:
    // Static because StartParse takes plain callbacks; user carries the instance.
    static int OnIndex(void* parser, QZ_FRAME_INFO* frame, IndexInfo* index, uint32_t progress, void* user);
    static int OnFileInfo(void* parser, FileInfo* info, void* user);
    FileInfo Summary();

    // Declared first and therefore destroyed last, after the members that its callbacks use.
    std::unique_ptr<CFileAnalyzer> m_coordinator = std::make_unique<CFileAnalyzer>();
    std::string m_path;
    FrameCallback m_callback;
    /// Written on the file thread.
    std::mutex m_summaryMutex;
    FileInfo m_summary{};
    // Set from the name given at construction and passed on again by each open; a detected type is
    // not written back here.
    uint32_t m_streamType = 0;
};

} // namespace Korvel::Sievra

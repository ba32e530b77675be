/*
 * Gives tests whole-file reading and writing, scratch paths and shell commands with captured
 * output. All scratch paths lie under one directory for the process, made at the first call of
 * TempPath and removed at exit. RunCommand passes input and output through files there, and
 * OutputOf adds the demand for a clean run.
 */
#include "support/Files.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Korvel::Testing {

namespace {

class ScratchDirectory {
public:
    ScratchDirectory() : m_path((std::filesystem::temp_directory_path() / "remuxo-test-XXXXXX").string())
    {
        // mkdtemp writes the chosen name over the X's in `m_path` itself.
        if (!mkdtemp(m_path.data()))
            throw std::runtime_error("cannot create " + m_path);
    }

    ~ScratchDirectory()
    {
        // A destructor must not throw, so a failed removal is ignored.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    std::string NewSubdirectory()
    {
        // The atomic count gives threads different directories, so equal file names do not meet.
        const std::string path = m_path + "/" + std::to_string(++m_count);
        std::filesystem::create_directory(path);
        return path;
    }

private:
    std::string m_path;
    std::atomic<int> m_count = 0;
};

} // namespace

Bytes ReadFile(const std::string& path)
{
    Bytes bytes(std::filesystem::file_size(path));
    // A read that comes up short sets the stream's fail state and throws. An empty file reads zero
    // bytes and succeeds.
    if (!std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), bytes.size()))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void WriteFile(const std::string& path, ByteView bytes)
{
    // Flushing here brings out write errors that the stream's destructor would swallow.
    if (!std::ofstream(path, std::ios::binary).write(AsText(bytes).data(), bytes.size()).flush())
        throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

std::string TempPath(const std::string& name)
{
    static ScratchDirectory scratch;
    return scratch.NewSubdirectory() + "/" + name;
}

std::string TempFile(const std::string& name, ByteView bytes)
{
    const std::string path = TempPath(name);
    WriteFile(path, bytes);
    return path;
}

CommandResult RunCommand(const std::string& command, ByteView input)
{
    const std::string in = TempFile("in", input);
    const std::string out = in + ".out";
    const std::string err = in + ".err";
    // The parentheses make the redirections cover the whole command, for example every stage of a
    // pipeline.
    const std::string line = "(" + command + ") <" + Quoted(in) + " >" + Quoted(out) + " 2>" + Quoted(err);
    const int status = std::system(line.c_str());
    // A shell ended by a signal has no exit status and gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), std::string(AsText(ReadFile(err)))};
}

Bytes OutputOf(const std::string& command, ByteView input)
{
    CommandResult result = RunCommand(command, input);
    if (result.status != 0 || !result.errors.empty())
        throw std::runtime_error(command + "\nended with " + std::to_string(result.status) + ":\n" + result.errors);
    return std::move(result.output);
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace Korvel::Testing

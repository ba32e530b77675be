// Files and commands for tests. Whatever goes wrong here throws, which fails the test.
#pragma once

#include "common/Bytes.h"

#include <string>

namespace Korvel::Testing {

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, ByteView bytes);
bool FileExists(const std::string& path);

/// A path for a file called `name` in a new directory of its own, which is removed when the process ends.
std::string TempPath(const std::string& name);

/// Writes `bytes` to TempPath(name) and returns that path.
std::string TempFile(const std::string& name, ByteView bytes);

struct CommandResult {
    int status = 0;
    Bytes output;
    std::string errors;
};

/// Runs a shell command with `input` on its standard input.
CommandResult RunCommand(const std::string& command, ByteView input = {});

/// The standard output of a command that must succeed and print no errors.
Bytes OutputOf(const std::string& command, ByteView input = {});

/// `text` as one word of a shell command.
std::string Quoted(const std::string& text);

} // namespace Korvel::Testing

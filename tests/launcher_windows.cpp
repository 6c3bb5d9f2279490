// Starts the program with CreateProcess.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>

#include <gtest/gtest.h>

#include "launcher.h"

namespace {

// Handles made with this can be handed to the program as its standard streams.
SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    return attributes;
}

void closeHandle(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
}

// Reads from the current position to the end (of a file, or of a pipe whose writers are gone).
std::string readAll(HANDLE handle) {
    std::string text;
    std::array<char, 4096> chunk{};
    DWORD got = 0;
    while (ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) !=
               FALSE &&
           got > 0) {
        text.append(chunk.data(), got);
    }
    return text;
}

std::string readFromStart(HANDLE handle) {
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    return readAll(handle);
}

// A file that is gone once every handle to it is closed, made in the test's
// working folder, the build's, where the tests write alone.
HANDLE temporaryFile(const std::string& content = "") {
    std::array<char, MAX_PATH> name{};
    EXPECT_NE(GetTempFileNameA(".", "lii", 0, name.data()), 0U) << GetLastError();
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE file =
        CreateFileA(name.data(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    return file;
}

// The program's standard streams (null leaves one closed) and where the test
// reads back what the program wrote.
struct Streams {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
    HANDLE outputPipe = nullptr;
    HANDLE outputFile = nullptr;
};

Streams openStreams(const Launch& launch) {
    Streams streams;
    SECURITY_ATTRIBUTES attributes = inheritable();
    streams.error = temporaryFile();
    if (launch.input == Input::Empty) {
        streams.input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &attributes, OPEN_EXISTING, 0, nullptr);
    } else if (launch.input == Input::Garbage) {
        streams.input = temporaryFile(garbageInput);
    }
    switch (launch.output) {
        case Output::Pipe:
        case Output::PipeWithoutReader:
            EXPECT_NE(CreatePipe(&streams.outputPipe, &streams.output, &attributes, 0), FALSE)
                << GetLastError();
            // The program must not hold the reading end, or the pipe never ends.
            SetHandleInformation(streams.outputPipe, HANDLE_FLAG_INHERIT, 0);
            if (launch.output == Output::PipeWithoutReader) {
                closeHandle(streams.outputPipe);
                streams.outputPipe = nullptr;
            }
            break;
        case Output::File:
            streams.outputFile = temporaryFile();
            DuplicateHandle(GetCurrentProcess(), streams.outputFile, GetCurrentProcess(),
                            &streams.output, 0, TRUE, DUPLICATE_SAME_ACCESS);
            break;
        case Output::Closed:
            break;
    }
    return streams;
}

// One argument as the C runtime's command-line parser reads it back.
std::string quoted(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
        return word;
    }
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? (backslashes * 2) + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

std::string commandLine(const Launch& launch) {
    std::string line = quoted(LIIKUJA_PROGRAM);
    for (const std::string& word : launch.arguments) {
        line += " " + quoted(word);
    }
    return line;
}

// Each variable ends in a null character, and the block in one more.
std::string environmentBlock(const std::vector<std::string>& variables) {
    std::string block;
    for (const std::string& variable : variables) {
        block += variable;
        block += '\0';
    }
    block += '\0';
    if (variables.empty()) {
        block += '\0';
    }
    return block;
}

}  // namespace

std::optional<std::string> unavailable(const Launch& /*launch*/) { return std::nullopt; }

Outcome run(const Launch& launch) {
    std::string line = commandLine(launch);
    std::string environment =
        environmentBlock(launch.environment.value_or(std::vector<std::string>{}));
    const std::string directory = workingDirectory(launch);
    const Streams streams = openStreams(launch);

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams.input;
    startup.hStdOutput = streams.output;
    startup.hStdError = streams.error;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessA(LIIKUJA_PROGRAM, line.data(), nullptr, nullptr, TRUE, 0,
                                        launch.environment ? environment.data() : nullptr,
                                        directory.empty() ? nullptr : directory.c_str(), &startup,
                                        &process) != FALSE;
    EXPECT_TRUE(started) << "CreateProcess failed: " << GetLastError();

    // The program has its own copies now, and the pipe must end when it exits.
    closeHandle(streams.input);
    closeHandle(streams.output);
    Outcome outcome;
    if (streams.outputPipe != nullptr) {
        outcome.out = readAll(streams.outputPipe);
        closeHandle(streams.outputPipe);
    }
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        outcome.exitStatus = static_cast<int>(status);
        closeHandle(process.hThread);
        closeHandle(process.hProcess);
    }
    if (streams.outputFile != nullptr) {
        outcome.out = readFromStart(streams.outputFile);
        closeHandle(streams.outputFile);
    }
    outcome.err = readFromStart(streams.error);
    closeHandle(streams.error);
    return outcome;
}

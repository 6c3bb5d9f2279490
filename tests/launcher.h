#pragma once

// Starts the built program as a user would: a separate process with its own
// standard streams, arguments, environment and working directory. One
// description of a start, carried out with fork and exec on POSIX systems and
// with CreateProcess on Windows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

enum class Input : std::uint8_t { Empty, Closed, Garbage };
enum class Output : std::uint8_t {
    Pipe,
    File,
    Closed,
    PipeWithoutReader,
#ifndef _WIN32
    // Not on every POSIX system either.
    FullDevice,
#endif
};
#ifndef _WIN32
// Windows has no SIGPIPE: a write to a pipe without reader fails there as it
// does here with the signal ignored.
enum class Sigpipe : std::uint8_t { Default, Ignored };
#endif

// How the program is started; a table row sets only what differs from a plain run.
struct Launch {
    explicit Launch(const char* rowName) : name(rowName) {}

    const char* name;
    Input input = Input::Empty;
    Output output = Output::Pipe;
    std::vector<std::string> arguments;
    // The test's own environment when not given.
    std::optional<std::vector<std::string>> environment;
    bool inTemporaryDirectory = false;
#ifndef _WIN32
    Sigpipe sigpipe = Sigpipe::Default;
#endif

    Launch& from(Input how) {
        input = how;
        return *this;
    }
    Launch& to(Output how) {
        output = how;
        return *this;
    }
    Launch& withArguments(std::vector<std::string> words) {
        arguments = std::move(words);
        return *this;
    }
    Launch& withEnvironment(std::vector<std::string> variables) {
        environment = std::move(variables);
        return *this;
    }
    Launch& inTheTemporaryDirectory() {
        inTemporaryDirectory = true;
        return *this;
    }
#ifndef _WIN32
    Launch& ignoringSigpipe() {
        sigpipe = Sigpipe::Ignored;
        return *this;
    }
#endif
};

// Also the row's test name, so a name stays a plain identifier.
inline std::ostream& operator<<(std::ostream& out, const Launch& launch) {
    return out << launch.name;
}

struct Outcome {
    // Empty when a signal ended the process.
    std::optional<int> exitStatus;
    // The signal that ended it; always 0 on Windows.
    int signal = 0;
    std::string out;
    std::string err;
};

// Why `launch` cannot be carried out on this system, if it cannot.
std::optional<std::string> unavailable(const Launch& launch);

// Runs the program that the build names in LIIKUJA_PROGRAM to its end, as
// `launch` describes; on POSIX systems through the emulator whose command the
// build gives in LIIKUJA_EMULATOR, if it gives one (an absolute path first).
Outcome run(const Launch& launch);

// What both ways of starting the program hand it: the bytes of Input::Garbage,
// and the directory it starts in (empty: the test's own).
inline const std::string garbageInput("\x00\xff garbage\n\x1b[2J", 15);

inline std::string workingDirectory(const Launch& launch) {
    return launch.inTemporaryDirectory ? std::filesystem::temp_directory_path().string() : "";
}

// How the program's standard output ends a line here: text-mode streams on
// Windows write a carriage return before it.
#ifdef _WIN32
inline constexpr const char* lineEnd = "\r\n";
#else
inline constexpr const char* lineEnd = "\n";
#endif

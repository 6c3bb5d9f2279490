// Starts the program with fork and exec.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "launcher.h"

namespace {

// Reads from the current offset to the end.
std::string readAll(int fd) {
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return text;
        }
    }
}

std::string readFromStart(int fd) {
    lseek(fd, 0, SEEK_SET);
    return readAll(fd);
}

// A descriptor that the program does not inherit unless it is moved onto 0, 1 or 2.
int keptFromChild(int fd) {
    EXPECT_NE(fd, -1) << std::strerror(errno);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// An unnamed file that lives as long as its descriptor, read from its start.
// Made in the test's working folder, the build's: tmpfile would make it in
// /tmp, whatever TMPDIR says, and the tests write only into the build folder.
int temporaryFile(const std::string& content = "") {
    std::string name = "liikuja-stream-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd == -1) {
        ADD_FAILURE() << "no temporary file: " << std::strerror(errno);
        return -1;
    }
    unlink(name.c_str());
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        ADD_FAILURE() << "cannot write a temporary file: " << std::strerror(errno);
    }
    return keptFromChild(fd);
}

// The program's standard streams (-1 leaves one closed) and where the test
// reads back what the program wrote.
struct Streams {
    int input = -1;
    int output = -1;
    int error = -1;
    int outputPipe = -1;
    int outputFile = -1;
};

Streams openStreams(const Launch& launch) {
    Streams streams;
    streams.error = temporaryFile();
    if (launch.input == Input::Empty) {
        streams.input = keptFromChild(open("/dev/null", O_RDONLY));
    } else if (launch.input == Input::Garbage) {
        streams.input = temporaryFile(garbageInput);
    }
    std::array<int, 2> ends{-1, -1};
    switch (launch.output) {
        case Output::Pipe:
        case Output::PipeWithoutReader:
            EXPECT_EQ(pipe(ends.data()), 0) << std::strerror(errno);
            streams.outputPipe = keptFromChild(ends[0]);
            streams.output = keptFromChild(ends[1]);
            if (launch.output == Output::PipeWithoutReader) {
                close(streams.outputPipe);
                streams.outputPipe = -1;
            }
            break;
        case Output::File:
            streams.outputFile = temporaryFile();
            streams.output = keptFromChild(dup(streams.outputFile));
            break;
        case Output::FullDevice:
            streams.output = keptFromChild(open("/dev/full", O_WRONLY));
            break;
        case Output::Closed:
            break;
    }
    return streams;
}

void placeStream(int source, int stream) {
    if (source == -1) {
        close(stream);
    } else {
        dup2(source, stream);
    }
}

// In the forked child: only async-signal-safe calls up to exec.
[[noreturn]] void becomeProgram(const Launch& launch, const Streams& streams, const char* directory,
                                char** argv, char** envp) {
    std::signal(SIGPIPE, launch.sigpipe == Sigpipe::Ignored ? SIG_IGN : SIG_DFL);
    placeStream(streams.input, 0);
    placeStream(streams.output, 1);
    placeStream(streams.error, 2);
    if (directory != nullptr && chdir(directory) != 0) {
        _exit(126);
    }
    if (envp == nullptr) {
        execv(argv[0], argv);
    } else {
        execve(argv[0], argv, envp);
    }
    _exit(127);
}

std::vector<char*> nullTerminated(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<std::string> unavailable(const Launch& launch) {
    if (launch.output == Output::FullDevice && access("/dev/full", W_OK) != 0) {
        return "this system has no /dev/full to write to";
    }
    return std::nullopt;
}

Outcome run(const Launch& launch) {
    std::vector<std::string> argumentWords = {LIIKUJA_EMULATOR LIIKUJA_PROGRAM};
    argumentWords.insert(argumentWords.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv = nullTerminated(argumentWords);
    std::vector<std::string> environmentWords =
        launch.environment.value_or(std::vector<std::string>{});
    std::vector<char*> environment = nullTerminated(environmentWords);
    const std::string directory = workingDirectory(launch);
    const Streams streams = openStreams(launch);

    const pid_t child = fork();
    if (child == 0) {
        becomeProgram(launch, streams, directory.empty() ? nullptr : directory.c_str(), argv.data(),
                      launch.environment ? environment.data() : nullptr);
    }
    EXPECT_NE(child, -1) << std::strerror(errno);

    // The program has its own copies now, and the pipe must end when it exits.
    for (int fd : {streams.input, streams.output}) {
        if (fd != -1) {
            close(fd);
        }
    }
    Outcome outcome;
    if (streams.outputPipe != -1) {
        outcome.out = readAll(streams.outputPipe);
        close(streams.outputPipe);
    }
    int waitStatus = 0;
    while (waitpid(child, &waitStatus, 0) == -1 && errno == EINTR) {
    }
    if (WIFEXITED(waitStatus)) {
        outcome.exitStatus = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        outcome.signal = WTERMSIG(waitStatus);
    }
    if (streams.outputFile != -1) {
        outcome.out = readFromStart(streams.outputFile);
        close(streams.outputFile);
    }
    outcome.err = readFromStart(streams.error);
    close(streams.error);
    return outcome;
}

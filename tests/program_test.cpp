// Runs the built program as a user would: a separate process with its own
// standard streams, arguments, environment and working directory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string tenLines =
    "(7, 5 - 4, 2)\n"
    "(11, 7 - 4, 2)\n"
    "(15, 9 - 4, 2)\n"
    "(19, 11 - 4, 2)\n"
    "(23, 13 - 4, 2)\n"
    "(27, 15 - 4, 2)\n"
    "(31, 17 - 4, 2)\n"
    "(35, 19 - 4, 2)\n"
    "(39, 21 - 4, 2)\n"
    "(43, 23 - 4, 2)\n";

enum class Input { Empty, Closed, Garbage };
enum class Output { Pipe, File, FullDevice, Closed, PipeWithoutReader };
enum class Sigpipe { Default, Ignored };

// How the program is started; a table row sets only what differs from a plain run.
struct Launch {
    const char* name;
    Input input = Input::Empty;
    Output output = Output::Pipe;
    std::vector<std::string> arguments = {};
    // The test's own environment when not given.
    std::optional<std::vector<std::string>> environment = std::nullopt;
    const char* directory = nullptr;
    Sigpipe sigpipe = Sigpipe::Default;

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
    Launch& in(const char* path) {
        directory = path;
        return *this;
    }
    Launch& ignoringSigpipe() {
        sigpipe = Sigpipe::Ignored;
        return *this;
    }
};

// Also the row's test name, so a name stays a plain identifier.
std::ostream& operator<<(std::ostream& out, const Launch& launch) { return out << launch.name; }

struct Outcome {
    int waitStatus = 0;
    std::string out;
    std::string err;

    [[nodiscard]] bool exited(int status) const {
        return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == status;
    }
};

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

// An unnamed file that lives as long as its descriptor.
int temporaryFile() {
    std::FILE* file = std::tmpfile();
    const int fd = dup(fileno(file));
    std::fclose(file);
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
        streams.input = keptFromChild(open("/dev/urandom", O_RDONLY));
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
[[noreturn]] void becomeProgram(const Launch& launch, const Streams& streams, char** argv,
                                char** envp) {
    std::signal(SIGPIPE, launch.sigpipe == Sigpipe::Ignored ? SIG_IGN : SIG_DFL);
    placeStream(streams.input, 0);
    placeStream(streams.output, 1);
    placeStream(streams.error, 2);
    if (launch.directory != nullptr && chdir(launch.directory) != 0) {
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

Outcome run(const Launch& launch) {
    std::vector<std::string> argumentWords = {LIIKUJA_PROGRAM};
    argumentWords.insert(argumentWords.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv = nullTerminated(argumentWords);
    std::vector<std::string> environmentWords =
        launch.environment.value_or(std::vector<std::string>{});
    std::vector<char*> environment = nullTerminated(environmentWords);
    const Streams streams = openStreams(launch);

    const pid_t child = fork();
    if (child == 0) {
        becomeProgram(launch, streams, argv.data(),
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
    while (waitpid(child, &outcome.waitStatus, 0) == -1 && errno == EINTR) {
    }
    if (streams.outputFile != -1) {
        outcome.out = readFromStart(streams.outputFile);
        close(streams.outputFile);
    }
    outcome.err = readFromStart(streams.error);
    close(streams.error);
    return outcome;
}

// ---- A completed run -----------------------------------------------------

class ProgramRun : public testing::TestWithParam<Launch> {};

TEST_P(ProgramRun, WritesTheTenLinesAndNothingElseAndExitsZero) {
    const Outcome outcome = run(GetParam());

    EXPECT_EQ(outcome.out, tenLines);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(outcome.exited(0)) << "wait status " << outcome.waitStatus;
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ProgramRun,
    testing::Values(
        Launch{"ToAPipe"}, Launch{"ToAFile"}.to(Output::File),
        Launch{"WithArguments"}.withArguments({"--help", "-n", "5", "", "x y", "--"}),
        Launch{"WithStandardInputClosed"}.from(Input::Closed),
        Launch{"WithGarbageOnStandardInput"}.from(Input::Garbage),
        Launch{"WithAnEmptyEnvironment"}.withEnvironment({}),
        Launch{"WithAGermanLocale"}.withEnvironment({"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"}),
        Launch{"InAnotherDirectory"}.in("/"), Launch{"WithSigpipeIgnored"}.ignoringSigpipe()),
    testing::PrintToStringParamName());

// ---- A run whose output cannot be written --------------------------------

struct Failure {
    Launch launch;
    int reason;
};

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << failure.launch;
}

class FailedOutput : public testing::TestWithParam<Failure> {};

TEST_P(FailedOutput, IsReportedInOneLineOnStandardErrorWithStatusOne) {
    const Outcome outcome = run(GetParam().launch);

    EXPECT_EQ(outcome.err, std::string("liikuja: cannot write standard output: ") +
                               std::strerror(GetParam().reason) + "\n");
    EXPECT_TRUE(outcome.exited(1)) << "wait status " << outcome.waitStatus;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FailedOutput,
    testing::Values(Failure{Launch{"ToAFullDevice"}.to(Output::FullDevice), ENOSPC},
                    Failure{Launch{"ToAClosedDescriptor"}.to(Output::Closed), EBADF},
                    Failure{Launch{"ToAPipeWithoutReaderWithSigpipeIgnored"}
                                .to(Output::PipeWithoutReader)
                                .ignoringSigpipe(),
                            EPIPE}),
    testing::PrintToStringParamName());

TEST(FailedOutputToAPipe, EndsTheRunBySigpipeAsUsual) {
    const Outcome outcome = run(Launch{"ToAPipeWithoutReader"}.to(Output::PipeWithoutReader));

    EXPECT_TRUE(WIFSIGNALED(outcome.waitStatus) && WTERMSIG(outcome.waitStatus) == SIGPIPE)
        << "wait status " << outcome.waitStatus;
    EXPECT_EQ(outcome.err, "");
}

}  // namespace

// Runs the built program as a user would and checks what it writes, where,
// and how it ends.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "expected_output.h"
#include "launcher.h"

namespace {

// The expected lines, each ended as the program's standard output ends it here.
std::string tenLines() {
    std::string text;
    for (const char c : std::string_view(expectedOutput)) {
        text += c == '\n' ? std::string(lineEnd) : std::string(1, c);
    }
    return text;
}

// ---- A completed run -----------------------------------------------------

class ProgramRun : public testing::TestWithParam<Launch> {};

TEST_P(ProgramRun, WritesTheTenLinesAndNothingElseAndExitsZero) {
    const Outcome outcome = run(GetParam());

    EXPECT_EQ(outcome.out, tenLines());
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.exitStatus, 0) << "signal " << outcome.signal;
}

std::vector<Launch> completedRuns() {
    std::vector<Launch> rows = {
        Launch{"ToAPipe"},
        Launch{"ToAFile"}.to(Output::File),
        Launch{"WithArguments"}.withArguments({"--help", "-n", "5", "", "x y", R"(a\"b\)", "--"}),
        Launch{"WithStandardInputClosed"}.from(Input::Closed),
        Launch{"WithGarbageOnStandardInput"}.from(Input::Garbage),
        Launch{"WithAnEmptyEnvironment"}.withEnvironment({}),
        Launch{"WithAGermanLocale"}.withEnvironment({"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"}),
        Launch{"InAnotherDirectory"}.inTheTemporaryDirectory(),
    };
#ifndef _WIN32
    rows.push_back(Launch{"WithSigpipeIgnored"}.ignoringSigpipe());
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Conditions, ProgramRun, testing::ValuesIn(completedRuns()),
                         testing::PrintToStringParamName());

// ---- A run whose output cannot be written --------------------------------

struct Failure {
    Launch launch;
    // The errno whose text ends the report; 0 where C runtimes differ in the
    // errno they make of the system's error.
    int reason;
};

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << failure.launch;
}

class FailedOutput : public testing::TestWithParam<Failure> {};

TEST_P(FailedOutput, IsReportedInOneLineOnStandardErrorWithStatusOne) {
    if (const auto reason = unavailable(GetParam().launch)) {
        GTEST_SKIP() << *reason;
    }

    const Outcome outcome = run(GetParam().launch);

    const std::string report = "liikuja: cannot write standard output: ";
    if (GetParam().reason != 0) {
        EXPECT_EQ(outcome.err, report + std::strerror(GetParam().reason) + lineEnd);
    } else {
        EXPECT_TRUE(std::regex_match(outcome.err, std::regex(report + "[^\r\n]+" + lineEnd)))
            << outcome.err;
    }
    EXPECT_EQ(outcome.exitStatus, 1) << "signal " << outcome.signal;
}

std::vector<Failure> failedOutputs() {
    std::vector<Failure> rows = {{Launch{"ToAClosedDescriptor"}.to(Output::Closed), EBADF}};
#ifdef _WIN32
    // Windows' error here is "the pipe is being closed": Wine's C runtime makes
    // EINVAL of it, and others need not agree.
    rows.push_back({Launch{"ToAPipeWithoutReader"}.to(Output::PipeWithoutReader), 0});
#else
    rows.push_back({Launch{"ToAFullDevice"}.to(Output::FullDevice), ENOSPC});
    rows.push_back({Launch{"ToAPipeWithoutReaderWithSigpipeIgnored"}
                        .to(Output::PipeWithoutReader)
                        .ignoringSigpipe(),
                    EPIPE});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Targets, FailedOutput, testing::ValuesIn(failedOutputs()),
                         testing::PrintToStringParamName());

#ifndef _WIN32
TEST(FailedOutputToAPipe, EndsTheRunBySigpipeAsUsual) {
    const Outcome outcome = run(Launch{"ToAPipeWithoutReader"}.to(Output::PipeWithoutReader));

    EXPECT_EQ(outcome.signal, SIGPIPE)
        << "exit status " << testing::PrintToString(outcome.exitStatus);
    EXPECT_EQ(outcome.err, "");
}
#endif

}  // namespace

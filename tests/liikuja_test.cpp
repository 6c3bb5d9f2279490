/*
 * Tests the program by compiling its source straight into this translation unit, so that its
 * classes and its renamed entry point can be called directly. Parameterised rows check vector sums
 * and printed lines, with std::cout redirected into a buffer while the mover writes. The ownership
 * tests compare the number of live heap blocks before and after an action, and some make a chosen
 * allocation fail in between. The buffer of std::cout and the allocation counters are global, so
 * whatever changes them has to put them back before the next test runs.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_counter.h"

// The program's own source with its entry point renamed. Every header it
// uses is already included above, so the rename touches nothing else.
#define main liikujaMain
#include "liikuja.cpp"  // NOLINT(bugprone-suspicious-include): the program is one source file
#undef main

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Runs `action` with the allocation after `successes` others failing, and
// tells whether the failure came out of it as std::bad_alloc.
template <typename Action>
bool failsForLackOfMemory(int successes, Action action) {
    // Counted from here: 0 makes the first allocation inside the action fail, 1 lets one through
    // and fails the second.
    allocation::failAfter(successes);
    bool failed = false;
    try {
        action();
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    // Disarms a failure the action never reached; left armed, it would strike some later,
    // unrelated allocation.
    allocation::failAfter(-1);
    return failed;
}

// ---- Vektor::liida -------------------------------------------------------

struct Sum {
    // The two operands; the next two fields hold the sum expected from them.
    double ax, ay, bx, by;
    double x, y;
};

// GoogleTest finds this by argument-dependent lookup to describe a row, so it has to stay in the
// namespace of Sum.
std::ostream& operator<<(std::ostream& out, const Sum& sum) {
    return out << "(" << sum.ax << ", " << sum.ay << ") plus (" << sum.bx << ", " << sum.by << ")";
}

class VektorLiida : public testing::TestWithParam<Sum> {};

TEST_P(VektorLiida, AddsComponentWiseAndLeavesBothOperandsAlone) {
    const Sum& sum = GetParam();
    Vektor a(sum.ax, sum.ay);
    Vektor b(sum.bx, sum.by);

    std::unique_ptr<Vektor> result(a.liida(&b));

    EXPECT_EQ(result->x(), sum.x);
    EXPECT_EQ(result->y(), sum.y);
    EXPECT_EQ(a.x(), sum.ax);
    EXPECT_EQ(a.y(), sum.ay);
    EXPECT_EQ(b.x(), sum.bx);
    EXPECT_EQ(b.y(), sum.by);
}

// Sums are compared exactly, so 0.1 + 0.2 is listed as the double it really gives,
// 0.30000000000000004. 1e308 + 1e308 overflows to infinity, which still equals itself. No row may
// yield NaN, for example inf + -inf, because NaN equals nothing and the comparison would fail.
INSTANTIATE_TEST_SUITE_P(Sums, VektorLiida,
                         testing::Values(Sum{3, 3, 4, 2, 7, 5}, Sum{-1.5, 2, 1.5, -2, 0, 0},
                                         Sum{0.1, 0.5, 0.2, 0.25, 0.30000000000000004, 0.75},
                                         Sum{1e308, -1e308, 1e308, -1e308, inf, -inf},
                                         Sum{inf, 1, 5, -inf, inf, -inf}));

TEST(VektorLiidaResult, IsANewObjectOnEveryCall) {
    Vektor a(1, 2);
    Vektor b(3, 4);

    std::unique_ptr<Vektor> first(a.liida(&b));
    // The first result is still alive here; had it been freed, the allocator could hand out the
    // same address again and the pointers could match.
    std::unique_ptr<Vektor> second(a.liida(&b));

    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first.get(), &a);
    EXPECT_NE(first.get(), &b);
    EXPECT_EQ(first->x(), second->x());
    EXPECT_EQ(first->y(), second->y());
}

TEST(VektorLiidaResult, OfAddingZeroIsAnEqualVectorNotTheReceiver) {
    Vektor a(-2.5, 7);
    Vektor zero(0, 0);

    std::unique_ptr<Vektor> result(a.liida(&zero));

    EXPECT_NE(result.get(), &a);
    EXPECT_EQ(result->x(), -2.5);
    EXPECT_EQ(result->y(), 7);
}

TEST(VektorLiidaResult, OfAddingAVectorToItselfIsTwiceIt) {
    Vektor a(1.5, -4);

    // Receiver and argument are the same object, so both must be read without either being
    // changed.
    std::unique_ptr<Vektor> result(a.liida(&a));

    EXPECT_EQ(result->x(), 3);
    EXPECT_EQ(result->y(), -8);
    EXPECT_EQ(a.x(), 1.5);
    EXPECT_EQ(a.y(), -4);
}

// ---- Liikuja::tryki and Liikuja::teeSamm ---------------------------------

// Stands in for standard output and notes how much text had arrived at each flush.
class CapturedOutput {
    class Recorder : public std::stringbuf {
    public:
        std::vector<std::size_t> flushedAt;

    protected:
        // Reached through the flush in std::endl. The size is that of the whole text so far, not
        // of the part added since the previous flush.
        int sync() override {
            flushedAt.push_back(str().size());
            return std::stringbuf::sync();
        }
    };

    // Must stay declared before the saved pointer: members are initialised in declaration order,
    // and that pointer's initialiser already hands this buffer to std::cout.
    Recorder recorder;
    std::streambuf* original;

public:
    CapturedOutput() : original(std::cout.rdbuf(&recorder)) {}
    // Runs before the recorder is destroyed, so std::cout is never left pointing at a dead buffer.
    ~CapturedOutput() { std::cout.rdbuf(original); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    [[nodiscard]] std::string text() const { return recorder.str(); }
    [[nodiscard]] std::vector<std::size_t> flushes() const { return recorder.flushedAt; }
};

struct Motion {
    double x, y, sammX, sammY;
    int steps;
    // The expected text without its line end, which the test appends.
    const char* line;
};

std::ostream& operator<<(std::ostream& out, const Motion& motion) {
    return out << motion.steps << " steps from (" << motion.x << ", " << motion.y << ") by ("
               << motion.sammX << ", " << motion.sammY << ")";
}

class LiikujaLine : public testing::TestWithParam<Motion> {};

TEST_P(LiikujaLine, ShowsThePositionAndTheStep) {
    const Motion& motion = GetParam();
    Liikuja liikuja(motion.x, motion.y, motion.sammX, motion.sammY);
    for (int i = 0; i < motion.steps; ++i) {
        liikuja.teeSamm();
    }

    // Capture starts only after the steps, so the text holds just the one printed line.
    CapturedOutput output;
    liikuja.tryki();

    EXPECT_EQ(output.text(), std::string(motion.line) + "\n");
}

// Lines as the stream's default format writes them: six significant digits,
// fixed notation for exponents from -4 to 5, exponent notation beyond.
INSTANTIATE_TEST_SUITE_P(
    Format, LiikujaLine,
    testing::Values(Motion{3, 3, 4, 2, 0, "(3, 3 - 4, 2)"},
                    Motion{0.5, -1, -2.5, 0, 0, "(0.5, -1 - -2.5, 0)"},
                    Motion{2.0 / 3, 123456, 1234567, 999999.5, 0,
                           "(0.666667, 123456 - 1.23457e+06, 1e+06)"},
                    Motion{0.0001, 0.00001, 1e300, -1e-300, 0, "(0.0001, 1e-05 - 1e+300, -1e-300)"},
                    Motion{inf, -inf, 1e21, 4.9e-324, 0, "(inf, -inf - 1e+21, 4.94066e-324)"}));

// Ten steps of (4, 2) from (3, 3) give 3 + 40 = 43 and 3 + 20 = 23. Adding 0.1 ten times falls
// just short of 1, but six significant digits round it to 1.
INSTANTIATE_TEST_SUITE_P(Steps, LiikujaLine,
                         testing::Values(Motion{3, 3, 4, 2, 1, "(7, 5 - 4, 2)"},
                                         Motion{3, 3, 4, 2, 10, "(43, 23 - 4, 2)"},
                                         Motion{0.5, -1, -0.25, 0, 1, "(0.25, -1 - -0.25, 0)"},
                                         Motion{0.1, 0.2, 0.2, 0.1, 1, "(0.3, 0.3 - 0.2, 0.1)"},
                                         Motion{0, 0, 0.1, 0, 10, "(1, 0 - 0.1, 0)"},
                                         Motion{1, 2, 0, 0, 5, "(1, 2 - 0, 0)"},
                                         Motion{1e308, 0, 1e308, 0, 1, "(inf, 0 - 1e+308, 0)"}));

TEST(LiikujaTryki, ChangesNothingSoASecondCallWritesTheSameLine) {
    Liikuja liikuja(3, 3, 4, 2);
    liikuja.teeSamm();

    CapturedOutput output;
    liikuja.tryki();
    liikuja.tryki();

    EXPECT_EQ(output.text(), "(7, 5 - 4, 2)\n(7, 5 - 4, 2)\n");
}

TEST(LiikujaTryki, FlushesRightAfterEachLine) {
    Liikuja liikuja(3, 3, 4, 2);

    CapturedOutput output;
    liikuja.tryki();
    liikuja.teeSamm();
    liikuja.tryki();

    const std::string first = "(3, 3 - 4, 2)\n";
    const std::string second = "(7, 5 - 4, 2)\n";
    EXPECT_EQ(output.text(), first + second);
    // Both lines are 14 characters long with their line end, so the flushes fall at 14 and 28. A
    // flush ahead of the line end would show up as 13.
    EXPECT_EQ(output.flushes(),
              (std::vector<std::size_t>{first.size(), first.size() + second.size()}));
}

// ---- Ownership -----------------------------------------------------------

class LiikujaOwnership : public testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so no count is compared where the
    // counters stand still.
    void SetUp() override {
        if (!allocation::counting()) {
            GTEST_SKIP()
                << "allocations are not counted: another allocator has replaced operator new";
        }
    }
};

TEST_F(LiikujaOwnership, EachStepReleasesThePositionItReplaces) {
    Liikuja liikuja(3, 3, 4, 2);
    allocation::escape(&liikuja);
    // Taken with the mover alive, so its two vectors are part of the baseline.
    const long before = allocation::liveBlocks();

    for (int i = 0; i < 100; ++i) {
        liikuja.teeSamm();
        allocation::escape(&liikuja);
    }

    EXPECT_EQ(allocation::liveBlocks(), before);
}

TEST_F(LiikujaOwnership, DestroyingAMoverReleasesBothVectors) {
    const long before = allocation::liveBlocks();
    {
        Liikuja liikuja(3, 3, 4, 2);
        liikuja.teeSamm();
        allocation::escape(&liikuja);
        // The mover itself is on the stack; the two blocks are its current position and its step.
        ASSERT_EQ(allocation::liveBlocks(), before + 2);
    }
    EXPECT_EQ(allocation::liveBlocks(), before);
}

TEST_F(LiikujaOwnership, AStepThatCannotAllocateLeavesTheMoverWhereItWas) {
    Liikuja liikuja(3, 3, 4, 2);
    liikuja.teeSamm();
    allocation::escape(&liikuja);
    const long before = allocation::liveBlocks();

    // The only allocation of a step is the new position, so it fails before the old one is
    // deleted.
    EXPECT_TRUE(failsForLackOfMemory(0, [&] {
        liikuja.teeSamm();
        allocation::escape(&liikuja);
    }));
    // A higher count would mean a leak, a lower one that the old position was released.
    EXPECT_EQ(allocation::liveBlocks(), before);

    CapturedOutput output;
    liikuja.tryki();
    EXPECT_EQ(output.text(), "(7, 5 - 4, 2)\n");
}

TEST_F(LiikujaOwnership, AMoverWhoseStepCannotBeAllocatedLeaksNothing) {
    const long before = allocation::liveBlocks();

    // The position is allocated and the step fails. The destructor does not run for a mover whose
    // constructor threw, so the constructor has to release the position itself.
    EXPECT_TRUE(failsForLackOfMemory(1, [] {
        Liikuja liikuja(3, 3, 4, 2);
        allocation::escape(&liikuja);
    }));

    EXPECT_EQ(allocation::liveBlocks(), before);
}

// The run's own blocks cannot be handed to escape(); a compiler that left them
// out would leave nothing to leak in that build of the program either.
TEST_F(LiikujaOwnership, AWholeRunOfTheProgramReleasesEveryBlockItTakes) {
    const long before = allocation::liveBlocks();

    {
        // The inner scope destroys the capture, and with it the heap blocks of its text and flush
        // list, before the count is compared.
        CapturedOutput output;
        EXPECT_EQ(liikujaMain(), 0);
    }

    EXPECT_EQ(allocation::liveBlocks(), before);
}

}  // namespace

// The exit chain: procedures run newest first, a Halt never returns to its caller (not even
// inside an exit procedure), the exit code is the one asked for last, and a run-time error
// becomes the exit code and the "Runtime error N" report.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "support/harness.h"

namespace {

std::string Trail;
ExitProcedure SavedA = nullptr;
ExitProcedure SavedB = nullptr;
ExitProcedure SavedC = nullptr;

void ExitA() {
    ExitChain.ExitProc = SavedA;
    Trail += "A";
}

void ExitB() {
    ExitChain.ExitProc = SavedB;
    Trail += "B";
    Halt(4);  // abandons the rest of B; A still runs
    Trail += "b";
}

void ExitC() {
    ExitChain.ExitProc = SavedC;
    Trail += "C";
}

// A, then `middle` (ExitB unless a test needs another), then C.
void InstallABC(ExitProcedure middle = ExitB) {
    SavedA = ExitChain.ExitProc;
    ExitChain.ExitProc = ExitA;
    SavedB = ExitChain.ExitProc;
    ExitChain.ExitProc = middle;
    SavedC = ExitChain.ExitProc;
    ExitChain.ExitProc = ExitC;
}

class ExitChainTest : public ::testing::Test {
   protected:
    void SetUp() override {
        Trail.clear();
        ExitChain.ExitProc = nullptr;
        PlatformSetup.ConsoleStderrCopy = false;
        ScreenInit();
    }
};

TEST_F(ExitChainTest, NormalReturnIsHaltZeroAndRunsTheChainNewestFirst) {
    EXPECT_EQ(RunProgram([] {
                  SavedA = ExitChain.ExitProc;
                  ExitChain.ExitProc = ExitA;
                  SavedC = ExitChain.ExitProc;
                  ExitChain.ExitProc = ExitC;
                  Trail += "main ";
              }),
              0);
    EXPECT_EQ(Trail, "main CA");
    EXPECT_EQ(ExitChain.ExitProc, nullptr);
    EXPECT_EQ(ExitChain.RunErrorCode, 0);
}

TEST_F(ExitChainTest, HaltInsideAnExitProcedureGoesOnWithTheChain) {
    EXPECT_EQ(RunProgram([] {
                  InstallABC();
                  Trail += "main ";
                  Halt(9);
                  Trail += "not reached";
              }),
              4);  // B asked last
    EXPECT_EQ(Trail, "main CBA");
    EXPECT_EQ(ExitChain.ExitCode, 4);
}

void Innermost() {
    Halt(2);
}

void Middle() {
    Innermost();
    Trail += "middle went on ";
}

void Outer() {
    Middle();
    Trail += "outer went on ";
}

TEST_F(ExitChainTest, HaltFromDeepInsideNeverReturns) {
    EXPECT_EQ(RunProgram([] {
                  SavedA = ExitChain.ExitProc;
                  ExitChain.ExitProc = ExitA;
                  Outer();
              }),
              2);
    EXPECT_EQ(Trail, "A");
}

TEST_F(ExitChainTest, RunErrorBecomesTheExitCodeAndIsReported) {
    EXPECT_EQ(RunProgram([] {
                  SavedA = ExitChain.ExitProc;
                  ExitChain.ExitProc = ExitA;
                  Trail += "main ";
                  RunError(100);
              }),
              100);
    EXPECT_EQ(ExitChain.RunErrorCode, 100);
    EXPECT_EQ(Trail, "main A");
    EXPECT_EQ(ScreenRowText(1).substr(0, 17), "Runtime error 100");
}

// A failed allocation (or any other library exception) anywhere is heap overflow, and every
// exit procedure still runs: from the entry, and from an exit procedure half-way down the chain.
void ExitThrows() {
    ExitChain.ExitProc = SavedB;
    Trail += "T";
    throw std::length_error("too long");
}

TEST_F(ExitChainTest, EscapedExceptionIsHeapOverflowAndTheChainRuns) {
    EXPECT_EQ(RunProgram([] {
                  SavedA = ExitChain.ExitProc;
                  ExitChain.ExitProc = ExitA;
                  Trail += "main ";
                  throw std::bad_alloc();
              }),
              203);
    EXPECT_EQ(ExitChain.RunErrorCode, 203);
    EXPECT_EQ(Trail, "main A");
    EXPECT_EQ(ScreenRowText(1).substr(0, 17), "Runtime error 203");

    Trail.clear();
    ScreenInit();
    EXPECT_EQ(RunProgram([] {
                  InstallABC(ExitThrows);
                  Trail += "main ";
              }),
              203);
    EXPECT_EQ(Trail, "main CTA");
    EXPECT_EQ(ScreenRowText(1).substr(0, 17), "Runtime error 203");
}

TEST_F(ExitChainTest, EachRunStartsClean) {
    RunProgram([] { RunError(5); });
    Trail.clear();
    ScreenInit();
    EXPECT_EQ(RunProgram([] { Trail += "second"; }), 0);
    EXPECT_EQ(ExitChain.RunErrorCode, 0);
    EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));  // no stale report
}

}  // namespace

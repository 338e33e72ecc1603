// Every command with standard output on a full device or closed: Linux's program test and
// Windows' (quorvan-ctl.exe under Wine) go through the same rows, each with its system's
// expectations where they differ.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace ctltest {

enum class System { Linux, Windows };

struct OutputFailureExpected {
    int exitCode;
    std::string err;
};

struct OutputFailureCase {
    std::vector<std::string> args;
    std::string outFile;  // "/dev/full", or "-": standard output closed
    OutputFailureExpected onLinux;
    std::optional<OutputFailureExpected> onWindows;  // none: as on Linux
};

inline std::vector<OutputFailureCase> OutputFailureCases() {
    const OutputFailureExpected full = {
        6, "quorvan-ctl: cannot write the output: No space left on device\n"};
    const OutputFailureExpected closed = {
        6, "quorvan-ctl: cannot write the output: standard output is closed\n"};
    // A COM port is exclusive only while it is open: nothing to release, said before any output.
    const OutputFailureExpected nothingToRelease = {
        2,
        "quorvan-ctl: Com3: nothing to release: Windows frees a port when the program that had "
        "it open ends\n"};
    return {
        {{"--help"}, "/dev/full", full, {}},
        {{"--version"}, "/dev/full", full, {}},
        {{"find"}, "/dev/full", full, {}},
        {{"status"}, "/dev/full", full, {}},
        {{"status", "--json"}, "/dev/full", full, {}},
        {{"status", "--watch"}, "/dev/full", full, {}},
        {{"map"}, "/dev/full", full, {}},
        {{"map", "--json"}, "/dev/full", full, {}},
        {{"map", "set", "20M=3"}, "/dev/full", full, {}},
        {{"release", "Com3"}, "/dev/full", full, nothingToRelease},
        {{"status"}, "-", closed, {}},
        {{"status", "--watch"}, "-", closed, {}},
    };
}

// Runs each row with `run(args, outFile)` and checks the exit code and standard error.
inline void ExpectOutputFailures(
    System system,
    const std::function<Result(const std::vector<std::string>&, const std::string&)>& run) {
    for (const OutputFailureCase& c : OutputFailureCases()) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") + " > " + c.outFile);
        const OutputFailureExpected& expected =
            system == System::Windows && c.onWindows ? *c.onWindows : c.onLinux;
        const Result r = run(c.args, c.outFile);
        EXPECT_EQ(r.exitCode, expected.exitCode);
        EXPECT_EQ(r.err, expected.err);
    }
}

}  // namespace ctltest

// End-to-end cases with expected outputs from an independent reading: every
// case folder beside the clone is run through the vork program and compared
// byte for byte (report, grid file, standard output, exit status).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

std::string conformance_dir() { return std::string(VORK_SHARED_DIR) + "/conformance"; }

std::vector<std::string> conformance_cases() {
    std::vector<std::string> cases;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(conformance_dir(), ec))
        if (entry.is_directory()) cases.push_back(entry.path().filename().string());
    std::sort(cases.begin(), cases.end());
    return cases;
}

TEST(Conformance, EveryCaseMatchesByteForByte) {
    std::string script = conformance_dir() + "/run_case.sh";
    if (!std::filesystem::exists(script))
        GTEST_SKIP() << "no conformance cases at " << conformance_dir()
                     << " (they live beside the clone in the project's workplace)";
    std::vector<std::string> cases = conformance_cases();
    ASSERT_FALSE(cases.empty());
    for (const std::string& name : cases) {
        std::string command = "bash '" + script + "' '" + conformance_dir() + "/" + name + "' '" +
                              VORK_CLI_PATH + "' run 2>&1";
        int status = 0;
        std::string output = vork_test::command_output(command, &status);
        EXPECT_EQ(status, 0) << "case " << name << ":\n" << output;
    }
}

}  // namespace

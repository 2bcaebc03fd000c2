/*
 * Holds one plain run in memory as the baseline and checks later runs against it with non-fatal
 * gtest expectations, so a mismatch is recorded and the remaining thread counts still run.
 */
#include "option_runs.h"

#include <gtest/gtest.h>

#include "commands.h"
#include "fixture.h"

namespace vork_test {

OptionRuns run_option_against_plain(const std::string& joblist, const std::string& dir,
                                    const std::vector<std::string>& option_args, const char* summary_key) {
    OptionRuns runs;
    std::string report = dir + "/r", grid = dir + "/g", summary = dir + "/s.json";
    ToolRun plain = run_tool(vork_tool::cmd_run, {"run", joblist, report, grid, "--summary", summary, "--threads", "1"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    if (plain.status != 0) return runs;
    // Read before the loop, because the option runs write to these same three paths and replace
    // the plain files.
    std::string plain_report = read_text(report), plain_grid = read_text(grid);
    nlohmann::json plain_summary = nlohmann::json::parse(read_text(summary));
    for (const char* threads : {"1", "3", "8"}) {
        std::vector<std::string> args = {"run", joblist, report, grid, "--summary", summary};
        args.insert(args.end(), option_args.begin(), option_args.end());
        args.push_back("--threads");
        args.push_back(threads);
        ToolRun run = run_tool(vork_tool::cmd_run, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_text(report), plain_report) << threads;
        EXPECT_EQ(read_text(grid), plain_grid) << threads;
        EXPECT_EQ(run.out.substr(0, plain.out.size()), plain.out) << threads;
        // substr throws when its start lies past the end, so shorter output must not reach the
        // next line. A run skipped here adds no summary, so `summaries` can hold fewer than three.
        if (run.status != 0 || run.out.size() < plain.out.size()) continue;
        std::string table = run.out.substr(plain.out.size());
        if (runs.table.empty()) runs.table = table;
        EXPECT_EQ(table, runs.table) << threads;
        nlohmann::json with = nlohmann::json::parse(read_text(summary));
        EXPECT_TRUE(with.contains(summary_key)) << threads;
        // Stored before the erase, so the caller's copy keeps the option's field.
        runs.summaries.push_back(with);
        with.erase(summary_key);
        EXPECT_TRUE(with == plain_summary) << threads;
    }
    return runs;
}

}  // namespace vork_test

// An opt-in option of `vork run` against the plain run: the option must keep
// every plain output's bytes at every thread count and print the same table.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vork_test {

struct OptionRuns {
    std::string table;                      // what the option printed after the plain progress lines
    std::vector<nlohmann::json> summaries;  // each run's summary, the option's field in it
};

// Runs `joblist` plain on one thread, then with `option_args` at 1, 3 and 8
// threads, writing into `dir`: report and grid stay the plain run's bytes,
// the plain progress lines come first and the rest (the option's table) is
// the same at every count, and each summary holds `summary_key` and is the
// plain run's without it.
OptionRuns run_option_against_plain(const std::string& joblist, const std::string& dir,
                                    const std::vector<std::string>& option_args, const char* summary_key);

}  // namespace vork_test

// Tests of the argument scanner shared by the commands: how each kind of
// argument is classified under each command's flags, values taken with "="
// or from the next argument, and the cases that used to differ between the
// commands' own loops ("-x" as a file of vork run, "--" ending the options of
// synth, info and convert, a short option matched only exactly).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_parse.h"
#include "commands.h"
#include "fixture.h"

namespace {

using vork_tool::CliEvent;
using vork_tool::CliOption;

const CliOption kOptions[] = {
    {"--quiet", nullptr, 0},
    {"--cell-size", nullptr, 1},
    {"--output", "-o", 1},
    {"--offset", nullptr, 1},
    {"--offsets", nullptr, 1},
};

// The events of a scan as text: "opt NAME[=VALUE]", "pos ARG", "help",
// "unknown ARG", "missing SPELLED".
std::vector<std::string> scan(std::vector<std::string> args, int flags) {
    args.insert(args.begin(), "cmd");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    vork_tool::CliScan s;
    vork_tool::cli_scan_init(&s, static_cast<int>(argv.size()), argv.data(), kOptions,
                             sizeof kOptions / sizeof kOptions[0], flags);
    std::vector<std::string> events;
    for (CliEvent e = vork_tool::cli_next(&s); e != CliEvent::done; e = vork_tool::cli_next(&s)) {
        switch (e) {
        case CliEvent::option:
            events.push_back(std::string("opt ") + s.option->name + (s.value ? std::string("=") + s.value : ""));
            break;
        case CliEvent::positional: events.push_back(std::string("pos ") + s.arg); break;
        case CliEvent::help: events.push_back("help"); break;
        case CliEvent::unknown_option: events.push_back(std::string("unknown ") + s.arg); break;
        case CliEvent::missing_value: events.push_back("missing " + s.spelled); break;
        case CliEvent::done: break;
        }
    }
    return events;
}

using Events = std::vector<std::string>;

TEST(CliScan, ClassifiesEveryKindOfArgument) {
    const int ends = vork_tool::kCliDoubleDashEndsOptions;
    const int dash_words = vork_tool::kCliDashWordsArePositional;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int flags;
        Events expected;
    };
    const Case cases[] = {
        {"values by = and by the next argument", {"--cell-size=2", "--cell-size", "3", "a"}, 0,
         {"opt --cell-size=2", "opt --cell-size=3", "pos a"}},
        {"a value is taken whatever it looks like", {"--cell-size", "--quiet"}, 0, {"opt --cell-size=--quiet"}},
        {"an empty value after =", {"--cell-size="}, 0, {"opt --cell-size="}},
        {"missing value", {"a", "--cell-size"}, 0, {"pos a", "missing --cell-size"}},
        {"missing value of a short option", {"-o"}, 0, {"missing -o"}},
        {"short option exactly, long with =", {"-o", "x.png", "--output=y.png"}, 0,
         {"opt --output=x.png", "opt --output=y.png"}},
        {"short option with = is no option", {"-o=x.png"}, 0, {"unknown -o=x.png"}},
        {"a switch takes no =", {"--quiet", "--quiet=1"}, 0, {"opt --quiet", "unknown --quiet=1"}},
        {"prefixes are no options", {"--offsetx=1", "--offsets=1,2", "--offset=3=1"}, 0,
         {"unknown --offsetx=1", "opt --offsets=1,2", "opt --offset=3=1"}},
        {"help both ways", {"-h", "--help"}, 0, {"help", "help"}},
        {"a lone dash is a file", {"-"}, 0, {"pos -"}},
        {"dash words are options unless flagged", {"-x", "--y"}, 0, {"unknown -x", "unknown --y"}},
        {"dash words as files (vork run) only where such a file is", {"-x", "--y", "-h", "--", "-"}, dash_words,
         {"unknown -x", "unknown --y", "help", "unknown --", "pos -"}},
        {"-- ends the options when flagged", {"--quiet", "--", "--quiet", "-h", "--"}, ends,
         {"opt --quiet", "pos --quiet", "pos -h", "pos --"}},
        {"-- is an unknown option otherwise", {"--"}, 0, {"unknown --"}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.args, c.flags), c.expected) << c.name;
}

}  // namespace

namespace {

// Numbers are taken whole: a stray character anywhere, leading white space
// (which the C library would skip) included, makes the value malformed.
TEST(CliNumbers, ValuesAreTakenWholeOrRefused) {
    struct Case {
        const char* text;
        int as_float, as_double, as_int64;
    };
    const Case cases[] = {
        {"5", 1, 1, 1},     {"-2.5e3", 1, 1, 0}, {"nan", 1, 1, 0},  {"inf", 1, 1, 0},
        {" 5", 0, 0, 0},    {"5 ", 0, 0, 0},     {"\t5", 0, 0, 0},  {"5x", 0, 0, 0},
        {"", 0, 0, 0},      {"1e39", 0, 1, 0},   {"1e309", 0, 0, 0}, {"9223372036854775808", 1, 1, 0},
    };
    for (const Case& c : cases) {
        float f;
        double d;
        int64_t i;
        EXPECT_EQ(vork_tool::parse_float(c.text, &f), c.as_float) << "'" << c.text << "'";
        EXPECT_EQ(vork_tool::parse_double(c.text, &d), c.as_double) << "'" << c.text << "'";
        EXPECT_EQ(vork_tool::parse_int64(c.text, &i), c.as_int64) << "'" << c.text << "'";
    }
    struct ListCase {
        const char* text;
        std::vector<int32_t> values;  // empty with ok 0: refused
        int ok;
    };
    const ListCase lists[] = {
        {"", {}, 1},           {"2", {2}, 1},        {"2,6,2", {2, 6, 2}, 1}, {"-1,258", {-1, 258}, 1},
        {"2,,6", {}, 0},       {"2 6", {}, 0},       {"2, 6", {}, 0},         {" 2", {}, 0},
        {"2,", {}, 0},         {",2", {}, 0},        {"a", {}, 0},            {"2147483648", {}, 0},
        {"-2147483649", {}, 0}, {"2;6", {}, 0},
    };
    for (const ListCase& c : lists) {
        std::vector<int32_t> values;
        EXPECT_EQ(vork_tool::parse_int_list(c.text, &values), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(values, c.values) << "'" << c.text << "'";
        }
    }
}

// A --threads value is a whole number from 0 to the request limit, the same
// for every command that takes one.
TEST(CliNumbers, AThreadCountIsTakenWithinItsRange) {
    struct Case {
        const char* text;
        int ok;
        int32_t threads;
    };
    const Case cases[] = {
        {"0", 1, 0}, {"1", 1, 1}, {"4096", 1, 4096}, {"4097", 0, 0}, {"-1", 0, 0},
        {"2.0", 0, 0}, {"", 0, 0}, {"99999999999", 0, 0},
    };
    for (const Case& c : cases) {
        int32_t threads = -7;
        EXPECT_EQ(vork_tool::parse_thread_count(c.text, &threads), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(threads, c.ok ? c.threads : -7) << "'" << c.text << "'";
    }
}

// Every command states a usage error the same way: its name, the reason in
// the command's own words, a line naming its help; exit status 2. convert,
// info and map once printed it in forms of their own.
TEST(CliUsageErrors, EveryCommandNamesItselfAndItsHelp) {
    struct Case {
        int (*command)(int, char**);
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {vork_tool::cmd_run, {"run", "--threads", "4097", "j", "r", "g"},
         "vork run: bad thread count '4097' (0 to 4096)\n(see vork run --help)\n"},
        {vork_tool::cmd_check, {"check", "--threads", "x"},
         "vork check: bad thread count 'x' (0 to 4096)\n(see vork check --help)\n"},
        {vork_tool::cmd_convert, {"convert", "--bogus", "a", "b"},
         "vork convert: unknown option --bogus\n(see vork convert --help)\n"},
        {vork_tool::cmd_convert, {"convert", "a.las"},
         "vork convert: expected an input LAS file and an output path\n(see vork convert --help)\n"},
        {vork_tool::cmd_info, {"info", "a", "b"},
         "vork info: expected one point, LAS or LAZ file\n(see vork info --help)\n"},
        {vork_tool::cmd_map, {"map"}, "vork map: no grid file given\n(see vork map --help)\n"},
        {vork_tool::cmd_merge, {"merge", "--report", "r", "--grid", "g"},
         "vork merge: no partial given\n(see vork merge --help)\n"},
        {vork_tool::cmd_report, {"report", "--tite", "x"},
         "vork report: unknown option '--tite' (did you mean --title?)\n(see vork report --help)\n"},
        {vork_tool::cmd_synth, {"synth"}, "vork synth: expected one OUTDIR\n(see vork synth --help)\n"},
        {vork_tool::cmd_tile, {"tile", "--bogus"}, "vork tile: unknown option '--bogus'\n(see vork tile --help)\n"},
    };
    for (const Case& c : cases) {
        vork_test::ToolRun r = vork_test::run_tool(c.command, c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    // A reason longer than any fixed buffer arrives whole.
    std::string long_value(5000, '7');
    vork_test::ToolRun r = vork_test::run_tool(vork_tool::cmd_run, {"run", "--threads", long_value, "j", "r", "g"});
    EXPECT_EQ(r.err, "vork run: bad thread count '" + long_value + "' (0 to 4096)\n(see vork run --help)\n");
}

}  // namespace

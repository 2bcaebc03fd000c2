// Tests of the argument scanner shared by the commands: how each kind of
// argument is classified under each command's flags, values taken with "="
// or from the next argument, and the cases that used to differ between the
// commands' own loops ("-x" as a file of vork run, "--" ending the options of
// synth, info and convert, a short option matched only exactly).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_parse.h"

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

}  // namespace

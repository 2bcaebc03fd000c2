// The command-line parser shared by the sub-commands: a scanner that walks
// the arguments against a command's table of options, and the parsing of
// numbers and lists given as values, each refusing trailing garbage, and the
// one form of a usage error. Each command keeps its own help text and the
// words of its errors; the scanner only says what an argument is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vork_tool {

// An option of a command: "--name" (also "--name=VALUE" when it takes a
// value), or its short spelling, matched exactly (its value is then the next
// argument).
struct CliOption {
    const char* name;       // "--cell-size"
    const char* short_name; // "-o", or null
    int takes_value;
};

enum CliFlags {
    kCliDoubleDashEndsOptions = 1,   // "--" ends the options; all after it is positional
    kCliDashWordsArePositional = 2,  // "-x" naming an existing file is a positional argument
};

enum class CliEvent {
    option,          // scan.option (with scan.value when it takes one)
    positional,      // scan.arg
    help,            // --help or -h
    unknown_option,  // scan.arg names no option of the table
    missing_value,   // scan.spelled takes a value and none follows
    done,
};

struct CliScan {
    int argc;
    char** argv;
    const CliOption* options;
    int option_count;
    int flags;
    int next;            // the next argument to look at
    int options_ended;
    const char* arg;     // the argument of the last event
    const CliOption* option;
    std::string spelled; // the option as written, without "=VALUE"
    const char* value;
};

// Starts a scan of argv[1..argc-1].
void cli_scan_init(CliScan* scan, int argc, char** argv, const CliOption* options, int option_count,
                   int flags);

// The next argument, classified. A value is taken whatever it looks like
// ("--cell-size --quiet" gives the value "--quiet").
CliEvent cli_next(CliScan* scan);

// "unknown option '--class' (did you mean --classes?)" for the argument of
// the last unknown_option event; the suggestion when one option is near.
std::string unknown_option_text(const CliScan* scan);

// The known option nearest to `arg` as written (a prefix of one option, or a
// spelling within two edits), or null when none is near.
const char* nearest_option(const CliOption* options, int option_count, const char* arg);

// `text` as it can be shown on a terminal: control bytes, bytes that are no
// UTF-8 written as \xNN escapes.
std::string printable(const std::string& text);

// A comma-separated list of int32 values; the empty string is the empty list.
int parse_int_list(const char* text, std::vector<int32_t>* values);
int parse_float(const char* text, float* value);
int parse_double(const char* text, double* value);
int parse_int64(const char* text, int64_t* value);

// A --threads value: a whole number from 0 (one per usable CPU) to
// vork::kMaxThreadRequest.
int parse_thread_count(const char* text, int32_t* threads);

// Prints the usage error of `command` ("vork run") on standard error:
// "vork run: REASON" and a line naming its help. Gives 2, the exit status of
// every usage error.
int usage_error(const char* command, const std::string& reason);

// The same with the reason written by `format` (printf's).
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int usage_errorf(const char* command, const char* format, ...);

// Arguments of a command that takes only paths: --help prints `usage` and
// gives 0, an unknown option prints a usage error for `command` and gives 2,
// otherwise the paths (everything after "--" is a path) are collected and the
// result is -1.
int parse_paths_only(int argc, char** argv, const char* command, const char* usage,
                     std::vector<const char*>* paths);

// 1 when the command could write `path`: an existing file that is not a
// folder and may be written, or a new name in a folder that may be written;
// else 0 with the reason.
int check_output_path(const std::string& path, std::string* reason);

// "vork COMMAND ARG...", each argument quoted for a POSIX shell where it
// needs it, so the text can be pasted to run the command again. argv[0] is
// the command's name.
std::string command_line_text(int argc, char** argv);

// 1 when both paths name the same file (through symbolic links), or the same
// new name in the same folder.
int same_existing_or_new_file(const std::string& a, const std::string& b);

}  // namespace vork_tool

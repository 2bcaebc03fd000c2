// Parsing helpers shared by the sub-commands: numbers and lists given on the
// command line, each refusing trailing garbage.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vork_tool {

// A comma-separated list of int32 values; the empty string is the empty list.
int parse_int_list(const char* text, std::vector<int32_t>* values);
int parse_float(const char* text, float* value);
int parse_double(const char* text, double* value);
int parse_int64(const char* text, int64_t* value);

// Arguments of a command that takes only paths: --help prints `usage` and
// gives 0, an unknown option prints a usage error for `command` and gives 2,
// otherwise the paths (everything after "--" is a path) are collected and the
// result is -1.
int parse_paths_only(int argc, char** argv, const char* command, const char* usage,
                     std::vector<const char*>* paths);

}  // namespace vork_tool

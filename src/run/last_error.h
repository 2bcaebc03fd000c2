// The reason vork_last_error() gives, shared by the library's entries.
#pragma once

namespace vork {

// Sets the text of vork_last_error() on this thread ("" after success).
void set_last_error_text(const char* text);

}  // namespace vork

// The lines hdfutil writes on standard error. Each is one line beginning
// "hdfutil: ": a failure as "hdfutil: MESSAGE", a word that does not end
// the run as "hdfutil: warning: MESSAGE". A batch tells a worker's failure
// line from its warnings by these prefixes.
#ifndef HDFUTIL_MESSAGES_H
#define HDFUTIL_MESSAGES_H

#include <string>
#include <string_view>

namespace hdfutil {

constexpr std::string_view message_prefix = "hdfutil: ";
constexpr std::string_view warning_prefix = "hdfutil: warning: ";

// "hdfutil: MESSAGE" and its newline, the message on one line (one_line).
std::string error_line(const std::string &message);
// Writes error_line on standard error, after whatever output came before
// it unless `flush_output` is off (standard output is what failed).
void say_error(const std::string &message, bool flush_output = true);
// One line on standard error that does not end the run.
void warn(const std::string &message);

} // namespace hdfutil

#endif

// Checked output: every write to standard output goes through here, so a
// failed write ends the run with the output status instead of a claim of
// success.
#ifndef HDFUTIL_OUTPUT_H
#define HDFUTIL_OUTPUT_H

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

namespace hdfutil {

// Streamed text is handed to put() in pieces of about this many bytes.
constexpr std::size_t out_chunk = 64u << 10;

// Every write to standard output goes through put(), or is followed by
// check_output() when one of the library's printers wrote it.
void put(std::string_view text);
void check_output();
void print_json(const nlohmann::json &doc);
// The last of the output: stdio's buffer, then the descriptor itself.
void finish_output();

} // namespace hdfutil

#endif

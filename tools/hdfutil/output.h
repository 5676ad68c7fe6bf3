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
// The last of the output: stdio's buffer, then the descriptor itself
// (closed, so that a write the system defers still fails here), or only
// the buffer after keep_stdout_open().
void finish_output();
// For a batch worker, whose standard output is the next file's soon after
// one file's is finished: finish_output() flushes and checks it but keeps
// stdio's stream. The worker's output is a temporary file the parent holds
// open too, so no failure waits for its close.
void keep_stdout_open();

} // namespace hdfutil

#endif

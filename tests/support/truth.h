// The real sample files and their ground truth from an independent reader
// (FILE.truth.json beside each FILE).
#ifndef HDF_UTILS_TEST_TRUTH_H
#define HDF_UTILS_TEST_TRUTH_H

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace support {

// Every sample file that has a truth file, sorted; none when the samples
// are absent.
std::vector<std::string> truth_samples();

// The truth of the sample file at `path`.
nlohmann::json truth_of(const std::string &path);

// Lower-case hex SHA-256 of n bytes, as the truth files give data digests.
std::string sha256_hex(const void *data, std::size_t n);

// The bytes a text of the truth files (or of hdfutil's JSON) stands for:
// UTF-8 decoded to code points, \xNN escapes back to their bytes, and code
// points below 256 as one byte each, which is how the truth files spell
// raw bytes (Latin-1).
std::string latin1_bytes(const std::string &utf8);

// The stored bytes of a text value in hdfutil's JSON: a string is its own
// UTF-8 bytes; a text that is not UTF-8 comes as {"text", "hex"}.
std::string stored_bytes(const nlohmann::json &value);

} // namespace support

#endif

// A --json document on one line, for JSON Lines: the whitespace between
// tokens is dropped. JSON escapes every control byte inside a string, so a
// document spans lines only between its tokens.
#ifndef HDFUTIL_SQUEEZE_H
#define HDFUTIL_SQUEEZE_H

#include <string>
#include <string_view>

namespace hdfutil {

// Where the squeeze stands between two pieces of one document.
struct squeeze_state {
    bool in_string = false, escaped = false;
};

// Appends `in`, the next piece of a document, squeezed to `out`.
void squeeze_json(std::string_view in, squeeze_state &state, std::string &out);

} // namespace hdfutil

#endif

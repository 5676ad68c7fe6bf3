/*
 * Copies the input byte by byte, dropping whitespace only outside strings; the state carries the
 * open string and a pending backslash across calls, so a piece may end anywhere.
 */
#include "squeeze.h"

namespace hdfutil {

void squeeze_json(std::string_view in, squeeze_state &state, std::string &out)
{
    for (const char c : in) {
        if (state.in_string) {
            if (state.escaped)
                state.escaped = false;
            else if (c == '\\')
                state.escaped = true;
            else if (c == '"')
                state.in_string = false;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            continue;
        } else if (c == '"') {
            state.in_string = true;
        }
        out += c;
    }
}

} // namespace hdfutil

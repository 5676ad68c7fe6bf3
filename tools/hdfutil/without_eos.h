// What a command or option that needs the HDF-EOS2 component says in an
// hdfutil built without it: how to get it.
#ifndef HDFUTIL_WITHOUT_EOS_H
#define HDFUTIL_WITHOUT_EOS_H

namespace hdfutil {

// Throws a usage error naming the packages to build with; `option` names
// the option that needs the component ("png --geo"), nullptr a whole
// command (eos, geo).
[[noreturn]] void refuse_without_eos(const char *option = nullptr);

} // namespace hdfutil

#endif

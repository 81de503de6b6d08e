// A file the tool was asked to write (a recording, a picture): written
// afresh and whole, byte for byte as given.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace kelvara::tool {

// Writes `path` through `write`; throws FileError naming the path when it
// cannot be written.
void WriteOutputFile(const std::string& path, const std::function<void(std::ostream&)>& write);

} // namespace kelvara::tool

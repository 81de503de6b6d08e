/*
 * Truncates a file, lets `write` fill it and reports a failed stream as a FileError.
 */
#include "output_file.h"

#include "device_text.h"
#include "errors.h"

#include <fstream>

namespace kelvara::tool {

void WriteOutputFile(const std::string& path, const std::function<void(std::ostream&)>& write)
{
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    write(file);
    // Closing flushes the buffer, so late write errors reach the check.
    file.close();
    if (!file) {
        throw FileError("cannot write " + Echoed(path, 256));
    }
}

} // namespace kelvara::tool

/*
 * Loads a recording and sorts failures into unreadable files and malformed contents.
 */
#include "recording_file.h"

#include "device_text.h"
#include "errors.h"

#include <fstream>

namespace kelvara::tool {

sim::Recording ReadRecordingArgument(const std::string& path)
{
    // This trial opening tells an unreadable path from a bad recording.
    if (!std::ifstream(path, std::ios::binary)) {
        throw FileError("cannot read the recording " + Echoed(path, 256));
    }
    try {
        return sim::ReadRecordingFile(path);
    } catch (const sim::RecordingError& error) {
        throw UsageError(error.what());
    }
}

} // namespace kelvara::tool

// How the tool ends: exit statuses and the two kinds of failure.
#pragma once

#include <stdexcept>

namespace kelvara::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDeviceFailed = 1; // a controller is missing, a command or a test failed
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitFileFailed = 3;   // a file could not be read or written

// The command line asks for something that cannot be done as written.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A controller is not there, or did not answer or acknowledge a command.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file named on the command line could not be read or written.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kelvara::tool

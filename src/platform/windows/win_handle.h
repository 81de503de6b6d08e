// A Win32 handle closed when its owner goes.
#pragma once

#include "platform/windows/win32_hid.h"

#include <utility>

namespace kelvara::platform::windows {

// Owns at most one kernel handle and keeps null as its only empty state, so the bool test and
// Reset need a single comparison. A move empties its source, which leaves one owner to call
// CloseHandle.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(Valid(handle) ? handle : nullptr) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset()
    {
        if (handle_ != nullptr)
            ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    // CreateFile reports failure as INVALID_HANDLE_VALUE, CreateEvent as null; the constructor
    // folds both to null, so callers test either result alike.
    static bool Valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

    HANDLE handle_ = nullptr;
};

} // namespace kelvara::platform::windows

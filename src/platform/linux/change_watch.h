// Whether hidraw nodes may have come or gone since the last look, as the
// kernel tells it: inotify on the device folder (devtmpfs makes and removes
// the nodes there) and on sysfs's hidraw class folder (which tells on a
// sysfs laid out in ordinary folders), and the kernel's uevent broadcast.
// Only a look that finds none of them saying anything is "unchanged"; a
// watch that could not be set up says "changed" every time, so that the
// caller walks the folders as it would without one.
#pragma once

#include <chrono>
#include <string>

namespace kelvara::platform::hidraw {

class ChangeWatch {
public:
    ChangeWatch(const std::string& devRoot, std::string classFolder);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // Reads what arrived since the last call, without waiting. True when
    // anything did, or when the device folder cannot be watched.
    bool Changed();

    // False when the device folder could not be watched: every look then
    // answers "changed".
    bool Watching() const { return inotify_ >= 0 && devWatch_ >= 0; }

private:
    // Each reads its descriptor empty; true when anything of interest was
    // read, or the read failed.
    bool DrainFolders();
    bool DrainUevents();

    std::string classFolder_;
    int inotify_ = -1;
    int devWatch_ = -1;
    int classWatch_ = -1;
    int uevents_ = -1;
};

} // namespace kelvara::platform::hidraw

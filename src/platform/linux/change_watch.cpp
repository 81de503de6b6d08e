#include "platform/linux/change_watch.h"

#include <linux/netlink.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace kelvara::platform::hidraw {

namespace {

constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The kernel's uevent broadcast (group 1), read by anyone; null when the
// socket cannot be had (a namespace without it, a sandbox).
int OpenUevents()
{
    const int fd =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ChangeWatch::ChangeWatch(const std::string& devRoot, std::string classFolder)
    : classFolder_(std::move(classFolder))
{
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0)
        return;
    devWatch_ = ::inotify_add_watch(inotify_, devRoot.c_str(), kFolderEvents);
    classWatch_ = ::inotify_add_watch(inotify_, classFolder_.c_str(), kFolderEvents);
    uevents_ = OpenUevents();
}

ChangeWatch::~ChangeWatch()
{
    if (uevents_ >= 0)
        ::close(uevents_);
    if (inotify_ >= 0)
        ::close(inotify_);
}

bool ChangeWatch::DrainFolders()
{
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return any;
        if (got <= 0)
            return true; // a failed read cannot vouch for anything
        any = true;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The device folder itself went: nothing watches it any more.
            if (event.wd == devWatch_ && (event.mask & IN_IGNORED) != 0)
                devWatch_ = -1;
            if (event.wd == classWatch_ && (event.mask & IN_IGNORED) != 0)
                classWatch_ = -1;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

bool ChangeWatch::DrainUevents()
{
    bool any = false;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(uevents_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return any;
        if (got < 0)
            return true; // ENOBUFS: some were lost, any of them could be ours
        // "add@/devices/.../hidraw/hidraw3", then NUL-separated KEY=value
        // lines; only the hidraw class's are of interest.
        static constexpr char kClass[] = "/hidraw/";
        const std::string_view message(buffer, static_cast<std::size_t>(got));
        if (message.find(kClass) != std::string_view::npos)
            any = true;
    }
}

bool ChangeWatch::Changed()
{
    if (!Watching())
        return true;
    // Both read, so that neither keeps old news for the next look.
    const bool folders = DrainFolders();
    const bool kernel = uevents_ >= 0 && DrainUevents();
    // The class folder appears with the first node ever made (and a folder
    // that went may come back): until it is watched, every look is a change.
    bool unwatched = false;
    if (classWatch_ < 0) {
        classWatch_ = ::inotify_add_watch(inotify_, classFolder_.c_str(), kFolderEvents);
        unwatched = true;
    }
    return folders || kernel || unwatched || !Watching();
}

} // namespace kelvara::platform::hidraw

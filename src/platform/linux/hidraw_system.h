// The HID system of Linux: the collections of the hidraw nodes that sysfs
// lists, under device interface paths of the Windows form.
//
// The channels of one node share one open file of it (NodeFile): each
// report is read once and handed to its collection's channel.
//
// Exclusive and shared opens: Linux has no share modes on device nodes, so
// the node's file takes an advisory open-file-description lock on one byte
// of the node, at the offset of a collection's index, while the collection
// has channels: a write lock for an exclusive open, a read lock for a shared
// one, never waiting. Locks on different collections of one node do not
// meet, as share modes on Windows apply to one collection; other programs
// are kept out only if they lock the same way. Within the process the file
// keeps the same rules between its channels.
#pragma once

#include "platform/linux/change_watch.h"
#include "platform/linux/node_file.h"
#include "platform/linux/sysfs_node.h"

#include <kelvara/platform.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::platform::hidraw {

// Why a collection could not be opened for I/O. Only the tool and the tests
// ask; the library's own results stay plain failures.
enum class OpenError {
    Gone,             // no such device now, or it changed while being opened
    PermissionDenied, // the node's mode keeps this user out
    Busy,             // held exclusively elsewhere, or the kernel refuses a second open
    Other,
};

struct OpenFailure {
    std::string node; // "/dev/hidraw3"
    OpenError error = OpenError::Other;
    int systemError = 0; // errno of the failed call, 0 when none
};

// What the system knows of a present node without opening it.
struct NodeDescription {
    std::string node; // "/dev/hidraw3"
    std::optional<std::u16string> manufacturer;
    std::optional<std::u16string> product;
    std::optional<std::u16string> serialNumber;
};

// "permission denied", "busy", "gone", or the system's text for errno.
std::string OpenErrorText(const OpenFailure& failure);

// How long listings go on walking the class folder after a change, and the
// longest they go without a walk.
struct ListingTimes {
    std::chrono::milliseconds settle{500};
    std::chrono::milliseconds walkAtLeastEvery{5000};
};

class HidrawSystem final : public HidSystem {
public:
    // sysRoot and devRoot stand for /sys and /dev.
    HidrawSystem(std::string sysRoot, std::string devRoot, ListingTimes times = {});

    bool ListPaths(std::vector<std::string>& paths) override;
    std::unique_ptr<HidQuery> OpenQuery(const std::string& path) override;
    std::shared_ptr<HidChannel> OpenChannel(const std::string& path, bool shared) override;
    bool ListingUnchanged() override;

    // Nodes read and parsed so far. A pass over nodes that did not change
    // reads none: it only checks that each is still the same device.
    std::uint64_t NodeReads() const { return nodeReads_.load(std::memory_order_relaxed); }
    // Listings that walked the class folder. A listing while the kernel
    // tells of no change (ChangeWatch) gives the last walk's paths instead;
    // the folder is walked all the same for a while after a change, as
    // /dev and sysfs change at slightly different moments, and at least
    // every 5 seconds, in case a change went untold (a held controller whose
    // device goes is noticed by its reads in any case).
    std::uint64_t Walks() const { return walks_.load(std::memory_order_relaxed); }

    // Why the last OpenChannel of `path` failed; nullopt when it succeeded,
    // or none was tried since the node was last listed.
    std::optional<OpenFailure> LastOpenFailure(const std::string& path) const;

    // The node behind a collection path, as the last listing or open saw
    // it; nullopt for a path that names no known node.
    std::optional<NodeDescription> Describe(const std::string& path) const;

private:
    struct KnownNode {
        HidrawNode node;
        std::vector<std::string> paths; // one per collection, in order
    };
    using KnownNodePtr = std::shared_ptr<const KnownNode>;
    struct Resolved {
        KnownNodePtr known;
        std::size_t collection = 0;
    };

    // The node as it is now: `known` when it is still the same device, else
    // read afresh; null when it is gone or cannot be read.
    // `trusted`: nothing has changed since the last walk saw `known`.
    KnownNodePtr Current(const std::string& name, const KnownNodePtr& known, bool trusted = false);
    bool WalkNodes(std::vector<std::string>& paths);
    // Whether a listing now must walk the folders; the caller holds listMutex_.
    bool WalkDueLocked(std::chrono::steady_clock::time_point now);
    KnownNodePtr Lookup(const std::string& name) const;
    std::optional<Resolved> Resolve(const std::string& path);
    std::shared_ptr<HidChannel> Fail(const std::string& path, OpenFailure failure);
    std::string NodePath(const std::string& name) const { return devRoot_ + "/" + name; }

    // The node's shared file while a channel of it is open; a new one for
    // a node that now stands for another device.
    std::shared_ptr<NodeFile> FileFor(const HidrawNode& node, OpenFailure& failure);

    SysfsTree sysfs_;
    std::string devRoot_;
    std::atomic<std::uint64_t> nodeReads_{0};
    std::atomic<std::uint64_t> walks_{0};

    // Held across a listing, never by anything a listing waits for.
    std::mutex listMutex_;
    const ListingTimes times_;
    ChangeWatch watch_;
    bool walked_ = false;
    bool changePending_ = false; // told of a change no walk has seen yet
    std::chrono::steady_clock::time_point lastChange_{};
    std::chrono::steady_clock::time_point lastWalk_{};
    std::vector<std::string> walkedPaths_;
    // The last listing found nothing changed since the walk before it.
    std::atomic<bool> quiet_{false};

    // Held only to swap entries, never across file access.
    mutable std::mutex mutex_;
    std::map<std::string, KnownNodePtr> known_;
    // By collection path; only for nodes in known_.
    std::map<std::string, OpenFailure> failures_;
    struct OpenFile {
        NodeIdentity identity;
        std::weak_ptr<NodeFile> file;
    };
    std::mutex filesMutex_; // held across the open of a node's file
    std::map<std::string, OpenFile> files_;
};

} // namespace kelvara::platform::hidraw

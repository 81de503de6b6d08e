/*
 * Lists hidraw nodes as collection paths and opens those paths for queries or I/O. A listing walks
 * sysfs or repeats the last walk's paths, and a walk leaves the nodes it saw in known_. Resolve
 * turns a path back into such a node, reading it again if its identity has changed. Queries answer
 * from that stored node, while OpenChannel takes a place on the node's shared file. listMutex_
 * guards the listing state, filesMutex_ the open files, and mutex_ the known nodes and failures.
 * Nodes are held as pointers to const, so a caller keeps its snapshot when the map entry is
 * replaced.
 */
#include "platform/linux/hidraw_system.h"

#include "platform/linux/hidraw_channel.h"
#include "platform/linux/hidraw_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvara::platform::hidraw {

namespace {

// Answers from copies made at the time of OpenQuery, so it needs no open node and goes on
// answering after the node is gone.
class HidrawQuery final : public HidQuery {
public:
    HidrawQuery(HidAttributes attributes, HidCaps caps, std::vector<std::uint8_t> descriptor)
        : attributes_(attributes), caps_(caps), descriptor_(std::move(descriptor))
    {
    }
    bool GetAttributes(HidAttributes& out) override
    {
        out = attributes_;
        return true;
    }
    bool GetCaps(HidCaps& out) override
    {
        out = caps_;
        return true;
    }
    bool GetReportDescriptor(std::vector<std::uint8_t>& out) override
    {
        out = descriptor_;
        return !out.empty();
    }

private:
    HidAttributes attributes_;
    HidCaps caps_;
    std::vector<std::uint8_t> descriptor_;
};

std::vector<std::string> PathsOf(const HidrawNode& node)
{
    PathParts parts;
    parts.vendorId = node.attributes.vendorId;
    parts.productId = node.attributes.productId;
    parts.interfaceNumber = node.interfaceNumber;
    parts.collectionCount = node.descriptor.collections.size();
    parts.nodeNumber = node.number;
    parts.sequence = node.sequence;
    std::vector<std::string> paths;
    paths.reserve(parts.collectionCount);
    for (std::size_t i = 0; i < parts.collectionCount; ++i)
        paths.push_back(CollectionPath(parts, i));
    return paths;
}

// The index must be below collections.size(); Resolve has checked it against the paths, of which
// PathsOf makes one per collection.
ChannelFormat FormatOf(const HidrawNode& node, std::size_t collection)
{
    const TopLevelCollection& top = node.descriptor.collections[collection];
    ChannelFormat format;
    format.numbered = node.descriptor.numbered;
    format.inputReportLength = top.caps.inputReportLength;
    format.inputIds = top.inputIds;
    return format;
}

DeviceStrings StringsOf(const HidrawNode& node)
{
    return DeviceStrings{node.manufacturer, node.product, node.serialNumber};
}

OpenError ErrorOfOpen(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return OpenError::PermissionDenied;
    case EBUSY:
        return OpenError::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenError::Gone;
    default:
        return OpenError::Other;
    }
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is the
// name; "/dev/hidraw3" gives "hidraw3".
std::string NodeNameOf(const std::string& devicePath)
{
    return devicePath.substr(devicePath.find_last_of('/') + 1);
}

} // namespace

std::string OpenErrorText(const OpenFailure& failure)
{
    switch (failure.error) {
    case OpenError::Gone:
        return "gone";
    case OpenError::PermissionDenied:
        return "permission denied";
    case OpenError::Busy:
        return "busy";
    case OpenError::Other:
        break;
    }
    // Only Other gets here; a file that could not be set up has no errno and reads "failed".
    return failure.systemError != 0 ? std::strerror(failure.systemError) : "failed";
}

// sysRoot is copied into sysfs_ because watch_ still needs it; devRoot_ is declared before watch_
// and so is already filled when watch_ reads it.
HidrawSystem::HidrawSystem(std::string sysRoot, std::string devRoot, ListingTimes times)
    : sysfs_(sysRoot), devRoot_(std::move(devRoot)), times_(times),
      watch_(devRoot_, sysRoot + "/class/hidraw")
{
}

HidrawSystem::KnownNodePtr HidrawSystem::Lookup(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = known_.find(name);
    return it == known_.end() ? nullptr : it->second;
}

HidrawSystem::KnownNodePtr HidrawSystem::Current(const std::string& name, const KnownNodePtr& known,
                                                 bool trusted)
{
    if (known && trusted)
        return known;
    // Comparing the identity alone spares a full read and parse of an unchanged node. Returning
    // the same pointer then also tells Resolve that nothing needs storing.
    const std::optional<NodeIdentity> identity = sysfs_.Identity(name);
    if (!identity)
        return nullptr;
    if (known && known->node.identity == *identity)
        return known;
    nodeReads_.fetch_add(1, std::memory_order_relaxed);
    std::optional<HidrawNode> node = sysfs_.ReadNode(name);
    if (!node)
        return nullptr;
    auto fresh = std::make_shared<KnownNode>();
    fresh->paths = PathsOf(*node);
    fresh->node = std::move(*node);
    return fresh;
}

// With the default times, a change at 0 ms makes listings walk until 500 ms; after a last walk at
// 480 ms, the next one without another change is due at 5480 ms.
bool HidrawSystem::WalkDueLocked(std::chrono::steady_clock::time_point now)
{
    // The flag stays set until ListPaths clears it, so a change first noticed by ListingUnchanged
    // still makes the next listing walk.
    if (watch_.Changed()) {
        lastChange_ = now;
        changePending_ = true;
    }
    // After a change the folders are walked for a while, so that a node
    // whose /dev entry and sysfs folder change at different moments (the
    // entry goes first) is seen as it ends up.
    return changePending_ || !walked_ || now - lastChange_ < times_.settle ||
           now - lastWalk_ >= times_.walkAtLeastEvery;
}

bool HidrawSystem::ListingUnchanged()
{
    const std::lock_guard<std::mutex> listing(listMutex_);
    return !WalkDueLocked(std::chrono::steady_clock::now());
}

bool HidrawSystem::ListPaths(std::vector<std::string>& paths)
{
    const std::lock_guard<std::mutex> listing(listMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!WalkDueLocked(now)) {
        paths = walkedPaths_;
        // quiet_ lets Resolve trust known_ without asking sysfs; it is set only by a listing that
        // skipped the walk and is cleared before the next walk starts.
        quiet_.store(true, std::memory_order_release);
        return true;
    }
    quiet_.store(false, std::memory_order_release);
    changePending_ = false;
    if (!WalkNodes(paths))
        return false;
    walkedPaths_ = paths;
    walked_ = true;
    lastWalk_ = now;
    return true;
}

bool HidrawSystem::WalkNodes(std::vector<std::string>& paths)
{
    walks_.fetch_add(1, std::memory_order_relaxed);
    paths.clear();
    const std::optional<std::vector<std::string>> names = sysfs_.ListNodes();
    if (!names)
        return false;
    std::map<std::string, KnownNodePtr> before;
    {
        // Copied so that the sysfs reads below run without mutex_, and opens or lookups need not
        // wait for them.
        std::lock_guard<std::mutex> lock(mutex_);
        before = known_;
    }
    std::map<std::string, KnownNodePtr> now;
    for (const std::string& name : *names) {
        const auto it = before.find(name);
        KnownNodePtr current = Current(name, it == before.end() ? nullptr : it->second);
        if (!current)
            continue;
        paths.insert(paths.end(), current->paths.begin(), current->paths.end());
        now.emplace(name, std::move(current));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    known_ = std::move(now);
    // known_ must be replaced first: a failure is kept only while its node is in the new map, so
    // reasons for vanished nodes do not pile up.
    std::erase_if(failures_, [this](const auto& entry) {
        return known_.count(NodeNameOf(entry.second.node)) == 0;
    });
    return true;
}

std::optional<HidrawSystem::Resolved> HidrawSystem::Resolve(const std::string& path)
{
    const std::optional<CollectionAddress> address = ParseCollectionPath(path);
    if (!address)
        return std::nullopt;
    const std::string name = "hidraw" + std::to_string(address->nodeNumber);
    const KnownNodePtr known = Lookup(name);
    // Between two listings that found nothing changed, the last walk's
    // node stands; an open checks the node's identity again all the same.
    KnownNodePtr current = Current(name, known, quiet_.load(std::memory_order_acquire));
    if (!current)
        return std::nullopt;
    // A fresh node is stored so that Describe and the next Resolve find it without waiting for a
    // listing.
    if (current != known) {
        std::lock_guard<std::mutex> lock(mutex_);
        known_[name] = current;
    }
    // The path must name this very device: a node that now stands for
    // another device does not answer to the old device's paths.
    if (address->collection >= current->paths.size() || current->paths[address->collection] != path)
        return std::nullopt;
    return Resolved{std::move(current), address->collection};
}

std::unique_ptr<HidQuery> HidrawSystem::OpenQuery(const std::string& path)
{
    const std::optional<Resolved> resolved = Resolve(path);
    if (!resolved)
        return nullptr;
    const HidrawNode& node = resolved->known->node;
    return std::make_unique<HidrawQuery>(node.attributes,
                                         node.descriptor.collections[resolved->collection].caps,
                                         node.descriptorBytes);
}

std::shared_ptr<HidChannel> HidrawSystem::Fail(const std::string& path, OpenFailure failure)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (known_.count(NodeNameOf(failure.node)) != 0)
        failures_[path] = std::move(failure);
    return nullptr;
}

std::shared_ptr<NodeFile> HidrawSystem::FileFor(const HidrawNode& node, OpenFailure& failure)
{
    // Held to the end, so that two simultaneous opens of one node end up with one file instead of
    // each opening their own.
    std::lock_guard<std::mutex> lock(filesMutex_);
    OpenFile& entry = files_[node.name];
    std::shared_ptr<NodeFile> file = entry.file.lock();
    // The entry holds only a weak pointer and does not keep the file alive. An expired, closed or
    // differently identified file is not used again; the entry is overwritten once a new one is
    // made.
    if (file && entry.identity == node.identity && !file->Closed())
        return file;
    const std::string nodePath = NodePath(node.name);
    const int fd = ::open(nodePath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        failure = {nodePath, ErrorOfOpen(error), error};
        return nullptr;
    }
    // Checked again after the open: the node might have gone and been given
    // to another device in between.
    if (sysfs_.Identity(node.name) != node.identity) {
        ::close(fd);
        failure = {nodePath, OpenError::Gone, 0};
        return nullptr;
    }
    // One buffer serves the reports of all collections, so the longest length counts: lengths 9
    // and 65 give 65. Starting at 1 keeps it non-empty for a device without input reports.
    std::size_t longest = 1;
    for (const TopLevelCollection& collection : node.descriptor.collections)
        longest = std::max<std::size_t>(longest, collection.caps.inputReportLength);
    file = NodeFile::Create(fd, node.descriptor.numbered, longest, /*lockCollections=*/true);
    // Create has taken over fd and closes it itself when it fails.
    if (!file) {
        failure = {nodePath, OpenError::Other, 0};
        return nullptr;
    }
    entry = OpenFile{node.identity, file};
    return file;
}

std::shared_ptr<HidChannel> HidrawSystem::OpenChannel(const std::string& path, bool shared)
{
    const std::optional<Resolved> resolved = Resolve(path);
    if (!resolved) {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.erase(path);
        return nullptr;
    }
    const HidrawNode& node = resolved->known->node;
    // A file closed by its last channel just now refuses places: open anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        OpenFailure failure;
        // On the second pass FileFor finds the old file closed and opens a new one.
        const std::shared_ptr<NodeFile> file = FileFor(node, failure);
        if (!file)
            return Fail(path, std::move(failure));
        if (auto channel =
                HidrawChannel::Join(file, resolved->collection, shared,
                                    FormatOf(node, resolved->collection), StringsOf(node))) {
            std::lock_guard<std::mutex> lock(mutex_);
            failures_.erase(path);
            return channel;
        }
        // The collection is held exclusively, here or by another program.
        if (!file->Closed())
            return Fail(path, {NodePath(node.name), OpenError::Busy, EWOULDBLOCK});
    }
    // Both attempts met a file that closed before a place was taken.
    return Fail(path, {NodePath(node.name), OpenError::Gone, 0});
}

std::optional<OpenFailure> HidrawSystem::LastOpenFailure(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = failures_.find(path);
    if (it == failures_.end())
        return std::nullopt;
    return it->second;
}

// Uses only what is already known and does not ask sysfs, so the answer can be older than the
// device now present. The whole-path comparison rejects a path whose sequence number differs from
// the known node's.
std::optional<NodeDescription> HidrawSystem::Describe(const std::string& path) const
{
    const std::optional<CollectionAddress> address = ParseCollectionPath(path);
    if (!address)
        return std::nullopt;
    const std::string name = "hidraw" + std::to_string(address->nodeNumber);
    const KnownNodePtr known = Lookup(name);
    if (!known || address->collection >= known->paths.size() ||
        known->paths[address->collection] != path)
        return std::nullopt;
    const HidrawNode& node = known->node;
    return NodeDescription{NodePath(node.name), node.manufacturer, node.product, node.serialNumber};
}

} // namespace kelvara::platform::hidraw

/*
 * Decides from sysfs whether a hidraw node is a touch controller. HidrawNodeName first reduces the
 * argument to a plain node name. ClassifyHidrawNode then takes such a name, reads the node's
 * descriptor and wraps it in NodeCollections, a HidSystem that lets ClassifyGroup query the
 * collections by path. Both functions resolve symbolic links before they compare a path with the
 * root.
 */
#include "controller_node.h"

#include "discovery/enumeration.h"
#include "platform/linux/hidraw_paths.h"
#include "platform/linux/sysfs_node.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace kelvara::udev {

namespace {

namespace hidraw = platform::hidraw;

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// Given a null buffer, realpath allocates the result, so it must be released with free. Nothing
// comes back when the path doesn't exist or can't be resolved.
std::optional<std::string> RealPath(const std::string& path)
{
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// Both paths must already be resolved. The character after the prefix must be a slash: /system/x
// starts with /sys but isn't inside it. A folder isn't inside itself, and "/" needs its own case
// because its slash is already part of the prefix.
bool IsInside(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder == "/" || path[folder.size()] == '/');
}

// The collections of one node, answering queries from its descriptor: what
// the enumeration would see of it, without opening the node.
class NodeCollections final : public platform::HidSystem {
public:
    explicit NodeCollections(hidraw::HidrawNode node) : node_(std::move(node))
    {
        hidraw::PathParts parts;
        parts.vendorId = node_.attributes.vendorId;
        parts.productId = node_.attributes.productId;
        parts.interfaceNumber = node_.interfaceNumber;
        parts.collectionCount = node_.descriptor.collections.size();
        parts.nodeNumber = node_.number;
        parts.sequence = node_.sequence;
        // paths_[i] names collection i; OpenQuery relies on this shared index to find the caps
        // that belong to a path.
        for (std::size_t i = 0; i < parts.collectionCount; ++i)
            paths_.push_back(hidraw::CollectionPath(parts, i));
    }

    const std::vector<std::string>& Paths() const { return paths_; }

    bool ListPaths(std::vector<std::string>& paths) override
    {
        paths = paths_;
        return true;
    }

    std::unique_ptr<platform::HidQuery> OpenQuery(const std::string& path) override
    {
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            if (paths_[i] == path)
                return std::make_unique<Query>(node_.attributes,
                                               node_.descriptor.collections[i].caps);
        }
        return nullptr;
    }

    std::shared_ptr<platform::HidChannel> OpenChannel(const std::string&, bool) override
    {
        return nullptr;
    }

private:
    class Query final : public platform::HidQuery {
    public:
        Query(platform::HidAttributes attributes, platform::HidCaps caps)
            : attributes_(attributes), caps_(caps)
        {
        }
        bool GetAttributes(platform::HidAttributes& out) override
        {
            out = attributes_;
            return true;
        }
        bool GetCaps(platform::HidCaps& out) override
        {
            out = caps_;
            return true;
        }

    private:
        platform::HidAttributes attributes_;
        platform::HidCaps caps_;
    };

    hidraw::HidrawNode node_;
    std::vector<std::string> paths_;
};

} // namespace

std::optional<std::string> HidrawNodeName(const std::string& sysRoot, std::string_view argument)
{
    // An embedded NUL would cut the path short at c_str(), so the path resolved would differ from
    // the one given.
    if (argument.empty() || argument.size() >= PATH_MAX ||
        argument.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::size_t slash = argument.find_last_of('/');
    const std::string name(slash == std::string_view::npos ? argument : argument.substr(slash + 1));
    if (!hidraw::HidrawNumber(name))
        return std::nullopt;
    // A bare name is returned without checking that the node exists; ClassifyHidrawNode answers
    // Unreadable when it doesn't.
    if (slash == std::string_view::npos)
        return name;
    // Entries under class/hidraw are ordinarily symbolic links into the devices tree, so both
    // sides are resolved before they are compared.
    const std::optional<std::string> root = RealPath(sysRoot);
    const std::optional<std::string> given = RealPath(std::string(argument));
    const std::optional<std::string> expected = RealPath(sysRoot + "/class/hidraw/" + name);
    if (!root || !given || !expected || *given != *expected || !IsInside(*given, *root))
        return std::nullopt;
    return name;
}

NodeVerdict ClassifyHidrawNode(const std::string& sysRoot, const std::string& name)
{
    // The node's HID device folder must lie inside the tree too: its
    // descriptor is read from there.
    const std::optional<std::string> root = RealPath(sysRoot);
    const std::optional<std::string> device =
        RealPath(sysRoot + "/class/hidraw/" + name + "/device");
    if (!root || !device || !IsInside(*device, *root))
        return NodeVerdict::Unreadable;
    std::optional<hidraw::HidrawNode> node = hidraw::SysfsTree(sysRoot).ReadNode(name);
    if (!node)
        return NodeVerdict::Unreadable;
    NodeCollections collections(std::move(*node));
    // Fewer than two collections settle the verdict here, without asking ClassifyGroup.
    if (collections.Paths().size() < 2)
        return NodeVerdict::NotController;
    const InterfaceGroup group = ClassifyGroup(collections, collections.Paths());
    return IsController(group) ? NodeVerdict::Controller : NodeVerdict::NotController;
}

} // namespace kelvara::udev

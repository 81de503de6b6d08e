// A HID system in front of another that keeps the reports crossing it.
#include <kelvara/sim/recording.h>

#include "platform/interface_path.h"
#include "platform/sim/utf_text.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace kelvara::sim {

namespace {

using Clock = std::chrono::steady_clock;

// What queries told of one collection.
struct CollectionFacts {
    // Stays false when the query could not be opened or did not give both attributes and caps;
    // Learn may then ask again.
    bool known = false;
    platform::HidAttributes attributes;
    platform::HidCaps caps;
    std::vector<std::uint8_t> descriptor;
};

struct DeviceStringsSeen {
    // Tells that the strings were asked for, not that the device had them.
    bool known = false;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
};

// Paths the recorder remembers facts of; more are passed on unrecorded.
constexpr std::size_t kMostPaths = 1024;

} // namespace

// Shared by the recorder and the channels it hands out, so a channel can go on recording after the
// recorder itself is gone. The mutex guards the members below it; those above are set while the
// recorder is constructed and only read afterwards.
struct TrafficRecorder::State {
    std::shared_ptr<platform::HidSystem> inner;
    std::size_t maxReports;
    Clock::time_point start = Clock::now();

    mutable std::mutex mutex;
    std::vector<std::string> listed; // the last listing
    std::map<std::string, CollectionFacts> facts;
    std::map<std::string, DeviceStringsSeen> strings; // by group key
    struct Kept {
        std::string path;
        std::uint64_t microseconds;
        RecordedDirection direction;
        Report report;
        bool withdrawn = false; // a write that failed after it was kept
    };
    // Only grows, up to maxReports: the index that Keep returns must stay good until Withdraw uses
    // it.
    std::vector<Kept> kept;
    std::size_t withdrawnCount = 0;
    std::size_t dropped = 0;

    // No index into kept can have this value, so Withdraw passes over it without a special case.
    static constexpr std::size_t kNotKept = static_cast<std::size_t>(-1);

    // Where the report was kept, kNotKept when it was dropped.
    std::size_t Keep(const std::string& path, RecordedDirection direction,
                     const std::uint8_t* bytes, std::size_t size)
    {
        // Longer reports are cut to the limit, not refused.
        size = std::min(size, kMaxRecordedReport);
        std::lock_guard<std::mutex> lock(mutex);
        // Taken under the lock, so that the reports' times come in order.
        const auto now =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        // Once full, the earlier reports stay and new ones are dropped. Withdrawn reports still
        // take up room here.
        if (kept.size() >= maxReports) {
            ++dropped;
            return kNotKept;
        }
        kept.push_back({path, static_cast<std::uint64_t>(now.count()), direction,
                        Report(bytes, bytes + size)});
        return kept.size() - 1;
    }

    // Marks the entry instead of erasing it, as erasing would shift the indexes that other writes
    // in progress hold. The flag is tested first so that one entry is not counted twice.
    void Withdraw(std::size_t at)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (at < kept.size() && !kept[at].withdrawn) {
            kept[at].withdrawn = true;
            ++withdrawnCount;
        }
    }

    // Asks the wrapped system once per path; called without the lock.
    void Learn(const std::string& path)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A path whose query failed earlier is tried again, but at the limit nothing more is
            // asked, even for a path that already has an entry.
            auto found = facts.find(path);
            if ((found != facts.end() && found->second.known) || facts.size() >= kMostPaths)
                return;
        }
        CollectionFacts learned;
        // With the lock let go here, reports on other channels can be kept while the wrapped
        // system answers.
        if (auto query = inner->OpenQuery(path)) {
            learned.known =
                query->GetAttributes(learned.attributes) && query->GetCaps(learned.caps);
            // A missing or overlong descriptor leaves an empty one; the attributes and caps still
            // count as known.
            if (!query->GetReportDescriptor(learned.descriptor) ||
                learned.descriptor.size() > kMaxRecordedDescriptor)
                learned.descriptor.clear();
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Another thread may have learned the same path in the meantime, and a failed attempt here
        // must not overwrite what it found.
        if (learned.known || facts.find(path) == facts.end())
            facts[path] = std::move(learned);
    }

    void LearnStrings(const std::string& path, platform::HidChannel& channel)
    {
        // Strings belong to the device, so they are stored under its group key and not once for
        // each collection path.
        const std::string key(platform::interface_path::GroupKeyOf(path));
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (strings[key].known)
                return;
        }
        DeviceStringsSeen seen;
        // Set whatever the reads below give: a string that cannot be read stays empty and is not
        // asked for again.
        seen.known = true;
        auto read = [&](platform::HidString which, std::string& out) {
            std::u16string text;
            if (channel.GetString(which, text)) {
                out = Utf8FromUtf16(text);
                if (out.size() > kMaxRecordedText)
                    out.resize(kMaxRecordedText);
            }
        };
        read(platform::HidString::Manufacturer, seen.manufacturer);
        read(platform::HidString::Product, seen.product);
        read(platform::HidString::SerialNumber, seen.serialNumber);
        std::lock_guard<std::mutex> lock(mutex);
        strings[key] = std::move(seen);
    }
};

namespace {

// Passes each call on to the wrapped channel and keeps what Read and Write carry. Feature reports
// go through unrecorded.
class RecordingChannel final : public platform::HidChannel {
public:
    RecordingChannel(std::shared_ptr<TrafficRecorder::State> state, std::string path,
                     std::shared_ptr<platform::HidChannel> inner)
        : state_(std::move(state)), path_(std::move(path)), inner_(std::move(inner))
    {
    }

    int Read(std::uint8_t* buffer, int length, int timeoutMs) override
    {
        const int result = inner_->Read(buffer, length, timeoutMs);
        // A result of zero or less leaves nothing to keep. The size is capped at length so that no
        // more than the caller's buffer is copied.
        if (result > 0 && buffer != nullptr && length > 0)
            state_->Keep(path_, RecordedDirection::Input, buffer,
                         static_cast<std::size_t>(std::min(result, length)));
        return result;
    }
    bool LostBeforeLastRead() const override { return inner_->LostBeforeLastRead(); }
    int Write(const std::uint8_t* buffer, int length) override
    {
        // Kept before it goes on: a device that answers within the write
        // (the simulator's firmware does) has its answer read, and kept, by
        // another thread before the write returns, and a recording must
        // have the request before its answer.
        const std::size_t at = buffer != nullptr && length > 0
                                   ? state_->Keep(path_, RecordedDirection::Output, buffer,
                                                  static_cast<std::size_t>(length))
                                   : TrafficRecorder::State::kNotKept;
        const int result = inner_->Write(buffer, length);
        // Only a negative result takes the report back. When it was not kept in the first place,
        // this call does nothing.
        if (result < 0)
            state_->Withdraw(at);
        return result;
    }
    bool GetFeature(std::uint8_t* buffer, int length) override
    {
        return inner_->GetFeature(buffer, length);
    }
    bool SetFeature(const std::uint8_t* buffer, int length) override
    {
        return inner_->SetFeature(buffer, length);
    }
    bool GetString(platform::HidString which, std::u16string& out) override
    {
        return inner_->GetString(which, out);
    }
    void CancelReads() override { inner_->CancelReads(); }
    void Close() override { inner_->Close(); }

private:
    const std::shared_ptr<TrafficRecorder::State> state_;
    const std::string path_;
    const std::shared_ptr<platform::HidChannel> inner_;
};

} // namespace

TrafficRecorder::TrafficRecorder(std::shared_ptr<platform::HidSystem> inner, std::size_t maxReports)
    : state_(std::make_shared<State>())
{
    if (!inner)
        throw std::invalid_argument("TrafficRecorder needs a HID system to record");
    state_->inner = std::move(inner);
    // A larger wish is lowered to what a recording may hold. With zero, each report is counted as
    // dropped.
    state_->maxReports = std::min(maxReports, kMaxRecordedEvents);
}

TrafficRecorder::~TrafficRecorder() = default;

bool TrafficRecorder::ListPaths(std::vector<std::string>& paths)
{
    if (!state_->inner->ListPaths(paths))
        return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Compared first, so an unchanged listing costs no copy. A failed listing leaves the last good
    // one in place for Take.
    if (paths != state_->listed)
        state_->listed = paths;
    return true;
}

std::unique_ptr<platform::HidQuery> TrafficRecorder::OpenQuery(const std::string& path)
{
    // Nothing is learned here; facts are gathered when a channel is opened, and in Take.
    return state_->inner->OpenQuery(path);
}

std::shared_ptr<platform::HidChannel> TrafficRecorder::OpenChannel(const std::string& path,
                                                                   bool shared)
{
    auto channel = state_->inner->OpenChannel(path, shared);
    if (!channel)
        return nullptr;
    // Both calls come before the channel is moved into its wrapper, because LearnStrings reads
    // through it. No caller has the channel yet, so these questions cannot mix with its traffic.
    state_->Learn(path);
    state_->LearnStrings(path, *channel);
    return std::make_shared<RecordingChannel>(state_, path, std::move(channel));
}

std::size_t TrafficRecorder::ReportCount() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // With 10 entries of which 2 were withdrawn, this gives 8.
    return state_->kept.size() - state_->withdrawnCount;
}

std::size_t TrafficRecorder::DroppedCount() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->dropped;
}

// Picks the collections of the device that path belongs to, learns what is still unknown of them,
// then copies their reports. The kept reports stay where they are, so it can be called again while
// recording goes on. Throws RecordingError when no collection matches.
Recording TrafficRecorder::Take(const std::string& path) const
{
    const std::string_view key = platform::interface_path::GroupKeyOf(path);
    std::vector<std::string> members;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Without a group key only the very same path counts; comparing empty keys would lump all
        // such paths together as one device.
        for (const std::string& listed : state_->listed)
            if (key.empty() ? listed == path : platform::interface_path::GroupKeyOf(listed) == key)
                members.push_back(listed);
        // A device already gone keeps the collections it was recorded on.
        if (members.empty())
            for (const auto& [known, facts] : state_->facts)
                if (key.empty() ? known == path
                                : platform::interface_path::GroupKeyOf(known) == key)
                    members.push_back(known);
    }
    if (members.empty())
        throw RecordingError(0, "nothing was recorded of " + path);
    // Reports of the collections cut off here are skipped below, as their paths are no longer
    // among the members.
    if (members.size() > kMaxRecordedCollections)
        members.resize(kMaxRecordedCollections);
    // Learn takes the mutex itself, so it has to run between the two locked sections. This fills
    // in collections that were listed but not opened.
    for (const std::string& member : members)
        state_->Learn(member);

    Recording recording;
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const std::string& member : members) {
        // Where the path limit kept Learn from storing anything, this makes an entry of defaults.
        const CollectionFacts& facts = state_->facts[member];
        recording.collections.push_back({facts.caps, member.substr(0, kMaxRecordedText)});
        // The first known collection with a nonzero vendor or product id supplies the attributes
        // of the whole device; below, the first descriptor that is not empty is taken in the same
        // way.
        if (facts.known && recording.attributes.vendorId == 0 &&
            recording.attributes.productId == 0)
            recording.attributes = facts.attributes;
        if (recording.reportDescriptor.empty())
            recording.reportDescriptor = facts.descriptor;
    }
    const DeviceStringsSeen& seen = state_->strings[std::string(key)];
    recording.manufacturer = seen.manufacturer;
    recording.product = seen.product;
    recording.serialNumber = seen.serialNumber;
    std::uint64_t first = 0;
    bool any = false;
    for (const State::Kept& kept : state_->kept) {
        const auto member = std::find(members.begin(), members.end(), kept.path);
        if (member == members.end() || kept.withdrawn)
            continue;
        // Times count from the first report that is taken over: reports kept at 1500 and 1700
        // microseconds become 0 and 200.
        if (!any) {
            first = kept.microseconds;
            any = true;
        }
        // The collection number is the position in members, which is also the order in which
        // recording.collections was filled above.
        recording.events.push_back({kept.microseconds - first,
                                    static_cast<std::size_t>(member - members.begin()),
                                    kept.direction, kept.report});
    }
    return recording;
}

} // namespace kelvara::sim

// The simulated HID system on its own: paths, opens, reports and faults.
#include <kelvara/sim/hid_system.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelvara::sim {
namespace {

using platform::HidChannel;
using platform::kNoWait;
using platform::kReadFailed;
using platform::kReadTimedOut;
using platform::kWaitForever;

constexpr const char* kHidGuid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Builds as many identical collections as asked for, so tests differ just in their number. The ids
// and the interface number come back in a default path: 0xF0C4, 0xF0A5 and 1 become vid_f0c4,
// pid_f0a5 and mi_01.
DeviceDescription VendorDevice(int collections = 2)
{
    DeviceDescription description;
    description.attributes = {0xF0C4, 0xF0A5, 0x0203};
    description.interfaceNumber = 1;
    for (int i = 0; i < collections; ++i) {
        CollectionDescription collection;
        collection.caps = {0xFF00, 0, 64, 64, 0};
        description.collections.push_back(collection);
    }
    return description;
}

// The first byte is the tag a test looks for after a read; the second holds the size cut to eight
// bits, so 64 stores 64 and 10 stores 10. The size must be at least 1, because byte 0 is written
// without a check.
Report MakeReport(std::uint8_t first, std::size_t size = 64)
{
    Report report(size, 0);
    report[0] = first;
    if (size > 1)
        report[1] = static_cast<std::uint8_t>(size);
    return report;
}

class SimHidSystemTest : public ::testing::Test {
protected:
    // Opens by path and not through the collection object, so a removed device is refused even
    // while the test still holds its collection. Sharing is the default; a test of exclusive opens
    // passes false.
    std::shared_ptr<HidChannel> Open(const VirtualCollection& collection, bool shared = true)
    {
        return hid.OpenChannel(collection.Path(), shared);
    }

    SimulatedHidSystem hid;
};

TEST_F(SimHidSystemTest, DefaultPathsHaveTheWindowsForm)
{
    auto controller = hid.AddDevice(TouchControllerLayout());
    auto second = hid.AddDevice(TouchControllerLayout());
    auto keyboard = hid.AddDevice(VendorDevice(1));

    const std::string& col02 = controller->Collection(1).Path();
    EXPECT_EQ(col02.rfind("\\\\?\\hid#vid_f0c0&pid_7a01&mi_00&col02#7&", 0), 0u) << col02;
    EXPECT_EQ(col02.substr(col02.size() - std::string(kHidGuid).size()), kHidGuid);

    // All collections of one device share the instance part before the last
    // '&'; the last part is the 0-based collection index.
    const auto instanceOf = [](const std::string& path) {
        // The prefix up to and including "hid#" takes characters 0 to 7, so a search from 8 skips
        // the first '#' and finds the one that closes the id part. The instance runs from there to
        // the next '#'.
        const std::size_t start = path.find('#', 8) + 1;
        const std::size_t end = path.find('#', start);
        return path.substr(start, end - start);
    };
    const std::string instance = instanceOf(col02);
    EXPECT_EQ(instance.substr(instance.rfind('&')), "&0001");
    const std::string shared = instance.substr(0, instance.rfind('&'));
    for (std::size_t i = 0; i < controller->CollectionCount(); ++i) {
        const std::string other = instanceOf(controller->Collection(i).Path());
        EXPECT_EQ(other.substr(0, other.rfind('&')), shared);
    }
    // Both paths belong to collection 1 of the same layout, so neither the ids nor the index can
    // tell them apart. The difference has to lie in the part that the collections of one device
    // share.
    EXPECT_NE(instanceOf(second->Collection(1).Path()), instance);

    const std::string& single = keyboard->Collection(0).Path();
    EXPECT_EQ(single.rfind("\\\\?\\hid#vid_f0c4&pid_f0a5&mi_01#", 0), 0u) << single;
    EXPECT_EQ(single.find("&col"), std::string::npos);
}

TEST_F(SimHidSystemTest, GivenPathsAndInstanceIdsAreKept)
{
    DeviceDescription description = VendorDevice(2);
    // The given id replaces just the shared part. The collection index is still appended, which
    // gives 8&abc&1&0000 for collection 0.
    description.instanceId = "8&abc&1";
    description.collections[1].path = "custom-path";
    auto device = hid.AddDevice(description);
    EXPECT_NE(device->Collection(0).Path().find("&col01#8&abc&1&0000#"), std::string::npos);
    EXPECT_EQ(device->Collection(1).Path(), "custom-path");
    EXPECT_THROW(device->Collection(2), std::out_of_range);
}

TEST_F(SimHidSystemTest, ListsPathsInPlugOrderAndForgetsRemovedDevices)
{
    auto first = hid.AddDevice(VendorDevice(2));
    auto second = hid.AddDevice(VendorDevice(1));
    // Five old entries are more than the three real paths, so a list that was appended to, or
    // overwritten without being shortened, would fail the comparison.
    std::vector<std::string> paths{"stale", "entries", "are", "replaced", "entirely"};
    ASSERT_TRUE(hid.ListPaths(paths));
    EXPECT_EQ(paths,
              (std::vector<std::string>{first->Collection(0).Path(), first->Collection(1).Path(),
                                        second->Collection(0).Path()}));

    hid.RemoveDevice(first);
    hid.RemoveDevice(first); // a second removal is harmless
    ASSERT_TRUE(hid.ListPaths(paths));
    EXPECT_EQ(paths, std::vector<std::string>{second->Collection(0).Path()});

    hid.SetEnumerationFails(true);
    EXPECT_FALSE(hid.ListPaths(paths));
    hid.SetEnumerationFails(false);
    hid.RemoveAllDevices();
    ASSERT_TRUE(hid.ListPaths(paths));
    EXPECT_TRUE(paths.empty());
}

TEST_F(SimHidSystemTest, QueryOpensReadAttributesAndCapsWithFaults)
{
    auto device = hid.AddDevice(TouchControllerLayout(0x1111, 0x2222, 0x0333));
    VirtualCollection& feature = device->Collection(kFeatureCollection);

    // This one query stays open while the faults change, which shows that they act on queries
    // already open and not just on new ones.
    auto query = hid.OpenQuery(feature.Path());
    ASSERT_NE(query, nullptr);
    platform::HidAttributes attributes;
    platform::HidCaps caps;
    ASSERT_TRUE(query->GetAttributes(attributes));
    EXPECT_EQ(attributes.vendorId, 0x1111);
    EXPECT_EQ(attributes.productId, 0x2222);
    EXPECT_EQ(attributes.versionNumber, 0x0333);
    ASSERT_TRUE(query->GetCaps(caps));
    EXPECT_EQ(caps.usagePage, 0xFF00);
    EXPECT_EQ(caps.featureReportLength, 5);
    EXPECT_EQ(caps.inputReportLength, 7);

    // The first flag fails the attributes and the second the caps. A call sets both, so the next
    // one restores the attributes as it breaks the caps.
    feature.SetQueryFault(true, false);
    EXPECT_FALSE(query->GetAttributes(attributes));
    EXPECT_TRUE(query->GetCaps(caps));
    feature.SetQueryFault(false, true);
    EXPECT_TRUE(query->GetAttributes(attributes));
    EXPECT_FALSE(query->GetCaps(caps));

    // Held exclusively does not stop a query open, which asks for no access.
    feature.SetOpenFault(OpenFault::HeldExclusively);
    EXPECT_NE(hid.OpenQuery(feature.Path()), nullptr);
    feature.SetOpenFault(OpenFault::Gone);
    EXPECT_EQ(hid.OpenQuery(feature.Path()), nullptr);
    EXPECT_EQ(hid.OpenQuery("no such path"), nullptr);
    // Attempts are counted, not successes: the first open, the one under HeldExclusively, the one
    // under Gone and the one with an unknown path make 4. Query opens leave the I/O count at 0.
    EXPECT_EQ(hid.QueryOpenCount(), 4u);
    EXPECT_EQ(hid.IoOpenCount(), 0u);

    feature.SetOpenFault(OpenFault::None);
    hid.RemoveDevice(device);
    EXPECT_FALSE(query->GetCaps(caps)); // an open query of an unplugged device
}

struct ShareCase {
    const char* name;
    bool firstShared;
    bool secondShared;
    bool secondOpens;
};

class ShareModeTest : public SimHidSystemTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareModeTest, SecondOpenFollowsShareModes)
{
    const ShareCase& c = GetParam();
    auto device = hid.AddDevice(VendorDevice(1));
    VirtualCollection& collection = device->Collection(0);
    auto first = Open(collection, c.firstShared);
    ASSERT_NE(first, nullptr);
    auto second = Open(collection, c.secondShared);
    EXPECT_EQ(second != nullptr, c.secondOpens);
    EXPECT_EQ(collection.OpenChannelCount(), c.secondOpens ? 2 : 1);

    // Once the first is closed the collection is free for any open.
    first->Close();
    second.reset();
    EXPECT_EQ(collection.OpenChannelCount(), 0);
    // An exclusive open would be refused if a channel of either mode were left behind. The channel
    // it returns is a temporary, closed again at the end of the statement.
    EXPECT_NE(Open(collection, false), nullptr);
    // The two opens above and this last one make 3 in each case, because a refused open is counted
    // as well.
    EXPECT_EQ(hid.IoOpenCount(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ShareModeTest,
                         ::testing::Values(ShareCase{"SharedThenShared", true, true, true},
                                           ShareCase{"SharedThenExclusive", true, false, false},
                                           ShareCase{"ExclusiveThenShared", false, true, false},
                                           ShareCase{"ExclusiveThenExclusive", false, false,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimHidSystemTest, OpenFaultsRefuseIoOpens)
{
    auto device = hid.AddDevice(VendorDevice(1));
    VirtualCollection& collection = device->Collection(0);
    for (OpenFault fault : {OpenFault::Gone, OpenFault::HeldExclusively}) {
        collection.SetOpenFault(fault);
        EXPECT_EQ(Open(collection, true), nullptr);
        EXPECT_EQ(Open(collection, false), nullptr);
    }
    collection.SetOpenFault(OpenFault::None);
    EXPECT_NE(Open(collection), nullptr);
    // The test keeps its own pointer to the device, so the collection and its path stay usable
    // after the removal. The open fails because the system no longer knows the path.
    hid.RemoveDevice(device);
    EXPECT_EQ(Open(collection), nullptr);
}

TEST_F(SimHidSystemTest, EveryChannelGetsItsOwnCopyOfEachReport)
{
    auto device = hid.AddDevice(VendorDevice(1));
    VirtualCollection& collection = device->Collection(0);
    collection.InjectInput(MakeReport(0x01)); // nobody open: lost
    auto a = Open(collection);
    auto b = Open(collection);
    collection.InjectInput(MakeReport(0x02));
    collection.InjectInput(MakeReport(0x03, 10));

    // Channel a is drained before b is read. If the two shared one queue, b would find nothing and
    // time out at its first read.
    for (const auto& channel : {a, b}) {
        std::uint8_t buffer[64] = {};
        EXPECT_EQ(channel->Read(buffer, 64, kNoWait), 64);
        EXPECT_EQ(buffer[0], 0x02);
        EXPECT_EQ(channel->Read(buffer, 64, kNoWait), 10);
        EXPECT_EQ(buffer[0], 0x03);
        EXPECT_EQ(channel->Read(buffer, 64, kNoWait), kReadTimedOut);
    }
}

TEST_F(SimHidSystemTest, ReadCopiesWhatFitsAndReturnsTheReportLength)
{
    auto device = hid.AddDevice(VendorDevice(1));
    auto channel = Open(device->Collection(0));
    Report report = MakeReport(0x7E);
    report[63] = 0x55;
    device->Collection(0).InjectInput(report);

    // The buffer is eight bytes longer than the read is told. Filled with 0xAA, it would show a
    // write past byte 31 at index 32, where the report itself holds 0x00.
    std::uint8_t buffer[40];
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    // The result is 64 although 32 bytes are copied, so a caller can detect a cut report by
    // comparing it with the length passed. The other 32 bytes are gone: the next good read returns
    // the later, empty report.
    EXPECT_EQ(channel->Read(buffer, 32, kWaitForever), 64);
    EXPECT_EQ(buffer[0], 0x7E);
    EXPECT_EQ(buffer[31], 0x00);
    EXPECT_EQ(buffer[32], 0xAA); // nothing past the given length

    EXPECT_EQ(channel->Read(nullptr, 64, kNoWait), kReadFailed);
    EXPECT_EQ(channel->Read(buffer, -1, kNoWait), kReadFailed);

    // An empty report reads as no bytes and leaves the buffer alone.
    device->Collection(0).InjectInput(Report{});
    EXPECT_EQ(channel->Read(buffer, 32, kNoWait), 0);
    EXPECT_EQ(buffer[0], 0x7E);
}

TEST_F(SimHidSystemTest, ReadWaitsAtMostItsLimit)
{
    auto device = hid.AddDevice(VendorDevice(1));
    auto channel = Open(device->Collection(0));
    std::uint8_t buffer[64];
    // Taken before the read, so the whole wait is measured, and on a clock that does not jump.
    // There is just a lower limit, as an upper one would depend on how busy the machine is.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel->Read(buffer, 64, 30), kReadTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    // A report arriving during the wait ends it.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        device->Collection(0).InjectInput(MakeReport(0x42));
    });
    EXPECT_EQ(channel->Read(buffer, 64, 5000), 64);
    EXPECT_EQ(buffer[0], 0x42);
    sender.join();
}

TEST_F(SimHidSystemTest, ChannelBufferDropsTheNewestBeyondItsBound)
{
    auto device = hid.AddDevice(VendorDevice(1));
    auto channel = Open(device->Collection(0));
    // The tag wraps at 256, so reports 256 to 299 carry 0 to 43. Receiving 256 reports with 255 as
    // the last means that these 44 were dropped; dropping the oldest instead would leave 43 as the
    // last.
    for (int i = 0; i < 300; ++i)
        device->Collection(0).InjectInput(MakeReport(static_cast<std::uint8_t>(i)));

    std::uint8_t buffer[64];
    int received = 0;
    std::uint8_t last = 0;
    while (channel->Read(buffer, 64, kNoWait) == 64) {
        last = buffer[0];
        ++received;
    }
    EXPECT_EQ(received, 256);
    EXPECT_EQ(last, 255);
}

enum class Ender { Close, CancelReads, RemoveDevice };

struct EndCase {
    const char* name;
    Ender ender;
    // True just for CancelReads, which ends reading but leaves the channel open for writes.
    bool writesWork;
};

class WaitingReadTest : public SimHidSystemTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WaitingReadTest, EndsAWaitingReadAndLaterReads)
{
    const EndCase& c = GetParam();
    auto device = hid.AddDevice(VendorDevice(1));
    VirtualCollection& collection = device->Collection(0);
    auto channel = Open(collection);

    std::atomic<int> result{0};
    std::thread reader([&] {
        std::uint8_t buffer[64];
        result = channel->Read(buffer, 64, kWaitForever);
    });
    // Gives the reader time to start waiting. If it is late the outcome is the same, because a
    // read begun after the ending gets the same code, as the check further down shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    switch (c.ender) {
    case Ender::Close:
        channel->Close();
        break;
    case Ender::CancelReads:
        channel->CancelReads();
        break;
    case Ender::RemoveDevice:
        hid.RemoveDevice(device);
        break;
    }
    reader.join();
    // Only the unplugging says the device is gone.
    const int ended = c.ender == Ender::RemoveDevice ? platform::kReadGone : kReadFailed;
    EXPECT_EQ(result, ended);

    // The ending is lasting: a report injected afterwards is not handed out, and the next read
    // repeats the code instead of returning 64.
    collection.InjectInput(MakeReport(1));
    std::uint8_t buffer[64];
    EXPECT_EQ(channel->Read(buffer, 64, kNoWait), ended);
    EXPECT_EQ(channel->Write(buffer, 64), c.writesWork ? 64 : -1);
}

INSTANTIATE_TEST_SUITE_P(Enders, WaitingReadTest,
                         ::testing::Values(EndCase{"Close", Ender::Close, false},
                                           EndCase{"CancelReads", Ender::CancelReads, true},
                                           EndCase{"RemoveDevice", Ender::RemoveDevice, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimHidSystemTest, ReadFaults)
{
    auto device = hid.AddDevice(VendorDevice(1));
    VirtualCollection& collection = device->Collection(0);
    auto channel = Open(collection);
    std::uint8_t buffer[64];

    // Queued before the fault is set, so the report can show that a failed read consumes nothing:
    // the shortened read below still finds 0x10.
    collection.InjectInput(MakeReport(0x10));
    collection.FailNextReads(1);
    EXPECT_EQ(channel->Read(buffer, 64, kWaitForever), kReadFailed); // does not wait
    collection.ShortenNextReads(1);
    EXPECT_EQ(channel->Read(buffer, 64, kNoWait), 32); // the queued report, halved
    EXPECT_EQ(buffer[0], 0x10);

    collection.SetReadsHang(true);
    // The report arrives while reads hang, so it is queued but held back, and the timed read runs
    // out after 10 ms in spite of it.
    collection.InjectInput(MakeReport(0x11));
    EXPECT_EQ(channel->Read(buffer, 64, 10), kReadTimedOut);
    std::atomic<int> result{0};
    std::thread reader([&] {
        std::uint8_t own[64];
        result = channel->Read(own, 64, kWaitForever);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result, 0);
    collection.SetReadsHang(false); // the held report comes through
    reader.join();
    EXPECT_EQ(result, 64);
}

TEST_F(SimHidSystemTest, WritesAreRecordedAndAnsweredOnTheWritersThread)
{
    auto device = hid.AddDevice(TouchControllerLayout());
    VirtualCollection& reply = device->Collection(kReplyCollection);
    auto channel = Open(reply);

    // A default id matches no running thread, so the comparison after the write also fails if the
    // handler was not called at all.
    std::thread::id handlerThread;
    reply.SetWriteHandler([&](const Report& request) {
        handlerThread = std::this_thread::get_id();
        EXPECT_EQ(reply.Written().size(), 1u); // recorded before the handler runs
        Report answer = request;
        answer[1] = 0xFE;
        reply.InjectInput(answer); // no simulator lock is held here
    });
    const Report request = MakeReport(0xFC);
    // The handler runs inside Write, so its answer is already queued when Write returns and the
    // read below can do without a wait.
    EXPECT_EQ(channel->Write(request.data(), 64), 64);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());

    std::uint8_t buffer[64];
    ASSERT_EQ(channel->Read(buffer, 64, kNoWait), 64);
    EXPECT_EQ(buffer[0], 0xFC);
    EXPECT_EQ(buffer[1], 0xFE);
    EXPECT_EQ(reply.Written(), std::vector<Report>{request});

    reply.SetWriteHandler(nullptr);
    reply.SetWritesFail(true);
    EXPECT_EQ(channel->Write(request.data(), 64), -1);
    EXPECT_EQ(reply.Written().size(), 1u); // failed writes are not recorded
    reply.ClearWritten();
    EXPECT_TRUE(reply.Written().empty());
    EXPECT_EQ(channel->Write(nullptr, 64), -1);
}

TEST_F(SimHidSystemTest, FeatureReportsKeepTheLastOneSet)
{
    auto device = hid.AddDevice(TouchControllerLayout());
    VirtualCollection& feature = device->Collection(kFeatureCollection);
    auto channel = Open(feature);

    // The nines prove that GetFeature overwrites the buffer. Before a report has been set, the
    // four bytes after the report id 0x03 read as zero.
    std::uint8_t buffer[5] = {0x03, 9, 9, 9, 9};
    ASSERT_TRUE(channel->GetFeature(buffer, 5));
    EXPECT_EQ(Report(buffer, buffer + 5), (Report{0x03, 0, 0, 0, 0}));

    const std::uint8_t set[5] = {0x03, 1, 2, 3, 4};
    ASSERT_TRUE(channel->SetFeature(set, 5));
    EXPECT_EQ(feature.FeatureReport(), Report(set, set + 5));
    ASSERT_TRUE(channel->GetFeature(buffer, 5));
    EXPECT_EQ(Report(buffer, buffer + 5), Report(set, set + 5));

    // A collection without a feature report refuses feature requests.
    auto vendor = Open(device->Collection(kReplyCollection));
    EXPECT_FALSE(vendor->GetFeature(buffer, 5));
    EXPECT_FALSE(vendor->SetFeature(set, 5));
    EXPECT_FALSE(channel->GetFeature(nullptr, 5));
    EXPECT_FALSE(channel->GetFeature(buffer, 0));
}

TEST_F(SimHidSystemTest, StringsAsUtf16)
{
    auto device = hid.AddDevice(TouchControllerLayout());
    auto channel = Open(device->Collection(kInputCollection));
    // An empty string means that the device has none, so the request for the product fails instead
    // of returning empty text. The serial number has a character outside ASCII to check the UTF-16
    // path.
    device->SetStrings(u"Maker", u"", u"S\u00e9r");
    std::u16string text;
    ASSERT_TRUE(channel->GetString(platform::HidString::Manufacturer, text));
    EXPECT_EQ(text, u"Maker");
    EXPECT_FALSE(channel->GetString(platform::HidString::Product, text)); // has none
    ASSERT_TRUE(channel->GetString(platform::HidString::SerialNumber, text));
    EXPECT_EQ(text, u"S\u00e9r");
    channel->Close();
    EXPECT_FALSE(channel->GetString(platform::HidString::Manufacturer, text));
}

TEST_F(SimHidSystemTest, ChannelOutlivesTheSystemAndItsDevice)
{
    std::shared_ptr<HidChannel> channel;
    {
        SimulatedHidSystem local;
        auto device = local.AddDevice(VendorDevice(1));
        channel = local.OpenChannel(device->Collection(0).Path(), true);
        ASSERT_NE(channel, nullptr);
    }
    std::uint8_t buffer[64];
    // Destroying the system does not count as unplugging: the read reports an empty queue and not
    // kReadGone, and writes still succeed.
    EXPECT_EQ(channel->Read(buffer, 64, kNoWait), kReadTimedOut);
    EXPECT_EQ(channel->Write(buffer, 64), 64);
    channel->Close();
}

// Devices come and go while other threads list, open, read, write and
// inject; run under ThreadSanitizer this finds races and lock-order faults.
TEST_F(SimHidSystemTest, ConcurrentPlugInjectAndRead)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop) {
            auto device = hid.AddDevice(TouchControllerLayout());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            device->Collection(kInputCollection).InjectInput(MakeReport(1));
            hid.RemoveDevice(device);
        }
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            std::vector<std::string> paths;
            std::uint8_t buffer[64] = {};
            while (!stop) {
                if (!hid.ListPaths(paths))
                    continue;
                for (const std::string& path : paths) {
                    // A path can vanish between listing and opening, so a null result is normal
                    // here and nothing is asserted about it.
                    auto query = hid.OpenQuery(path);
                    auto channel = hid.OpenChannel(path, true);
                    if (!channel)
                        continue;
                    channel->Write(buffer, 64);
                    channel->Read(buffer, 64, 1);
                    channel->Close();
                }
            }
        });
    }
    auto stable = hid.AddDevice(TouchControllerLayout());
    VirtualCollection& input = stable->Collection(kInputCollection);
    // Opened before the first injection, so no report is lost for want of a channel. The scanning
    // threads may open the same collection, but they get their own copies, and 200 reports stay
    // below the 256 that a channel buffers.
    auto channel = Open(input);
    std::atomic<int> received{0};
    threads.emplace_back([&] {
        std::uint8_t buffer[64];
        while (channel->Read(buffer, 64, kWaitForever) == 64)
            ++received;
    });
    for (int i = 0; i < 200; ++i) {
        input.InjectInput(MakeReport(2));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Waits for the full count before the channel is closed, because reads on a closed channel
    // fail even if reports are left.
    EXPECT_TRUE(kelvara::testing::WaitUntil([&] { return received == 200; }));
    stop = true;
    // The flag ends the plugging and scanning threads, and Close ends the reader, which waits
    // without a limit. Both must come before the joins, or those would hang.
    channel->Close();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(received, 200);
}

} // namespace
} // namespace kelvara::sim

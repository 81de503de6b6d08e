// The command round trip: SendCommand to a controller whose firmware answers
// at once, beside the bare round trip on the same HID system (write the
// request, read the answer on the channel) and beside the 1 ms pause that
// every waiting pass of a transaction takes; then 4 threads issuing commands
// to 8 controllers at once.
#include "harness.h"

#include "manager/touch_manager.h"
#include "protocol/command_packet.h"
#include "protocol/transaction.h"

#include <atomic>
#include <thread>

namespace kelvara::bench {

namespace {

// Each thread alternates between two controllers, so 4 threads cover all 8 without two of them
// sharing one.
constexpr int kThreads = 4;

// The maximum-point query: the shortest command the library sends itself.
bool QueryMaxPoints(TouchManager& manager, const _DeviceInfo& record)
{
    // The request is built anew for each call, so its cost is part of every library sample, while
    // the bare loop builds its request once, outside the timing.
    const CommandPacket request = BuildRequest(kelvara::command::kGetMaxPoints, 0, nullptr, 0);
    CommandPacket reply;
    // The reply is looked at only after a successful send, since && stops at the first failure. A
    // reply to some other command counts as unanswered.
    return SendCommand(manager.Commands(), record, request.Bytes(), CommandPacket::Size(),
                       reply.Bytes(), CommandPacket::Size(), kShortCommandTimeout) &&
           reply.command == 0x08;
}

} // namespace

void RunCommands(const Options& options)
{
    // The full run takes 2000 single commands and 500 per thread, 2000 in all as well, so both
    // parts rest on equally many samples.
    const int single = Amount(options, 2000, 50);
    const int perThread = Amount(options, 500, 25);

    // All controllers are plugged before the manager starts, so that it can pick them up as it
    // starts.
    Rig rig;
    for (int i = 0; i < KELVARA_MAX_DEVICES; ++i)
        rig.AddController();
    // It shares the HID system but is not held by the manager, so the bare loop is the one reader
    // waiting for its answers.
    sim::VirtualController& hidden = rig.AddHiddenController();
    // Not deleted: Finish ends the process while the manager still runs.
    auto* manager = new TouchManager(rig.Hid());
    manager->Start(nullptr, nullptr, nullptr);
    _DeviceInfo records[KELVARA_MAX_DEVICES];
    // `held` is the number of records filled in, and the concurrent part keeps its indexes below
    // it.
    const int held = manager->CopyDeviceInfos(records, KELVARA_MAX_DEVICES);

    // The floor: one request written and its answer read on a channel of
    // the hidden controller's reply collection.
    std::vector<double> bare;
    {
        auto channel = rig.Hid()->OpenChannel(hidden.ReplyCollection().Path(), true);
        const CommandPacket request = BuildRequest(kelvara::command::kGetMaxPoints, 0, nullptr, 0);
        std::uint8_t answer[KELVARA_REPORT_SIZE];
        // A sample spans the write and the read together. The channel is opened before the loop,
        // so opening it is not in the numbers.
        for (int i = 0; i < single; ++i) {
            const Clock::time_point start = Clock::now();
            channel->Write(request.Bytes(), CommandPacket::Size());
            channel->Read(answer, KELVARA_REPORT_SIZE, 1000);
            bare.push_back(MicrosBetween(start, Clock::now()));
        }
        channel->Close();
    }
    std::vector<double> pause;
    // A sleep of 1 ms lasts at least that and usually longer, so the real length is measured
    // rather than assumed.
    for (int i = 0; i < Amount(options, 500, 20); ++i) {
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pause.push_back(MicrosBetween(start, Clock::now()));
    }

    std::vector<double> alone;
    int answered = 0;
    // A failed command still leaves its sample, so time lost in waiting shows in the percentiles
    // while the "answered" row shows the failure itself.
    for (int i = 0; i < single; ++i) {
        const Clock::time_point start = Clock::now();
        answered += QueryMaxPoints(*manager, records[0]) ? 1 : 0;
        alone.push_back(MicrosBetween(start, Clock::now()));
    }

    // Thread t sends to controllers t and t + 4 in turn.
    std::vector<std::vector<double>> perThreadSamples(kThreads);
    // Atomic because all four threads add to it.
    std::atomic<int> concurrentAnswered{0};
    // Taken before the threads are created and read again after the last join, so the rate
    // includes starting and ending them.
    const Clock::time_point start = Clock::now();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // `t` is captured by value because the loop changes it while earlier threads run. The
            // rest is captured by reference, which holds because every thread is joined before
            // this scope ends.
            threads.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    // Thread 1 uses record 1 for even i and 1 + 4 = 5 for odd i. The remainder
                    // only matters when fewer than 8 are held: with 6, thread 3's index 7 becomes
                    // 1.
                    const _DeviceInfo& record = records[(t + kThreads * (i % 2)) % held];
                    const Clock::time_point sent = Clock::now();
                    if (QueryMaxPoints(*manager, record))
                        concurrentAnswered.fetch_add(1);
                    // Each thread appends to its own inner vector, and the outer one got its size
                    // before the threads started, so no lock is needed.
                    perThreadSamples[static_cast<std::size_t>(t)].push_back(
                        MicrosBetween(sent, Clock::now()));
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The samples are merged before they are summarised, because the percentiles of four threads
    // cannot be combined into one afterwards.
    std::vector<double> concurrent;
    for (const auto& samples : perThreadSamples)
        concurrent.insert(concurrent.end(), samples.begin(), samples.end());

    const Summary lib = Summarise(alone);
    const Summary floor = Summarise(bare);
    const Summary pass = Summarise(pause);
    const Summary together = Summarise(concurrent);
    const int concurrentTotal = kThreads * perThread;

    const std::string area = "command round trip, 1 thread";
    Print({area, "SendCommand, p50", Micros(lib.p50), Micros(floor.p50), Ratio(lib.p50 / floor.p50),
           "-", "-"});
    Print({area, "SendCommand, p99", Micros(lib.p99), Micros(floor.p99), Ratio(lib.p99 / floor.p99),
           "-", "-"});
    // The median counted in real pauses: 2200 us beside a pause of 1100 us gives 2.00.
    Print({area, "SendCommand, p50 in 1 ms passes", Fixed(lib.p50 / pass.p50, 2),
           Micros(pass.p50) + " per pause", "-", "-", "-"});
    Print({area, "answered", std::to_string(answered) + "/" + std::to_string(single), "-", "-",
           "all", Verdict(answered == single)});

    const std::string busy = "command round trip, 4 threads x 8 controllers";
    Print({busy, "SendCommand, p50", Micros(together.p50), Micros(lib.p50) + " alone",
           Ratio(together.p50 / lib.p50), "-", "-"});
    Print({busy, "SendCommand, p99", Micros(together.p99), Micros(lib.p99) + " alone",
           Ratio(together.p99 / lib.p99), "-", "-"});
    // The rate alone is one million over the mean in microseconds; the mean is used because it,
    // not the median, gives total time. 2000 commands in 0.5 s are 4000 a second; beside a mean of
    // 1000 us, which is 1000 a second, the ratio is 4.00x.
    Print({busy, "commands per second, all threads", Fixed(concurrentTotal / seconds, 0),
           Fixed(1e6 / lib.mean, 0) + " alone", Ratio(concurrentTotal / seconds * lib.mean / 1e6),
           "-", "-"});
    Print({busy, "answered",
           std::to_string(concurrentAnswered.load()) + "/" + std::to_string(concurrentTotal), "-",
           "-", "all", Verdict(concurrentAnswered.load() == concurrentTotal)});
    Finish();
}

} // namespace kelvara::bench

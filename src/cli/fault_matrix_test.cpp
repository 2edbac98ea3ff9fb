// Every command of the command line against every fault switch of the emulated monitor, each
// fault at a few intensities. Each cell asserts the exact standard output, error stream and
// exit status; that the virtual time spent stays within the bound the link's constants give;
// that every channel is released; that no change is written more than twice; and that a
// change reported as done is what the monitor shows afterwards.
//
// Most faults strike once the monitor has been found, so that they meet the command's own
// operations rather than the search; a few strike before the search.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/run_command.h"
#include "emulator/emulated_display_bus.h"
#include "link/monitor.h"
#include "link/pbp_error.h"
#include "support/command_line_texts.h"
#include "support/link_bounds.h"
#include "support/striking_bus.h"
#include "support/virtual_time.h"

namespace bipanel {
namespace {

using emulator::Faults;
using emulator::Feature;
using emulator::M34WQ;
using emulator::vcpFeature;
using emulator::vendorFeature;
using std::chrono::microseconds;

using testing::bounds::kCreation;
using testing::bounds::kGet;
using testing::bounds::kPBPSet;
using testing::bounds::kSet;
constexpr int kSettings = 18;

using testing::kUsage;

// "PBP: off" and the first `rows` lines of the listing.
std::string statusLines(int rows) {
    return "PBP: off\n" + testing::factoryListing(static_cast<std::size_t>(rows));
}

const Feature kPBP = vendorFeature(0x0E);

struct Command {
    const char* name;
    std::vector<std::string> args;
    std::function<void(M34WQ&)> setUp;  // the monitor before the command, when not factory
    std::string out;                    // standard output when the command completes
    int status;                         // its exit status then
    microseconds bound;                 // the most virtual time it may take
    std::optional<std::pair<Feature, uint16_t>> change;  // what the monitor shows after it
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"status",
         {"status"},
         {},
         statusLines(kSettings),
         0,
         kCreation + (1 + kSettings) * kGet,
         std::nullopt},
        {"on", {"on"}, {}, "PBP on\n", 0, kCreation + kPBPSet, std::pair{kPBP, uint16_t{2}}},
        {"off",
         {"off"},
         [](M34WQ& m) { m.store(kPBP, 2); },
         "PBP off\n",
         0,
         kCreation + kPBPSet,
         std::pair{kPBP, uint16_t{0}}},
        {"toggle",
         {"toggle"},
         {},
         "PBP on\n",
         0,
         kCreation + kGet + kPBPSet,
         std::pair{kPBP, uint16_t{2}}},
        {"source dp",
         {"source", "dp"},
         {},
         "Second Input: DP\n",
         0,
         kCreation + kSet,
         std::pair{vendorFeature(0x0F), uint16_t{2}}},
        {"set brightness 30",
         {"set", "brightness", "30"},
         {},
         "Brightness: 30\n",
         0,
         kCreation + kSet,
         std::pair{vcpFeature(0x10), uint16_t{30}}},
        {"set osd-time 10s",
         {"set", "osd-time", "10s"},
         {},
         "Display Time: 10 s\n",
         0,
         kCreation + kSet,
         std::pair{vendorFeature(0x30), uint16_t{10}}},
        {"usage", {"help"}, {}, kUsage, 2, kCreation, std::nullopt},
    };
    return all;
}
constexpr std::size_t kCommands = 8;

// What a cell ends with. No default, so a row that leaves out a command does not compile.
struct Outcome {
    enum class Kind { done, failed };
    constexpr Outcome(Kind kind_, const char* error_, int rowsListed_)
        : kind(kind_), error(error_), rowsListed(rowsListed_) {}
    Kind kind;
    const char* error;  // the error's text when failed
    int rowsListed;     // for a failed status: listing lines printed before it; -1: not even
                        // the PBP line
};
constexpr Outcome ok{Outcome::Kind::done, nullptr, 0};
constexpr Outcome noReply{Outcome::Kind::failed, kNoReply, -1};
constexpr Outcome notAccepted{Outcome::Kind::failed, kNotAccepted, -1};
constexpr Outcome notFound{Outcome::Kind::failed, kNotFound, -1};
constexpr Outcome noReplyAfterRows(int rows) {
    return {Outcome::Kind::failed, kNoReply, rows};
}

// When the faults are switched on: before the search, or once the monitor has been found.
enum class Strikes {
    beforeSearch = testing::StrikingBus::kBeforeSearch,
    onceFound = testing::StrikingBus::kOnceFound
};

struct FaultRow {
    const char* name;
    Strikes strikes;
    Faults faults;
    std::array<Outcome, kCommands> outcomes;  // in the order of commands()
};

constexpr int kPersistent = 1'000'000;
// Transfers a set's first pass makes while the monitor is gone: its write, then per poll a
// read's attempts and the search's probe attempts, each a failed write.
constexpr int kFirstPassTransfers = 1 + Monitor::kPollsPerWrite * 2 * Monitor::kReadAttempts;

constexpr Faults failWrites(int n) {
    return {.failWrites = n};
}
constexpr Faults failReads(int n) {
    return {.failReads = n};
}
constexpr Faults corrupt(int n) {
    return {.corruptChecksums = n};
}
constexpr Faults errorReplies(int n) {
    return {.errorReplies = n};
}
constexpr Faults late(int reads) {
    return {.changeAfterReads = reads};
}
constexpr Faults vanishAfter(int transfers) {
    return {.vanishAfterTransfers = transfers};
}
constexpr Faults goneFor(int transfers) {
    return {.absent = true, .returnAfterTransfers = transfers};
}

constexpr Strikes found = Strikes::onceFound;
constexpr std::array<Outcome, kCommands> allDone = {ok, ok, ok, ok, ok, ok, ok, ok};
// A fault that outlasts every retry: reads fail, changes are never confirmed.
constexpr std::array<Outcome, kCommands> noAnswer = {noReply,     notAccepted, notAccepted, noReply,
                                                     notAccepted, notAccepted, notAccepted, ok};
constexpr std::array<Outcome, kCommands> noChange = {
    ok, notAccepted, notAccepted, notAccepted, notAccepted, notAccepted, notAccepted, ok};

// Columns: status, on, off, toggle, source dp, set brightness 30, set osd-time 10s, usage.
// Counts below five are absorbed by one read's five attempts; up to nine by a search after a
// failed read; ten fail a read and the search after it.
const FaultRow kRows[] = {
    {"failed_writes_1", found, failWrites(1), allDone},
    {"failed_writes_4", found, failWrites(4), allDone},
    {"failed_writes_9", found, failWrites(9), allDone},
    {"failed_writes_persistent", found, failWrites(kPersistent), noAnswer},

    {"failed_reads_1", found, failReads(1), allDone},
    {"failed_reads_4", found, failReads(4), allDone},
    {"failed_reads_9", found, failReads(9), allDone},
    {"failed_reads_persistent", found, failReads(kPersistent), noAnswer},

    {"corrupt_checksums_1", found, corrupt(1), allDone},
    {"corrupt_checksums_4", found, corrupt(4), allDone},
    {"corrupt_checksums_9", found, corrupt(9), allDone},
    {"corrupt_checksums_persistent", found, corrupt(kPersistent), noAnswer},

    {"error_replies_1", found, errorReplies(1), allDone},
    {"error_replies_4", found, errorReplies(4), allDone},
    {"error_replies_9", found, errorReplies(9), allDone},
    {"error_replies_persistent", found, errorReplies(kPersistent), noAnswer},

    {"ignored_changes", found, {.ignoreChanges = true}, noChange},

    // A PBP change needs three matching polls in a row within the fifteen of one write; any
    // other change one. Late by 13 reads, a PBP change shows in two polls only.
    {"late_change_1", found, late(1), allDone},
    {"late_change_12", found, late(12), allDone},
    {"late_change_13",
     found,
     late(13),
     {ok, notAccepted, notAccepted, notAccepted, ok, ok, ok, ok}},
    {"late_change_15", found, late(Monitor::kPollsPerWrite), noChange},
    {"late_change_persistent", found, late(kPersistent), noChange},

    // The monitor goes away after some transfers of the command and stays away. A status
    // lists the rows it read before; a change fails unless it was confirmed in time.
    {"vanishes_at_once", found, {.absent = true}, noAnswer},
    {"vanishes_after_2_transfers",
     found,
     vanishAfter(2),
     {noReplyAfterRows(0), notAccepted, notAccepted, notAccepted, notAccepted, notAccepted,
      notAccepted, ok}},
    {"vanishes_after_8_transfers",
     found,
     vanishAfter(8),
     {noReplyAfterRows(3), notAccepted, notAccepted, notAccepted, ok, ok, ok, ok}},
    {"vanishes_after_20_transfers",
     found,
     vanishAfter(20),
     {noReplyAfterRows(9), ok, ok, ok, ok, ok, ok, ok}},

    // The monitor is away for some failed transfers, then answers again.
    {"returns_after_4_transfers", found, goneFor(4), allDone},
    {"returns_after_9_transfers", found, goneFor(9), allDone},
    {"returns_after_10_transfers", found, goneFor(10), {noReply, ok, ok, noReply, ok, ok, ok, ok}},
    {"returns_after_the_first_pass",
     found,
     goneFor(kFirstPassTransfers),
     {noReply, ok, ok, noReply, ok, ok, ok, ok}},
    {"returns_after_the_second_write",
     found,
     goneFor(kFirstPassTransfers + 1),
     {noReply, notAccepted, notAccepted, noReply, notAccepted, notAccepted, notAccepted, ok}},

    // Before the search: without a monitor no argument is looked at, not even for usage.
    {"no_monitor",
     Strikes::beforeSearch,
     {.absent = true},
     {notFound, notFound, notFound, notFound, notFound, notFound, notFound, notFound}},
    {"returns_during_the_search", Strikes::beforeSearch, goneFor(4), allDone},
    {"returns_after_the_search",
     Strikes::beforeSearch,
     goneFor(Monitor::kReadAttempts),
     {notFound, notFound, notFound, notFound, notFound, notFound, notFound, notFound}},
};

// A row shows by its name in test output.
[[maybe_unused]] void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

int setRequests(const M34WQ& monitor) {
    int sets = 0;
    for (const emulator::Request& request : monitor.requests()) {
        sets += request.kind == emulator::Request::Kind::set;
    }
    return sets;
}

void runCell(const Command& command, const FaultRow& row, const Outcome& outcome) {
    testing::VirtualTime time;
    auto monitor = std::make_shared<M34WQ>(time.clock());
    emulator::EmulatedDisplayBus emulated(monitor);
    if (command.setUp) {
        command.setUp(*monitor);
    }
    testing::StrikingBus bus(emulated, *monitor, row.faults, static_cast<int>(row.strikes));

    std::ostringstream out;
    std::ostringstream err;
    const int status = runCommand(command.args, bus, time.sleeper(), out, err);

    if (outcome.kind == Outcome::Kind::done) {
        EXPECT_EQ(status, command.status);
        EXPECT_EQ(out.str(), command.out);
        EXPECT_EQ(err.str(), "");
        if (command.change) {
            EXPECT_EQ(monitor->reported(command.change->first), command.change->second)
                << "a change reported as done is what the monitor shows";
        }
    } else {
        EXPECT_EQ(status, kStatusFailed);
        EXPECT_EQ(out.str(), outcome.rowsListed < 0 ? "" : statusLines(outcome.rowsListed));
        // Without a monitor and without a cause, the line after points at --verbose.
        const std::string hint =
            outcome.error == kNotFound ? std::string(kVerboseHint) + "\n" : std::string();
        EXPECT_EQ(err.str(), std::string("Error: ") + outcome.error + "\n" + hint);
    }
    EXPECT_LE(time.now().count(), command.bound.count()) << "virtual microseconds spent";
    EXPECT_EQ(emulated.openChannels(), 0);
    EXPECT_LE(setRequests(*monitor), Monitor::kWritesPerSet);
}

class FaultMatrix : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultMatrix, EveryCommand) {
    ASSERT_EQ(commands().size(), kCommands);
    const FaultRow& row = GetParam();
    for (std::size_t column = 0; column < kCommands; ++column) {
        const Command& command = commands()[column];
        SCOPED_TRACE(std::string(row.name) + " | " + command.name);
        runCell(command, row, row.outcomes[column]);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace bipanel

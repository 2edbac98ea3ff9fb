// The command line against the emulated monitor, in virtual time: every command word, its
// argument counts, output lines, error texts and exit statuses.
#include "cli/run_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/demo_display_bus.h"
#include "emulator/emulated_display_bus.h"
#include "support/command_line_texts.h"
#include "support/virtual_time.h"

namespace bipanel {
namespace {

using emulator::M34WQ;
using emulator::vcpFeature;
using emulator::vendorFeature;

using testing::kUsage;
// The status listing of an emulated monitor left at its factory values; cases compare whole
// outputs with it, or cut pieces from it by searching for a row's title.
const std::string kFactoryListing = testing::factoryListing();

// One command run against a fresh emulated monitor, with its set-up hook, the expected standard
// output, error text and exit status, and an optional check of the monitor afterwards.
struct Case {
    const char* name;
    std::vector<std::string> args;
    // Runs after the bus is built and before the command, on the same monitor object the bus talks
    // to.
    std::function<void(M34WQ&)> setUp;  // the monitor before the command
    std::string out;
    std::string err;
    int status;
    std::function<void(M34WQ&)> check = nullptr;  // the monitor after the command
};

// Gives each case its own virtual time and monitor, so no stored value or fault carries over into
// the next case. No trace is passed, so a not-found failure ends with the verbose hint.
void runCase(const Case& c) {
    // Many cases run inside one test, so this tags any failure with the case's name.
    SCOPED_TRACE(c.name);
    testing::VirtualTime time;
    auto m34wq = std::make_shared<M34WQ>(time.clock());
    emulator::EmulatedDisplayBus bus(m34wq);
    // The monitor is shared between the bus and this hook, so values stored here are the ones the
    // command reads.
    if (c.setUp) {
        c.setUp(*m34wq);
    }
    std::ostringstream out;
    std::ostringstream err;
    // The sleeper comes from virtual time, so any waiting the monitor does costs no real time.
    EXPECT_EQ(runCommand(c.args, bus, time.sleeper(), out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    // Every channel opened during the command has to be closed again, whether the command
    // succeeded or threw.
    EXPECT_EQ(bus.openChannels(), 0);
    if (c.check) {
        c.check(*m34wq);
    }
}

// A set-up hook that writes a value straight into the emulated monitor without going through the
// command path.
auto store(emulator::Feature feature, uint16_t value) {
    return [=](M34WQ& m) { m.store(feature, value); };
}
// A check hook that compares what the monitor reports for a feature once the command has finished.
auto expectReported(emulator::Feature feature, uint16_t value) {
    return [=](M34WQ& m) { EXPECT_EQ(m.reported(feature), value); };
}
// The feature the cases read and write as the PBP mode: 0 prints "off", 1 prints "PIP", and 2 or
// anything higher prints "on".
const auto kPBP = vendorFeature(0x0E);

// Counts only the set requests the monitor recorded. Reads are left out, so "on" when PBP is
// already on can be shown to send exactly one set.
int setRequests(const M34WQ& m) {
    int sets = 0;
    for (const auto& request : m.requests()) {
        sets += request.kind == emulator::Request::Kind::set;
    }
    return sets;
}

// Any word that is not a command, or an arity that `source` and `set` reject, prints the usage
// text with status 2 and nothing on err. `status`, `on` and `off` ignore extra words, because
// dispatch counts arguments only for `source` and `set`. Toggle turns PBP on unless the mode is
// exactly 2, so toggling from PIP turns it on.
TEST(RunCommand, FrameAndPBPCommands) {
    const Case cases[] = {
        {"no arguments", {}, {}, kUsage, "", 2},
        {"one empty argument", {""}, {}, kUsage, "", 2},
        {"help", {"help"}, {}, kUsage, "", 2},
        {"command words are case-sensitive", {"STATUS"}, {}, kUsage, "", 2},
        {"On is no command", {"On"}, {}, kUsage, "", 2},
        {"not UTF-8", {"\xff\xfe"}, {}, kUsage, "", 2},
        {"source alone", {"source"}, {}, kUsage, "", 2},
        {"source with two values", {"source", "hdmi1", "now"}, {}, kUsage, "", 2},
        {"set with two arguments", {"set", "brightness"}, {}, kUsage, "", 2},
        {"set with four arguments", {"set", "brightness", "50", "now"}, {}, kUsage, "", 2},
        {"status", {"status"}, {}, "PBP: off\n" + kFactoryListing, "", 0},
        {"status ignores further words",
         {"status", "extra", "words"},
         {},
         "PBP: off\n" + kFactoryListing,
         "",
         0},
        {"status in PIP", {"status"}, store(kPBP, 1), "PBP: PIP\n" + kFactoryListing, "", 0},
        {"status in PBP", {"status"}, store(kPBP, 2), "PBP: on\n" + kFactoryListing, "", 0},
        {"status with mode 3", {"status"}, store(kPBP, 3), "PBP: on\n" + kFactoryListing, "", 0},
        {"on", {"on"}, {}, "PBP on\n", "", 0, expectReported(kPBP, 2)},
        {"on now", {"on", "now"}, {}, "PBP on\n", "", 0, expectReported(kPBP, 2)},
        {"on when already on",
         {"on"},
         store(kPBP, 2),
         "PBP on\n",
         "",
         0,
         [](M34WQ& m) { EXPECT_EQ(setRequests(m), 1); }},
        {"off", {"off"}, store(kPBP, 2), "PBP off\n", "", 0, expectReported(kPBP, 0)},
        {"toggle from off", {"toggle"}, {}, "PBP on\n", "", 0, expectReported(kPBP, 2)},
        {"toggle from PIP", {"toggle"}, store(kPBP, 1), "PBP on\n", "", 0, expectReported(kPBP, 2)},
        {"toggle from on", {"toggle"}, store(kPBP, 2), "PBP off\n", "", 0, expectReported(kPBP, 0)},
        {"on not accepted",
         {"on"},
         [](M34WQ& m) { m.setFaults({.ignoreChanges = true}); },
         "",
         "Error: Monitor did not accept the change\n",
         1},
        {"toggle whose read fails writes nothing",
         {"toggle"},
         [](M34WQ& m) { m.setFaults({.vanishAfterTransfers = 2}); },
         "",
         "Error: No reply from monitor\n",
         1,
         [](M34WQ& m) { EXPECT_EQ(m.requests().size(), 1u); }},
        {"status whose mode read fails",
         {"status"},
         [](M34WQ& m) { m.setFaults({.vanishAfterTransfers = 2}); },
         "",
         "Error: No reply from monitor\n",
         1},
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

// Every argument list fails with not-found, even an empty one or "help", because runCommand opens
// the monitor before dispatch looks at any argument.
TEST(RunCommand, NoMonitorMeansNotFoundWhateverTheArguments) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"on"}, {"help"}, {"set", "brightness", "50"}, {""}, {}}) {
        // The emulated bus names no cause and no trace is given, so the second line is the verbose
        // hint.
        runCase(
            {"absent", args, [](M34WQ& m) { m.setAbsent(true); }, "",
             "Error: M34WQ not found. Is it on and connected?\n" + std::string(kVerboseHint) + "\n",
             1});
    }
}

// A display side that names a cause for whatever kept it from the monitor.
class CausingBus : public DisplayBus {
  public:
    // Forwards the search and the opening to the wrapped bus and only replaces the cause it
    // reports.
    CausingBus(DisplayBus& inner, std::string cause) : inner_(inner), cause_(std::move(cause)) {}
    std::vector<Candidate> candidates() override { return inner_.candidates(); }
    std::unique_ptr<DisplayChannel> open(const Candidate& c) override { return inner_.open(c); }
    std::string failureCause() const override { return cause_; }

  private:
    DisplayBus& inner_;
    std::string cause_;
};

// A cause line is added only after the not-found error. A monitor that is found and then fails
// gets its error alone, however stale the cause is.
TEST(RunCommand, DisplaySideCauseFollowsTheNotFoundLineOnly) {
    struct CauseCase {
        const char* name;
        bool absent;
        std::string cause;
        std::string err;
    };
    const std::string notFound = "Error: M34WQ not found. Is it on and connected?\n";
    const CauseCase cases[] = {
        {"cause named", true, "Cannot open /dev/i2c-4 (card0-DP-1): Permission denied.",
         notFound + "Cannot open /dev/i2c-4 (card0-DP-1): Permission denied.\n"},
        {"no cause: where to look", true, "", notFound + std::string(kVerboseHint) + "\n"},
        // A lock holder's name is whatever that program chose: it never reaches the terminal raw.
        {"a holder named with escapes", true,
         "/dev/i2c-4 (card0-DP-1) was busy: another program (pid 7, \x1b]0;x\a\x1b[2J) held it "
         "for more than 35 s. Try again when it has finished.",
         notFound +
             "/dev/i2c-4 (card0-DP-1) was busy: another program (pid 7, \\x1b]0;x\\x07\\x1b[2J) "
             "held it for more than 35 s. Try again when it has finished.\n"},
        {"found: a later failure has no cause line", false, "stale cause",
         "Error: No reply from monitor\n"},
    };
    // Each case builds its own monitor and bus, so the absent flag and the faults of one case do
    // not reach the next.
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::VirtualTime time;
        auto m34wq = std::make_shared<M34WQ>(time.clock());
        emulator::EmulatedDisplayBus inner(m34wq);
        CausingBus bus(inner, c.cause);
        m34wq->setAbsent(c.absent);
        // A present monitor is found but stops answering, so the status read fails with "No reply"
        // instead of not-found.
        if (!c.absent) {
            emulator::Faults faults;
            faults.vanishAfterTransfers = 2;  // gone once found
            m34wq->setFaults(faults);
        }
        std::ostringstream out;
        std::ostringstream err;
        // Standard output stays empty in every case, because the mode read fails before the first
        // line is printed.
        EXPECT_EQ(runCommand({"status"}, bus, time.sleeper(), out, err), 1);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), c.err);
    }
}

// Stored values replace the first factory rows: a plain number where the row has no name for it
// (picture mode 12), and the option name where it has one (value 3 prints "Volume"). The rest of
// the expected text is cut from the factory listing around those rows.
TEST(RunCommand, StatusListing) {
    const Case cases[] = {
        {"values, submenu names and unnamed values",
         {"status"},
         [](M34WQ& m) {
             m.store(vcpFeature(0x10), 70);
             m.store(vendorFeature(0x32), 3);
             m.store(vendorFeature(0x2C), 12);
         },
         "PBP: off\nSecond Input: HDMI 1  [second-input]\nPicture Mode: 12  [picture-mode]\n"
         "Brightness: 70  [brightness]\n" +
             kFactoryListing.substr(
                 kFactoryListing.find("Contrast:"),
                 kFactoryListing.find("Quick Switch Up") - kFactoryListing.find("Contrast:")) +
             "Quick Switch Up: Volume  [quick-up]\n" +
             kFactoryListing.substr(kFactoryListing.find("Quick Switch Down")),
         "",
         0},
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

// 2 * 6 transfers allow six exchanges: the probe, the mode and four rows. Each row is printed as
// soon as it is read, so those four lines stay on standard output before the error.
TEST(RunCommand, FifthRowFailingLeavesFourLines) {
    // The probe, the mode and four rows answer; then the monitor is gone.
    runCase({"fifth row",
             {"status"},
             [](M34WQ& m) { m.setFaults({.vanishAfterTransfers = 2 * 6}); },
             "PBP: off\n" + kFactoryListing.substr(0, kFactoryListing.find("Sharpness")),
             "Error: No reply from monitor\n",
             1});
}

// `source` is `set second-input`. Option names are matched without regard to case or hyphen
// ("HDMI-2"), and an index is also accepted ("1" is HDMI 2). A rejected value's error lists the
// row's options, or "0-" and its maximum. The id is checked before the value.
TEST(RunCommand, SourceAndSet) {
    // Reported as 0 for HDMI 1, 1 for HDMI 2 and 2 for DP, as the cases below check.
    const auto secondInput = vendorFeature(0x0F);
    const Case cases[] = {
        {"source dp",
         {"source", "dp"},
         {},
         "Second Input: DP\n",
         "",
         0,
         expectReported(secondInput, 2)},
        {"source HDMI-2",
         {"source", "HDMI-2"},
         {},
         "Second Input: HDMI 2\n",
         "",
         0,
         expectReported(secondInput, 1)},
        {"source by index", {"source", "1"}, {}, "Second Input: HDMI 2\n", "", 0},
        {"set second-input",
         {"set", "second-input", "hdmi1"},
         store(secondInput, 2),
         "Second Input: HDMI 1\n",
         "",
         0,
         expectReported(secondInput, 0)},
        {"source hdmi3",
         {"source", "hdmi3"},
         {},
         "",
         "Error: Invalid value. Use HDMI 1, HDMI 2, DP\n",
         1},
        {"brightness too high",
         {"set", "brightness", "101"},
         {},
         "",
         "Error: Invalid value. Use 0-100\n",
         1},
        {"sharpness too high",
         {"set", "sharpness", "11"},
         {},
         "",
         "Error: Invalid value. Use 0-10\n",
         1},
        {"black-eq too high",
         {"set", "black-eq", "21"},
         {},
         "",
         "Error: Invalid value. Use 0-20\n",
         1},
        {"gamma 3.0",
         {"set", "gamma", "3.0"},
         {},
         "",
         "Error: Invalid value. Use Off, 1.8, 2.0, 2.2, 2.4, 2.6\n",
         1},
        {"quick-up volume",
         {"set", "quick-up", "volume"},
         {},
         "Up: Volume\n",
         "",
         0,
         expectReported(vendorFeature(0x32), 3)},
        {"osd-time 10s",
         {"set", "osd-time", "10s"},
         {},
         "Display Time: 10 s\n",
         "",
         0,
         expectReported(vendorFeature(0x30), 10)},
        {"brightness 50",
         {"set", "brightness", "50"},
         {},
         "Brightness: 50\n",
         "",
         0,
         expectReported(vcpFeature(0x10), 50)},
        {"ids are case-sensitive",
         {"set", "Brightness", "50"},
         {},
         "",
         "Error: Unknown setting 'Brightness'\n",
         1},
        {"the id is judged before the value",
         {"set", "foo", "bar"},
         {},
         "",
         "Error: Unknown setting 'foo'\n",
         1},
        {"never accepted",
         {"set", "brightness", "30"},
         [](M34WQ& m) { m.setFaults({.ignoreChanges = true}); },
         "",
         "Error: Monitor did not accept the change\n",
         1,
         [](M34WQ& m) { EXPECT_EQ(setRequests(m), 2); }},
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

// A display side that loses a change when the monitor is closed (the demo, without anywhere to
// save): every change fails with its text and prints no confirmation; reading commands, which
// change nothing, are untouched.
TEST(RunCommand, AChangeLostAtCloseFailsTheCommand) {
    // The text the demo bus gives as its close failure when it has nowhere to save its state.
    const std::string lost =
        "Error: Could not save the demo monitor's state: neither XDG_STATE_HOME nor HOME is an "
        "absolute path\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{"set", "brightness", "30"}, "", lost, kStatusFailed},
        {{"source", "dp"}, "", lost, kStatusFailed},
        {{"on"}, "", lost, kStatusFailed},
        {{"toggle"}, "", lost, kStatusFailed},
        {{"set", "brightness", "80"}, "Brightness: 80\n", "", kStatusDone},  // nothing changed
        {{"status"}, "PBP: off\n" + kFactoryListing, "", kStatusDone},
        {{"help"}, kUsage, "", kStatusUsage},
        {{"set", "nothing", "1"}, "", "Error: Unknown setting 'nothing'\n", kStatusFailed},
    };
    // The demo bus keeps its own state, so each case builds a new one along with its own time.
    for (const auto& c : cases) {
        // Every case has at least one argument, so front() is always valid here.
        SCOPED_TRACE(c.args.front());
        testing::VirtualTime time;
        // With no state location given, the cases show that closing the monitor fails to save any
        // change that was made.
        DemoDisplayBus bus(std::nullopt, time.clock(), [](std::chrono::microseconds) {});
        std::ostringstream out;
        std::ostringstream err;
        // A change that is lost at close fails the command, and its confirmation, held back until
        // then, is never printed.
        EXPECT_EQ(runCommand(c.args, bus, time.sleeper(), out, err), c.status);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
        // runCommand takes the close failure on success and on error alike, so nothing is left for
        // the bus to report afterwards.
        EXPECT_EQ(bus.takeCloseFailure(), "") << "taken by the command";
    }
}

}  // namespace
}  // namespace bipanel

// The real `bipanel` on the sysfs trees of tests/linux_trees: this test builds a testbed from
// a tree, puts emulated displays behind its /dev/i2c-N nodes, and runs the program, which
// inherits umockdev's preload library and testbed from this process. Each case checks what
// the program printed and which buses and chips it touched.
// Runs under umockdev-wrapper; without it the executable exits 77, which ctest counts as
// skipped.

// The umockdev equipment comes first: its GLib headers must not follow the heavier ones below.
// clang-format off
#include "support/umockdev_i2c.h"
// clang-format on

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/m34wq.h"
#include "link/pbp_error.h"
#include "platform/linux/edid.h"
#include "support/edid_eeprom.h"
#include "support/sample_edid.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace bipanel {
namespace {

namespace fs = std::filesystem;

std::chrono::microseconds steadyClock() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// What sits on one bus: an EEPROM holding an EDID at 0x50 and, for a monitor with DDC/CI on,
// the emulated M34WQ at 0x37 (one that answers every request "unsupported" stands for a
// monitor of another make). Every other address NACKs.
struct Bus {
    std::optional<edid::Block> edid;  // block 0 of the EEPROM at 0x50
    emulator::M34WQ* ddc = nullptr;   // answers at 0x37
    bool garbledEdid = false;         // an MST hub that reads back zeros
};

// One transfer a bus saw.
struct Transfer {
    uint32_t adapter;
    int client;  // which open descriptor, numbered in order of first use
    int chip;
    bool read;
    bool answered;
};

// An adapter behind /dev/i2c-N, answering for what sits on its bus.
class EmulatedBus : public I2cResponder {
  public:
    EmulatedBus(UMockdevTestbed* testbed, uint32_t number, Bus bus, Wire<Transfer>& wire)
        : number_(number), bus_(bus), wire_(wire), node_(testbed, number, *this) {
        if (bus_.edid) {
            eeprom_.emplace(*bus_.edid);
        }
    }

  private:
    // One message; acknowledged when a chip answered it.
    WireAnswer answer(const WireMessage& m) override {
        bool answered = false;
        if (m.chip == edid::kChipAddress && eeprom_) {
            answered = true;
            if (!m.read) {
                eeprom_->write(m.data);
            } else if (bus_.garbledEdid) {
                std::fill(m.data.begin(), m.data.end(), uint8_t{0});
            } else {
                eeprom_->read(m.data);
            }
        } else if (m.chip == emulator::M34WQ::kChipAddress && bus_.ddc != nullptr &&
                   !m.data.empty()) {
            answered = m.read ? bus_.ddc->read(uint8_t(m.chip), 0x51, m.data) == 0
                              : bus_.ddc->write(uint8_t(m.chip), m.data[0], m.data.subspan(1)) == 0;
        }
        wire_.note({number_, m.client, m.chip, m.read, answered});
        return {answered ? 0 : ENXIO, std::nullopt};
    }

    uint32_t number_;
    Bus bus_;
    Wire<Transfer>& wire_;
    std::optional<EdidEeprom> eeprom_;

    EmulatedI2cNode node_;  // last: it detaches before the rest goes
};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tree of tests/linux_trees, as text, with edits a case needs.
std::string tree(const std::string& name) {
    return slurp(fs::path(BIPANEL_TREES) / (name + ".umockdev"));
}
// Leaves out every record of the i2c-dev class: the module is not loaded.
std::string withoutI2cDev(const std::string& text) {
    std::string out;
    std::istringstream records(text);
    std::string record;
    std::string line;
    while (std::getline(records, line)) {
        if (!line.empty()) {
            record += line + "\n";
            continue;
        }
        if (record.find("E: SUBSYSTEM=i2c-dev\n") == std::string::npos) {
            out += record + "\n";
        }
        record.clear();
    }
    if (record.find("E: SUBSYSTEM=i2c-dev\n") == std::string::npos) {
        out += record;
    }
    return out;
}
std::string disconnected(std::string text, const std::string& connector) {
    const std::string from =
        "/" + connector + "\nE: SUBSYSTEM=drm\nE: DEVTYPE=drm_connector\nA: status=connected";
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << connector;
    if (at != std::string::npos) {
        text.replace(at + from.size() - 9, 9, "disconnected");
    }
    return text;
}

class DeskTest : public testing::Test {
  protected:
    DeskTest() {
        // A monitor of another make answers DDC/CI, but never a request of the M34WQ's.
        emulator::Faults faults;
        faults.errorReplies = 1 << 30;
        other_.setFaults(faults);
    }

    void load(const std::string& text, const std::map<uint32_t, Bus>& buses) {
        ASSERT_TRUE(testbed_.add(text));
        // Every node in the tree gets an adapter; those without a bus here stay silent.
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.starts_with("E: DEVNAME=/dev/i2c-")) {
                continue;
            }
            const uint32_t number = std::stoul(line.substr(20));
            const auto found = buses.find(number);
            buses_.push_back(std::make_unique<EmulatedBus>(
                testbed_.get(), number, found == buses.end() ? Bus{} : found->second, wire_));
        }
    }

    fs::path root() const { return testbed_.root(); }

    // Starts `bipanel` with `args`, its output going to files in the testbed. `program` is the
    // command that runs it: the build's by default, or one that runs it as another user.
    pid_t start(const std::vector<std::string>& args, const std::string& tag,
                const std::vector<std::string>& program = {BIPANEL_BINARY}) {
        std::vector<std::string> argv = program;
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (root() / (tag + ".out")).string();
        const std::string err = (root() / (tag + ".err")).string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << raw[0];
        return pid;
    }
    Outcome finish(pid_t pid, const std::string& tag) {
        Outcome run;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
        run.out = slurp(root() / (tag + ".out"));
        run.err = slurp(root() / (tag + ".err"));
        return run;
    }
    Outcome bipanel(const std::vector<std::string>& args,
                    const std::vector<std::string>& program = {BIPANEL_BINARY}) {
        return finish(start(args, "run", program), "run");
    }

    // The adapters that saw a transfer to `chip`, in order of first use.
    std::vector<uint32_t> touched(int chip) const {
        std::vector<uint32_t> seen;
        for (const Transfer& t : wire_.transfers()) {
            if (t.chip == chip && std::find(seen.begin(), seen.end(), t.adapter) == seen.end()) {
                seen.push_back(t.adapter);
            }
        }
        return seen;
    }
    // The adapters probed at chip 0x37, one entry per descriptor that addressed it there, in
    // order: the program opens a channel of its own for each candidate it probes.
    std::vector<uint32_t> probed() const {
        std::vector<std::pair<uint32_t, int>> channels;
        for (const Transfer& t : wire_.transfers()) {
            const std::pair<uint32_t, int> channel{t.adapter, t.client};
            if (t.chip == 0x37 &&
                std::find(channels.begin(), channels.end(), channel) == channels.end()) {
                channels.push_back(channel);
            }
        }
        std::vector<uint32_t> adapters;
        for (const auto& [adapter, client] : channels) {
            adapters.push_back(adapter);
        }
        return adapters;
    }
    std::set<int> chips() const {
        std::set<int> seen;
        for (const Transfer& t : wire_.transfers()) {
            seen.insert(t.chip);
        }
        return seen;
    }

    // Declared first, dropped last: the buses detach from it before it goes.
    Testbed testbed_;
    emulator::M34WQ monitor_{steadyClock};
    emulator::M34WQ other_{steadyClock};
    Wire<Transfer> wire_;
    std::vector<std::unique_ptr<EmulatedBus>> buses_;
};

// What sits on one bus of a tree in a case.
enum class On {
    m34wq,
    other,
    m34wqEdidOnly,
    otherEdidOnly,
    m34wqGarbledEdid,
    panel,
    namedPanel,
    eeprom
};

constexpr std::string_view kNotFoundLine = "Error: M34WQ not found. Is it on and connected?\n";

class Desks : public DeskTest {
  protected:
    void place(const std::string& text, const std::map<uint32_t, On>& where) {
        std::map<uint32_t, Bus> buses;
        for (const auto& [adapter, what] : where) {
            buses[adapter] = bus(what);
        }
        load(text, buses);
    }
    Bus bus(On what) {
        switch (what) {
            case On::m34wq:
                return {sample_edid::kM34WQ, &monitor_};
            case On::other:
                return {sample_edid::kOtherMonitor, &other_};
            case On::m34wqEdidOnly:
                return {sample_edid::kM34WQ, nullptr};
            case On::otherEdidOnly:
                return {sample_edid::kOtherMonitor, nullptr};
            case On::m34wqGarbledEdid:
                return {sample_edid::kM34WQ, &monitor_, true};
            case On::panel:
                return {sample_edid::kLaptopPanel, nullptr};
            case On::namedPanel:
                return {sample_edid::kNamedLaptopPanel, nullptr};
            case On::eeprom:
                return {edid::Block{}, nullptr};
        }
        return {};
    }
};

// One desk: a tree, what sits on which bus, and which buses the program may address.
struct Desk {
    const char* what;
    const char* tree;
    std::map<uint32_t, On> buses;
    std::vector<uint32_t> ddc;   // adapters probed at chip 0x37, once per probe, in order
    std::vector<uint32_t> edid;  // adapters that see chip 0x50, in order of first use
};

void PrintTo(const Desk& d, std::ostream* out) {
    *out << d.what;
}

class FindsTheM34WQ : public Desks, public testing::WithParamInterface<Desk> {};

TEST_P(FindsTheM34WQ, BehindTheRightAdapterTouchingNothingElse) {
    const Desk& desk = GetParam();
    place(tree(desk.tree), desk.buses);

    const Outcome run = bipanel({"set", "brightness", "40"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Brightness: 40\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(monitor_.reported(emulator::vcpFeature(0x10)), 40);
    EXPECT_EQ(probed(), desk.ddc);
    EXPECT_EQ(touched(edid::kChipAddress), desk.edid);
    for (int chip : chips()) {
        EXPECT_TRUE(chip == 0x37 || chip == edid::kChipAddress) << "addressed chip " << chip;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FindsTheM34WQ,
    testing::Values(
        // The DisplayPort AUX adapter inside the connector; the panel, the HDMI monitor and
        // the chipset SMBus are never addressed.
        Desk{"i915",
             "i915",
             {{3, On::panel}, {4, On::m34wq}, {6, On::other}, {9, On::eeprom}},
             {4},
             {}},
        // AUX inside DP-1 before its `ddc` link; the SMU's EEPROM bus stays untouched.
        Desk{"amdgpu",
             "amdgpu",
             {{0, On::eeprom}, {4, On::other}, {6, On::m34wq}, {9, On::eeprom}},
             {6},
             {}},
        // A sink that answers on the DDC pins (a DisplayPort++ cable): AUX first, then `ddc`.
        Desk{"amdgpuDdcPins", "amdgpu", {{0, On::eeprom}, {2, On::m34wq}}, {6, 2}, {}},
        // The other monitor's AUX on DP-1 is probed first; HDMI-A-1 names no adapter, so the
        // GPU's buses are read at 0x50 until one holds its EDID.
        Desk{"nouveau", "nouveau", {{2, On::m34wq}, {7, On::other}}, {7, 2}, {0, 1, 2}},
        // No adapter named: the NVIDIA adapter whose EDID is DP-1's; the USB-C controller's
        // bus and the SMBus are never addressed.
        Desk{"nvidiaModeset",
             "nvidia_modeset",
             {{0, On::eeprom}, {1, On::other}, {3, On::m34wq}},
             {3},
             {1, 2, 3}},
        // No connectors at all: every GPU bus whose EDID names a monitor is probed in turn.
        Desk{"nvidiaNoModeset",
             "nvidia_nomodeset",
             {{0, On::eeprom}, {2, On::other}, {5, On::m34wq}},
             {2, 5},
             {1, 2, 3, 4, 5}},
        // MST: the DPMST adapters below the GPU, matched by EDID.
        Desk{"mst",
             "mst",
             {{3, On::panel}, {9, On::eeprom}, {10, On::other}, {11, On::m34wq}},
             {10, 11},
             {10, 11}},
        // The ports' adapters the other way round: each connector takes the adapter whose
        // EDID is its own, whatever their order.
        Desk{"mstCrossed",
             "mst",
             {{3, On::panel}, {9, On::eeprom}, {10, On::m34wq}, {11, On::other}},
             {11, 10},
             {10, 11}},
        // A hub that reads back zeros: DP-4 matches nowhere, so the DPMST adapter without a
        // readable EDID is tried.
        Desk{"mstGarbledEdid",
             "mst",
             {{3, On::panel}, {10, On::other}, {11, On::m34wqGarbledEdid}},
             {10, 11},
             {10, 11}},
        // The same without modeset on a hybrid laptop whose panel answers on an NVIDIA bus
        // too: its EDID names a product, but it is the panel's, so that bus is never probed.
        Desk{"hybridNvidiaNoModeset",
             "hybrid_nvidia",
             {{3, On::namedPanel},
              {6, On::namedPanel},
              {8, On::other},
              {9, On::m34wq},
              {14, On::eeprom}},
             {8, 9},
             {6, 7, 8, 9}},
        // Hybrid laptop: the panel on the first GPU, the external ports on the second.
        Desk{"twoGpus",
             "two_gpus",
             {{3, On::panel}, {9, On::eeprom}, {10, On::eeprom}, {12, On::other}, {13, On::m34wq}},
             {13},
             {}},
        // Raspberry Pi 4 (vc4): the DDC adapters are I2C controllers of their own, named by
        // the connectors' `ddc` links; the GPIO header's bus with its EEPROM is never touched.
        Desk{"rpi4", "rpi4", {{1, On::eeprom}, {20, On::other}, {21, On::m34wq}}, {20, 21}, {}}),
    [](const testing::TestParamInfo<Desk>& tested) { return tested.param.what; });

// The first line alone is right when nothing stood in the way.
struct Quiet {
    const char* what;
    std::vector<std::string> disconnect;
    std::map<uint32_t, On> buses;
};

void PrintTo(const Quiet& q, std::ostream* out) {
    *out << q.what;
}

class NotFoundWithoutCause : public Desks, public testing::WithParamInterface<Quiet> {};

TEST_P(NotFoundWithoutCause, PointsAtVerbose) {
    const Quiet& q = GetParam();
    std::string text = tree("i915");
    for (const std::string& connector : q.disconnect) {
        text = disconnected(text, connector);
    }
    place(text, q.buses);

    const Outcome run = bipanel({"status"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(kNotFoundLine) +
                           "To see each display and bus tried, and why each was passed over, run "
                           "\"bipanel --verbose status\".\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotFoundWithoutCause,
    testing::Values(
        Quiet{"NoExternalDisplay", {"card0-DP-1", "card0-HDMI-A-1"}, {{4, On::m34wq}}},
        Quiet{"DisplaysDoNotAnswer", {}, {{4, On::m34wqEdidOnly}, {6, On::otherEdidOnly}}},
        Quiet{"OnlyOtherMakesAnswer", {}, {{4, On::other}, {6, On::other}}}),
    [](const testing::TestParamInfo<Quiet>& tested) { return tested.param.what; });

TEST_F(Desks, NamesTheMissingModule) {
    place(withoutI2cDev(tree("i915")), {});

    const Outcome run = bipanel({"status"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(kNotFoundLine) +
                           "Cannot open /dev/i2c-4 (card0-DP-1): the i2c-dev kernel module is "
                           "not loaded. Load it with \"sudo modprobe i2c-dev\".\n");
}

// Nodes that refuse the user, and the way in the second line points to. It names a bus only
// when a connector names it; a bus tried for its EDID is named by its driver alone.
struct Refusal {
    const char* what;
    const char* tree;
    std::vector<std::string> disconnect;
    std::string line;
};

void PrintTo(const Refusal& r, std::ostream* out) {
    *out << r.what;
}

// `bipanel` run by root as user nobody, who may not reach the build tree: a clone in /root or
// in a 0700 folder is closed to other users. The program, and each suppression file the
// sanitizer options name, are copied into a folder of their own that user nobody can read,
// removed afterwards.
class AsNobody {
  public:
    AsNobody() {
        const fs::perms readable = fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec;
        fs::permissions(folder_.path(), readable);
        const fs::path program = folder_.path() / "bipanel";
        fs::copy_file(BIPANEL_BINARY, program);
        fs::permissions(program, readable);
        command_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "env"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* options = std::getenv(name)) {
                command_.push_back(std::string(name) + "=" + withCopiedSuppressions(options));
            }
        }
        command_.push_back(program.string());
    }

    // setpriv and env, then the copied program.
    const std::vector<std::string>& command() const { return command_; }

  private:
    // The options with each suppressions=<file> pointing at a copy in the folder.
    std::string withCopiedSuppressions(std::string options) {
        constexpr std::string_view kKey = "suppressions=";
        for (std::size_t at = options.find(kKey); at != std::string::npos;
             at = options.find(kKey, at)) {
            const std::size_t from = at + kKey.size();
            const std::size_t to = std::min(options.find_first_of(" :,\t\n", from), options.size());
            const fs::path copy =
                folder_.path() / ("suppressions-" + std::to_string(++copies_) + ".supp");
            fs::copy_file(options.substr(from, to - from), copy);
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
            options.replace(from, to - from, copy.string());
            at = from + copy.string().size();
        }
        return options;
    }

    ScratchDir folder_{"bipanel-as-nobody"};
    std::vector<std::string> command_;
    int copies_ = 0;
};

class NamesTheRefusingNode : public Desks, public testing::WithParamInterface<Refusal> {};

TEST_P(NamesTheRefusingNode, AndTheWayIn) {
    const Refusal& refusal = GetParam();
    std::string text = tree(refusal.tree);
    for (const std::string& connector : refusal.disconnect) {
        text = disconnected(text, connector);
    }
    place(text, {});
    // The nodes are root's alone; the program runs as an unprivileged user, who may walk the
    // rest of the testbed.
    fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    for (const fs::directory_entry& entry : fs::directory_iterator(root() / "dev")) {
        if (entry.path().filename().string().starts_with("i2c-")) {
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    // umockdev's preload connects to a node's handler even when the open failed, and ends the
    // process when it cannot: let anyone connect.
    for (const fs::directory_entry& entry : fs::directory_iterator(root() / "ioctl/dev")) {
        fs::permissions(entry.path(), fs::perms::all);
    }
    std::optional<AsNobody> nobody;
    if (::geteuid() == 0) {
        nobody.emplace();
    }

    const Outcome run = nobody ? bipanel({"status"}, nobody->command()) : bipanel({"status"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(kNotFoundLine) + refusal.line);
    EXPECT_TRUE(wire_.transfers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, NamesTheRefusingNode,
    testing::Values(
        // A bus a connector names: the udev rule opens it to group i2c.
        Refusal{"RuleGrantsTheBus",
                "i915",
                {},
                "Cannot open /dev/i2c-4 (card0-DP-1): Permission denied. Bipanel's udev rule "
                "(60-bipanel-i2c.rules) gives access to group i2c: join it with \"sudo usermod "
                "-aG i2c $USER\", then log out and in again.\n"},
        // An MST port's buses: the rule opens them too, but which is the port's is not known.
        Refusal{"RuleGrantsTheMstBuses",
                "mst",
                {},
                "Cannot open one of i915's display buses (card0-DP-3): Permission denied. "
                "Bipanel's udev rule (60-bipanel-i2c.rules) gives access to group i2c: join it "
                "with \"sudo usermod -aG i2c $USER\", then log out and in again.\n"},
        // NVIDIA's buses, named by no connector, stay root's whatever the user's groups.
        Refusal{"RuleLeavesTheBusesToRoot",
                "nvidia_modeset",
                {},
                "Cannot open one of nvidia's display buses (card1-DP-1): Permission denied. The "
                "udev rule leaves them to root, as no connector names them: run \"sudo "
                "bipanel\", or find the monitor's bus and give it to yourself with a rule of "
                "your own (see \"man bipanel\").\n"},
        // Without modeset the buses are tried for the GPU itself.
        Refusal{"RuleLeavesTheBusesToRootWithoutModeset",
                "nvidia_nomodeset",
                {},
                "Cannot open one of nvidia's display buses (0000:01:00.0): Permission denied. "
                "The udev rule leaves them to root, as no connector names them: run \"sudo "
                "bipanel\", or find the monitor's bus and give it to yourself with a rule of "
                "your own (see \"man bipanel\").\n"},
        // nouveau's HDMI port: the first nvkm bus tried is the thermal sensor's, not named.
        Refusal{"NouveauNamesNoBusForHdmi",
                "nouveau",
                {"card0-DP-1"},
                "Cannot open one of nouveau's display buses (card0-HDMI-A-1): Permission "
                "denied. The udev rule leaves them to root, as no connector names them: run "
                "\"sudo bipanel\", or find the monitor's bus and give it to yourself with a "
                "rule of your own (see \"man bipanel\").\n"}),
    [](const testing::TestParamInfo<Refusal>& tested) { return tested.param.what; });

TEST_F(Desks, NamesTheProgramThatHeldTheBus) {
    place(tree("i915"), {{4, On::m34wq}, {6, On::other}});
    // This process holds the M34WQ's node past the program's wait.
    const int held = ::open((root() / "dev/i2c-4").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);

    const Outcome run = bipanel({"status"});
    ::close(held);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(kNotFoundLine) +
                           "/dev/i2c-4 (card0-DP-1) was busy: another "
                           "program (pid " +
                           std::to_string(::getpid()) + ", " + name +
                           ") held it for more than 35 s. Try again when it has finished.\n");
    EXPECT_EQ(touched(0x37), std::vector<uint32_t>{6}) << "the other monitor is still probed";
}

// Another program holds the bus of another monitor for longer than the program would wait
// (`flock -x /dev/i2c-4 sleep 60`): the program finds the M34WQ on its free bus and never asks
// the busy one. (Before the free buses came first, it waited out the whole bound, 35 s.)
TEST_F(Desks, PassesByABusyBusOfAnotherMonitor) {
    place(tree("i915"), {{4, On::other}, {6, On::m34wq}});
    const int held = ::open((root() / "dev/i2c-4").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const Outcome run = bipanel({"status"});
    ::close(held);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("PBP: off\n")) << run.out;
    EXPECT_EQ(touched(0x37), std::vector<uint32_t>{6});
}

TEST_F(Desks, TwoProgramsTakeTurnsOnTheBus) {
    place(tree("i915"), {{4, On::m34wq}, {6, On::other}});
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = wire_.transfers().size();
        const int value = 40 + round;
        const pid_t status = start({"status"}, "status");
        const pid_t set = start({"set", "brightness", std::to_string(value)}, "set");
        const Outcome statusRun = finish(status, "status");
        const Outcome setRun = finish(set, "set");

        EXPECT_EQ(setRun.status, 0) << setRun.err;
        EXPECT_EQ(setRun.out, "Brightness: " + std::to_string(value) + "\n");
        EXPECT_EQ(statusRun.status, 0) << statusRun.err;
        // Whichever went first, status shows one monitor state: before or after the set.
        const std::string previous = std::to_string(round == 0 ? 80 : value - 1);
        const std::string listing = statusRun.out;
        EXPECT_TRUE(listing.find("Brightness: " + previous + "  [brightness]") !=
                        std::string::npos ||
                    listing.find("Brightness: " + std::to_string(value) + "  [brightness]") !=
                        std::string::npos)
            << listing;
        EXPECT_TRUE(listing.starts_with("PBP: off\n")) << listing;

        // On the M34WQ's bus: one program's transactions, then the other's. (The one that
        // finds it busy probes the other monitor's free bus meanwhile, in vain.)
        std::vector<int> runs;
        const std::vector<Transfer> transfers = wire_.transfers();
        for (std::size_t i = before; i < transfers.size(); ++i) {
            if (transfers[i].adapter != 4u) {
                EXPECT_EQ(transfers[i].adapter, 6u);
                continue;
            }
            if (runs.empty() || runs.back() != transfers[i].client) {
                runs.push_back(transfers[i].client);
            }
        }
        EXPECT_EQ(runs.size(), 2u) << "interleaved";
    }
}

// --verbose: the same run described step by step on standard error. What the command prints
// and its status stay exactly as without it; each added line starts "bipanel: ", names a
// connector, a bus, an EDID, a probe or the choice, and ends with the time the step took.
struct Described {
    const char* what;
    const char* tree;
    std::vector<std::string> disconnect;
    std::map<uint32_t, On> buses;
    bool withoutI2cDev = false;
    bool asNobody = false;           // the nodes are root's alone
    std::optional<uint32_t> holder;  // this process holds the node's lock
    std::vector<std::string> lines;  // each appears in some added line
};

void PrintTo(const Described& d, std::ostream* out) {
    *out << d.what;
}

// Every connector a tree holds, by name.
std::vector<std::string> connectorsOf(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t card = line.rfind("/card");
        if (line.starts_with("P: ") && card != std::string::npos &&
            line.find('-', card) != std::string::npos &&
            line.find('/', card + 1) == std::string::npos) {
            names.push_back(line.substr(card + 1));
        }
    }
    return names;
}

class DescribesTheSearch : public Desks, public testing::WithParamInterface<Described> {};

TEST_P(DescribesTheSearch, OnStandardErrorAloneStepByStep) {
    const Described& d = GetParam();
    std::string text = tree(d.tree);
    for (const std::string& connector : d.disconnect) {
        text = disconnected(text, connector);
    }
    if (d.withoutI2cDev) {
        text = withoutI2cDev(text);
    }
    place(text, d.buses);
    if (d.asNobody) {
        fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        for (const fs::directory_entry& entry : fs::directory_iterator(root() / "dev")) {
            if (entry.path().filename().string().starts_with("i2c-")) {
                fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
            }
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(root() / "ioctl/dev")) {
            fs::permissions(entry.path(), fs::perms::all);
        }
    }
    std::optional<AsNobody> nobody;
    if (d.asNobody && ::geteuid() == 0) {
        nobody.emplace();
    }
    int held = -1;
    if (d.holder) {
        held =
            ::open((root() / ("dev/i2c-" + std::to_string(*d.holder))).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    auto run = [&](std::vector<std::string> args) {
        return nobody ? bipanel(args, nobody->command()) : bipanel(args);
    };

    const Outcome plain = run({"status"});
    const std::size_t plainTransfers = wire_.transfers().size();
    const Outcome verbose = run({"--verbose", "status"});
    if (held >= 0) {
        ::close(held);
    }

    EXPECT_EQ(verbose.status, plain.status);
    EXPECT_EQ(verbose.out, plain.out);
    EXPECT_EQ(wire_.transfers().size(), 2 * plainTransfers) << "the same transfers, once more";
    // The plain run's error lines, and before them the description.
    std::vector<std::string> added;
    std::string rest;
    std::istringstream lines(verbose.err);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("bipanel: ")) {
            added.push_back(line);
            EXPECT_TRUE(rest.empty()) << "a step after the error: " << line;
            EXPECT_TRUE(line.ends_with(" ms)")) << line;
        } else {
            rest += line + "\n";
        }
    }
    // A run that found nothing points at --verbose only when it was not given.
    std::string expectedRest = plain.err;
    if (const std::size_t hint = expectedRest.find("To see each display");
        hint != std::string::npos) {
        expectedRest.erase(hint);
    }
    EXPECT_EQ(rest, expectedRest);
    auto mentioned = [&](const std::string& what) {
        return std::any_of(added.begin(), added.end(),
                           [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    for (const std::string& connector : connectorsOf(text)) {
        EXPECT_TRUE(mentioned("bipanel: connector " + connector + ": ")) << connector;
    }
    for (const uint32_t adapter : touched(0x37)) {
        EXPECT_TRUE(mentioned("opened /dev/i2c-" + std::to_string(adapter) + " "));
    }
    for (const uint32_t adapter : touched(edid::kChipAddress)) {
        EXPECT_TRUE(mentioned("EDID at 0x50 on i2c-" + std::to_string(adapter) + " "));
    }
    for (const std::string& expected : d.lines) {
        EXPECT_TRUE(mentioned(expected)) << expected;
    }
    EXPECT_TRUE(mentioned(plain.status == 0 ? "bipanel: chose " : "bipanel: no M34WQ"));
    EXPECT_FALSE(verbose.err.find('\x1b') != std::string::npos) << "raw escape";
    if (::testing::Test::HasFailure()) {
        std::cerr << verbose.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Verbose, DescribesTheSearch,
    testing::Values(
        Described{"i915",
                  "i915",
                  {},
                  {{3, On::panel}, {4, On::m34wq}, {6, On::other}},
                  false,
                  false,
                  std::nullopt,
                  {"connector card0-eDP-1: connected, internal, AUX adapter i2c-3, driver i915",
                   "the built-in panel is never touched",
                   "connector card0-DP-1: connected, external, AUX adapter i2c-4, driver i915, "
                   "EDID manufacturer GBT, product 0x3412",
                   "name \"M34WQ\", serial text \"23010001\"",
                   "candidate card0-DP-1 i2c-4: the connector's own adapter",
                   "card0-DP-1 i2c-4: probe 1, wrote to 0x37 at 0x51: 83 01 e0 0e 53, received 6e",
                   "value 0", "chose card0-DP-1 i2c-4"}},
        Described{"nvidiaModeset",
                  "nvidia_modeset",
                  {},
                  {{1, On::other}, {3, On::m34wq}},
                  false,
                  false,
                  std::nullopt,
                  {"names no adapter, driver nvidia",
                   "display controller 0000:01:00.0, driver nvidia, buses i2c-1 \"NVIDIA i2c",
                   "a bus of the GPU, if its EDID is the connector's", "is not card1-DP-1's",
                   "chose card1-DP-1 i2c-3"}},
        Described{"nvidiaNoModeset",
                  "nvidia_nomodeset",
                  {},
                  {{0, On::eeprom}, {2, On::other}, {5, On::m34wq}},
                  false,
                  false,
                  std::nullopt,
                  {"a bus of a GPU without connectors, if its EDID describes a monitor",
                   "control not supported (result code not 0)",
                   "no valid reply to the PBP mode read", "chose 0000:01:00.0 i2c-5"}},
        Described{"mst",
                  "mst",
                  {},
                  {{3, On::panel}, {10, On::other}, {11, On::m34wq}},
                  false,
                  false,
                  std::nullopt,
                  {"\"DPMST\"", "is not card0-DP-3's"}},
        Described{"nouveau",
                  "nouveau",
                  {},
                  {{2, On::m34wq}, {7, On::other}},
                  false,
                  false,
                  std::nullopt,
                  {"driver nouveau", "nvkm-"}},
        Described{"busBusy",
                  "i915",
                  {},
                  {{4, On::other}, {6, On::m34wq}},
                  false,
                  false,
                  4,
                  {"/dev/i2c-4 (for card0-DP-1) is busy: another program (pid " +
                       std::to_string(::getpid()),
                   "card0-DP-1 i2c-4: busy, tried again after the free candidates",
                   "chose card0-HDMI-A-1 i2c-6"}},
        Described{"noAccess",
                  "i915",
                  {},
                  {},
                  false,
                  true,
                  std::nullopt,
                  {"cannot open /dev/i2c-4 (for card0-DP-1): EACCES, Permission denied, the udev "
                   "rule gives it to group i2c, ",
                   "card0-DP-1 i2c-4: passed over, it could not be opened"}},
        Described{"noI2cDev",
                  "i915",
                  {"card0-HDMI-A-1"},
                  {},
                  true,
                  false,
                  std::nullopt,
                  {"the i2c-dev kernel module is not loaded",
                   "cannot open /dev/i2c-4 (for card0-DP-1): ENOENT",
                   "connector card0-HDMI-A-1: disconnected", "passed over, nothing connected"}}),
    [](const testing::TestParamInfo<Described>& tested) { return tested.param.what; });

// An EDID's text is the display's: control bytes in it reach the terminal as escapes.
TEST_F(Desks, VerboseEscapesAnEdidsText) {
    // NVIDIA's connectors name no adapter: the GPU's buses are read at 0x50.
    const std::string text = tree("nvidia_modeset");
    edid::Block hostile = sample_edid::kOtherMonitor;
    // The product name descriptor at 90: "\x1b]0;pwn\a" and padding, checksum fixed.
    const std::string name = "\x1b]0;pwn\x07\n    ";
    std::copy(name.begin(), name.end(), hostile.begin() + 95);
    uint8_t sum = 0;
    for (std::size_t i = 0; i < 127; ++i) {
        sum = uint8_t(sum + hostile[i]);
    }
    hostile[127] = uint8_t(0x100 - sum);
    ASSERT_TRUE(edid::isValidBlock(hostile));
    load(text, {{1, Bus{hostile, &other_}}, {3, Bus{sample_edid::kM34WQ, &monitor_}}});

    const Outcome run = bipanel({"--verbose", "--notify", "status"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.err.find('\x07'), std::string::npos);
    EXPECT_NE(run.err.find("EDID at 0x50 on i2c-1 (for card1-DP-1): manufacturer DEL, product "
                           "0xa0c7, serial 77000123, name \"\\x1b]0;pwn\\x07\""),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace bipanel

int main(int argc, char** argv) {
    return bipanel::runUmockdevTests(argc, argv);
}

// The Linux display side reading a DRM sysfs tree whose files hold any bytes.
//
// One scratch tree per process, laid out as the kernel does: a DisplayPort connector with an
// AUX adapter directory and a ddc link, an HDMI connector with a ddc link, a built-in panel, a
// card directory and a version file; and /dev with the nodes of adapters 3 and 5. Each input
// rewrites those of its entries that the input changes, then the bus lists candidates and
// opens each of them.
//
// Input, split at NUL bytes: the three connectors' status files, the name of one more
// connector directory, the target of the DisplayPort connector's ddc link, and the name of one
// more directory inside that connector.
//
// Invariants: each candidate is a well-formed connector name, alone or paired with one of its
// adapters ("card0-DP-1 i2c-5"), unique, grouped by connector in card-type-index order, located
// by type; a connector has candidates exactly when its status says "connected"; a listed pair
// opens exactly when its adapter has a node, and nothing else opens but a listed connector's;
// nothing opened is left open.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_check.h"
#include "platform/linux/drm_sysfs.h"
#include "platform/linux/linux_display_bus.h"

namespace {

namespace fs = std::filesystem;
using bipanel::DisplayBus;
using bipanel::LinuxDisplayBus;
using bipanel::fuzz::check;

constexpr std::size_t kStatusRead = 64;  // what a status file may hold and still be judged
constexpr std::array<uint32_t, 2> kNodes = {3, 5};
constexpr std::array<const char*, 3> kConnectors = {"card0-DP-1", "card0-HDMI-A-1", "card1-eDP-1"};

void writeFile(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "the scratch tree is writable");
    check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "a scratch file is written whole");
    ::close(fd);
}

// The lowest free descriptor: it moves up when a descriptor is left open.
int lowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "connected" and nothing but whitespace after it, all within what the bus reads.
bool plainlyConnected(std::string_view status) {
    if (!status.starts_with("connected") || status.size() > kStatusRead) {
        return false;
    }
    for (char c : status.substr(9)) {
        if (!isWhitespace(c)) {
            return false;
        }
    }
    return true;
}

// Whether the first bytes the bus can read start with "connected" and go on with whitespace.
bool mayReadConnected(std::string_view status) {
    status = status.substr(0, kStatusRead);
    return plainlyConnected(status);
}

// A name a directory can have.
bool usableName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos;
}

class Tree {
  public:
    Tree() {
        // A memory-backed folder, when there is one, keeps each input's file I/O cheap.
        std::error_code error;
        const fs::path base = fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string pattern = (base / "bipanel-sysfs-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr, "a scratch directory");
        root_ = pattern;
        fs::create_directories(drm());
        fs::create_directories(dev());
        for (const char* name : kConnectors) {
            fs::create_directory(drm() / name);
        }
        fs::create_directory(dp() / "i2c-5");
        fs::create_directory_symlink("../../i2c-3", drm() / "card0-HDMI-A-1" / "ddc");
        fs::create_directory(drm() / "card0");
        writeFile(drm() / "version", "drm 1.1.0 20060810\n");
        for (uint32_t node : kNodes) {
            writeFile(dev() / ("i2c-" + std::to_string(node)), "");
        }
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    fs::path sys() const { return root_ / "sys"; }
    fs::path drm() const { return sys() / "class/drm"; }
    fs::path dev() const { return root_ / "dev"; }
    fs::path dp() const { return drm() / kConnectors[0]; }

    void setStatus(std::size_t connector, std::string_view bytes) {
        if (status(kConnectors[connector]) == bytes) {
            return;
        }
        writeFile(drm() / kConnectors[connector] / "status", bytes);
        statuses_[kConnectors[connector]] = bytes;
    }

    // One more connector directory, reporting "connected" and linking to the same adapter as
    // the DisplayPort connector. Replaces the previous one.
    void setExtraConnector(std::string_view name, std::string_view ddcTarget) {
        if (name == extraRequested_ && ddcTarget == extraTarget_) {
            return;
        }
        extraRequested_ = name;
        extraTarget_ = ddcTarget;
        std::error_code ignored;
        if (!extra_.empty()) {
            fs::remove_all(drm() / extra_, ignored);
            statuses_.erase(extra_);
            extra_.clear();
        }
        if (!usableName(name) || !fs::create_directory(drm() / name, ignored)) {
            return;  // unusable, or one of the fixed entries
        }
        extra_ = name;
        writeFile(drm() / extra_ / "status", "connected\n");
        statuses_[extra_] = "connected\n";
        if (!ddcTarget.empty()) {
            fs::create_symlink(std::string(ddcTarget), drm() / extra_ / "ddc", ignored);
        }
    }

    void setDdcTarget(std::string_view target) {
        if (ddcTarget_ && *ddcTarget_ == target) {
            return;
        }
        ddcTarget_ = target;
        std::error_code ignored;
        fs::remove(dp() / "ddc", ignored);
        if (!target.empty() && target.size() < 4096) {
            fs::create_symlink(std::string(target), dp() / "ddc", ignored);
        }
    }

    // One more directory inside the DisplayPort connector, beside its i2c-5.
    void setInnerEntry(std::string_view name) {
        if (innerRequested_ && *innerRequested_ == name) {
            return;
        }
        innerRequested_ = name;
        std::error_code ignored;
        if (!inner_.empty()) {
            fs::remove_all(dp() / inner_, ignored);
            inner_.clear();
        }
        if (usableName(name) && fs::create_directory(dp() / name, ignored)) {
            inner_ = name;
        }
    }

    // The extra connector directory's name; empty when there is none.
    const std::string& extra() const { return extra_; }

    // The status written for an entry; none for entries whose status this tree never wrote.
    std::optional<std::string> status(const std::string& name) const {
        const auto found = statuses_.find(name);
        return found == statuses_.end() ? std::nullopt : std::optional(found->second);
    }

  private:
    fs::path root_;
    // What the last input asked for, so that only what changes is written again.
    std::optional<std::string> extraRequested_;
    std::string extraTarget_;
    std::optional<std::string> ddcTarget_;
    std::optional<std::string> innerRequested_;
    // What exists now.
    std::string extra_;
    std::string inner_;
    std::map<std::string, std::string> statuses_;
};

Tree& tree() {
    static Tree instance;  // dropped, and removed, when the process exits
    return instance;
}

std::vector<std::string_view> fieldsOf(const uint8_t* data, std::size_t size, std::size_t count) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (fields.size() < count) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        fields.push_back(start <= input.size() ? input.substr(start, end - start) : "");
        start = end + 1;
    }
    return fields;
}

// The connector a candidate belongs to: its name up to the first space.
std::string_view ownerOf(std::string_view name) {
    return name.substr(0, name.find(' '));
}

void checkCandidates(const std::vector<DisplayBus::Candidate>& candidates, const Tree& files,
                     std::set<std::string>& owners) {
    std::optional<bipanel::sysfs::ConnectorName> previous;
    std::set<std::string> seen;
    for (const DisplayBus::Candidate& candidate : candidates) {
        const std::string owner(ownerOf(candidate.name));
        const auto name = bipanel::sysfs::parseConnectorName(owner);
        check(name.has_value(), "a candidate belongs to a connector");
        if (owner != candidate.name) {
            const std::string_view adapter = std::string_view(candidate.name).substr(owner.size());
            check(adapter.starts_with(" i2c-") &&
                      bipanel::sysfs::parseAdapterName(adapter.substr(1)).has_value(),
                  "a pair names an adapter");
        }
        check(!previous || *previous < *name || (*previous == *name && owners.contains(owner)),
              "candidates grouped by connector in card, type, index order");
        previous = name;
        check(seen.insert(candidate.name).second, "a candidate is listed once");
        owners.insert(owner);
        const bool internal = bipanel::sysfs::isInternalType(name->type);
        check(candidate.location == (internal ? "Internal" : "External"), "located by type");
        const std::optional<std::string> status = files.status(owner);
        check(status && mayReadConnected(*status), "a candidate reads as connected");
    }
    for (const char* connector : kConnectors) {
        const std::optional<std::string> status = files.status(connector);
        if (status && plainlyConnected(*status)) {
            check(owners.contains(connector), "a connected connector is listed");
        }
    }
    if (bipanel::sysfs::parseConnectorName(files.extra())) {
        check(owners.contains(files.extra()), "a connected connector is listed");
    }
}

void checkOpen(LinuxDisplayBus& bus, const DisplayBus::Candidate& candidate, bool listed,
               const std::set<std::string>& owners) {
    const std::optional<uint32_t> adapter = bus.adapterOf(candidate);
    const std::string owner(ownerOf(candidate.name));
    if (!bipanel::sysfs::parseConnectorName(owner)) {
        check(!adapter, "only a connector name leads to an adapter");
    }
    const std::unique_ptr<bipanel::DisplayChannel> channel = bus.open(candidate);
    const bool hasNode =
        adapter && std::find(kNodes.begin(), kNodes.end(), *adapter) != kNodes.end();
    if (listed && owner != candidate.name) {
        check((channel != nullptr) == hasNode, "a listed pair opens exactly on its node");
    }
    if (channel) {
        check(hasNode, "a channel opens only on an adapter's node");
        check(owners.contains(owner), "only a listed connector opens");
        // A scratch node is a plain file: the transfers fail, and say so.
        const std::array<uint8_t, 4> request = {0x82, 0x01, 0x10, 0xAC};
        std::array<uint8_t, 12> reply{};
        check(channel->write(0x37, 0x51, request) != 0, "a plain file takes no I2C write");
        check(channel->read(0x37, 0x51, reply) != 0, "a plain file gives no I2C read");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Tree& files = tree();
    const int freeBefore = lowestFreeDescriptor();

    const std::vector<std::string_view> fields = fieldsOf(data, size, 6);
    for (std::size_t connector = 0; connector < kConnectors.size(); ++connector) {
        files.setStatus(connector, fields[connector]);
    }
    files.setExtraConnector(fields[3], fields[4]);
    files.setDdcTarget(fields[4]);
    files.setInnerEntry(fields[5]);

    LinuxDisplayBus bus(files.sys(), files.dev());
    const std::vector<DisplayBus::Candidate> candidates = bus.candidates();
    std::set<std::string> owners;
    checkCandidates(candidates, files, owners);
    for (const DisplayBus::Candidate& candidate : candidates) {
        checkOpen(bus, candidate, true, owners);
    }
    checkOpen(bus, {std::string(fields[3]), "External"}, false, owners);  // any name

    check(lowestFreeDescriptor() == freeBefore, "no descriptor is left open");
    return 0;
}

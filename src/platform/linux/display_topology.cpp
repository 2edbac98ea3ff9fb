/*
 * Builds the Topology that scan() returns from sysfs alone. scan() walks class/drm and keeps each
 * entry that parses as a connector name and is a directory; for each it reads the status, the
 * first EDID block, the connector's own adapters and the device that drives it. It then adds every
 * PCI function whose class begins 0x03, sorts and deduplicates all device paths, and reads each
 * device's driver, class and i2c-N children. Topology's lookups search these vectors linearly, and
 * claimed() scans every connector's adapter list.
 */
#include "platform/linux/display_topology.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/edid.h"
#include "platform/linux/sysfs_file.h"
#include "platform/posix/file_descriptor.h"

namespace bipanel::sysfs {
namespace fs = std::filesystem;
namespace {

// Compared with the start of the class attribute text, so any class 0x03xxxx counts as a display
// controller; text not beginning so, including empty text, does not.
constexpr std::string_view kDisplayClassPrefix = "0x03";

// The final component of a link target, ignoring trailing slashes: ../../i2c-3/ is i2c-3.
std::string_view lastComponent(std::string_view target) {
    // Trailing slashes go first so that rfind finds the separator before the name rather than
    // after it; a target made only of slashes shrinks to empty, which parseAdapterName refuses.
    while (target.ends_with('/')) {
        target.remove_suffix(1);
    }
    const std::size_t slash = target.rfind('/');
    // Without a slash the target is a bare name and is returned whole.
    return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

// Removes the newline (and spaces) that end an adapter's name attribute, so "i915 gmbus dpb\n"
// becomes "i915 gmbus dpb".
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Where an entry really is: class directories hold symbolic links into devices/. Resolved by
// hand, one link deep, because realpath() bypasses the interposed calls umockdev serves /sys
// with.
fs::path located(const fs::path& entry) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry, error);
    // Not a link, or unreadable: the entry is taken to be the real directory itself.
    if (error) {
        return entry;
    }
    // A relative target is joined to the link's own directory and normalized, so
    // <root>/class/drm/../../devices/pci0000:00/0000:01:00.0/drm/card1/card1-DP-1 becomes
    // <root>/devices/pci0000:00/0000:01:00.0/drm/card1/card1-DP-1. Only one link is followed.
    return (target.is_absolute() ? target : entry.parent_path() / target).lexically_normal();
}

std::vector<uint32_t> adaptersInside(const fs::path& dir) {
    std::vector<uint32_t> found;
    std::error_code error;
    // A directory that cannot be opened leaves error set and gives an empty list; an error during
    // iteration ends the loop with whatever was gathered.
    fs::directory_iterator entries(dir, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::optional<uint32_t> number = parseAdapterName(entries->path().filename().string());
        std::error_code typeError;
        // Only directories named exactly i2c-N count, so a file, or a name like i2c-07, is
        // skipped.
        if (number && entries->is_directory(typeError)) {
            found.push_back(*number);
        }
    }
    // Ascending order means the AUX adapters inside a connector are tried by number.
    std::sort(found.begin(), found.end());
    return found;
}

// A connector's own adapters: the DisplayPort AUX adapters inside it first (a DisplayPort
// sink answers there, while amdgpu's `ddc` on a DisplayPort connector names pins a
// DisplayPort sink does not use), then the adapter its `ddc` link names.
void readOwnAdapters(const fs::path& dir, Connector& connector) {
    connector.adapters = adaptersInside(dir);
    std::error_code error;
    const fs::path ddc = fs::read_symlink(dir / "ddc", error);
    if (!error) {
        // Only the last component of the link text is parsed, so ../../../i2c-3 gives 3 without
        // following the link; a target that is not i2c-N is ignored.
        std::optional<uint32_t> number = parseAdapterName(lastComponent(ddc.native()));
        std::vector<uint32_t>& adapters = connector.adapters;
        // The ddc number is appended only when it is not already one of the AUX entries, so each
        // adapter appears once; in that case ddcLink stays empty.
        if (number && std::find(adapters.begin(), adapters.end(), *number) == adapters.end()) {
            adapters.push_back(*number);
            connector.ddcLink = number;
        }
    }
}

std::vector<uint8_t> readEdidFile(const fs::path& path) {
    // O_NONBLOCK and O_NOCTTY keep the open from waiting on a FIFO or device or adopting a
    // terminal; O_CLOEXEC keeps the descriptor out of child processes.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    std::vector<uint8_t> bytes(edid::kBlockSize);
    if (!fd.valid()) {
        return {};
    }
    std::size_t got = 0;
    // Reads until one block is full, retrying on EINTR; end of file or an error stops early and
    // the vector is cut to the bytes read, so an absent or short EDID gives no bytes or fewer.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The device a DRM card hangs from: <device>/drm/cardN/<connector>.
std::string deviceOf(const fs::path& connectorDir) {
    // The resolved connector directory must sit two levels below a directory named drm, for
    // example .../0000:01:00.0/drm/card1/card1-DP-1 gives .../0000:01:00.0; any other layout gives
    // an empty device, and scan records no device path for it.
    const fs::path drm = connectorDir.parent_path().parent_path();
    if (drm.filename() != "drm") {
        return {};
    }
    return drm.parent_path().string();
}

// The DRIVER line of a device's uevent: the driver bound to it, as udev sees it.
std::string driverOf(const fs::path& device) {
    constexpr std::string_view kKey = "DRIVER=";
    // The uevent is read with a bound of 4096. It is split on newlines, the first DRIVER= line
    // wins, and a file without one gives an empty driver.
    const std::string uevent = readAttribute(device / "uevent", 4096);
    std::size_t line = 0;
    while (line < uevent.size()) {
        std::size_t end = uevent.find('\n', line);
        end = end == std::string::npos ? uevent.size() : end;
        const std::string_view text(uevent.data() + line, end - line);
        if (text.starts_with(kKey)) {
            return std::string(text.substr(kKey.size()));
        }
        // end + 1 steps past the newline; on the last line end equals size, so line passes size
        // and the loop stops.
        line = end + 1;
    }
    return {};
}

Device readDevice(const fs::path& path) {
    Device device;
    device.path = path.string();
    device.name = path.filename().string();
    device.driver = driverOf(path);
    device.displayController = readAttribute(path / "class").starts_with(kDisplayClassPrefix);
    std::error_code error;
    fs::directory_iterator entries(path, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::optional<uint32_t> number = parseAdapterName(entries->path().filename().string());
        std::error_code typeError;
        // Each i2c-N directory directly below the device is kept with its trimmed name attribute
        // (read with a bound of 128), then the list is sorted by number.
        if (number && entries->is_directory(typeError)) {
            device.adapters.push_back(
                {*number, trimmed(readAttribute(entries->path() / "name", 128))});
        }
    }
    std::sort(device.adapters.begin(), device.adapters.end(),
              [](const Adapter& a, const Adapter& b) { return a.number < b.number; });
    return device;
}

}  // namespace

bool isDisplayBusName(std::string_view name) {
    // Prefixes and the exact name DPMST are matched case-sensitively; any other name, the empty
    // one included, gives false.
    return name.starts_with("NVIDIA i2c adapter ") || name.starts_with("nvkm-") || name == "DPMST";
}

const Device* Topology::device(std::string_view path) const {
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const Device& d) { return d.path == path; });
    // Exact path match; nullptr when absent. The pointer is valid only while devices is left
    // unchanged.
    return found == devices.end() ? nullptr : &*found;
}

const Connector* Topology::connector(std::string_view name) const {
    const auto found = std::find_if(connectors.begin(), connectors.end(),
                                    [&](const Connector& c) { return c.name == name; });
    return found == connectors.end() ? nullptr : &*found;
}

bool Topology::claimed(uint32_t adapter) const {
    // True when any connector lists the number, whether it is connected or not and internal or
    // not; an empty topology claims nothing.
    return std::any_of(connectors.begin(), connectors.end(), [&](const Connector& c) {
        return std::find(c.adapters.begin(), c.adapters.end(), adapter) != c.adapters.end();
    });
}

Topology scan(const fs::path& sysRoot) {
    Topology topology;
    std::error_code error;
    // i2cDevLoaded is false both when the class directory is absent and when the check fails.
    topology.i2cDevLoaded = fs::is_directory(sysRoot / "class/i2c-dev", error);

    const fs::path drm = sysRoot / "class/drm";
    std::vector<fs::path> devicePaths;
    fs::directory_iterator entries(drm, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        Connector connector;
        connector.name = entries->path().filename().string();
        std::optional<ConnectorName> parsed = parseConnectorName(connector.name);
        std::error_code typeError;
        // Entries such as card0, renderD128 and version, and anything that is not a directory, are
        // skipped.
        if (!parsed || !entries->is_directory(typeError)) {
            continue;
        }
        connector.parsed = std::move(*parsed);
        connector.connected = readsConnected(readAttribute(entries->path() / "status"));
        connector.internal = isInternalType(connector.parsed.type);
        connector.edid = readEdidFile(entries->path() / "edid");
        readOwnAdapters(entries->path(), connector);
        // Status, EDID and adapters are read through the class/drm entry; only the driving device
        // comes from the resolved path.
        const fs::path dir = located(entries->path());
        connector.device = deviceOf(dir);
        if (!connector.device.empty()) {
            // Paths are collected once per connector, so a GPU with three connectors is listed
            // three times until the deduplication below.
            devicePaths.emplace_back(connector.device);
        }
        topology.connectors.push_back(std::move(connector));
    }
    // Ordered by card, then type, then index, with numbers compared numerically, so card2 sorts
    // before card10.
    std::sort(topology.connectors.begin(), topology.connectors.end(),
              [](const Connector& a, const Connector& b) { return a.parsed < b.parsed; });

    // Display controllers with no connectors at all (NVIDIA's driver without modeset).
    const fs::path pci = sysRoot / "bus/pci/devices";
    // Resets error so that the state left by the drm walk has no bearing on the PCI walk.
    error.clear();
    fs::directory_iterator functions(pci, fs::directory_options::skip_permission_denied, error);
    for (; !error && functions != fs::directory_iterator(); functions.increment(error)) {
        if (readAttribute(functions->path() / "class").starts_with(kDisplayClassPrefix)) {
            // Each PCI entry is resolved to its devices/ path so that it matches the path its
            // connectors yield.
            devicePaths.push_back(located(functions->path()));
        }
    }
    std::sort(devicePaths.begin(), devicePaths.end());
    // Sorting first puts duplicates next to each other for unique, so a GPU reached through both
    // its connectors and its PCI class appears once, and devices ends up in path order.
    devicePaths.erase(std::unique(devicePaths.begin(), devicePaths.end()), devicePaths.end());
    for (const fs::path& path : devicePaths) {
        topology.devices.push_back(readDevice(path));
    }
    return topology;
}

}  // namespace bipanel::sysfs

#include "platform/linux/linux_display_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/linux/drm_sysfs.h"
#include "platform/linux/i2c_channel.h"
#include "platform/posix/file_descriptor.h"

namespace bipanel {
namespace fs = std::filesystem;
namespace {

constexpr const char* kInternal = "Internal";
constexpr const char* kExternal = "External";

int openRetrying(const fs::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The contents of a small sysfs file; empty when it cannot be read or holds more than
// kMaxAttribute bytes. Non-blocking, so a FIFO or a device planted where a sysfs file belongs
// cannot hang the scan.
std::string readSmallFile(const fs::path& path) {
    constexpr std::size_t kMaxAttribute = 64;
    FileDescriptor fd(openRetrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        return {};
    }
    std::array<char, kMaxAttribute + 1> buffer{};
    ssize_t got;
    do {
        got = ::read(fd.get(), buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || static_cast<std::size_t>(got) > kMaxAttribute) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(got));
}

// The final component of a link target, ignoring trailing slashes: ../../i2c-3/ is i2c-3.
std::string_view lastComponent(std::string_view target) {
    while (target.ends_with('/')) {
        target.remove_suffix(1);
    }
    const std::size_t slash = target.rfind('/');
    return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

}  // namespace

LinuxDisplayBus::LinuxDisplayBus(fs::path drmRoot, fs::path devRoot)
    : drmRoot_(std::move(drmRoot)), devRoot_(std::move(devRoot)) {}

std::vector<DisplayBus::Candidate> LinuxDisplayBus::candidates() {
    std::vector<std::pair<sysfs::ConnectorName, std::string>> found;
    std::error_code error;
    fs::directory_iterator entries(drmRoot_, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::string name = entries->path().filename().string();
        std::optional<sysfs::ConnectorName> connector = sysfs::parseConnectorName(name);
        if (connector && sysfs::readsConnected(readSmallFile(entries->path() / "status"))) {
            found.emplace_back(std::move(*connector), std::move(name));
        }
    }
    std::sort(found.begin(), found.end());

    std::vector<Candidate> result;
    result.reserve(found.size());
    for (auto& [connector, name] : found) {
        result.push_back(
            {std::move(name), sysfs::isInternalType(connector.type) ? kInternal : kExternal});
    }
    return result;
}

std::optional<uint32_t> LinuxDisplayBus::adapterOf(const Candidate& candidate) const {
    // Only a well-formed connector name is looked up, so a name cannot lead out of drmRoot.
    if (!sysfs::parseConnectorName(candidate.name)) {
        return std::nullopt;
    }
    const fs::path connector = drmRoot_ / candidate.name;
    std::error_code error;

    // HDMI, DVI and VGA connectors, and DisplayPort on some drivers, link to their DDC adapter.
    const fs::path ddc = fs::read_symlink(connector / "ddc", error);
    if (!error) {
        if (std::optional<uint32_t> adapter =
                sysfs::parseAdapterName(lastComponent(ddc.native()))) {
            return adapter;
        }
    }

    // A DisplayPort connector's AUX channel registers its adapter inside the connector.
    std::optional<uint32_t> lowest;
    fs::directory_iterator entries(connector, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::optional<uint32_t> adapter =
            sysfs::parseAdapterName(entries->path().filename().string());
        std::error_code typeError;
        if (adapter && entries->is_directory(typeError) && (!lowest || *adapter < *lowest)) {
            lowest = adapter;
        }
    }
    return lowest;
}

std::unique_ptr<DisplayChannel> LinuxDisplayBus::open(const Candidate& candidate) {
    const std::optional<uint32_t> adapter = adapterOf(candidate);
    if (!adapter) {
        return nullptr;
    }
    const fs::path node = devRoot_ / ("i2c-" + std::to_string(*adapter));
    FileDescriptor fd(openRetrying(node, O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        return nullptr;
    }
    return std::make_unique<I2cChannel>(std::move(fd));
}

}  // namespace bipanel

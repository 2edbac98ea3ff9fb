#include "platform/linux/display_adapter.h"

#include <system_error>

#include "platform/linux/drm_sysfs.h"
#include "platform/linux/sysfs_file.h"

namespace bipanel {
namespace fs = std::filesystem;
namespace {

// drm_dp_mst_topology.c names the adapter of every MST port so (drm_dp_mst_add_port) and
// registers it below the GPU rather than below the port's connector
// (drm_dp_mst_register_i2c_bus); no connector links to it.
constexpr std::string_view kMstAdapterName = "DPMST";

// The path with every link resolved; empty when any part of it is missing.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    return error ? fs::path() : result;
}

// An adapter's name without the newline sysfs ends it with; empty when unreadable or longer
// than a name (at most 48 bytes).
std::string adapterName(const fs::path& adapter) {
    std::string text = sysfs::readAttribute(adapter / "name");
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// The adapter of an i2c-dev node: i2cdev_attach_adapter creates the node as the adapter's
// child, so the node lives at <adapter>/i2c-dev/i2c-N and the adapter itself is named i2c-N.
fs::path adapterOfNode(const fs::path& sysRoot, std::string_view devpath) {
    const fs::path given(devpath);
    if (!given.is_absolute()) {
        return {};
    }
    for (const fs::path& part : given.relative_path()) {
        if (part == ".." || part == "." || part.empty()) {
            return {};
        }
    }
    const fs::path node = sysRoot / given.relative_path();
    const fs::path classFolder = node.parent_path();
    const fs::path adapter = classFolder.parent_path();
    const std::string name = node.filename().string();
    if (!sysfs::parseAdapterName(name) || classFolder.filename() != "i2c-dev" ||
        adapter.filename() != name) {
        return {};
    }
    return resolved(adapter);
}

}  // namespace

std::optional<DisplayAdapter> displayAdapterOf(const fs::path& sysRoot, std::string_view devpath) {
    const fs::path adapter = adapterOfNode(sysRoot, devpath);
    if (adapter.empty()) {
        return std::nullopt;
    }
    // The device that registered the adapter: a GPU, or a connector for its AUX channel.
    const fs::path owner = adapter.parent_path();

    std::optional<sysfs::ConnectorName> naming;
    std::string namingEntry;
    bool ownerHasConnectors = false;
    std::error_code error;
    fs::directory_iterator entries(sysRoot / "class" / "drm",
                                   fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const std::optional<sysfs::ConnectorName> connector = sysfs::parseConnectorName(name);
        const fs::path connectorPath = connector ? resolved(entries->path()) : fs::path();
        if (connectorPath.empty()) {
            continue;
        }
        // A connector lives at <GPU>/drm/card<N>/card<N>-<type>-<index>.
        if (connectorPath.parent_path().parent_path().parent_path() == owner) {
            ownerHasConnectors = true;
        }
        // Bipanel never touches the internal panel, so its buses stay closed too.
        if (sysfs::isInternalType(connector->type) || (naming && *naming < *connector)) {
            continue;
        }
        // HDMI, DVI and VGA connectors (and DisplayPort on some drivers) link to their DDC
        // adapter; a DisplayPort connector's AUX channel registers its adapter inside it.
        if (resolved(entries->path() / "ddc") == adapter || connectorPath == owner) {
            naming = connector;
            namingEntry = name;
        }
    }
    if (naming) {
        return DisplayAdapter{namingEntry};
    }
    if (ownerHasConnectors && adapterName(adapter) == kMstAdapterName) {
        return DisplayAdapter{std::string(kMstAdapterName)};
    }
    return std::nullopt;
}

}  // namespace bipanel

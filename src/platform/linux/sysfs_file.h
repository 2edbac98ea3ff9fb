#pragma once
// Reading small sysfs attributes, shared by the display side and the udev helper. Sysfs is
// untrusted here: a FIFO or a device node planted where an attribute belongs must not hang
// the reader, and an attribute longer than expected is not a name or status of ours.

#include <cstddef>
#include <filesystem>
#include <string>

namespace bipanel::sysfs {

// Reads a small sysfs attribute: at most `limit` bytes; empty when it cannot be read or holds
// more. Non-blocking, so a FIFO or a device planted where an attribute belongs cannot hang.
std::string readAttribute(const std::filesystem::path& path, std::size_t limit = 64);

}  // namespace bipanel::sysfs

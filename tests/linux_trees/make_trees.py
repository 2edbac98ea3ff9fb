#!/usr/bin/env python3
"""Writes the umockdev sysfs trees of this folder (*.umockdev) and sample_edid.h.

Each tree is one machine's /sys as the kernel lays it out for one display driver; README.md
says which kernel function puts each piece where. The trees are plain umockdev-record text
(umockdev_testbed_add_from_file / umockdev-run -d), so they carry no comments of their own.

Run it from anywhere; it rewrites the files beside it.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def pnp(code):
    value = 0
    for c in code:
        value = value * 32 + (ord(c) - ord("A") + 1)
    return [value >> 8, value & 0xFF]


def text_descriptor(tag, text):
    body = text.encode("ascii")[:13]
    if len(body) < 13:
        body += b"\n" + b" " * (12 - len(body))
    return [0, 0, 0, tag, 0] + list(body)


def edid(vendor, product, serial, name, width_cm, height_cm, panel=False, named=False):
    """A 128-byte EDID 1.4 base block: digital DisplayPort input, one detailed timing, and a
    product-name descriptor (0xFC) for monitors or the two text strings (0xFE) laptop panels
    carry instead; a `named` panel carries its name in a product-name descriptor too, as some
    do."""
    b = [0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00]
    b += pnp(vendor) + [product & 0xFF, product >> 8]
    b += [serial & 0xFF, (serial >> 8) & 0xFF, (serial >> 16) & 0xFF, serial >> 24]
    b += [12, 2023 - 1990, 1, 4]          # week, year, EDID 1.4
    b += [0xA5, width_cm, height_cm, 0x78, 0x3A]  # 8 bpc DisplayPort; gamma 2.2; features
    b += [0xEE, 0x95, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54]  # chromaticity
    b += [0x00, 0x00, 0x00] if panel else [0x21, 0x08, 0x00]          # established timings
    b += [0x01, 0x01] * 8                                              # no standard timings
    # 3440x1440 (monitors) or 1920x1080 (panels) at 60 Hz.
    if panel:
        b += [0x3A, 0x38, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C,
              0x45, 0x00, 0x35, 0xAE, 0x10, 0x00, 0x00, 0x1A]
        b += text_descriptor(0xFE, "BOE CQ")
        b += text_descriptor(0xFC if named else 0xFE, name)
        b += [0x00, 0x00, 0x00, 0x10, 0x00] + [0x00] * 13  # dummy descriptor
    else:
        b += [0x9D, 0x67, 0x70, 0xA0, 0xD0, 0xA0, 0x22, 0x50, 0x30, 0x20,
              0x3A, 0x00, 0x55, 0x50, 0x21, 0x00, 0x00, 0x1A]
        b += [0x00, 0x00, 0x00, 0xFD, 0x00, 0x30, 0x90, 0xDE, 0xDE, 0x50, 0x01,
              0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20]                  # range limits
        b += text_descriptor(0xFC, name)
        b += text_descriptor(0xFF, "%08d" % serial)
    b += [0]  # no extension blocks
    assert len(b) == 127, len(b)
    b.append((256 - sum(b) % 256) % 256)
    return bytes(b)


EDIDS = {
    "M34WQ": edid("GBT", 0x3412, 23010001, "M34WQ", 80, 34),
    "OTHER": edid("DEL", 0xA0C7, 77000123, "DELL P3424WE", 80, 34),
    "PANEL": edid("BOE", 0x0BCA, 0, "NE140FHM-N61", 31, 17, panel=True),
    "NAMED_PANEL": edid("SHP", 0x1516, 0, "LQ156M1JW26", 34, 19, panel=True, named=True),
}


def hexed(data):
    return data.hex().upper()


class Tree:
    def __init__(self):
        self.records = []

    def add(self, path, lines):
        self.records.append("P: " + path + "\n" + "".join(l + "\n" for l in lines))

    def pci(self, path, cls, driver, vendor, device):
        self.add(path, ["E: SUBSYSTEM=pci", "E: DRIVER=" + driver,
                        "E: PCI_CLASS=%X" % cls, "A: class=0x%06x\\n" % cls,
                        "A: vendor=0x%04x\\n" % vendor, "A: device=0x%04x\\n" % device])

    def platform(self, path, driver):
        self.add(path, ["E: SUBSYSTEM=platform", "E: DRIVER=" + driver])

    def card(self, parent, n):
        path = parent + "/drm/card%d" % n
        self.add(path, ["E: SUBSYSTEM=drm", "E: DEVTYPE=drm_minor",
                        "E: DEVNAME=/dev/dri/card%d" % n, "A: dev=226:%d\\n" % n])
        return path

    def connector(self, card, name, status, edid_name=None, ddc=None):
        path = card + "/" + name
        lines = ["E: SUBSYSTEM=drm", "E: DEVTYPE=drm_connector",
                 "A: status=%s\\n" % status, "A: enabled=%s\\n" % (
                     "enabled" if status == "connected" else "disabled")]
        if edid_name:
            lines.append("H: edid=" + hexed(EDIDS[edid_name]))
        else:
            lines.append("A: edid=")  # the kernel's file is there, and empty
        if ddc:
            lines.append("L: ddc=" + ddc)
        self.add(path, lines)
        return path

    def adapter(self, parent, n, name, node=True, clients=()):
        path = parent + "/i2c-%d" % n
        self.add(path, ["E: SUBSYSTEM=i2c", "A: name=" + name + "\\n"])
        for address, client in clients:
            self.add(path + "/%d-%04x" % (n, address),
                     ["E: SUBSYSTEM=i2c", "E: DRIVER=" + client, "A: name=" + client + "\\n"])
        if node:
            self.add(path + "/i2c-dev/i2c-%d" % n,
                     ["E: SUBSYSTEM=i2c-dev", "E: MAJOR=89", "E: MINOR=%d" % n,
                      "E: DEVNAME=/dev/i2c-%d" % n,
                      "A: dev=89:%d\\n" % n, "A: name=" + name + "\\n", "N: i2c-%d=00" % n])
        return path

    def write(self, name):
        with open(os.path.join(HERE, name + ".umockdev"), "w") as out:
            out.write("\n".join(self.records))


ROOT = "/devices/pci0000:00"
IGPU = ROOT + "/0000:00:02.0"
SMBUS = ROOT + "/0000:00:1f.4"
BRIDGE = ROOT + "/0000:00:01.0"
DGPU = BRIDGE + "/0000:01:00.0"
DGPU_USBC = BRIDGE + "/0000:01:00.3"


def pcie_port(t):
    """The PCIe root port the discrete GPU sits behind."""
    t.add(BRIDGE, ["E: SUBSYSTEM=pci", "E: DRIVER=pcieport", "A: class=0x060400\\n"])


def chipset_smbus(t, n):
    t.pci(SMBUS, 0x0C0500, "i801_smbus", 0x8086, 0x51A3)
    t.adapter(SMBUS, n, "SMBus I801 adapter at efa0", clients=[(0x50, "ee1004")])


def intel_laptop(t, dp_status="connected", hdmi_status="connected", mst=False):
    t.pci(IGPU, 0x030000, "i915", 0x8086, 0x46A6)
    for n, pin in [(0, "ssc"), (1, "vga"), (2, "panel"), (5, "dpb"), (6, "dpc"), (7, "dpd")]:
        t.adapter(IGPU, n, "i915 gmbus " + pin)
    card = t.card(IGPU, 0)
    edp = t.connector(card, "card0-eDP-1", "connected", "PANEL", ddc="i2c-3")
    t.adapter(edp, 3, "AUX A/DDI A/PHY A")
    dp = t.connector(card, "card0-DP-1", dp_status,
                     None if mst else ("M34WQ" if dp_status == "connected" else None),
                     ddc="i2c-4")
    t.adapter(dp, 4, "AUX B/DDI B/PHY B")
    t.connector(card, "card0-HDMI-A-1", hdmi_status,
                "OTHER" if hdmi_status == "connected" else None, ddc="../../../i2c-6")
    dp2 = t.connector(card, "card0-DP-2", "disconnected", ddc="i2c-8")
    t.adapter(dp2, 8, "AUX C/DDI C/PHY C")
    return card


def write_i915():
    t = Tree()
    intel_laptop(t)
    chipset_smbus(t, 9)
    t.write("i915")


def write_amdgpu():
    t = Tree()
    pcie_port(t)
    t.pci(DGPU, 0x030000, "amdgpu", 0x1002, 0x73BF)
    t.adapter(DGPU, 0, "AMDGPU SMU 0", clients=[(0x50, "eeprom")])
    t.adapter(DGPU, 1, "AMDGPU SMU 1")
    for n, link in [(2, 0), (3, 1), (4, 2), (5, 3)]:
        t.adapter(DGPU, n, "AMDGPU DM i2c hw bus %d" % link)
    card = t.card(DGPU, 1)
    dp1 = t.connector(card, "card1-DP-1", "connected", "M34WQ", ddc="../../../i2c-2")
    t.adapter(dp1, 6, "dmdc")
    dp2 = t.connector(card, "card1-DP-2", "disconnected", ddc="../../../i2c-3")
    t.adapter(dp2, 7, "dmdc")
    t.connector(card, "card1-HDMI-A-1", "connected", "OTHER", ddc="../../../i2c-4")
    dp3 = t.connector(card, "card1-DP-3", "disconnected", ddc="../../../i2c-5")
    t.adapter(dp3, 8, "dmdc")
    chipset_smbus(t, 9)
    t.write("amdgpu")


def write_nouveau():
    t = Tree()
    pcie_port(t)
    t.pci(DGPU, 0x030000, "nouveau", 0x10DE, 0x1C82)
    t.adapter(DGPU, 0, "nvkm-0000:01:00.0-bus-0000", clients=[(0x4C, "lm90")])
    for n in range(1, 5):
        t.adapter(DGPU, n, "nvkm-0000:01:00.0-bus-%04x" % n)
    t.adapter(DGPU, 5, "nvkm-0000:01:00.0-aux-0005")
    t.adapter(DGPU, 6, "nvkm-0000:01:00.0-aux-0006")
    card = t.card(DGPU, 0)
    t.connector(card, "card0-DVI-D-1", "disconnected")
    t.connector(card, "card0-HDMI-A-1", "connected", "M34WQ")
    dp = t.connector(card, "card0-DP-1", "connected", "OTHER")
    t.adapter(dp, 7, "sor-0f41-0f41")
    dp2 = t.connector(card, "card0-DP-2", "disconnected")
    t.adapter(dp2, 8, "sor-0f42-0f42")
    t.write("nouveau")


def nvidia_gpu(t, first=1):
    """The GPU's seven display buses from i2c-<first> on, then the USB-C controller's."""
    pcie_port(t)
    t.pci(DGPU, 0x030000, "nvidia", 0x10DE, 0x2684)
    for port in range(1, 8):
        t.adapter(DGPU, first + port - 1, "NVIDIA i2c adapter %d at 1:00.0" % port)
    t.pci(DGPU_USBC, 0x0C8000, "nvidia-gpu", 0x10DE, 0x22BA)
    t.adapter(DGPU_USBC, first + 7, "NVIDIA GPU I2C adapter", clients=[(0x08, "ccgx-ucsi")])


def write_nvidia_modeset():
    t = Tree()
    nvidia_gpu(t)
    card = t.card(DGPU, 1)
    t.connector(card, "card1-DP-1", "connected", "M34WQ")
    t.connector(card, "card1-DP-2", "disconnected")
    t.connector(card, "card1-HDMI-A-1", "connected", "OTHER")
    chipset_smbus(t, 0)
    t.write("nvidia_modeset")


def write_nvidia_nomodeset():
    t = Tree()
    t.platform("/devices/platform/simple-framebuffer.0", "simple-framebuffer")
    card = t.card("/devices/platform/simple-framebuffer.0", 0)
    t.connector(card, "card0-Unknown-1", "connected")
    nvidia_gpu(t)
    t.card(DGPU, 1)  # nvidia-drm without modeset: a card, no connectors
    chipset_smbus(t, 0)
    t.write("nvidia_nomodeset")


def write_hybrid_nvidia():
    t = Tree()
    # i915 drives the panel and an HDMI port; the NVIDIA GPU, without modeset, the rest.
    t.pci(IGPU, 0x030000, "i915", 0x8086, 0x46A6)
    for n, pin in [(0, "ssc"), (1, "vga"), (2, "panel"), (5, "dpb")]:
        t.adapter(IGPU, n, "i915 gmbus " + pin)
    igpu = t.card(IGPU, 0)
    edp = t.connector(igpu, "card0-eDP-1", "connected", "NAMED_PANEL", ddc="i2c-3")
    t.adapter(edp, 3, "AUX A/DDI A/PHY A")
    t.connector(igpu, "card0-HDMI-A-1", "disconnected", ddc="../../../i2c-5")
    # NVIDIA i2c adapter 1 (i2c-6) is the panel's: a display switch (MUX) wires the panel to
    # either GPU, so its EDID answers there too.
    nvidia_gpu(t, first=6)
    t.card(DGPU, 1)  # nvidia-drm without modeset: a card, no connectors
    chipset_smbus(t, 14)
    t.write("hybrid_nvidia")


def write_rpi4():
    t = Tree()
    soc = "/devices/platform/soc"
    t.add(soc, ["E: SUBSYSTEM=platform"])
    # The two HDMI ports' DDC controllers and the GPIO header's I2C, each its own platform
    # device below the SoC's bus; the header bus carries a HAT's EEPROM at 0x50.
    for address, n in [("fef04500", 20), ("fef09500", 21)]:
        device = soc + "/%s.i2c" % address
        t.platform(device, "brcmstb-i2c")
        t.adapter(device, n, "Broadcom STB : ")
    header = soc + "/fe804000.i2c"
    t.platform(header, "i2c-bcm2835")
    t.adapter(header, 1, "bcm2835 (i2c@7e804000)", clients=[(0x50, "at24")])
    # v3d renders (card0, no connectors); vc4 drives the outputs from the "gpu" node.
    t.platform("/devices/platform/v3d", "v3d")
    t.card("/devices/platform/v3d", 0)
    t.platform("/devices/platform/gpu", "vc4-drm")
    card = t.card("/devices/platform/gpu", 1)
    t.connector(card, "card1-HDMI-A-1", "connected", "OTHER",
                ddc="../../../../soc/fef04500.i2c/i2c-20")
    t.connector(card, "card1-HDMI-A-2", "connected", "M34WQ",
                ddc="../../../../soc/fef09500.i2c/i2c-21")
    t.connector(card, "card1-Writeback-1", "unknown")
    t.write("rpi4")


def write_mst():
    t = Tree()
    card = intel_laptop(t, dp_status="disconnected", hdmi_status="disconnected", mst=True)
    # Two monitors on a DisplayPort MST dock behind DP-1: connectors DP-3 and DP-4 with no
    # adapter of their own; their DPMST adapters hang below the GPU.
    t.connector(card, "card0-DP-3", "connected", "OTHER")
    t.connector(card, "card0-DP-4", "connected", "M34WQ")
    t.adapter(IGPU, 10, "DPMST")
    t.adapter(IGPU, 11, "DPMST")
    chipset_smbus(t, 9)
    t.write("mst")


def write_two_gpus():
    t = Tree()
    t.pci(IGPU, 0x030000, "i915", 0x8086, 0x46A6)
    for n, pin in [(0, "ssc"), (1, "vga"), (2, "panel"), (5, "dpb")]:
        t.adapter(IGPU, n, "i915 gmbus " + pin)
    igpu = t.card(IGPU, 0)
    edp = t.connector(igpu, "card0-eDP-1", "connected", "PANEL", ddc="i2c-3")
    t.adapter(edp, 3, "AUX A/DDI A/PHY A")
    t.connector(igpu, "card0-HDMI-A-1", "disconnected", ddc="../../../i2c-5")
    # The external ports hang off the discrete GPU.
    pcie_port(t)
    t.pci(DGPU, 0x038000, "amdgpu", 0x1002, 0x73FF)
    t.adapter(DGPU, 10, "AMDGPU SMU 0", clients=[(0x50, "eeprom")])
    t.adapter(DGPU, 11, "AMDGPU DM i2c hw bus 0")
    t.adapter(DGPU, 12, "AMDGPU DM i2c hw bus 1")
    dgpu = t.card(DGPU, 1)
    dp = t.connector(dgpu, "card1-DP-1", "connected", "M34WQ", ddc="../../../i2c-11")
    t.adapter(dp, 13, "dmdc")
    t.connector(dgpu, "card1-HDMI-A-1", "connected", "OTHER", ddc="../../../i2c-12")
    chipset_smbus(t, 9)
    t.write("two_gpus")


def write_edid_header():
    lines = ["#pragma once",
             "// The EDIDs of tests/linux_trees: what each emulated display answers at I2C 0x50",
             "// and what its connector's `edid` file holds. Written by",
             "// tests/linux_trees/make_trees.py; edit that, not this.",
             "", "#include <array>", "#include <cstdint>", "",
             "namespace bipanel::sample_edid {", ""]
    for key, data in EDIDS.items():
        name = {"M34WQ": "kM34WQ", "OTHER": "kOtherMonitor", "PANEL": "kLaptopPanel",
                "NAMED_PANEL": "kNamedLaptopPanel"}[key]
        lines.append("inline constexpr std::array<uint8_t, 128> %s = {" % name)
        for i in range(0, 128, 16):
            lines.append("    " + ", ".join("0x%02X" % x for x in data[i:i + 16]) + ",")
        lines.append("};")
    lines += ["", "}  // namespace bipanel::sample_edid", ""]
    with open(os.path.join(HERE, "..", "support", "sample_edid.h"), "w") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    write_i915()
    write_amdgpu()
    write_nouveau()
    write_nvidia_modeset()
    write_nvidia_nomodeset()
    write_mst()
    write_two_gpus()
    write_hybrid_nvidia()
    write_rpi4()
    write_edid_header()

#pragma once
// A scripted display side for the link's tests: candidates with locations, channels whose
// writes and reads follow a script, and a log of everything the link did, in order.
// Replies are encoded here from the wire format, independently of the link's frame code.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/display_side.h"

namespace bipanel::testing {

// A valid 12-byte VCP Feature Reply for a standard code or a vendor-page sub-code.
inline std::vector<uint8_t> encodeReply(bool vendor, uint8_t code, uint16_t value,
                                        uint16_t maximum = 100) {
    std::vector<uint8_t> reply{0x6E,
                               0x88,
                               0x02,
                               0x00,
                               vendor ? uint8_t{0xE0} : code,
                               vendor ? code : uint8_t{0x00},
                               static_cast<uint8_t>(maximum >> 8),
                               static_cast<uint8_t>(maximum & 0xFF),
                               static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value & 0xFF),
                               0x00,
                               0x00};
    uint8_t checksum = 0x50;
    for (int i = 0; i < 10; ++i) {
        checksum ^= reply[static_cast<std::size_t>(i)];
    }
    reply[10] = checksum;
    return reply;
}

// What one scripted display does. Each transfer takes the next scripted entry; when a script
// runs out, writes succeed and reads answer `steady` (or fail when it is empty).
struct DisplayScript {
    std::deque<int> writeStatuses;                // status of each write, in turn
    std::deque<std::optional<uint16_t>> replies;  // each read: a value, or a failed read
    std::optional<uint16_t> steady;               // the answer once `replies` is used up
    bool opens = true;
    bool busy = false;  // another program holds its bus: opened only by a waiting open()
};

class ScriptedBus : public DisplayBus {
  public:
    struct Display {
        std::string name;
        std::optional<std::string> location;
        DisplayScript script;
    };

    explicit ScriptedBus(std::vector<Display> displays) : displays_(std::move(displays)) {}

    std::vector<Candidate> candidates() override {
        log_.push_back("list");
        std::vector<Candidate> list;
        for (const Display& display : displays_) {
            list.push_back({display.name, display.location});
        }
        return list;
    }

    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override {
        if (Display* display = find(candidate.name); display != nullptr && display->script.busy) {
            log_.push_back("wait " + candidate.name);
        }
        log_.push_back("open " + candidate.name);
        Display* display = find(candidate.name);
        if (display == nullptr || !display->script.opens) {
            return nullptr;
        }
        return std::make_unique<Channel>(*this, *display);
    }

    Opened openIfFree(const Candidate& candidate) override {
        if (Display* display = find(candidate.name); display != nullptr && display->script.busy) {
            log_.push_back("busy " + candidate.name);
            return {nullptr, true};
        }
        return {open(candidate), false};
    }

    DisplayScript& script(const std::string& name) { return find(name)->script; }
    // "list", "open X", "busy X" (left by openIfFree), "wait X" (an open that waits), "close X",
    // "write X <hex>", "read X" in the order they happened.
    const std::vector<std::string>& log() const { return log_; }
    void clearLog() { log_.clear(); }
    int openChannels() const { return openChannels_; }
    std::vector<std::string> writes() const {
        std::vector<std::string> result;
        for (const std::string& entry : log_) {
            if (entry.rfind("write ", 0) == 0) {
                result.push_back(entry);
            }
        }
        return result;
    }

  private:
    class Channel : public DisplayChannel {
      public:
        Channel(ScriptedBus& bus, Display& display) : bus_(bus), display_(display) {
            ++bus_.openChannels_;
        }
        ~Channel() override {
            --bus_.openChannels_;
            bus_.log_.push_back("close " + display_.name);
        }
        int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override {
            std::string hex;
            static const char* digits = "0123456789ABCDEF";
            for (uint8_t byte : bytes) {
                hex += hex.empty() ? "" : " ";
                hex += digits[byte >> 4];
                hex += digits[byte & 0xF];
            }
            bus_.log_.push_back("write " + display_.name + " " + hex);
            if (chip != 0x37 || dataAddress != 0x51) {
                return 1;
            }
            // A get request: remember which control the next reply answers.
            if (bytes.size() >= 4 && bytes[1] == 0x01) {
                vendor_ = bytes[2] == 0xE0;
                code_ = vendor_ ? bytes[3] : bytes[2];
            }
            DisplayScript& script = display_.script;
            if (script.writeStatuses.empty()) {
                return 0;
            }
            const int status = script.writeStatuses.front();
            script.writeStatuses.pop_front();
            return status;
        }
        int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into) override {
            bus_.log_.push_back("read " + display_.name);
            if (chip != 0x37 || dataAddress != 0x51) {
                return 1;
            }
            DisplayScript& script = display_.script;
            std::optional<uint16_t> value = script.steady;
            if (!script.replies.empty()) {
                value = script.replies.front();
                script.replies.pop_front();
            }
            if (!value) {
                return 1;
            }
            const std::vector<uint8_t> reply = encodeReply(vendor_, code_, *value);
            for (std::size_t i = 0; i < into.size() && i < reply.size(); ++i) {
                into[i] = reply[i];
            }
            return 0;
        }

      private:
        ScriptedBus& bus_;
        Display& display_;
        bool vendor_ = false;
        uint8_t code_ = 0;
    };

    Display* find(const std::string& name) {
        for (Display& display : displays_) {
            if (display.name == name) {
                return &display;
            }
        }
        return nullptr;
    }

    std::vector<Display> displays_;
    std::vector<std::string> log_;
    int openChannels_ = 0;
};

}  // namespace bipanel::testing

/*
 * Wraps the emulated monitor's bus so that each piece of work, from its first channel opened to
 * its last closed, holds the state folder's lock, starts from the shared state file, and on the
 * last close saves only the settings it changed. open() counts channels under mutex_ and wraps
 * each in a SavingChannel whose destructor calls channelClosed(). The busy cause and the save
 * failure sit under resultMutex_, so failureCause() and takeCloseFailure() never wait on a piece
 * of work. notice() writes each distinct line once per process.
 */
#include "cli/demo_display_bus.h"

#include <cerrno>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/terminal_text.h"
#include "platform/posix/atomic_file.h"

namespace bipanel {
namespace {

void realSleep(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

// The close failure whenever there is no state path, so any change is lost.
constexpr const char* kNoStateFolder =
    "Could not save the demo monitor's state: neither XDG_STATE_HOME nor HOME is an absolute path";

}  // namespace

// Forwards to the emulated monitor's channel and tells the bus when it closes.
class DemoDisplayBus::SavingChannel : public DisplayChannel {
  public:
    SavingChannel(DemoDisplayBus& bus, std::unique_ptr<DisplayChannel> inner)
        : bus_(bus), inner_(std::move(inner)) {}
    // Drops the inner channel before channelClosed(), so the save runs after the emulator's
    // channel is gone.
    ~SavingChannel() override {
        inner_.reset();
        bus_.channelClosed();
    }

    int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override {
        return inner_->write(chip, dataAddress, bytes);
    }
    int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into) override {
        return inner_->read(chip, dataAddress, into);
    }

  private:
    DemoDisplayBus& bus_;
    std::unique_ptr<DisplayChannel> inner_;
};

DemoDisplayBus::DemoDisplayBus(std::optional<std::filesystem::path> statePath)
    : DemoDisplayBus(std::move(statePath), steadyClock(), realSleep) {}

DemoDisplayBus::DemoDisplayBus(std::optional<std::filesystem::path> statePath,
                               emulator::Clock clock, Sleep sleep)
    : DemoDisplayBus(std::move(statePath), std::move(clock), std::move(sleep), std::cerr) {}

// Members start in declaration order: clock_ copies clock before monitor_ takes it by move, and
// factory_ records the new monitor's state, which load() restores at every piece of work.
DemoDisplayBus::DemoDisplayBus(std::optional<std::filesystem::path> statePath,
                               emulator::Clock clock, Sleep sleep, std::ostream& notices)
    : statePath_(std::move(statePath)),
      clock_(clock),
      sleep_(std::move(sleep)),
      notices_(notices),
      monitor_(std::make_shared<emulator::M34WQ>(std::move(clock))),
      bus_(monitor_),
      factory_(monitor_->save()) {}

std::vector<DisplayBus::Candidate> DemoDisplayBus::candidates() {
    std::lock_guard lock(resultMutex_);
    cause_.clear();
    return bus_.candidates();
}

std::unique_ptr<DisplayChannel> DemoDisplayBus::open(const Candidate& candidate) {
    std::lock_guard lock(mutex_);
    // The first channel begins the piece of work; a re-find while the link still holds a
    // channel belongs to the same one.
    if (openChannels_ == 0 && !beginWork()) {
        return nullptr;
    }
    std::unique_ptr<DisplayChannel> channel = bus_.open(candidate);
    // A first open that got no channel releases the lock it just took; loaded_ is unchanged and no
    // save runs.
    if (!channel) {
        if (openChannels_ == 0) {
            lock_ = {};  // nothing was done: nothing to save
        }
        return nullptr;
    }
    ++openChannels_;
    return std::make_unique<SavingChannel>(*this, std::move(channel));
}

std::string DemoDisplayBus::failureCause() const {
    std::lock_guard lock(resultMutex_);
    return cause_;
}

std::string DemoDisplayBus::takeCloseFailure() {
    std::lock_guard lock(resultMutex_);
    return std::exchange(closeFailure_, {});
}

// Clears the last piece of work's reason, then waits up to kLockWait for the folder's lock; a busy
// folder fails the open with a message naming the holder, while an unusable one lets the work run
// on factory settings.
bool DemoDisplayBus::beginWork() {
    unusable_.clear();
    if (statePath_) {
        lock_ = lockStateFolder(*statePath_, kLockWait, sleep_, clock_);
        if (lock_.busy) {
            const std::string where = statePath_->parent_path().string() + " (the demo monitor)";
            std::lock_guard lock(resultMutex_);
            cause_ = busyMessage(where, lock_.holder, kLockWait);
            lock_ = {};
            return false;
        }
        // Without the folder there is no state to load and nobody to take turns with; the
        // save says why it cannot keep a change.
        if (!lock_.folderProblem.empty()) {
            unusable_ = "The demo monitor's state cannot be kept in " +
                        statePath_->parent_path().string() + " (" + lock_.folderProblem +
                        "); the monitor starts from its factory settings.";
        }
    }
    load();
    return true;
}

void DemoDisplayBus::load() {
    // Factory state first, so nothing of an earlier piece of work remains; with no path or no held
    // folder, loaded_ is the factory settings.
    monitor_->load(factory_);
    if (!statePath_ || !lock_.folder.valid()) {
        loaded_ = monitor_->stored();
        return;
    }
    const StateText state = readStateFile(*statePath_);
    // A file over the size limit fails with EFBIG's message; it is handled like text that is no
    // state and kept aside, not left in place as unreadable.
    const bool tooLarge = state.failure == std::generic_category().message(EFBIG);
    if (!state.failure.empty() && !tooLarge) {
        unusable_ = "The demo monitor's state file " + statePath_->string() +
                    " could not be read (" + state.failure +
                    "); the monitor starts from its factory settings, and no change is saved "
                    "over it.";
    }
    // When keepAside fails the file stays, and the later save refuses it, so its bytes are never
    // overwritten.
    if ((state.text && !monitor_->load(*state.text)) || tooLarge) {
        monitor_->load(factory_);
        std::filesystem::path keptAs;
        const std::string failure = keepAside(*statePath_, "unreadable", keptAs);
        std::string line =
            "The demo monitor's state file " + statePath_->string() + " could not be read as one: ";
        line +=
            failure.empty()
                ? "kept as " + keptAs.string() + "; the monitor starts from its factory settings."
                : "it could not be kept aside (" + failure + "), so no change is saved over it.";
        notice(line);
    }
    // An unreadable file (no permission, a FIFO in its place) shows the factory settings, and
    // the save fails rather than replace it.
    loaded_ = monitor_->stored();
}

void DemoDisplayBus::notice(const std::string& line) {
    if (!noticed_.insert(line).second) {
        return;
    }
    // Runs under mutex_, which guards noticed_; the line holds file paths, so it goes through
    // terminalSafe() first.
    const std::string safe = terminalSafe(line) + "\n";
    notices_.write(safe.data(), static_cast<std::streamsize>(safe.size()));
    notices_.flush();
}

// Only the last close ends the piece of work: it saves the settings that differ from loaded_,
// names unusable_ only when nothing changed, and releases the lock before publishing the result.
void DemoDisplayBus::channelClosed() {
    std::lock_guard lock(mutex_);
    if (--openChannels_ > 0) {
        return;
    }
    std::map<emulator::Feature, uint16_t> changed;
    for (const auto& [feature, value] : monitor_->stored()) {
        // E.g. loaded brightness 80, now 30: only brightness is saved, so another process's
        // contrast change in the file survives the merge.
        if (loaded_.at(feature) != value) {
            changed.emplace(feature, value);
        }
    }
    std::string failure = changed.empty() ? std::string() : save(changed);
    if (changed.empty() && !unusable_.empty()) {
        notice(unusable_);  // a failed save says it in its own error
    }
    lock_ = {};  // the next piece of work, here or in another program, may begin
    std::lock_guard result(resultMutex_);
    closeFailure_ = std::move(failure);
}

// A fresh M34WQ on a zero clock only parses the file's current text and writes it back with the
// changes; with the folder's lock held it writes under it, else it tries to lock again for
// kStateLockBound and reports why it could not.
std::string DemoDisplayBus::save(const std::map<emulator::Feature, uint16_t>& changed) {
    if (!statePath_) {
        return kNoStateFolder;
    }
    const StateUpdate update =
        [&](const std::optional<std::string>& current) -> std::optional<std::string> {
        // What this piece of work changed, over what the file holds now.
        emulator::M34WQ merged([] { return std::chrono::microseconds{0}; });
        if (current && !merged.load(*current)) {
            return std::nullopt;  // never replaced unseen
        }
        for (const auto& [feature, value] : changed) {
            merged.store(feature, value);
        }
        return merged.save();
    };
    const std::string reason = lock_.folder.valid()
                                   ? updateStateFile(*statePath_, update, lock_)
                                   : updateStateFile(*statePath_, update, sleep_, clock_);
    if (reason.empty()) {
        return {};
    }
    return "Could not save the demo monitor's state to " + statePath_->string() + ": " + reason;
}

}  // namespace bipanel

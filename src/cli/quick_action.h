#pragma once
// Commands started from a desktop action or a key binding, where nobody sees a terminal. The
// desktop entry's actions run `bipanel --notify <command>`: the option, left out of the usage
// line, makes a failure also show as one desktop notification carrying the error line. Every
// command that changes the monitor, with or without it, asks a running tray to refresh, so its
// menu shows the change at its next opening. What the command prints stays as it is.

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace bipanel {

class QuickAction {
  public:
    // For the command `args` (options taken off, see cli/command_options.h); `notify` when it
    // came with --notify. `program` is the program's own name, which names its tray.
    QuickAction(const std::vector<std::string>& args, bool notify, std::string program,
                std::ostream& err);
    QuickAction(const QuickAction&) = delete;
    QuickAction& operator=(const QuickAction&) = delete;

    // Where the command writes its errors: `err`, and a copy when they are to be shown.
    std::ostream& err() { return notify_ ? copying_ : err_; }
    // Once the command has ended with `status`: tells the tray, shows the failure. Returns
    // `status`.
    int finish(int status);

  private:
    // Writes through to another buffer and keeps what passed.
    class CopyingBuffer : public std::streambuf {
      public:
        explicit CopyingBuffer(std::streambuf* to) : to_(to) {}
        const std::string& copy() const { return copy_; }

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize n) override;
        int sync() override;

      private:
        std::streambuf* to_;
        std::string copy_;
    };

    bool notify_ = false;
    bool change_ = false;
    std::string program_;
    std::ostream& err_;
    CopyingBuffer buffer_;
    std::ostream copying_;
};

// Whether the command (its words after the program's name) asks to change the monitor.
bool changesMonitor(const std::vector<std::string>& args);

// After a change: asks `program`'s tray, when one runs in this session, to refresh now.
void tellTrayOfChange(const std::string& program);

// Shows `text` as one desktop notification titled `title`; false when none could be shown.
// Loads what it needs only when called.
bool notifyDesktop(const std::string& title, const std::string& text);

}  // namespace bipanel

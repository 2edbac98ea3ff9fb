/*
 * Wraps a command's error stream. With notify set, err() hands out a stream whose CopyingBuffer
 * passes each character on to the original buffer and keeps a copy. finish must run after the
 * command, since it reads that copy, asks the tray to refresh after a change and notifies on
 * failure.
 */
#include "cli/quick_action.h"

#include <utility>

namespace bipanel {

QuickAction::QuickAction(const std::vector<std::string>& args, bool notify, std::string program,
                         std::ostream& err)
    : notify_(notify),
      change_(changesMonitor(args)),
      program_(std::move(program)),
      err_(err),
      buffer_(err.rdbuf()),
      copying_(&buffer_) {}

int QuickAction::finish(int status) {
    // A failed change may have been taken in part: the tray reads the monitor again either way.
    if (change_) {
        tellTrayOfChange(program_);
    }
    std::string said = buffer_.copy();
    // "Error: X\n" becomes "Error: X".
    while (!said.empty() && said.back() == '\n') {
        said.pop_back();
    }
    if (notify_ && status != 0 && !said.empty()) {
        (void)notifyDesktop("M34WQ", said);
    }
    return status;
}

QuickAction::CopyingBuffer::int_type QuickAction::CopyingBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // EOF is only a flush request, so nothing is copied and not_eof reports success.
        return traits_type::not_eof(c);
    }
    copy_ += traits_type::to_char_type(c);
    return to_->sputc(traits_type::to_char_type(c));
}

std::streamsize QuickAction::CopyingBuffer::xsputn(const char* text, std::streamsize n) {
    copy_.append(text, static_cast<size_t>(n));
    return to_->sputn(text, n);
}

int QuickAction::CopyingBuffer::sync() {
    return to_->pubsync();
}

bool changesMonitor(const std::vector<std::string>& args) {
    if (args.empty()) {
        return false;
    }
    const std::string& word = args.front();
    return word == "on" || word == "off" || word == "toggle" || word == "source" || word == "set";
}

}  // namespace bipanel

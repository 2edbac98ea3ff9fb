/*
 * Strips the leading run of --notify and --verbose words into flags; the first other word,
 * --version included, stops it and stays.
 */
#include "cli/command_options.h"

namespace bipanel {

CommandOptions takeOptions(std::vector<std::string>& args) {
    CommandOptions options;
    auto first = args.begin();
    for (; first != args.end(); ++first) {
        if (*first == kNotifyOption) {
            options.notify = true;
        } else if (*first == kVerboseOption) {
            options.verbose = true;
        } else {
            break;
        }
    }
    args.erase(args.begin(), first);
    return options;
}

}  // namespace bipanel

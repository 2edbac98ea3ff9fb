// bipanel-catalogue-docs: writes the parts of Bipanel's installed files that list the settings
// (the shell completions and the man page) from the catalogue itself, so that they cannot
// drift from what the program accepts. The build runs it; nothing installs it.
//
//   bipanel-catalogue-docs bash <out>                        bash completion script
//   bipanel-catalogue-docs zsh <out>                         zsh completion function
//   bipanel-catalogue-docs fish <out>                        fish completion script
//   bipanel-catalogue-docs man <template> <version> <date> <out>
//       the man page: the template with @VERSION@ and @DATE@ filled in and the line
//       @SETTINGS@ replaced by the list of settings and their values
//   bipanel-catalogue-docs table <out>
//       the catalogue as the tests of those files read it: a line per setting holding, split
//       by tabs, its id, the name `status` shows, its largest value when it is a number (else
//       nothing), and its option names

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/settings.h"

namespace {

using bipanel::Setting;
using bipanel::settings;

struct Command {
    std::string_view word;
    std::string_view summary;
};

// The command words, in the order of the usage line.
const std::vector<Command> kCommands{
    {"status", "show the PBP mode and every setting"},
    {"on", "turn picture-by-picture on"},
    {"off", "turn picture-by-picture off"},
    {"toggle", "turn picture-by-picture on or off"},
    {"source", "choose the second picture's input"},
    {"set", "change a setting"},
};

// The options that may come before the command word, in any order; --version stands alone.
const std::vector<Command> kOptions{
    {"--notify", "also show a failure as a desktop notification"},
    {"--verbose", "describe each step of finding the monitor on standard error"},
    {"--version", "print the version and exit"},
};

// `source <value>` is `set second-input <value>`.
constexpr std::string_view kSourceSetting = "second-input";

constexpr std::string_view kGeneratedNote =
    "Made by bipanel-catalogue-docs from the settings catalogue; regenerate it, don't edit it.";

// The name `status` lists a setting under: the submenu's name before the title.
std::string displayName(const Setting& row) {
    return row.submenu ? *row.submenu + " " + row.title : row.title;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A single-quoted word for bash and zsh: a quote inside becomes '\''.
std::string posixQuote(std::string_view text) {
    return "'" + replaceAll(std::string(text), "'", "'\\''") + "'";
}

// A single-quoted word for fish, where a backslash escapes a backslash or a quote.
std::string fishQuote(std::string_view text) {
    return "'" + replaceAll(replaceAll(std::string(text), "\\", "\\\\"), "'", "\\'") + "'";
}

std::string joinQuoted(const std::vector<std::string>& words,
                       std::string (*quote)(std::string_view)) {
    std::string joined;
    for (const std::string& word : words) {
        joined += (joined.empty() ? "" : " ") + quote(word);
    }
    return joined;
}

// ---- bash ---------------------------------------------------------------------------------------

std::string bashScript() {
    std::ostringstream out;
    out << "# bash completion for bipanel                              -*- shell-script -*-\n"
        << "# " << kGeneratedNote << "\n"
        << R"(
# Sets the caller's `values` to the values a setting takes: its option names, or nothing for
# a number.
_bipanel_values_of()
{
    case $1 in
)";
    for (const Setting& row : settings) {
        out << "        " << row.id << ") values=(" << joinQuoted(row.options, posixQuote)
            << ") ;;\n";
    }
    out << "        *) values=() ;;\n"
        << "    esac\n"
        << "}\n\n";

    std::vector<std::string> words;
    for (const Command& command : kCommands) {
        words.emplace_back(command.word);
    }
    std::vector<std::string> ids;
    for (const Setting& row : settings) {
        ids.push_back(row.id);
    }
    for (const Command& option : kOptions) {
        words.emplace_back(option.word);
    }
    out << "_bipanel()\n"
        << "{\n"
        << "    local -a values=()\n"
        << "    # Options before the command word shift it and its arguments along.\n"
        << "    local -i skip=0\n"
        << "    while ((1 + skip < COMP_CWORD)) &&\n"
        << "        [[ ${COMP_WORDS[1 + skip]} == --notify || ${COMP_WORDS[1 + skip]} == "
           "--verbose ]]; do\n"
        << "        ((skip++))\n"
        << "    done\n"
        << "    case $((COMP_CWORD - skip)) in\n"
        << "        1) values=(" << joinQuoted(words, posixQuote) << ") ;;\n"
        << "        2)\n"
        << "            case ${COMP_WORDS[1 + skip]} in\n"
        << "                source) _bipanel_values_of " << kSourceSetting << " ;;\n"
        << "                set) values=(" << joinQuoted(ids, posixQuote) << ") ;;\n"
        << "            esac\n"
        << "            ;;\n"
        << "        3)\n"
        << "            [[ ${COMP_WORDS[1 + skip]} == set ]] &&\n"
        << "                _bipanel_values_of \"${COMP_WORDS[2 + skip]}\"\n"
        << "            ;;\n"
        << "    esac\n"
        << R"(
    # Option names hold spaces and punctuation. The word being completed may be opened with a
    # quote, and then the reply goes inside it as it is; otherwise it is escaped like any word.
    local cur=${COMP_WORDS[COMP_CWORD]} quote= typed= i value
    case $cur in
        \'* | \"*)
            quote=${cur:0:1}
            typed=${cur:1}
            typed=${typed%"$quote"}
            ;;
        *)
            for ((i = 0; i < ${#cur}; i++)); do
                [[ ${cur:i:1} == \\ ]] && ((i++))
                typed+=${cur:i:1}
            done
            ;;
    esac
    COMPREPLY=()
    for value in "${values[@]}"; do
        [[ $value == "$typed"* ]] || continue
        [[ -n $quote ]] || printf -v value '%q' "$value"
        COMPREPLY+=("$value")
    done
}

complete -F _bipanel bipanel
)";
    return out.str();
}

// ---- zsh ----------------------------------------------------------------------------------------

// One entry of a _describe list: the word, a colon, the description. A colon in the word is
// escaped with a backslash.
std::string zshDescribed(std::string_view word, std::string_view description) {
    return posixQuote(replaceAll(std::string(word), ":", "\\:") + ":" + std::string(description));
}

std::string zshScript() {
    std::ostringstream out;
    out << "#compdef bipanel\n"
        << "# zsh completion for bipanel\n"
        << "# " << kGeneratedNote << "\n\n"
        << "local -a commands settings values\n"
        << "local setting expl\n"
        << "integer skip=0\n\n"
        << "commands=(\n";
    for (const Command& command : kCommands) {
        out << "  " << zshDescribed(command.word, command.summary) << "\n";
    }
    for (const Command& option : kOptions) {
        out << "  " << zshDescribed(option.word, option.summary) << "\n";
    }
    out << ")\n"
        << "settings=(\n";
    for (const Setting& row : settings) {
        out << "  " << zshDescribed(row.id, displayName(row)) << "\n";
    }
    out << ")\n"
        << R"(
# Options before the command word shift it and its arguments along.
while (( 2 + skip < CURRENT )) && [[ ${words[2+skip]} == --(notify|verbose) ]]; do
  (( skip++ ))
done
case $(( CURRENT - skip )) in
  2)
    _describe -t commands 'bipanel command' commands -V commands
    return
    ;;
  3)
    case ${words[2+skip]} in
      source) setting=)"
        << kSourceSetting << R"( ;;
      set)
        _describe -t settings 'setting' settings -V settings
        return
        ;;
      *) return 1 ;;
    esac
    ;;
  4)
    [[ ${words[2+skip]} == set ]] || return 1
    setting=${(Q)words[3+skip]}
    ;;
  *) return 1 ;;
esac

case $setting in
)";
    for (const Setting& row : settings) {
        out << "  " << row.id << ") ";
        if (row.options.empty()) {
            out << "_message -e values "
                << posixQuote("number from 0 to " + std::to_string(row.max)) << "; return ;;\n";
        } else {
            out << "values=(" << joinQuoted(row.options, posixQuote) << ") ;;\n";
        }
    }
    out << R"(  *) return 1 ;;
esac
_wanted -V values expl "$setting value" compadd -a values
)";
    return out.str();
}

// ---- fish ---------------------------------------------------------------------------------------

std::string fishScript() {
    std::ostringstream out;
    out << "# fish completion for bipanel\n"
        << "# " << kGeneratedNote << "\n"
        << R"(
# Whether the arguments before the one being completed are exactly these. Builtins only: fish
# asks this once per completion rule at every Tab.
function __bipanel_args_are
    set -l words (commandline -opc)
    set -e words[1]
    # Options before the command word are not its arguments.
    while test (count $words) -gt 0; and contains -- $words[1] --notify --verbose
        set -e words[1]
    end
    test (count $words) -eq (count $argv); or return
    set -l i 1
    for arg in $argv
        test "$words[$i]" = "$arg"; or return
        set i (math $i + 1)
    end
end

# The values a setting takes, one a line: its option names, or nothing for a number.
function __bipanel_values_of
    switch $argv[1]
)";
    for (const Setting& row : settings) {
        if (!row.options.empty()) {
            out << "        case " << row.id << "\n"
                << "            printf '%s\\n' " << joinQuoted(row.options, fishQuote) << "\n";
        }
    }
    out << "    end\n"
        << "end\n\n"
        << "# The command words, one a line, each with what it does.\n"
        << "function __bipanel_commands\n"
        << "    printf '%s\\t%s\\n'";
    for (const Command& command : kCommands) {
        out << " \\\n        " << command.word << " " << fishQuote(command.summary);
    }
    out << "\n"
        << "end\n\n"
        << "# The setting ids, one a line, each with the name `status` shows.\n"
        << "function __bipanel_settings\n"
        << "    printf '%s\\t%s\\n'";
    for (const Setting& row : settings) {
        out << " \\\n        " << row.id << " " << fishQuote(displayName(row));
    }
    out << "\n"
        << "end\n\n"
        << "complete -c bipanel -f\n"
        << "complete -c bipanel -n __bipanel_args_are -k -a '(__bipanel_commands)'\n";
    for (const Command& option : kOptions) {
        out << "complete -c bipanel -n __bipanel_args_are -l " << option.word.substr(2) << " -d "
            << fishQuote(option.summary) << "\n";
    }
    out << "complete -c bipanel -n '__bipanel_args_are source' -k -a '(__bipanel_values_of "
        << kSourceSetting << ")'\n"
        << "complete -c bipanel -n '__bipanel_args_are set' -k -a '(__bipanel_settings)'\n";
    for (const Setting& row : settings) {
        if (!row.options.empty()) {
            out << "complete -c bipanel -n '__bipanel_args_are set " << row.id
                << "' -k -a '(__bipanel_values_of " << row.id << ")'\n";
        }
    }
    return out.str();
}

// ---- man page -----------------------------------------------------------------------------------

// A word or name to be typed, for a roff text line: backslashes printed as such, hyphen-minus
// kept a minus sign (so that what is copied from the page can be typed), and spaces fixed, so
// that the name is neither broken across lines nor hyphenated (\%) nor stretched.
std::string roffLiteral(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\e";
                break;
            case '-':
                escaped += "\\-";
                break;
            case ' ':
                escaped += "\\ ";
                break;
            default:
                escaped += c;
        }
    }
    return "\\%" + escaped;
}

// Prose for a roff text line: backslashes printed as such, and a leading dot or quote kept from
// being read as a request.
std::string roffText(std::string_view text) {
    return "\\&" + replaceAll(std::string(text), "\\", "\\e");
}

std::string roffBold(std::string_view text) {
    return "\\fB" + roffLiteral(text) + "\\fR";
}

std::string settingsTable() {
    std::ostringstream out;
    // Ragged right: names that may not be broken would otherwise leave wide gaps.
    out << ".na\n";
    for (const Setting& row : settings) {
        out << ".TP\n" << roffBold(row.id) << "\n" << roffText(displayName(row)) << ":\n";
        if (row.options.empty()) {
            out << roffBold("0") << " to " << roffBold(std::to_string(row.max)) << ".\n";
            continue;
        }
        for (size_t i = 0; i < row.options.size(); ++i) {
            out << roffBold(row.options[i]) << (i + 1 < row.options.size() ? "," : ".") << "\n";
        }
    }
    out << ".ad\n";
    return out.str();
}

std::string manPage(const std::string& pageTemplate, std::string_view version,
                    std::string_view date) {
    std::istringstream lines(pageTemplate);
    std::ostringstream out;
    bool tableDone = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "@SETTINGS@") {
            out << settingsTable();
            tableDone = true;
            continue;
        }
        out << replaceAll(replaceAll(line, "@VERSION@", version), "@DATE@", date) << "\n";
    }
    if (!tableDone) {
        throw std::runtime_error("the template has no @SETTINGS@ line");
    }
    return out.str();
}

// ---- table for the tests ------------------------------------------------------------------------

std::string catalogueTable() {
    std::ostringstream out;
    for (const Setting& row : settings) {
        out << row.id << "\t" << displayName(row) << "\t";
        if (row.options.empty()) {
            out << row.max;
        }
        for (const std::string& option : row.options) {
            out << "\t" << option;
        }
        out << "\n";
    }
    return out.str();
}

// ---- files --------------------------------------------------------------------------------------

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

int usage() {
    std::cerr << "usage: bipanel-catalogue-docs bash|zsh|fish|table <out>\n"
                 "       bipanel-catalogue-docs man <template> <version> <date> <out>\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "bash") {
            writeFile(args[1], bashScript());
        } else if (args.size() == 2 && args[0] == "zsh") {
            writeFile(args[1], zshScript());
        } else if (args.size() == 2 && args[0] == "fish") {
            writeFile(args[1], fishScript());
        } else if (args.size() == 2 && args[0] == "table") {
            writeFile(args[1], catalogueTable());
        } else if (args.size() == 5 && args[0] == "man") {
            writeFile(args[4], manPage(readFile(args[1]), args[2], args[3]));
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        std::cerr << "bipanel-catalogue-docs: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

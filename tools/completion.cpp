/*
 * Walks the CLI11 command tree and prints a bash function that completes it. Collect gathers
 * words, command steps and value-taking options into one CompletionTable; BashCompletion adds
 * positional words such as setting names and pastes the table into a script template. The script
 * works out the command path from the words already typed, checks whether the previous word is an
 * option awaiting a value, and otherwise offers the words of that path.
 */
#include "completion.h"

#include "cli_options.h"
#include "commands/commands.h"
#include "errors.h"
#include "settings.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <set>

namespace kelvara::tool {

namespace {

// Paths join command names with a space and the top level is the empty string, so "get" below it
// is the step "|get". The sets drop duplicates and keep the script's order stable.
struct CompletionTable {
    std::map<std::string, std::set<std::string>> words; // by command path
    std::set<std::string> commandSteps;                 // "path|name"
    std::set<std::string> fileOptions;
    std::set<std::string> valueOptions;
};

std::string Joined(const std::set<std::string>& words, const char* separator)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : separator) + word;
    }
    return text;
}

void AddOptionNames(const CLI::Option& option, std::set<std::string>& names)
{
    for (const std::string& name : option.get_lnames()) {
        names.insert("--" + name);
    }
    for (const std::string& name : option.get_snames()) {
        names.insert("-" + name);
    }
}

void Collect(const CLI::App& command, const std::string& path, CompletionTable& table)
{
    // This reference survives the recursion below, which adds entries to the same map, because
    // std::map never moves its elements.
    std::set<std::string>& words = table.words[path];
    // The empty filter asks CLI11 for every subcommand; without an argument it would return only
    // those parsed.
    for (const CLI::App* sub : command.get_subcommands({})) {
        // CLI11 leaves a command with an empty group out of the help; its whole subtree is skipped
        // here too.
        if (sub->get_group().empty()) {
            continue;
        }
        words.insert(sub->get_name());
        table.commandSteps.insert(path + "|" + sub->get_name());
        Collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), table);
    }
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_group().empty() || !option->nonpositional()) {
            continue;
        }
        AddOptionNames(*option, words);
        // Text containing FILE gets file names; other options that expect a value get no
        // suggestions. Flags expect no items and join neither set, so completion after them goes
        // on as usual.
        if (option->get_option_text().find("FILE") != std::string::npos) {
            AddOptionNames(*option, table.fileOptions);
        } else if (option->get_items_expected_min() > 0) {
            AddOptionNames(*option, table.valueOptions);
        }
    }
}

} // namespace

std::string BashCompletion(const CLI::App& app)
{
    CompletionTable table;
    Collect(app, "", table);
    std::set<std::string> settings;
    for (const Setting& setting : AllSettings()) {
        settings.insert(setting.name);
    }
    // Setting names are positional arguments, which Collect passes over, so they are added by
    // hand.
    table.words["get"].insert(settings.begin(), settings.end());
    table.words["set"].insert(settings.begin(), settings.end());
    table.words["completion"].insert("bash");

    std::string steps;
    for (const std::string& step : table.commandSteps) {
        // The quotes make the bar inside a step literal, while the bars between steps separate
        // case patterns: "|get"|"|set".
        steps += (steps.empty() ? "" : "|") + ("\"" + step + "\"");
    }
    // The loop stops before the word being typed, and a word that is no known step leaves path
    // alone, so `trace --svg t.svg` gives "trace". Bash takes the first matching arm, so --slot
    // must stand ahead of the value options for its fixed choices to win over their empty answer.
    std::string script = "# bash completion for kelvara, made by `kelvara completion bash`\n"
                         "_kelvara() {\n"
                         "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" path=\"\" word i\n"
                         "    [ \"$COMP_CWORD\" -gt 0 ] && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                         "        word=\"${COMP_WORDS[i]}\"\n"
                         "        case \"$path|$word\" in\n"
                         "        " +
                         steps +
                         ") path=\"${path:+$path }$word\" ;;\n"
                         "        esac\n"
                         "    done\n"
                         "    case \"$prev\" in\n"
                         "    " +
                         Joined(table.fileOptions, "|") +
                         ")\n"
                         "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                         "        return ;;\n"
                         "    --slot)\n"
                         "        COMPREPLY=($(compgen -W \"1 2 both\" -- \"$cur\"))\n"
                         "        return ;;\n"
                         "    " +
                         Joined(table.valueOptions, "|") +
                         ")\n"
                         "        return ;;\n"
                         "    esac\n"
                         "    local words=\"\"\n"
                         "    case \"$path\" in\n";
    for (const auto& [path, words] : table.words) {
        script += "    \"" + path + "\") words=\"" + Joined(words, " ") + "\" ;;\n";
    }
    script += "    esac\n"
              "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
              "    [ \"$path\" = batch ] && COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
              "    return 0\n"
              "}\n"
              "complete -F _kelvara kelvara\n";
    return script;
}

void AddCompletionCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "completion", "Print the bash completion script (installed with the tool already)");
    // The callback never reads this value, as the check admits bash alone, but capturing it keeps
    // the bound string alive for parsing.
    auto shell = std::make_shared<std::string>();
    command->add_option("SHELL", *shell, "The shell: bash")
        ->required()
        ->check(CLI::IsMember({"bash"}));
    command->footer(
        Examples({{"completion bash > ~/.local/share/bash-completion/completions/kelvara",
                   "complete kelvara's words in bash"}}));
    command->callback([&invocation, &app, shell] {
        // The script is built when the command runs, so it covers commands registered after this
        // one; app must still exist then.
        invocation.standalone = [&app] {
            std::cout << BashCompletion(app) << std::flush;
            return kExitOk;
        };
    });
}

} // namespace kelvara::tool

/*
 * Splits the `create` command line into creation's own options and the rest. The rest, headed by
 * argv[0], goes to ParseCliOptions, which must find exactly one positional word, SOURCE. Options
 * of that run are accepted only with --seed, apart from --quiet. ParsePieceSizeChoice maps a
 * --piece-size value to a choice index, and CreateUsage holds the help text.
 */
#include "cli/cli_create_options.h"

#include <charconv>
#include <string_view>

#include "engine/torrent_creator.h"

namespace kv {

const char* CreateUsage() {
    return "usage: kavolin-cli create [--tracker URL]... [--piece-size KIB] [--comment TEXT]\n"
           "                          [--private] [--seed] [--yes] [--quiet]\n"
           "                          -o OUT.torrent SOURCE [RUN OPTIONS]\n"
           "Makes a .torrent of SOURCE, a file or a folder, and writes it to OUT.torrent (an\n"
           "existing file of that name is replaced; an interrupted run leaves it as it was).\n"
           "  --tracker URL     the tracker, an http:// URL (needed). Given more than once,\n"
           "                    the first is the main one and every one a tier of its own.\n"
           "  --piece-size KIB  32, 64, 128, 256, 512, 1024, 2048 or 4096 (or 1m, 2m, 4m).\n"
           "                    By default the smallest from 32 KiB that keeps the torrent at\n"
           "                    about 1000 pieces, at most 4 MiB.\n"
           "  --comment TEXT    a comment kept in the torrent.\n"
           "  --private         marks the torrent private.\n"
           "  --seed            then seeds it from SOURCE without hashing again, as\n"
           "                    `kavolin-cli` does; RUN OPTIONS (--config-dir, --port, --peer,\n"
           "                    --set, ...) are those of that run.\n"
           "  --yes             answers OK to the question the desktop program asks in a box\n"
           "                    when a folder holds more than 1000 files. Without it the\n"
           "                    question is asked at the terminal; with no terminal it is\n"
           "                    printed and the creation is refused. It also makes the\n"
           "                    torrent when folders or entries that cannot be read (named\n"
           "                    on the error output) must be left out; without it, that is\n"
           "                    refused.\n"
           "  --quiet           no progress, only errors and the final line.\n"
           "Folders are listed in byte-wise name order; links to folders are not followed.\n"
           "While hashing, Ctrl-C cancels and writes nothing (exit code 130).\n"
           "Exit codes: 0 created, 1 refused or failed, 2 bad command line, 130/143 interrupted.\n";
}

std::optional<uint32_t> ParsePieceSizeChoice(std::string_view text) {
    uint32_t kib = 0;
    const char* end = text.data() + text.size();
    // from_chars needs digits at the start, so "m4" or an empty value is refused; a number too
    // large for uint32_t fails here.
    auto [p, ec] = std::from_chars(text.data(), end, kib);
    if (ec != std::errc() || p == text.data()) return std::nullopt;
    const std::string_view suffix(p, static_cast<size_t>(end - p));
    if (suffix == "m" || suffix == "M") {
        // Anything above 4 with an "m" suffix is refused before the multiplication, so "4m"
        // becomes 4096; "0m" becomes 0, which matches no choice.
        if (kib > 4) return std::nullopt;
        kib *= 1024;
    } else if (!suffix.empty() && suffix != "k" && suffix != "K") {
        return std::nullopt;
    }
    for (uint32_t choice = 1; choice <= kCreationPieceChoices; ++choice) {
        // Choice c stands for 2^(c+4) KiB: 1 is 32, 6 is 1024, 8 is 4096. So "1m" gives 6, and
        // "48", which is no power of two in the range, gives nullopt.
        if ((uint32_t{1} << (choice + 4)) == kib) return choice;
    }
    return std::nullopt;
}

CreateParseResult ParseCreateOptions(int argc, const char* const* argv) {
    CreateOptions options;
    // A result with no options and only the error text.
    auto fail = [](std::string text) {
        CreateParseResult result;
        result.error = std::move(text);
        return result;
    };
    // What is not creation's own, for the run's parser; its argv[0] is this one's.
    std::vector<const char*> rest = {argv[0]};
    // It turns false as soon as any word starting with '-' other than --quiet goes to the run's
    // parser. Positional words such as SOURCE leave it true.
    bool only_quiet = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const CliArgument argument = SplitCliArgument(arg);
        const std::string_view name = argument.name;
        // TakeCliValue may advance i past a value given as the next argument.
        auto take_value = [&] { return TakeCliValue(argument, argc, argv, i); };
        if (name == "--help" || name == "-h") {
            // --help is only noted here; later words are still parsed, so a bad option still
            // fails.
            options.help = true;
        } else if (name == "--private") {
            options.private_torrent = true;
        } else if (name == "--seed") {
            options.seed = true;
        } else if (name == "--yes" || name == "-y") {
            options.yes = true;
        } else if (name == "--tracker" || name == "--piece-size" || name == "--comment" ||
                   name == "-o" || name == "--output") {
            const std::optional<std::string_view> v = take_value();
            if (!v) return fail(std::string(name) + " needs a value");
            if (name == "--tracker") {
                options.trackers.emplace_back(*v);
            } else if (name == "--comment") {
                options.comment = std::string(*v);
            } else if (name == "--piece-size") {
                const std::optional<uint32_t> choice = ParsePieceSizeChoice(*v);
                if (!choice) {
                    return fail("--piece-size: not one of 32 to 4096 (KiB): " + std::string(*v));
                }
                options.piece_choice = *choice;
            } else {
                // The message says "-o" for --output too.
                if (v->empty()) return fail("-o needs a value");
                options.output = std::string(*v);
            }
        } else {
            if (arg.starts_with("-") && name != "--quiet") only_quiet = false;
            rest.push_back(argv[i]);
        }
    }
    // With --help the run's parser is skipped, so no SOURCE or -o is needed.
    if (options.help) {
        CreateParseResult result;
        result.options = std::move(options);
        return result;
    }
    // Errors in the run's options come first, then the SOURCE count, then the --seed rule, then
    // the missing output.
    CliParseResult run = ParseCliOptions(static_cast<int>(rest.size()), rest.data());
    if (!run.options) return fail(run.error);
    if (run.options->torrents.size() != 1) {
        return fail(run.options->torrents.empty() ? "no SOURCE given" : "more than one SOURCE");
    }
    if (!only_quiet && !options.seed) return fail("options of the seeding run need --seed");
    if (options.output.empty()) return fail("no output file given (-o OUT.torrent)");
    options.source = std::move(run.options->torrents.front());
    // SOURCE is moved out of the run's torrents, leaving them empty until RunCreate fills them in
    // for --seed.
    run.options->torrents.clear();
    options.run = std::move(*run.options);
    CreateParseResult result;
    result.options = std::move(options);
    return result;
}

}  // namespace kv

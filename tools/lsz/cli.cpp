// SPDX-License-Identifier: MIT
// The command line: every command and option is declared once in the table below, which
// also makes --help, so the two cannot drift apart.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"
#include "archive/extract.h"
#include "lsz/image/medium_image.h"
#include "lsz/options.h"

#ifndef LSZ_VERSION
#define LSZ_VERSION "0.0"
#endif

namespace {

// Compression levels as other archivers number them, onto the encoder's three parsers:
// 0 stores, 1-3 greedy (fast), 4-6 lazy (the default, 6), 7-9 optimal (best, slowest).
void ApplyLevel(int level, MemberOptions* m) {
    // Level 0 selects the store method. Any other level sets only the implode parser and leaves
    // the method as it was, so a later --store or --implode still decides it.
    if (level == 0) {
        m->method = MEMBER_STORE;
    } else {
        // Example: level 5 fails `<= 3`, passes `<= 6`, and gets IMPLODE_LEVEL_DEFAULT; 8 fails
        // both tests and gets IMPLODE_LEVEL_BEST.
        m->implode.level = level <= 3   ? IMPLODE_LEVEL_FAST
                           : level <= 6 ? IMPLODE_LEVEL_DEFAULT
                                        : IMPLODE_LEVEL_BEST;
    }
}

// Each row pairs the window in bytes with its size in bits. The row index is the offset from
// IMPLODE_MIN_DICT_BITS, so "2048" and "5" both land on row 1 and give IMPLODE_MIN_DICT_BITS + 1.
// An unknown word returns false and leaves *bits untouched.
bool ParseDict(const std::string& v, int* bits) {
    const char* const names[][2] = {{"1024", "4"}, {"2048", "5"}, {"4096", "6"}};
    for (int i = 0; i < 3; ++i) {
        if (v == names[i][0] || v == names[i][1]) {
            *bits = IMPLODE_MIN_DICT_BITS + i;
            return true;
        }
    }
    return false;
}

// Options show a short word for their value (-d DIR, -j N), never CLI11's type and check
// (TEXT, INT:INT in [1 - 64]) or its "Excludes:" lists: the description says what matters.
class LszFormatter : public CLI::Formatter {
  public:
    // CLI11 calls this for the text after an option's names in --help. Positionals, flags (type
    // size 0) and untyped options get nothing. Other options get a space and a short word, looked
    // up by their first long name.
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_positional() || opt->get_type_size() == 0 || opt->get_type_name().empty()) {
            return "";
        }
        static const char* const kWords[][2] = {
            {"codepage", "CP"},      {"dir", "DIR"},           {"jobs", "N"},
            {"time", "WHEN"},        {"level", "N"},           {"dict", "SIZE"},
            {"name", "NAME"},        {"path", "DIR"},          {"partition", "N"},
            {"list", "FILE"},        {"system", "DIR"},        {"output", "PATH"},
            {"floppy", "KB"},        {"title", "T"},           {"message", "M"},
            {"cmdline", "COMMAND"},  {"staging-name", "NAME"}, {"mfc30", "FILE"},
            {"deliverables", "DIR"},
        };
        // get_lnames holds long names without their dashes, and only the first one is compared.
        // For example, "-j,--jobs" gives "jobs" and so shows as " N"; a long name missing from the
        // table shows " VALUE".
        const std::vector<std::string>& names = opt->get_lnames();
        for (const auto& word : kWords) {
            if (!names.empty() && names.front() == word[0]) {
                return std::string(" ") + word[1];
            }
        }
        return " VALUE";
    }
};

// The footer is built once. Its exit code lines come from kLszExitTexts, so the help lists exactly
// the codes that table defines.
std::string ExitCodeFooter() {
    std::string text = "Examples:\n"
                       "  lsz c SETUP.LSZ setup.inf readme.txt   pack two files\n"
                       "  lsz l SETUP                            list SETUP, SETUP.LSZ or "
                       "SETUP.lsz\n"
                       "  lsz x SETUP.LSZ '*.inf' -d out         extract the .inf members into "
                       "out\n"
                       "  lsz x -A DISK*.LSZ -d out              extract several archives\n"
                       "  lsz x MFC30.DL_                        expand an LZ packed file\n"
                       "  lsz c --codepage 1251 RU.LSZ *.txt     names in a Cyrillic code page\n"
                       "\n"
                       "l, t and x also take LZ packed files (such as MFC30.DL_), as an archive\n"
                       "of one member.\n\n";
    text += "Exit codes:\n";
    for (const LszExitText& e : kLszExitTexts) {
        text += "  " + std::to_string(e.code) + "  " + e.meaning + "\n";
    }
    // These words describe the search that ResolveArchivePath below makes; change both together.
    text += "\nArchive names: the name as given when that file exists, else \".LSZ\" is\n"
            "appended when the name has no extension of up to three characters, else the\n"
            "name with \".LSZ\", then \".lsz\" appended, whichever exists.\n";
    return text;
}

// CLI11 validators return "" to accept a value and a message to refuse it. The parsed mode is
// thrown away here, and ParseCommandLine parses the word again once parsing is done.
std::string CheckTimeWord(const std::string& word) {
    TimeMode m;
    return ParseTimeMode(word, &m) ? std::string() : "must be local, utc or none";
}

// One thread per core, as far as the option allows.
int DefaultPackJobs() {
    // The cap of 64 matches the Range(1, 64) that -j enforces when it is given by hand.
    return std::min(ImplodeCores(), 64);
}

} // namespace

// Fills *o from the command line and returns -1 when the chosen command should run. Every earlier
// return hands back the value of UsageError or app.exit (help, version or a parse error) instead.
int ParseCommandLine(int argc, char** argv, LszOptions* o) {
    CLI::App app{"lsz - create, list, test and extract .LSZ setup archives", "lsz"};
    // Before the commands are added: each takes its parent's formatter when made.
    app.formatter(std::make_shared<LszFormatter>());
    app.footer(ExitCodeFooter());
    app.set_version_flag("-v,--version", "lsz " LSZ_VERSION);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    // Exactly one command: "lsz" alone or "lsz l t" is a parse error.
    app.require_subcommand(1);
    // CLI11 reads /x as an option on Windows; here it is a path, on every system.
    app.allow_windows_style_options(false);

    // Extract and create share timeWord and single, since only one command is parsed per run.
    // "local" is also what list and test end up with.
    std::string timeWord = "local";
    std::string single; // the archive of extract and create
    bool noOverwrite = false, overwrite = false;

    // Left empty unless --codepage is given, so the parse after app.parse can tell that the option
    // was absent.
    std::string codePageWord;
    auto addCodePage = [&](CLI::App* cmd) {
        cmd->add_option("--codepage", codePageWord,
                        "code page of the names in the archive: 1252 (default), 850, cp437, "
                        "windows-1251 ...")
            ->check([](const std::string& v) {
                int cp = 0;
                // A code page must both parse and be known to this build. A well-formed number
                // without a table is still refused here, at parse time.
                return ParseCodePage(v, &cp) && CodePageKnown(cp) ? std::string()
                                                                  : "no such code page here";
            });
    };
    auto addNameOptions = [&](CLI::App* cmd) {
        addCodePage(cmd);
        cmd->add_flag("--raw-names", o->names.raw, "keep name bytes as stored, unconverted");
    };
    auto addQuiet = [&](CLI::App* cmd) {
        cmd->add_flag("-q,--quiet", o->quiet,
                      "print nothing but errors (and a summary when something failed)");
    };

    auto addLzName = [&](CLI::App* cmd) {
        cmd->add_option("--name", o->lzName,
                        "an LZ packed file's member name (default: from the packed name)");
    };

    auto addJobs = [&](CLI::App* cmd) {
        cmd->add_option("-j,--jobs", o->jobs, "decode N members at once (same results, in order)")
            ->check(CLI::Range(1, 64));
    };

    // Packing: every core unless asked; the archive is the same for every N.
    auto addPackJobs = [&](CLI::App* cmd, int* jobs) {
        // Returns the option so the caller can later count whether -j was actually given.
        return cmd
            ->add_option("-j,--jobs", *jobs,
                         "encode on N threads (default: every core; the same bytes for any N)")
            ->check(CLI::Range(1, 64));
    };

    CLI::App* list = app.add_subcommand("list", "list the members of each ARCHIVE");
    list->alias("l");
    list->add_option("ARCHIVE", o->archives, "archives to list")->required();
    list->add_flag("-s,--short", o->bare, "bare member names, one a line");
    // --json and --short exclude each other, so asking for both is a parse error.
    list->add_flag("--json", o->json, "one JSON document for all archives")->excludes("--short");
    addNameOptions(list);
    addQuiet(list);
    addLzName(list);

    CLI::App* test = app.add_subcommand("test", "decode and check every member; write nothing");
    test->alias("t");
    test->add_option("ARCHIVE", o->archives, "archives to test")->required();
    addNameOptions(test);
    addQuiet(test);
    addJobs(test);
    addLzName(test);

    CLI::App* extract = app.add_subcommand("extract", "extract members of ARCHIVE");
    extract->alias("x");
    // The archive goes into single and is only appended to o->archives after parsing (see below).
    extract->add_option("ARCHIVE", single, "the archive")->required();
    extract->add_option("MEMBER", o->members, "names or wildcards (* ?), any case");
    // With -A, the MEMBER words are moved into o->archives after parsing.
    bool allArchives = false;
    extract->add_flag("-A,--archives", allArchives,
                      "every argument is an archive: lsz x -A *.LSZ -d DIR extracts them all");
    extract->add_option("-d,--dir", o->destDir, "destination, created when missing");
    extract->add_flag("-L,--lowercase", o->names.lower, "lowercase the names of the files");
    CLI::Option* keep = extract->add_flag("-n,--no-overwrite", noOverwrite, "keep existing files");
    // -n and -o exclude each other, so at most one of the two bools is set when the existing-file
    // mode is chosen below.
    extract->add_flag("-o,--overwrite", overwrite, "replace existing files without asking")
        ->excludes(keep);
    extract->add_flag("-p,--pipe", o->toStdout, "write the members' bytes to standard output");
    extract->add_flag("--keep-broken", o->keepBroken, "keep a member that failed its check");
    // Extract also accepts "none", meaning no member times are set. Create accepts only local and
    // utc.
    extract->add_option("--time", timeWord, "member times are local (default), utc or none")
        ->check(CheckTimeWord);
    addNameOptions(extract);
    addQuiet(extract);
    addJobs(extract);
    addLzName(extract);

    CLI::App* create = app.add_subcommand("create", "write ARCHIVE from FILEs, replacing it");
    create->alias("c");
    create->add_option("ARCHIVE", single, "the archive")->required();
    create->add_option("FILE", o->files, "files to pack, named after their base name")->required();
    // -1 means no level was given; ApplyLevel runs only for 0 to 9.
    int level = -1;
    CLI::Option* levelOpt =
        create->add_option("--level", level, "0 stores; 1-3 fast, 4-6 default, 7-9 best")
            ->check(CLI::Range(0, 9));
    // Each of -0 to -9 sets level to its digit and excludes --level. Only -0 carries help text in
    // the Options group; -1 to -9 get an empty group, which CLI11 leaves out of --help.
    for (int digit = 0; digit <= 9; ++digit) {
        std::string name = "-" + std::to_string(digit);
        create
            ->add_flag_callback(
                name, [&level, digit]() { level = digit; },
                digit == 0 ? "same as --level 0 (-1 ... -9 likewise)" : "")
            ->excludes(levelOpt)
            ->group(digit == 0 ? "Options" : "");
    }
    bool ascii = false, binary = false, store = false, implode = false;
    CLI::Option* asciiOpt =
        create->add_flag("--ascii", ascii, "code literals for text (default: by content)");
    create->add_flag("--binary", binary, "code literals as plain bytes")->excludes(asciiOpt);
    std::string dict;
    create->add_option("--dict", dict, "window 4|5|6 (bits) or 1024|2048|4096 bytes; default 4096")
        ->check([](const std::string& v) {
            int bits;
            return ParseDict(v, &bits) ? std::string() : "must be 4, 5, 6, 1024, 2048 or 4096";
        });
    // --implode excludes --store, so at most one of the two method overrides applies.
    CLI::Option* storeFlag = create->add_flag("--store", store, "store members uncompressed");
    // Media for a decoder under test want exploded members whatever their content.
    create
        ->add_flag("--implode", implode,
                   "implode every member, even when that does not make it smaller")
        ->excludes(storeFlag);
    create->add_option("--time", timeWord, "store local (default) or utc times")
        ->check(CLI::IsMember({"local", "utc"}));
    addCodePage(create);
    addQuiet(create);
    // Kept so the default thread count applies only when -j was not given.
    CLI::Option* createJobs = addPackJobs(create, &o->jobs);
    create->add_flag("--lz", o->lz,
                     "pack one FILE into ARCHIVE in the platform's LZ format (as MFC30.DL_)");

    // Whole setup media.
    StageOptions& st = o->stage;
    CLI::App* stage =
        app.add_subcommand("stage", "expand a setup MEDIUM into DIR as its SETUP.EXE would");
    // The first MEDIUM becomes stage.medium and the rest stage.more; more than one is accepted
    // only with --test.
    std::vector<std::string> stageMedia;
    stage
        ->add_option("MEDIUM", stageMedia,
                     ImagesSupported()
                         ? "the medium's directory, its setup program, or a disk image (.iso, "
                           ".bin/.cue, .img); several with --test"
                         : "the medium's directory or its setup program (disk images are not "
                           "supported in this build); several with --test")
        ->required();
    stage->add_option("--path", st.path, "the medium's folder inside an image (default: searched)");
    stage->add_option("--partition", st.partition, "which partition of a disk image (from 1)")
        ->check(CLI::Range(1, 64));
    stage->add_option("-j,--jobs", st.jobs, "with --json: check N media at once (same results)")
        ->check(CLI::Range(1, 64));
    CLI::Option* stageDir =
        stage->add_option("-d,--dir", st.dest, "the directory standing in for the staging one");
    stage->add_option("--list", st.list, "the list file, when not the one beside the program");
    stage->add_option("--system", st.system,
                      "a system directory: name the libraries setup would install or keep");
    // --test writes nothing, so it excludes -d.
    stage->add_flag("--test", st.test, "check every file the medium names; write nothing")
        ->excludes(stageDir);
    stage->add_flag("-q,--quiet", st.quiet, "print only faults and the summary");
    stage->add_flag("--json", st.json, "with --test: one JSON document for every MEDIUM");

    MediaOptions& md = o->media;
    CLI::App* media =
        app.add_subcommand("media", "build a setup medium from PRODUCT_DIR that SETUP.EXE runs");
    media
        ->add_option("PRODUCT_DIR", md.productDir,
                     "the product's files, the second stage among "
                     "them (plain names of 1 to 18 characters)")
        ->required();
    media
        ->add_option("-o,--output", md.output,
                     ImagesSupported() ? "the medium's directory, created when missing, or an "
                                         "image: NAME.iso (CD), NAME.img (floppy)"
                                       : "the medium's directory, created when missing (disk "
                                         "images are not supported in this build)")
        ->required();
    media
        ->add_option("--floppy", md.floppy,
                     "write a FAT12 floppy image of KB (720, 1200, 1440, 2880)")
        ->check(CLI::IsMember({720, 1200, 1440, 2880}));
    media->add_option("--title", md.title, "title of the progress window (default: Setup)");
    media->add_option("--message", md.message, "its line of text");
    media->add_option("--cmdline", md.cmdLine,
                      "second stage and arguments (default: RUNINST.EXE, or the one .EXE)");
    media->add_option("--staging-name", md.stagingName, "staging directory's name (~LSZTMP)");
    media->add_option("--mfc30", md.mfc30, "the MFC30.DLL to pack (default: the deliverables')");
    media->add_option("--deliverables", md.deliverables,
                      "where SETUP.EXE, UNSQUISH.DLL and MFC30.DLL lie (default: as installed)");
    media->add_flag("-q,--quiet", md.quiet, "print only errors");
    CLI::Option* mediaJobs = addPackJobs(media, &md.jobs);

    // CLI11 would only say that a command is missing; name the word it did not know.
    auto known = [&app](const std::string& word) {
        // The filter that always returns true lists every command, not just the parsed one.
        // check_name accepts a command's name or any of its aliases.
        for (CLI::App* cmd : app.get_subcommands([](CLI::App*) { return true; })) {
            if (cmd->check_name(word)) {
                return true;
            }
        }
        return false;
    };
    // Only a first word without a leading '-' is tested, so "lsz --help" and "lsz -v" still reach
    // CLI11. Example: "lsz frob" gives "unknown command 'frob'".
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
        return UsageError(std::string("unknown command '") + argv[1] + "'");
    }
    try {
        // CLI11 throws for help and version requests. app.exit prints them and returns their exit
        // code.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        // CLI11 says "The following argument was not expected: --frob"; name the word.
        std::string what = e.what();
        // Example: "The following argument was not expected: --frob" yields "--frob" after the ":
        // ", cut at the first space, which gives "unknown option '--frob'". With several extras,
        // only the first word is named. Without a colon, the first word of the whole message is
        // used.
        size_t colon = what.find(": ");
        std::string word = colon == std::string::npos ? what : what.substr(colon + 2);
        word = word.substr(0, word.find(' '));
        return UsageError(std::string(!word.empty() && word[0] == '-' ? "unknown option"
                                                                      : "unexpected argument") +
                          " '" + word + "'");
    } catch (const CLI::ParseError& e) {
        // Any other parse error is passed on with CLI11's own message.
        return UsageError(e.what());
    }

    // CMD_CREATE is only the fallback here; a parsed stage or media overrides it just below, and
    // require_subcommand(1) ensures one of the six matched.
    o->command = list->parsed()      ? CMD_LIST
                 : test->parsed()    ? CMD_TEST
                 : extract->parsed() ? CMD_EXTRACT
                                     : CMD_CREATE;
    if (stage->parsed()) {
        o->command = CMD_STAGE;
        // Stage needs somewhere to write, or --test to write nothing.
        if (o->stage.dest.empty() && !o->stage.test) {
            return UsageError("stage: give -d DIR or --test");
        }
        // front() cannot fail, because MEDIUM is required and so holds at least one entry.
        o->stage.medium = stageMedia.front();
        o->stage.more.assign(stageMedia.begin() + 1, stageMedia.end());
        // Several media or --json without --test would be a staging run with more than one source
        // or a JSON report; both are refused.
        if ((!o->stage.more.empty() || o->stage.json) && !o->stage.test) {
            return UsageError("stage: several media and --json go with --test");
        }
    } else if (media->parsed()) {
        o->command = CMD_MEDIA;
    }
    // count() is 0 only when -j was absent, so an explicit -j is always kept.
    if (o->command == CMD_CREATE && createJobs->count() == 0) {
        o->jobs = DefaultPackJobs();
    }
    if (o->command == CMD_MEDIA && mediaJobs->count() == 0) {
        md.jobs = DefaultPackJobs();
    }
    // --lz makes one packed file from one input, so any other FILE count is a usage error.
    if (o->command == CMD_CREATE && o->lz && o->files.size() != 1) {
        return UsageError("--lz packs one FILE into ARCHIVE");
    }
    // single is filled only by extract and create, so for create it becomes o->archives[0].
    if (!single.empty()) {
        o->archives.push_back(single);
    }
    if (allArchives) {
        // Example: "lsz x -A A.LSZ B.LSZ" parses as archive A.LSZ with member B.LSZ. This moves it
        // over to archives {A.LSZ, B.LSZ}, with no member patterns left.
        o->archives.insert(o->archives.end(), o->members.begin(), o->members.end());
        o->members.clear();
    }
    // Neither -n nor -o means the user is asked about each existing file.
    o->existing = noOverwrite ? EXISTING_KEEP : overwrite ? EXISTING_REPLACE : EXISTING_ASK;
    // The order matters: the level goes first, so --store or --implode override its method.
    // Example: "-0 --implode" sets store, then implode, and the member is imploded.
    if (level >= 0) {
        ApplyLevel(level, &o->member);
    }
    if (store) {
        o->member.method = MEMBER_STORE;
    }
    if (implode) {
        o->member.method = MEMBER_IMPLODE;
    }
    // --ascii and --binary exclude each other; with neither, the literal mode stays as in
    // o->member.
    if (ascii) {
        o->member.implode.literalMode = IMPLODE_LITERAL_ASCII;
    } else if (binary) {
        o->member.implode.literalMode = IMPLODE_LITERAL_BINARY;
    }
    if (!dict.empty()) {
        // Already checked by the --dict validator, so the result is not tested.
        ParseDict(dict, &o->member.implode.dictBits);
    }
    // The word was checked at parse time, or is the default "local", so the result is not tested.
    ParseTimeMode(timeWord, &o->time);
    if (!codePageWord.empty()) {
        ParseCodePage(codePageWord, &o->names.codePage);
    }
    return -1;
}

// Finds an archive the way the footer describes. A name that exists and is not a directory wins as
// given. Otherwise the setup library's extension rule is tried, then ".LSZ" and ".lsz" appended.
// False is returned only when a name cannot be formed at all.
bool ResolveArchivePath(const std::string& given, std::string* path) {
    auto isFile = [](const std::string& name) {
        struct stat st;
        // Only directories are ruled out; any other file type that stat finds counts as a file.
        return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    };
    if (isFile(given)) {
        *path = given;
        return true;
    }
    char buffer[SQ_PATH_SIZE];
    // Leaves room for a four-character extension plus the terminating NUL in the fixed buffer.
    if (given.size() + 4 >= sizeof buffer) {
        return false;
    }
    // Copies the terminating NUL as well, since ApplyArchiveExtension works on a C string.
    std::memcpy(buffer, given.c_str(), given.size() + 1);
    if (!ApplyArchiveExtension(buffer)) {
        return false;
    }
    // The setup library's rule first, as setup itself would open it; then the name with
    // either extension, as Linux users name their copies.
    const std::string candidates[] = {buffer, given + ".LSZ", given + ".lsz"};
    // The order matters when several candidates exist: the library's form is tried first, then
    // ".LSZ", then ".lsz".
    for (const std::string& candidate : candidates) {
        if (isFile(candidate)) {
            *path = candidate;
            return true;
        }
    }
    *path = buffer;
    // When no candidate exists, the library's form is still returned with true, so the caller gets
    // a name that does not exist yet.
    return true;
}

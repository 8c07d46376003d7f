// The built brivane program, run for real in a temporary folder whose python subfolder holds stub
// interpreters: shell scripts that record their arguments, working folder and environment and end
// with a chosen exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef BRIVANE_PROGRAM
#error "BRIVANE_PROGRAM must name the built brivane program"
#endif

namespace {

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// comparison in the caller. NUL bytes are kept, which split_at_nul relies on.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
    // The temporary stream is closed at the end of this statement, so the content is complete
    // before the file is run.
    std::ofstream(path, std::ios::binary) << content;
    // The mode is set separately because creation is subject to the umask, and overwriting an
    // existing file would keep its old mode. The stubs are rewritten with other modes.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// Each part must end with a NUL: "a", NUL, NUL gives "a" and an empty string, so empty arguments
// survive. Text after the last NUL is dropped, and empty text gives no parts.
std::vector<std::string> split_at_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', begin)) {
        parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// Called by nftw for each entry. std::remove handles files and empty folders alike, and a nonzero
// result stops the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

const std::string text_files_missing = "Brivane: Brivane's Python files are missing. Please reinstall Brivane.\n";
const std::string text_start_failed = "Brivane: Couldn't start Brivane.\n";

// On standard error a message reads as caption, colon, text and a final newline.
std::string abnormal_end_text(const char* code) {
    return std::string("Brivane: Brivane closed unexpectedly (error code ") + code +
           ").\n\nIf this keeps happening, email " BRIVANE_SUPPORT_EMAIL
           " and include brivane_crash.log from the Brivane folder, if there is one.\n";
}

struct Outcome {
    int exit_code;
    std::string errors;  // what the launcher wrote to standard error
};

class PosixRun : public ::testing::Test {
protected:
    std::string root;    // the temporary folder
    std::string folder;  // the launcher's folder inside it
    std::string record;  // where the stubs write what they received

    void SetUp() override {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr ? temporary : "/tmp") + "/brivane_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // modifiable buffer.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        char resolved[PATH_MAX];
        // Symbolic links are resolved because the stub reports its folder with pwd -P; a temporary
        // path that goes through a link would not match otherwise.
        ASSERT_NE(realpath(pattern.c_str(), resolved), nullptr);
        root = resolved;
        record = root + "/record";
        ASSERT_EQ(mkdir(record.c_str(), 0755), 0);
    }

    void TearDown() override {
        // An empty root means SetUp failed early and there is nothing to delete. FTW_DEPTH visits
        // the contents before their folder, as a folder must be empty to be removed, and FTW_PHYS
        // keeps the walk from following links out of the tree.
        if (!root.empty()) nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // The launcher copied into root/name, with an empty python subfolder beside it.
    void install(const std::string& name) {
        // Sets folder, which add_stub and run use, so install comes first. A name can be installed
        // once per test, since mkdir fails on an existing folder.
        folder = root + "/" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder + "/python").c_str(), 0755), 0);
        // A real copy, so that the program's own path lies in this folder, beside its python
        // subfolder.
        write_file(folder + "/brivane", read_file(BRIVANE_PROGRAM), 0755);
    }

    // A stub interpreter python/<name> that records what it got and then runs ending.
    void add_stub(const std::string& name, const std::string& ending = "exit 0", mode_t mode = 0755) {
        // Single quotes keep a path with spaces in one piece for the shell.
        const std::string out = "'" + record + "'";
        // printf repeats its format for each argument, so every one ends with a NUL and may hold
        // spaces, tabs or nothing. "${NAME-(unset)}" without a colon tells an unset variable from
        // an empty one. The ending comes last, so the records are written even when the stub then
        // kills itself.
        write_file(folder + "/python/" + name,
                   "#!/bin/sh\n"
                   "printf '%s\\0' \"$0\" \"$@\" > " +
                           out +
                           "/arguments\n"
                           "pwd -P > " +
                           out +
                           "/folder\n"
                           "printf '%s\\n' \"${PYTHONNOUSERSITE-(unset)}\" \"${PYTHONPATH-(unset)}\" "
                           "\"${PYTHONHOME-(unset)}\" \"${KEPT-(unset)}\" > " +
                           out + "/environment\n" + ending + "\n",
                   mode);
    }

    // Runs the installed launcher with argv from directory and the given environment.
    Outcome run(const std::vector<std::string>& argv, const std::string& directory,
                const std::vector<std::string>& environment) {
        // These arrays point into the caller's strings, which outlive the call, and each needs a
        // closing null pointer.
        std::vector<char*> arguments;
        for (const std::string& a : argv) arguments.push_back(const_cast<char*>(a.c_str()));
        arguments.push_back(nullptr);
        std::vector<char*> variables;
        for (const std::string& v : environment) variables.push_back(const_cast<char*>(v.c_str()));
        variables.push_back(nullptr);

        // Records of an earlier run are removed first, so stub_ran and the comparisons speak only
        // of this run.
        for (const char* name : {"/arguments", "/folder", "/environment"}) std::remove((record + name).c_str());
        const std::string errors = root + "/errors";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Changes the folder in the child alone. The program and the error file have absolute
        // paths, so both are found from any starting folder.
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const std::string program = folder + "/brivane";
        // The program path is separate from the first argument, which lets a test pass "./brivane"
        // as the name.
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments.data(), variables.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // The launcher itself must exit normally, even when the interpreter was killed by a
        // signal.
        EXPECT_TRUE(WIFEXITED(status));
        return Outcome{WEXITSTATUS(status), read_file(errors)};
    }

    Outcome run_with_arguments(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {folder + "/brivane"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Starts in "/" with little more than a PATH, so nothing from the test's own folder or
        // environment helps the launcher.
        return run(argv, "/", {"PATH=/usr/bin:/bin"});
    }

    // The arguments file is the first thing a stub writes.
    bool stub_ran() const { return exists(record + "/arguments"); }
};

TEST_F(PosixRun, HandsOnArgumentsEnvironmentAndFolder) {
    struct Case {
        const char* name;
        const char* folder_name;
        bool relative_program_name;  // started as ./brivane from its own folder
    };
    const Case cases[] = {
            {"plain folder, relative program name", "app", true},
            {"folder with a space, so a quoted program name", "my app", false},
    };
    // Covers what quoting could damage: spaces, an empty argument, a quote, a trailing backslash,
    // a tab and UTF-8 text. One literal is split before the "e" because the hex escape would
    // otherwise take that letter as a further digit.
    const std::vector<std::string> arguments = {
            "--debug",
            "x y",
            "",
            "q\"uote",
            "back\\slash\\",
            "a/b\\c",
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x98\x83",
            "tab\there",
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.folder_name);
        add_stub("pythonw.exe");
        add_stub("python.exe");
        // The relative name only makes sense from the launcher's own folder, so run is given that
        // folder in this case and "/" in the other.
        std::vector<std::string> argv = {c.relative_program_name ? "./brivane" : folder + "/brivane"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const Outcome result = run(argv, c.relative_program_name ? folder : "/",
                                   {"PATH=/usr/bin:/bin", "PYTHONPATH=/nowhere", "PYTHONHOME=/nowhere",
                                    "PYTHONNOUSERSITE=0", "KEPT=kept"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.errors, "");

        // The paths are absolute even when the launcher was started by a relative name.
        std::vector<std::string> expected = {folder + "/python/pythonw.exe", "-X", "utf8", folder + "/brivane.py"};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(split_at_nul(read_file(record + "/arguments")), expected);
        EXPECT_EQ(read_file(record + "/folder"), folder + "\n");
        // The lines follow the order in the stub: PYTHONNOUSERSITE changed from 0 to 1, PYTHONPATH
        // and PYTHONHOME removed, KEPT passed through.
        EXPECT_EQ(read_file(record + "/environment"), "1\n(unset)\n(unset)\nkept\n");
    }
}

TEST_F(PosixRun, StartsPythonExeWhenPythonwIsMissingAndNothingWithoutEither) {
    install("app");
    add_stub("python.exe");
    Outcome result = run_with_arguments({"a"});
    EXPECT_EQ(result.exit_code, 0);
    const std::vector<std::string> received = split_at_nul(read_file(record + "/arguments"));
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], folder + "/python/python.exe");

    ASSERT_EQ(std::remove((folder + "/python/python.exe").c_str()), 0);
    result = run_with_arguments({"a"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.errors, text_files_missing);
    // Means the second run, as run has cleared the record left by the first.
    EXPECT_FALSE(stub_ran());
}

TEST_F(PosixRun, EndsWithTheInterpretersCodeAndReportsAbnormalOnes) {
    struct Case {
        const char* ending;
        int exit_code;
        const char* shown;  // null: quiet
    };
    // A stub killed by signal 9 counts as 128 + 9 = 137, which is 0x89. An exit code has 8 bits
    // here, so 255 shows as 0x000000FF.
    const Case cases[] = {
            {"exit 0", 0, nullptr},
            {"exit 1", 1, nullptr},
            {"exit 2", 2, "0x00000002"},
            {"exit 255", 255, "0x000000FF"},
            {"kill -9 $$", 128 + 9, "0x00000089"},
    };
    install("app");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        add_stub("pythonw.exe", c.ending);
        const Outcome result = run_with_arguments({});
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.errors, c.shown == nullptr ? "" : abnormal_end_text(c.shown));
        EXPECT_TRUE(stub_ran());
    }
}

TEST_F(PosixRun, ReportsAStartThatFails) {
    struct Case {
        const char* name;
        mode_t stub_mode;
        std::size_t argument_length;
    };
    // The stub that is not executable still exists, so it passes the file test and fails only when
    // started, giving the start error and not the missing-files one. The 1100 letters alone exceed
    // the command line buffer of 1040.
    const Case cases[] = {
            {"interpreter not executable", 0644, 1},
            {"command line longer than its buffer", 0755, 1100},
    };
    install("app");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the stub of the row before, mode included.
        add_stub("pythonw.exe", "exit 0", c.stub_mode);
        const Outcome result = run_with_arguments({std::string(c.argument_length, 'x')});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.errors, text_start_failed);
        EXPECT_FALSE(stub_ran());
    }
}

}  // namespace

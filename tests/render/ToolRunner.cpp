// The tool run with fork and exec, its output collected through pipes.
#include "ToolRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// Starts a program in a child process, collects its stdout and stderr as strings and reduces its
// end to one status number, with folders and file helpers for tests around it. The runTool
// overloads end in runProgram, which prepares the arguments and environment before the fork,
// arranges descriptors and user in the child, and drains both pipes in the parent before waiting
// for the child. Tests reach it through ToolTest, whose SetUp must have made the work folder
// before a run or a listing uses it, and whose TearDown removes that folder again.
extern char** environ;

namespace tooltest {

namespace fs = std::filesystem;

namespace {

// The pointers lead into the strings' own storage, so the vector passed in must outlive the result
// and stay unchanged while it is used. The closing null marks the end for execve: two strings give
// three pointers.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The environment with extra entries replacing those of the same name.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Whole names are compared, up to the '=': an extra "HOME=/x" displaces "HOME=/root" but
        // leaves "HOMEDIR=/y" alone. An entry without '=' counts as all name.
        for (const std::string& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::string>& extraEnv) {
    return runTool(args, cwd, extraEnv, RunExtras{});
}

ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::string>& extraEnv, const RunExtras& extras) {
    return runProgram(CORVANE_RENDER_PATH, args, cwd, extraEnv, extras);
}

ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::vector<std::string>& extraEnv,
                   const RunExtras& extras) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment(extraEnv);
    // Built before the fork, so that the child has nothing to allocate between fork and execve.
    std::vector<char*> argp = pointers(argv), envp = pointers(env);

    ToolRun result;
    int out[2], err[2], in[2] = {-1, -1};
    // O_CLOEXEC drops these descriptors at execve, while the copies dup2 makes lack the flag and
    // survive. Without it the program would hold the write end of its own stdin pipe and wait for
    // an end of input that never comes.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        (extras.stdinThroughPipe && pipe2(in, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    int stdinFd = -1;
    if (!extras.stdinFile.empty() && !extras.stdinThroughPipe)
        stdinFd = open(extras.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (extras.stdinThroughPipe) stdinFd = in[0];
    const pid_t child = fork();
    // The groups are given up before the user id, because after setuid has dropped root the other
    // two calls would be refused. Failures leave through _exit, which does not flush stdio buffers
    // copied from the parent or run its exit handlers.
    if (child == 0) {
        // As a shell starts a command, whatever this process ignores.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
        // The user first, so that the folder and the program are reached with its rights.
        if (extras.asUser >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(gid_t(extras.asUser)) != 0 ||
             setuid(uid_t(extras.asUser)) != 0))
            _exit(kCannotSwitchUser);
        if (chdir(cwd.c_str()) != 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
            dup2(err[1], STDERR_FILENO) < 0 || (stdinFd >= 0 && dup2(stdinFd, STDIN_FILENO) < 0))
            _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // A pipe reports its end once the last copy of its write end is closed, so the parent must
    // drop its own copies or the loop below would wait for ever.
    close(out[1]);
    close(err[1]);
    if (stdinFd >= 0) close(stdinFd);
    // The feeder stops when the tool closes its end (EPIPE; SIGPIPE is ignored meanwhile).
    std::thread feeder, watcher;
    struct sigaction ignorePipe {
    }, previousPipe{};
    if (extras.stdinThroughPipe) {
        ignorePipe.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignorePipe, &previousPipe);
        // The feeder owns the pipe's write end, and closing it is what shows the tool the end of
        // its input. A source that cannot be opened therefore gives an empty input, not a hang.
        // SIGPIPE is ignored before the thread starts and restored after it is joined, so no write
        // falls outside that span.
        feeder = std::thread([source = extras.stdinFile, fd = in[1]] {
            const int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            for (ssize_t n; from >= 0 && (n = read(from, buffer, sizeof buffer)) > 0;)
                if (write(fd, buffer, std::size_t(n)) != n) break;
            if (from >= 0) close(from);
            close(fd);
        });
    }
    if (extras.whileRunning && child > 0)
        watcher = std::thread([&extras, child] { extras.whileRunning(child); });
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out[0]);
        close(err[0]);
        return result;
    }
    // Both pipes are watched together: reading one to its end first could block for ever against a
    // child stuck on the other, full one. A finished stream gets descriptor -1, which poll skips.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (watcher.joinable()) watcher.join();
    if (feeder.joinable()) {
        feeder.join();
        sigaction(SIGPIPE, &previousPipe, nullptr);
    }
    // A child killed by SIGKILL (9) gives 137, as in a shell.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Wav readWav(const std::string& path) {
    Wav wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return wav;
    }
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.frames = info.frames;
    // Samples are counted over all channels, frames are not: 100 stereo frames need 200 floats.
    // After a short read the test fails, but the Wav keeps the header's frame count and its unread
    // tail stays zero.
    wav.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    const sf_count_t read = sf_readf_float(file, wav.samples.data(), info.frames);
    sf_close(file);
    if (read != info.frames) ADD_FAILURE() << path << ": read " << read << " frames";
    return wav;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

void ToolTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "corvane-render-test.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place. On failure the assertion leaves SetUp
    // with root still empty, which TearDown takes as nothing to remove.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    root = pattern;
    work = root + "/work";
    home = root + "/home";
    fs::create_directory(work);
    fs::create_directory(home);
}

void ToolTest::TearDown() {
    if (root.empty()) return;
    std::error_code ignored;
    // Folders a test locked are opened again so that they can go.
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
}

ToolRun ToolTest::runUnprivileged(const std::vector<std::string>& args) const {
    if (geteuid() != 0) return run(args);
    constexpr long kNobody = 65534;
    std::error_code error;
    // The test's folder is passed through, the tool's copy run, the work folder owned.
    fs::permissions(root, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add,
                    error);
    const fs::path tool = fs::path(root) / "tool";
    const fs::path built = CORVANE_RENDER_PATH;
    fs::create_directory(tool, error);
    fs::permissions(tool, fs::perms(0755), error);
    // The copies go beside the work folder, not into it, so files() does not list them.
    // Overwriting lets one test call this more than once.
    for (const fs::path& file : {built, built.parent_path() / "Corvane.so"})
        if (fs::exists(file))
            fs::copy_file(file, tool / file.filename(), fs::copy_options::overwrite_existing,
                          error);
    if (error) ADD_FAILURE() << "cannot copy the tool to " << tool << ": " << error.message();
    if (lchown(work.c_str(), uid_t(kNobody), gid_t(kNobody)) != 0)
        ADD_FAILURE() << "chown " << work << ": " << std::strerror(errno);
    // lchown changes a symbolic link itself, not its target, which may lie outside the folder. The
    // walk is repeated on each call, so files the test added since the last one are handed over
    // too.
    for (auto it = fs::recursive_directory_iterator(work, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        if (lchown(it->path().c_str(), uid_t(kNobody), gid_t(kNobody)) != 0)
            ADD_FAILURE() << "chown " << it->path() << ": " << std::strerror(errno);
    RunExtras extras;
    extras.asUser = kNobody;
    return runProgram((tool / built.filename()).string(), args, work, {}, extras);
}

std::set<std::string> ToolTest::files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work))
        names.insert(entry.path().filename().string());
    return names;
}

::testing::AssertionResult oneErrorLine(const ToolRun& run, const std::vector<std::string>& words) {
    const std::string& err = run.err;
    const std::string prefix = "corvane-render: ";
    // The first newline must also be the last character: "a\nb\n" has its first at 1 and its size
    // less one is 3, so it fails. Empty output already fails the prefix comparison, so back() is
    // not reached on it.
    if (err.compare(0, prefix.size(), prefix) != 0 || err.empty() || err.back() != '\n' ||
        err.find('\n') != err.size() - 1)
        return ::testing::AssertionFailure() << "not one line from the tool:\n" << err;
    for (const std::string& w : words)
        if (err.find(w) == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << w << "\" in: " << err;
    return ::testing::AssertionSuccess();
}

}  // namespace tooltest

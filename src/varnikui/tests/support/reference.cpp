#include "support/reference.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/fixtures.hpp"

extern char** environ;

namespace varnikui::test {
namespace {

constexpr const char PYTHON[] = "/usr/bin/python3";

std::string slurp(const std::string& path) {
    auto bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::string frame_records(const std::vector<std::string>& records) {
    std::string out;
    for (const auto& r : records) (out += std::to_string(r.size()) + "\n") += r;
    return out;
}

std::string run_reference(const std::string& script, const std::string& input,
                          const std::vector<std::string>& extra) {
    if (access(PYTHON, X_OK) != 0) {
        ADD_FAILURE() << PYTHON << " is missing: install the Debian package python3";
        return {};
    }
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out"), err = dir.file("err");
    std::ofstream(in, std::ios::binary) << input;
    std::string path = std::string(VARNIKUI_REFERENCE_DIR) + "/" + script;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{PYTHON, "-B", "-E", "-s", path};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawn(&pid, PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << PYTHON << " for " << script;
        return {};
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << script << " failed: " << slurp(err);
        return {};
    }
    return slurp(out);
}

}  // namespace varnikui::test

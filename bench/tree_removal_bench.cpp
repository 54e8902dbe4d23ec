// What our removal of a leftover working folder costs over `rm -rf` of the
// same tree. Each removal gets a tree made afresh, untimed and flushed:
// `/0/N` is a folder of N empty folders (a phone's folder copied wide),
// `/1/N` a chain of N folders one in the other (copied deep). The removal
// holds one descriptor at any depth and stays on the tree's mount; `rm -rf`
// is the plain tool doing the same removal, its start included.
#include <benchmark/benchmark.h>

#include "pairs.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A folder of the run's own, removed when the program ends.
struct Scratch {
    fs::path path = fs::temp_directory_path() / ("vade-bench-" + vade::new_id());
    Scratch() { fs::create_directories(path); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& scratch() {
    static Scratch dir;
    return dir.path;
}

// Makes the tree "tree" in the scratch folder, by descriptors (the deep
// chain's path is longer than a path may be), and flushes it, so neither
// side pays for writing back the other's tree.
bool make_tree(bool deep, int count) {
    vade::UniqueFd top(::open(scratch().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top || ::mkdirat(top.get(), "tree", 0755) != 0) return false;
    vade::UniqueFd at(::openat(top.get(), "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) return false;
    for (int i = 0; i < count; ++i) {
        const std::string name = deep ? "d" : "d" + std::to_string(i);
        if (::mkdirat(at.get(), name.c_str(), 0755) != 0) return false;
        if (deep) {
            at.reset(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!at) return false;
        }
    }
    return ::syncfs(top.get()) == 0;
}

bool tree_gone() { return !fs::exists(fs::symlink_status(scratch() / "tree")); }

template <class Remove>
void run(benchmark::State& state, Remove remove) {
    const bool deep = state.range(0) != 0;
    const int count = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        if (!tree_gone() || !make_tree(deep, count)) {
            state.SkipWithError("the tree could not be made");
            return;
        }
        state.ResumeTiming();
        if (!remove()) {
            state.SkipWithError("the removal failed");
            return;
        }
    }
    if (!tree_gone()) state.SkipWithError("the tree is still there");
}

void BM_RemoveTree(benchmark::State& state) {
    run(state, [] {
        auto folder = vade::Folder::open(scratch());
        return folder && folder->remove_tree("tree");
    });
}

void BM_RmRf(benchmark::State& state) {
    const std::string tree = (scratch() / "tree").string();
    run(state, [&] {
        char* argv[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"), const_cast<char*>(tree.c_str()),
                        nullptr};
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "rm", nullptr, nullptr, argv, environ) != 0) return false;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
}

// Arguments: shape (0 wide, 1 deep), folders.
void shapes(benchmark::internal::Benchmark* b) {
    b->Args({0, 10000})->Args({0, 40000});
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RemoveTree)->Apply(shapes);
BENCHMARK(BM_RmRf)->Apply(shapes);

} // namespace

VADE_BENCH_PAIRS({"BM_RemoveTree/0/10000", "BM_RmRf/0/10000"}, {"BM_RemoveTree/0/40000", "BM_RmRf/0/40000"})

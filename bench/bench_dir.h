// Where the benchmarks keep their database files: $TESSELA_BENCH_DIR when set (scripts/bench.sh
// points it at a disk once), else memory (/dev/shm), so that a commit waits for no disk and a
// ratio shows the code's cost rather than the disk's. One fresh folder per process, removed when
// the process ends normally.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace tessela::bench {

inline const std::string& bench_dir() {
  struct Folder {
    std::string path;
    Folder() {
      const char* base = std::getenv("TESSELA_BENCH_DIR");
      std::string root = base && *base ? base
                         : std::filesystem::is_directory("/dev/shm")
                             ? "/dev/shm"
                             : std::filesystem::temp_directory_path().string();
      std::filesystem::create_directories(root);
      std::string pattern = root + "/tessela-bench-XXXXXX";
      if (!mkdtemp(pattern.data())) {
        std::perror(pattern.c_str());
        std::exit(1);
      }
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

inline std::string bench_file(const std::string& name) {
  return bench_dir() + "/" + name;
}

// Appends between two clean-ups, which delete what the loop added so that a table keeps its size.
constexpr int kKeep = 100;

// Counts one call of a timed loop; every kKeep calls runs `clean_up` outside the timing.
template <class State, class CleanUp>
void keep_size(State& state, long& done, CleanUp&& clean_up) {
  if (++done % kKeep != 0) return;
  state.PauseTiming();
  clean_up();
  state.ResumeTiming();
}

}  // namespace tessela::bench

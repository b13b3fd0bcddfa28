#pragma once

// What a user watching the terminal sees while a job runs: one bar for a
// long file, or one line counting the files of a batch. Nothing unless
// standard error is a terminal and the job is not --quiet.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brinkwall::render {

// A progress bar of `done` out of `total`: "[#####     ]".
std::string progressBar(std::int64_t done, std::int64_t total);

class FileProgress {
  public:
    // Some formats do not know their length (a huge `frames`), and a short
    // file is over before a bar would help: no bar for either.
    FileProgress(std::int64_t frames, int sampleRate, bool quiet);

    void update(std::int64_t done);
    void finish();

  private:
    std::int64_t total;
    bool shown;
    int lastPercent = -1;
};

class BatchProgress {
  public:
    BatchProgress(std::size_t files, bool quiet);

    void fileDone(bool ok);

  private:
    std::size_t total;
    bool shown;
    std::size_t done = 0;
    std::size_t failed = 0;
};

} // namespace brinkwall::render

#pragma once

// What a user watching the terminal sees while a job runs: one line for a
// file (a bar where its length is known and it is not short, the position,
// elapsed time, time left and speed), or one line for a batch, live from the
// first second (the frames done across every running file, files done,
// elapsed time, time left and speed). Nothing unless standard error is a
// terminal and the job is not --quiet.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brinkwall::render {

// A progress bar of `done` out of `total`: "[#####     ]".
std::string progressBar(std::int64_t done, std::int64_t total);

// A duration as m:ss, or h:mm:ss from an hour on.
std::string clockText(double seconds);

// How far one file's render has come, written by its render and read by a
// batch's progress line on another thread.
struct FrameCount {
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{-1}; // -1: not known (yet)
    std::atomic<int> sampleRate{0};
};

class FileProgress {
  public:
    // Some formats do not know their length (a huge `frames`): no bar, the
    // position alone. A short file is over before a line would help.
    FileProgress(std::int64_t frames, int sampleRate, bool quiet);

    void update(std::int64_t done);
    void finish();

  private:
    void show(std::int64_t done);

    std::int64_t total;
    int rate;
    bool known;
    bool shown;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown{};
    int lastPercent = -1;
};

class BatchProgress {
  public:
    // `weights` (one per file, its size in bytes, say) share out the whole;
    // `counts` are the files' renders, which they update as they go.
    BatchProgress(std::vector<double> weights, const std::vector<FrameCount>& counts, bool quiet);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    void fileDone(std::size_t file, bool ok);

  private:
    void show();
    void tick();

    std::vector<double> weights;
    const std::vector<FrameCount>& counts;
    std::vector<char> finished;
    bool shown;
    std::size_t done = 0;
    std::size_t failed = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::mutex lock;
    std::condition_variable stop;
    bool stopping = false;
    std::thread ticker;
};

} // namespace brinkwall::render

#pragma once

// Pages of a decoded page's buffer given back to the system on a thread of
// its own. A page's rows go as its tiles are copied, in runs of a row's
// width at most: each madvise call flushes the TLB of every core the
// process's threads run on, and a frame's thousands of them cost the UI
// thread tens of milliseconds.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

class RowRelease {
 public:
  // Page-aligned start and length.
  using Run = std::pair<std::uintptr_t, std::size_t>;

  RowRelease() = default;
  ~RowRelease();
  RowRelease(const RowRelease&) = delete;
  RowRelease& operator=(const RowRelease&) = delete;

  // True when none but `owners` holders of `page` and the batches queued
  // here hold it: nothing else can then read the rows given back.
  bool alone(const std::shared_ptr<const DecodedImage>& page, long owners) const;
  // Gives `runs` of `page`'s buffer back (adjacent runs are joined into one
  // call); the page is held until they are.
  void give_back(std::shared_ptr<const DecodedImage> page, std::vector<Run> runs);
  // Until every run handed over is given back and the pages held for them let go.
  void wait_idle();

 private:
  struct Batch {
    std::shared_ptr<const DecodedImage> page;
    std::vector<Run> runs;
  };
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Batch> queue_;  // the front is being given back while busy_
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Joins runs that touch or overlap, in order of address.
std::vector<RowRelease::Run> join_runs(std::vector<RowRelease::Run> runs);

}  // namespace quillmere

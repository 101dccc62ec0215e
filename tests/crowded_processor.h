#ifndef FIBONACCI_CROWDED_PROCESSOR_H
#define FIBONACCI_CROWDED_PROCESSOR_H

// The one rule for a moment while the program computes: the program
// shares one processor with busy processes until the moment, so that it
// computes for seconds however fast the machine, and has the machine back
// once the moment has come.

#include <sys/types.h>

#include <vector>

namespace terminal {

class CrowdedProcessor {
  public:
    CrowdedProcessor() = default;
    ~CrowdedProcessor() { free(); }

    CrowdedProcessor(const CrowdedProcessor&) = delete;
    CrowdedProcessor& operator=(const CrowdedProcessor&) = delete;

    // The program on the test's processor, with the busy processes; a
    // failure is the case's.
    void crowd(pid_t program);
    // The busy processes gone, and every processor the program's again.
    void free();

  private:
    pid_t program_ = -1;
    std::vector<pid_t> busy_;
};

} // namespace terminal

#endif

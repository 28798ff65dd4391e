// How a test starts a program of the build: as it is, or in a cross build
// under the emulator CMake runs the tests with.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace orvix::testing {

// A cross build's programs run under the emulator CMake runs the tests
// with (qemu-user), since no binfmt handler starts them by themselves; a
// program of the build machine's own (prlimit, say) runs as it is, and
// the emulator goes before the build's program it starts.
inline std::vector<std::string> through_the_emulator(std::vector<std::string> argv) {
#if defined(ORVIX_TEST_EMULATOR)
    const std::string build_tree = ORVIX_BUILD_TREE;
    for (auto word = argv.begin(); word != argv.end(); ++word) {
        if (word->rfind(build_tree, 0) != 0) continue;
        std::vector<std::string> emulator;
        std::istringstream words(ORVIX_TEST_EMULATOR);
        for (std::string part; words >> part;) emulator.push_back(part);
        argv.insert(word, emulator.begin(), emulator.end());
        break;
    }
#endif
    return argv;
}

}  // namespace orvix::testing

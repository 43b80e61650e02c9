// Writes a test certificate for a browser test: write_test_certificate DIR NAME...

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "server/test_certificate.h"

int main(int argc, char** argv) {
    // The least that works is three arguments: the program, DIR and one NAME. Wrong usage exits
    // with 2, a failure to write with 1.
    if (argc < 3) {
        std::fputs("usage: write_test_certificate DIR NAME...\n", stderr);
        return 2;
    }
    try {
        // Everything from the third argument on is a name.
        ombrix::testing::write_test_certificate(argv[1],
                                                std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "write_test_certificate: %s\n", error.what());
        return 1;
    }
    return 0;
}

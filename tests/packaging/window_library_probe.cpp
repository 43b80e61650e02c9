// Loads the window library the way the program given as the argument finds it, and prints the
// library's version: the package test's check that an unpacked program finds its library.

#include <filesystem>
#include <iostream>

#include "ui/webview_library.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: window_library_probe PROGRAM\n";
        return 2;
    }
    // The program reads its own path from /proc/self/exe, where links are resolved.
    const std::filesystem::path program = std::filesystem::canonical(argv[1]);
    const ombrix::ui::LoadedLibrary loaded =
        ombrix::ui::load_webview_library(ombrix::ui::library_candidates(program));
    if (!loaded.functions) {
        std::cerr << "No window library for " << program.string() << ": "
                  << (loaded.error.empty() ? "no candidate file" : loaded.error) << "\n";
        return 1;
    }
    std::cout << loaded.functions->version() << "\n";
    return 0;
}
